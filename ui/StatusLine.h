// The main window's status line: what the window is doing, said from the engine's public state.
// Portable (no window here), so every text is tested natively; the window only shows the result.
//
// The engine's state alone does not say everything: idle (13) follows a read, a cut-short
// PlugAndPlay and a write alike. What the window last started, and the state of its link, come in
// WindowActivity. Callers hold the engine's lock.
#pragma once

#include "engine/StackEngine.h"
#include "link/LinkCounters.h"
#include "policy/WriteCheck.h"

#include <cstdint>
#include <string>
#include <vector>

// The link as the window sees it.
enum class LinkPhase
{
    Offline,    // never connected, or disconnected by the user
    Connecting, // port open, no frame yet
    NoData,     // no frame within the first seconds: link torn down
    Lost,       // the instrument fell silent: link torn down
    Connected,  // frames arrive
};

// What the window last started, and for a write how it ended.
enum class WindowTask
{
    None,
    Read,           // reading the stack after Connect
    PlugAndPlay,    // discovery
    Write,          // a Write runs
    ReadBack,       // the read that checks a Write
    Verified,       // the read-back matched
    NotVerified,    // the read-back differed (m_check says how)
    NotChecked,     // the read-back was cut short: the write could not be checked
    NothingToWrite, // Write with an empty list: nothing was written
    Restore,        // a restore from a backup runs on its own link (m_strVerdict: what it does)
    RestoreRead,    // the window's link reads the stack again after a restore
    Restored,       // the restore's verdict (m_strVerdict)
};

struct WindowActivity
{
    LinkPhase m_link = LinkPhase::Offline;
    std::wstring m_strPort; // the port of the last Connect, "COM3"
    WindowTask m_task = WindowTask::None;
    bool m_bWriteAfterPnp = false; // the running Write follows PlugAndPlay (state 10)
    WriteCheck m_check;            // the last read-back's comparison (NotVerified)
    std::wstring m_strBackup;      // the file the last Write's backup went to (named after the Write)
    std::wstring m_strVerdict;     // Restore: its progress; Restored: how it ended
    // After a whole read of an instrument the service records hold: whether its stack changed since
    // the last record (SinceLastRecordText); said after the read's own sentence.
    std::wstring m_strSinceRecord;
    // The window's link counters as they stand (the restore's own link counts apart).
    LinkCounters m_counters;
};

// The status line's text. While the window's link is up (a restore aside) and the line's health is
// worth telling (LinkHealthWorthTelling: the last sequence ended with the engine's time-out, or the
// damaged or unanswered share passed 1 %), the health sentence follows the text.
std::wstring StatusText(const WindowActivity& activity, const CStackEngine& engine);

// The progress bar: shown only while PlugAndPlay or a Write runs. For PlugAndPlay the range is the
// polling limit (it moves as modules are found) and the position the poll number; for a Write the
// address writes and then the 16 slots of the stack table.
struct StatusProgress
{
    bool m_bShown = false;
    int m_nPos = 0;
    int m_nRange = 0;
    bool operator==(const StatusProgress&) const = default;
};
StatusProgress ProgressOf(const WindowActivity& activity, const CStackEngine& engine);

// The question before a Write after PlugAndPlay that would drop modules of the old stack table or
// write an empty table (naming the old table's addresses that go); empty when the Write needs no
// question. Caller holds the engine's lock.
std::wstring WriteGuardQuestion(const CStackEngine& engine);

// The status line's sentence after a read-back that differed: how many slots and modules.
std::wstring NotVerifiedText(const WriteCheck& check);

// The message of a read-back that differed: the slots and modules, meant and found, one a line.
std::wstring WriteCheckReport(const WriteCheck& check);

// Addresses as "%02x" joined by ", ".
std::wstring JoinAddresses(const std::vector<uint32_t>& addresses);
