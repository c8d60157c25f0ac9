// platform_headless: the program without a window, for tests, benchmarks and automation.
// Takes the Runner's command line plus its own options, which it removes first.
#pragma once

int headless_main(int argc, char **argv);
