#!/usr/bin/env python3
# dist_check: the release files as a player gets them, from build/dist/ (made once by the
# dist_make test): the Debian package unpacked into a scratch root and run from there, lintian
# and the desktop entry's validator on it; the Windows zip's folder, texts and import table.
# Leaves out Wine: tests/win32/wine_check.py plays the unzipped program.
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import zipfile

SKIP = 77
ICON_SIZES = (16, 32, 48, 64, 128, 256)
# what every Windows since 7 carries in its system folder; the C runtime msvcrt.dll included
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "winmm.dll", "comdlg32.dll", "shell32.dll",
               "msvcrt.dll", "advapi32.dll", "ole32.dll", "shlwapi.dll", "comctl32.dll", "ucrtbase.dll"}

opt = None


class Fail(Exception):
    pass


def need(cond, msg):
    if not cond:
        raise Fail(msg)


def missing_tool(what):
    """a tool this machine lacks: a skip with the reason, or a failure where CI must have it"""
    need(os.environ.get("CI") != "true", "%s is missing, and CI must check the packages" % what)
    print("skipped: %s is missing (scripts/install-deps.sh installs it)" % what)
    return SKIP


def run(args, **kw):
    return subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, timeout=300, **kw)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    need(head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", path + " is no PNG")
    return struct.unpack(">II", head[16:24])


def scratch(name):
    """a fresh folder of this test's own under the suite's scratch root"""
    d = os.path.join(opt.scratch, name)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    return d


def version_line(exe):
    r = run([exe, "--version"])
    need(r.returncode == 0 and r.stdout == "tembrixo %s\n" % opt.version and r.stderr == "",
         "%s --version: status %d, %r %r" % (exe, r.returncode, r.stdout, r.stderr))


def built_deb():
    """the Debian package the dist_make test makes, or None (the skip told) where the tools that
    read one are missing"""
    for tool in ("dpkg-deb", "dpkg-shlibdeps"):
        if not shutil.which(tool):
            missing_tool(tool)
            return None
    deb = os.path.join(opt.dist, "tembrixo_%s_amd64.deb" % opt.version)
    need(os.path.isfile(deb), "no %s: the dist_make test makes it" % deb)
    return deb


def case_deb():
    deb = built_deb()
    if not deb:
        return SKIP
    fields = run(["dpkg-deb", "-f", deb]).stdout
    for k, v in (("Package", "tembrixo"), ("Version", opt.version), ("Architecture", "amd64")):
        need(re.search(r"^%s: %s$" % (k, re.escape(v)), fields, re.M), "control field %s is not %s:\n%s" % (k, v, fields))
    need(re.search(r"^Depends: .*\blibsdl2-2\.0-0\b", fields, re.M), "SDL2 not among the dependencies:\n" + fields)
    print("  control: tembrixo %s amd64, depends on SDL2 as dpkg-shlibdeps found it" % opt.version)

    lacking = []
    root = scratch("deb-root")
    try:
        r = run(["dpkg", "-x", deb, root])
        need(r.returncode == 0, "dpkg -x: " + r.stderr)
        usr = os.path.join(root, "usr")
        want = ["bin/tembrixo", "bin/tembrixo-headless", "share/applications/tembrixo.desktop",
                "share/doc/tembrixo/copyright", "share/man/man6/tembrixo.6.gz", "share/man/man6/tembrixo-headless.6.gz"]
        want += ["share/icons/hicolor/%dx%d/apps/tembrixo.png" % (s, s) for s in ICON_SIZES]
        for f in want:
            need(os.path.isfile(os.path.join(usr, f)), "/usr/%s is not in the package" % f)
        for s in ICON_SIZES:
            got = png_size(os.path.join(usr, "share/icons/hicolor/%dx%d/apps/tembrixo.png" % (s, s)))
            need(got == (s, s), "the %dx%d icon is %dx%d" % (s, s, got[0], got[1]))
        print("  programs in /usr/bin, desktop entry, icons of their own sizes, copyright, manual pages")

        entry = os.path.join(usr, "share/applications/tembrixo.desktop")
        text = open(entry).read()
        need(re.search(r"^MimeType=.*application/x-nes-rom;", text, re.M), "no NES ROM type:\n" + text)
        need(re.search(r"^Exec=tembrixo %f$", text, re.M), "the entry does not pass the file:\n" + text)
        if shutil.which("desktop-file-validate"):
            r = run(["desktop-file-validate", entry])
            need(r.returncode == 0 and not r.stdout.strip(), "desktop-file-validate:\n" + r.stdout + r.stderr)
            print("  desktop-file-validate accepts the entry, which opens application/x-nes-rom")
        else:
            lacking.append("desktop-file-validate")

        for exe in ("tembrixo", "tembrixo-headless"):
            version_line(os.path.join(usr, "bin", exe))
        # each on a copy of its own: a battery game saves beside its ROM
        games = [os.path.join(root, n) for n in ("a.nes", "b.nes")]
        for g in games:
            shutil.copyfile(opt.rom, g)
        mine = run([os.path.join(usr, "bin/tembrixo-headless"), "--frames", "120", games[0]])
        built = run([opt.headless, "--frames", "120", games[1]])
        hash_re = re.compile(r"^frames=120 fbhash=[0-9a-f]{8}$", re.M)
        need(mine.returncode == 0 and hash_re.search(mine.stderr), "the unpacked program did not run:\n" + mine.stderr)
        need(hash_re.findall(mine.stderr) == hash_re.findall(built.stderr),
             "the unpacked program plays otherwise than the build:\n%s\n%s" % (mine.stderr, built.stderr))
        print("  run from the unpacked tree: both print the version, the headless one plays as the build does")
    finally:
        shutil.rmtree(root, ignore_errors=True)

    if shutil.which("lintian"):
        r = run(["lintian", "--fail-on", "error", deb])
        errors = [l for l in r.stdout.splitlines() if l.startswith("E:")]
        need(r.returncode == 0 and not errors, "lintian:\n" + r.stdout + r.stderr)
        print("  lintian: no error")
    else:
        lacking.append("lintian")
    if lacking:
        return missing_tool(" and ".join(lacking))


def pe_imports(data):
    """the DLL names of a PE file's import table"""
    need(data[:2] == b"MZ", "no MZ header")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    need(data[pe:pe + 4] == b"PE\0\0", "no PE header")
    nsec, opt_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    o = pe + 24
    need(struct.unpack_from("<H", data, o)[0] == 0x20B, "not a 64-bit program")
    imp_rva = struct.unpack_from("<I", data, o + 112 + 8)[0]  # data directory 1: imports
    secs = []
    for i in range(nsec):
        s = o + opt_size + 40 * i
        vsize, va, rsize, raw = struct.unpack_from("<IIII", data, s + 8)
        secs.append((va, max(vsize, rsize), raw))

    def at(rva):
        for va, size, raw in secs:
            if va <= rva < va + size:
                return raw + rva - va
        raise Fail("address %x outside every section" % rva)

    names = []
    d = at(imp_rva)
    while True:
        name_rva = struct.unpack_from("<I", data, d + 12)[0]
        if name_rva == 0:
            break
        n = at(name_rva)
        names.append(data[n:data.index(b"\0", n)].decode("ascii"))
        d += 20
    return names


def case_zip():
    path = os.path.join(opt.dist, "tembrixo-%s-win64.zip" % opt.version)
    need(os.path.isfile(path), "no %s: the dist_make test makes it" % path)
    top = "tembrixo-%s-win64/" % opt.version
    with zipfile.ZipFile(path) as z:
        names = sorted(n for n in z.namelist() if not n.endswith("/"))
        want = sorted(top + n for n in ("LICENSE.txt", "NOTICES.txt", "README.txt", "tembrixo.exe"))
        need(names == want, "the zip holds %s, not %s" % (names, want))
        read = lambda n: z.read(top + n)
        need(read("README.txt") == open(os.path.join(opt.source, "README.md"), "rb").read(), "README.txt is not the README")
        need(read("LICENSE.txt") == open(os.path.join(opt.source, "LICENSE"), "rb").read(), "LICENSE.txt is not the licence")
        notices = read("NOTICES.txt").decode("utf-8", "replace")
        exe = read("tembrixo.exe")
    print("  one folder %s with tembrixo.exe, README.txt, LICENSE.txt and NOTICES.txt" % top)
    for what in ("stb_image_write", "MinGW-w64", "GCC RUNTIME LIBRARY EXCEPTION"):
        need(what in notices, "the notices leave out " + what)
    print("  the notices name stb_image_write, the MinGW-w64 runtime and GCC's runtime exception")
    dlls = pe_imports(exe)
    need(dlls, "no import table read")
    foreign = [d for d in dlls if d.lower() not in SYSTEM_DLLS and not d.lower().startswith("api-ms-win-")]
    need(not foreign, "tembrixo.exe needs DLLs Windows does not ship: %s" % foreign)
    print("  tembrixo.exe imports only system DLLs: %s" % ", ".join(dlls))


def deb_files(deb):
    """the files (not folders) a .deb puts on the disk, as absolute paths"""
    r = run(["dpkg-deb", "-c", deb])
    need(r.returncode == 0, "dpkg-deb -c: " + r.stderr)
    return sorted(l.split()[-1].lstrip(".") for l in r.stdout.splitlines() if l.startswith("-"))


def case_install():
    """make install's rules, under a prefix in DESTDIR, lay out what the .deb holds"""
    deb = built_deb()
    if not deb:
        return SKIP
    dest = scratch("install-root")
    try:
        env = dict(os.environ, DESTDIR=dest)
        r = run(["cmake", "--install", opt.build, "--strip", "--prefix", "/usr"], env=env)
        need(r.returncode == 0, "cmake --install:\n" + r.stdout + r.stderr)
        got = sorted("/" + os.path.relpath(os.path.join(top, f), dest)
                     for top, _, files in os.walk(dest) for f in files)
        want = deb_files(deb)
        need(got == want, "installed %s\nthe package holds %s" % (sorted(set(got) ^ set(want)), want))
        version_line(os.path.join(dest, "usr/bin/tembrixo-headless"))
        print("  %d files under DESTDIR/usr, the same as the package's; the installed program runs" % len(got))
    finally:
        shutil.rmtree(dest, ignore_errors=True)


def case_play_packages():
    """make run asks only for what building and playing need: Wine, MinGW and the test tools stay
    out, while make test's full list has them"""
    dry = run(["make", "-n", "-C", opt.source, "run"])
    need(dry.returncode == 0, "make -n run:\n" + dry.stdout + dry.stderr)
    lines = [l for l in dry.stdout.splitlines() if "scripts/install-deps.sh" in l]
    need(len(lines) == 1, "make run does not run install-deps.sh once:\n" + dry.stdout)
    env = dict(os.environ, TEMBRIXO_DEPS_LIST="1")
    play = run(["bash", "-c", lines[0]], cwd=opt.source, env=env)
    full = run(["bash", os.path.join(opt.source, "scripts/install-deps.sh")], env=env)
    need(play.returncode == 0 and full.returncode == 0, "the lists: " + play.stderr + full.stderr)
    play, full = set(play.stdout.split()), set(full.stdout.split())
    for p in ("cmake", "make", "g++", "libsdl2-dev", "cc65", "zenity"):
        need(p in play, "make run does not bring %s: %s" % (p, sorted(play)))
    for p in ("wine", "wine64", "g++-mingw-w64-x86-64", "xvfb", "libgtest-dev", "lintian"):
        need(p in full, "the full list lacks %s" % p)
        need(p not in play, "make run brings %s: %s" % (p, sorted(play)))
    print("  make run brings %s; nothing of Wine, MinGW or the tests" % " ".join(sorted(play)))


CASES = {"deb": case_deb, "zip": case_zip, "install": case_install, "play_packages": case_play_packages}


def main():
    global opt
    ap = argparse.ArgumentParser()
    ap.add_argument("--dist", required=True)
    ap.add_argument("--version", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--headless", required=True)
    ap.add_argument("--rom", required=True)
    ap.add_argument("--build", required=True)
    ap.add_argument("--scratch", required=True)
    ap.add_argument("case", choices=sorted(CASES))
    opt = ap.parse_args()
    try:
        rc = CASES[opt.case]()
        print("ok" if rc is None else "skipped")
        return rc or 0
    except Fail as e:
        print("FAILED: %s" % e)
        return 1


if __name__ == "__main__":
    sys.exit(main())
