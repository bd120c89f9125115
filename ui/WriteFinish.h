// A Write of the window that the engine's time-out cut short (a reply never came, whatever the
// retries did) is finished by serial number before its read-back: the whole list that the Write was
// to leave goes into the engine again and every module's identity is written at the PlugAndPlay
// address, which names the module by its serial number wherever it answers now (at its old address
// or already at the new one), then the stack table. A Write that ended whole is read back at once,
// so on a clean line the Write's requests stay exactly those of the engine. Portable, so the rule
// is tested natively against the engine.
#pragma once

#include "engine/StackEngine.h"

#include <vector>

// How many times a Write cut short is finished before the read-back judges what it left.
constexpr int WRITE_FINISH_TRIES = 2;

// The last write ended cut short: neither done nor with nothing to do.
bool WriteCutShort(const CStackEngine& engine);

// When the write that now rests was cut short and `finishes` is below WRITE_FINISH_TRIES: puts
// `plan` (the list as taken before the Write, each module with the address the plan gives it) into
// the engine, starts the write of every module and the table (StartWriteAll), counts the try and
// returns true. Otherwise changes nothing and returns false: the read-back follows. An empty plan is
// never finished. Caller holds the engine's lock.
bool FinishCutShortWrite(CStackEngine& engine, const std::vector<ModuleEntry>& plan, int& finishes);
