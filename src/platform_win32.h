// platform_win32: what the Windows entry point needs from the Windows layer beyond the plat_ services.
// Leaves out the services themselves, which plat.h declares.
#pragma once

int win32_console(int *status); // 1: the run took place in a second process, ending with status
char **win32_args(int *argc);   // the command line in UTF-8, or null
