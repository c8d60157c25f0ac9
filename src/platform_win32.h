// platform_win32: what the Windows entry point needs from the Windows layer beyond the plat_ services.
// Leaves out the services themselves, which plat.h declares.
#pragma once

void win32_console(void);
