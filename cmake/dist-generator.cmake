# Read by cpack once for each generator: the .deb takes the Linux layout under /usr, the zip
# the Windows folder.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL linux)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
elseif(CPACK_GENERATOR STREQUAL "ZIP")
  set(CPACK_COMPONENTS_ALL windows)
  # one folder in the zip, so that unzipping it anywhere gives the program a folder of its own
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_PACKAGE_FILE_NAME "tembrixo-${CPACK_PACKAGE_VERSION}-win64")
endif()
