// Stops for kordex-cli: Ctrl+C (SIGINT), a kill's SIGTERM and a closed terminal's SIGHUP; on Windows
// the console's Ctrl+C and Ctrl+Break, its window closed, a log-off and a shutdown. Each only
// requests a stop of `token`; the write policy decides what a stop means where a run is (the first
// one during a write is held until the write is checked and recorded, a second one stops at once).
#pragma once

#include "policy/StopToken.h"

// Installs the handler; from then on none of those stops ends the process by itself.
void InstallInterruptHandler(CStopToken& token);

// The command has ended (its records are on the disk): a console that is closing, logging off or
// shutting down, which ends the process once its handler returns, may now do so.
void InterruptHandlingDone();
