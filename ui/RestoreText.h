// The window's words for a restore from a backup: the question before it, its progress, and how it
// ended. The restore itself is the write policy's (CWritePolicy::Restore), as kordex-cli's is; this
// is only what the window says. Portable, so every text is tested natively.
#pragma once

#include "policy/Backup.h"
#include "policy/LinkSession.h"
#include "policy/WritePolicy.h"
#include "ui/StatusLine.h"

#include <string>
#include <vector>

// The Yes/No question before anything is written: which modules move from where to where (found in
// the engine's list by serial number; those no table names PlugAndPlay must look for) and how the
// stack table changes. `shownName` is the file as the user knows it.
std::wstring RestoreQuestion(const std::wstring& shownName, const StackBackup& file,
                             const std::vector<ModuleEntry>& modulesNow, const uint32_t (&tableNow)[STACK_SLOTS]);

// What the restore is doing now, from its session's progress; `searching` once the policy said it
// looks for modules on the bus.
std::wstring RestoreProgressText(const SessionProgress& p, bool searching);
StatusProgress RestoreProgressOf(const SessionProgress& p, std::size_t modules);

// The text for a link that failed (the link's own messages): after damaged frames, a silent device
// is said as a poor line, as everywhere else.
std::wstring SessionFailureText(SessionResult r, bool damaged);

// How a restore ended: the status line, and a message box when there is more to say (what differs,
// why nothing was written). `backupFolder` names the folder of a backup that could not be saved;
// `damaged`: the restore's link saw damaged frames. `port` ("COM5") names the port whose device
// went away during the restore (SessionResult::DeviceGone): the message says so as the Write's
// does, then, by the policy's m_bWrittenWhole, that the restore went through whole, or that it may
// be half written and how to finish it, with the backup taken before it.
struct RestoreVerdict
{
    std::wstring m_strStatus;
    std::wstring m_strMessage; // empty: no message box
    bool m_bDeviceGone = false; // the port's device went away: the window does not take its link back
};
RestoreVerdict RestoreVerdictOf(const WriteResult& r, const std::wstring& backupFolder, bool damaged,
                                const std::wstring& port = std::wstring());
