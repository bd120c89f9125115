// Ctrl+C for kordex-cli: SIGINT, or the console's Ctrl+C and Ctrl+Break on Windows. The handler
// only counts; the tool's wait loops look at the count and decide what a stop means where they are.
#pragma once

// Installs the handler; from then on Ctrl+C no longer ends the process by itself.
void InstallInterruptHandler();

// How many times Ctrl+C came since the start.
int InterruptCount();
