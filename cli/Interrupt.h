// Ctrl+C for kordex-cli: SIGINT, or the console's Ctrl+C and Ctrl+Break on Windows. The handler
// only requests a stop of `token`; the write policy decides what a stop means where a run is.
#pragma once

#include "policy/StopToken.h"

// Installs the handler; from then on Ctrl+C no longer ends the process by itself.
void InstallInterruptHandler(CStopToken& token);
