// The window's backup before a Write: the stack as the last whole read left it, in the same format
// and under the same default name as kordex-cli's (policy/Backup.h), saved in the user's backups
// folder. Portable, so the naming and the refusals are tested natively.
#pragma once

#include "engine/StackEngine.h"
#include "policy/Backup.h"

#include <ctime>
#include <string>

// The stack that a Write would back up, taken when a read rests. Empty (m_bTaken false) until a
// read got the whole table: a Write then has nothing to save and writes nothing.
struct WindowSnapshot
{
    bool m_bTaken = false;
    StackBackup m_stack;
};

// Takes the snapshot from the engine after a read; caller holds the engine's lock.
void TakeSnapshot(WindowSnapshot& snapshot, const CStackEngine& engine);

// Saves `snapshot` as "<folder>/kordex-backup-<cpu serial>-<UTC time of now>.json" (the next free
// "-2" name when it exists). True with `saved` the full path; false with `error` saying why
// (no whole read, or the system's reason).
bool SaveWindowBackup(const WindowSnapshot& snapshot, const std::wstring& folder, std::time_t now,
                      std::wstring& saved, std::wstring& error);
