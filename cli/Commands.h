// The commands of kordex-cli that work on an instrument (read, pnp, write, restore): the port or
// the embedded simulator, the session log, the connection, and what each command says and returns.
#pragma once

#include "cli/CommandLine.h"
#include "policy/StopToken.h"

// Runs `o.command` and gives the exit code. `stop` counts the user's Ctrl+C.
int RunInstrumentCommand(const CliOptions& o, const CStopToken& stop);
