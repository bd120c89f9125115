// How the window's Write ended, in the window's words: the Write itself is the write policy's
// (CWritePolicy, as kordex-cli's), run on a link of its own over the window's engine; this says what
// the status line shows after it and what a message box adds. Portable, so every case is tested
// natively.
#pragma once

#include "policy/WritePolicy.h"
#include "ui/StatusLine.h"

#include <string>

struct WriteEnd
{
    // The link after the Write: Connected when the window takes it back; NoData or Lost when it
    // failed during the Write (torn down, as after a silence); Offline when the port could not be
    // opened again.
    LinkPhase m_link = LinkPhase::Connected;
    bool m_bWritten = false;        // the task below replaces the Write's; false: nothing was written
    WindowTask m_task = WindowTask::None; // Verified, NotVerified or NotChecked (m_bWritten)
    std::wstring m_strMessage;      // empty: no message box
    // What the window says of the result in one sentence (the status line's, else the message's):
    // the verdict of the job's service record.
    std::wstring m_strVerdict;
};

// `backupFolder` names the folder of a backup that could not be saved; `damaged`: the link saw
// damaged frames during the Write (a link failure is worded for a poor line then). `port` ("COM5")
// names the port whose device went away during the Write (SessionResult::DeviceGone): the message
// says so, then, by the policy's m_bWrittenWhole, that the write went through whole, or that it may
// be half written and how to put the backup back.
WriteEnd WriteEndOf(const WriteResult& r, const std::wstring& backupFolder, bool damaged,
                    const std::wstring& port = std::wstring());
