// The --set changes of `kordex-cli write`: serial number -> new address, checked against the
// read list before anything is written.
#pragma once

#include "cli/CommandLine.h"
#include "policy/LinkSession.h"

#include <cstdint>
#include <utility>
#include <vector>

using SetChanges = std::vector<std::pair<uint32_t, uint32_t>>;

// The --set changes in the order given. Refuses a malformed one and a serial number given twice
// (which of the two was meant?): then the failure is reported and its exit code returned.
int ParseSets(const CliOptions& o, SetChanges& changes);

// Applies the changes to the read list under the engine's lock. Refuses a change that names no
// listed module, leaves the module's address range, or (without --force) gives two modules one
// address; then nothing is changed, the failure is reported and its exit code returned.
int ApplyChanges(CLinkSession& session, const CliOptions& o, const SetChanges& changes);
