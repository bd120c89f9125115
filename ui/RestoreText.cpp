/*
 * Turns a backup, a session's progress and a write's result into the texts and bar positions shown
 * for a restore. Nothing is remembered between calls: each answer is built from the arguments and
 * the text resources. VerdictOf chooses the status and message by outcome, and RestoreVerdictOf
 * then puts other words in the message when the session ended because the device went away. Both
 * steps leave it to SessionFailureText or the port's name to say why the link failed.
 */
#include "ui/RestoreText.h"

#include "platform/Platform.h"
#include "platform/TextFormat.h"
#include "res/Messages.h"
#include "res/StringIds.h"

#include <algorithm>

namespace
{
// The filled slots of a table as "04 08 40", or "—" for an empty one.
std::wstring TableText(const uint32_t (&table)[STACK_SLOTS])
{
    std::wstring out;
    // Zero marks an empty slot and is skipped wherever it stands: slots 4, 0, 0x40 give "04 40".
    for (uint32_t a : table)
        if (a != 0)
            out += (out.empty() ? L"" : L" ") + FormatText(L"%02x", a);
    return out.empty() ? std::wstring(L"—") : out;
}

std::wstring FileName(const std::string& path)
{
    // Converted from UTF-8 first, then cut after the last separator of either kind; a path without
    // a separator is returned whole.
    const std::wstring wide = FromUtf8(path);
    const std::size_t slash = wide.find_last_of(L"\\/");
    return slash == std::wstring::npos ? wide : wide.substr(slash + 1);
}
} // namespace

std::wstring RestoreQuestion(const std::wstring& shownName, const StackBackup& file,
                             const std::vector<ModuleEntry>& modulesNow, const uint32_t (&tableNow)[STACK_SLOTS])
{
    std::wstring text = FormatTextId(IDS_RESTORE_ASK_HEAD, shownName, file.m_nCpuSerial);
    bool moves = false;
    for (const BackupModule& m : file.m_modules)
    {
        // Modules are matched by serial number, since the address is what may change. An entry
        // whose identity is still 0 does not count as found, so its module is listed as one to
        // look for.
        const auto now = std::find_if(modulesNow.begin(), modulesNow.end(),
                                      [&](const ModuleEntry& e) { return e.m_nIdentity != 0 && e.Serial() == m.m_nSerial; });
        if (now == modulesNow.end())
        {
            text += L"\n" + FormatTextId(IDS_RESTORE_ASK_FIND, m.m_nSerial, m.m_nAddress);
            // A module that must be searched for counts as a move too, so the "no moves" sentence
            // cannot follow it.
            moves = true;
        }
        else if (now->Address() != m.m_nAddress)
        {
            text += L"\n" + FormatTextId(IDS_RESTORE_ASK_MOVE, m.m_nSerial, now->Address(), m.m_nAddress);
            moves = true;
        }
    }
    if (!moves)
        text += L"\n" + LoadText(IDS_RESTORE_ASK_NO_MOVES);
    const std::wstring before = TableText(tableNow);
    const std::wstring after = TableText(file.m_stackTable);
    text += L"\n" + (before == after ? FormatTextId(IDS_RESTORE_ASK_TABLE_SAME, before)
                                     : FormatTextId(IDS_RESTORE_ASK_TABLE, before, after));
    return text + L"\n\n" + LoadText(IDS_RESTORE_ASK_END);
}

std::wstring RestoreProgressText(const SessionProgress& p, bool searching)
{
    // The write states are tested before `searching`, so a flag still set from the search does not
    // hide the write's own text.
    switch (p.state)
    {
    case STATE_WRITE_ALL:
    case STATE_WRITE_ADDRESSES:
        // writePos is 0 until the first address is taken up; the floor lets the count shown start
        // at 1.
        return FormatTextId(IDS_RESTORE_WRITE, static_cast<int>(std::max<uint32_t>(p.writePos, 1)), static_cast<int>(p.modules));
    case STATE_WRITE_STACK:
        // stackPos counts from 0, so slot 0 is shown as 1. The cap keeps a finished table from
        // showing one slot too many.
        return FormatTextId(IDS_RESTORE_WRITE_TABLE, std::min(p.stackPos + 1, STACK_SLOTS));
    default:
        break;
    }
    // This leans on the numeric order of the states: whatever is not above STATE_PNP_DONE is told
    // as searching. A state added or renumbered there changes the text.
    if (searching && p.state <= STATE_PNP_DONE)
        return FormatTextId(IDS_RESTORE_SEARCH, p.pollCount);
    return LoadText(IDS_RESTORE_READ);
}

StatusProgress RestoreProgressOf(const SessionProgress& p, std::size_t modules)
{
    // The range is built from the caller's module count, not from p.modules, so the caller must
    // pass the same count throughout a restore for the bar to keep its scale.
    const int n = static_cast<int>(modules);
    switch (p.state)
    {
    case STATE_WRITE_ALL:
    case STATE_WRITE_ADDRESSES:
        // The module being written is not done yet, hence the minus one: with 3 modules, writePos
        // 2 gives position 1 of 3 + STACK_SLOTS. writePos 0 would give -1 and is raised to 0.
        return {true, std::min(std::max(static_cast<int>(p.writePos) - 1, 0), n), n + STACK_SLOTS};
    case STATE_WRITE_STACK:
        // The table's slots continue where the addresses ended: with 3 modules, stackPos 4 gives
        // position 7.
        return {true, n + std::min(p.stackPos, STACK_SLOTS), n + STACK_SLOTS};
    case STATE_PNP_POLL:
        return {true, std::min(p.pollCount, p.pollLimit), p.pollLimit};
    default:
        // The default StatusProgress has m_bShown false, so the bar is hidden in the remaining
        // states.
        return {};
    }
}

std::wstring SessionFailureText(SessionResult r, bool damaged)
{
    switch (r)
    {
    // `damaged` changes the words just for the four results handed to LinkFailureText; the other
    // texts are fixed.
    case SessionResult::PortOpenFailed: return msg::kPortOpenFailed;
    case SessionResult::NoData:
    case SessionResult::StoppedAnswering:
    case SessionResult::ConnectionClosed:
    case SessionResult::DeviceGone: return LinkFailureText(r, damaged);
    case SessionResult::Incomplete: return LoadText(IDS_LINK_NO_REPLY);
    default: return msg::kConnectFirst;
    }
}

namespace
{
// The verdict in the restore's own words, whatever the port.
RestoreVerdict VerdictOf(const WriteResult& r, const std::wstring& backupFolder, bool damaged)
{
    // Starts with a blank when there is a backup and is empty when there is none, so it can be
    // appended to a status sentence as it stands.
    const std::wstring backup = r.m_strBackup.empty() ? std::wstring() : L" " + FormatTextId(IDS_BACKUP_SAVED, FileName(r.m_strBackup));
    const std::wstring refused = LoadText(IDS_RESTORE_REFUSED);
    switch (r.m_nOutcome)
    {
    case WriteOutcome::Written:
        return {LoadText(IDS_RESTORED) + backup, {}};
    case WriteOutcome::CheckDiffers:
        return {FormatTextId(IDS_RESTORE_DIFFERS, static_cast<int>(r.m_check.DifferingSlots().size()),
                             static_cast<int>(r.m_check.DifferingModules().size())) + backup,
                WriteCheckReport(r.m_check)};
    case WriteOutcome::OtherInstrument:
        return {refused, FormatTextId(IDS_RESTORE_OTHER, r.m_nCpuSerial, r.m_nFileCpuSerial)};
    case WriteOutcome::ModulesNotFound:
    {
        std::wstring names;
        // The modules go into one list parted by commas, each with its serial number and the
        // address the backup gives it.
        for (const BackupModule& m : r.m_missingModules)
            names += (names.empty() ? L"" : L", ") + FormatTextId(IDS_RESTORE_NOT_FOUND_ONE, m.m_nSerial, m.m_nAddress);
        return {refused, FormatTextId(IDS_RESTORE_NOT_FOUND, names)};
    }
    case WriteOutcome::MoveOutOfRange:
        return {refused, RestoreMoveText(r.m_badMove)};
    case WriteOutcome::TableNotRead:
        return {refused, LoadText(IDS_BACKUP_NO_TABLE)};
    case WriteOutcome::BackupFailed:
        // The folder is named here because no file exists to name; the error text of the failed
        // save follows on its own line.
        return {refused, FormatTextId(IDS_BACKUP_FAILED, backupFolder) + L"\n" + r.m_strError};
    case WriteOutcome::SearchFailed:
        return {refused, FormatTextId(IDS_RESTORE_LINK, SessionFailureText(r.m_nSession, damaged))};
    case WriteOutcome::StoppedBeforeWrite:
    case WriteOutcome::PlanEmpty:
    case WriteOutcome::PlanLosesModules:
        // These outcomes have no message, so the refusal shows in the status line alone, without a
        // box.
        return {refused, {}};
    case WriteOutcome::WriteStopped: // the window was closed during the write
        return {LoadText(IDS_RESTORE_BROKEN) + backup, {}};
    case WriteOutcome::WriteFailed:
        return {LoadText(IDS_RESTORE_BROKEN) + backup,
                FormatTextId(IDS_RESTORE_HALF, SessionFailureText(r.m_nSession, damaged), FileName(r.m_strBackup))};
    case WriteOutcome::CheckStopped:
    case WriteOutcome::CheckReadFailed:
    case WriteOutcome::CheckTableNotRead:
    case WriteOutcome::CheckCutShort: // a read-back cut short is no mismatch: the write is unchecked
    {
        // For these two outcomes the reason is a missing reply whatever m_nSession holds; the
        // other two take their reason from the session result.
        const bool bNoReply = r.m_nOutcome == WriteOutcome::CheckTableNotRead || r.m_nOutcome == WriteOutcome::CheckCutShort;
        const std::wstring why = bNoReply ? LoadText(IDS_LINK_NO_REPLY) : SessionFailureText(r.m_nSession, damaged);
        const std::wstring text = FormatTextId(IDS_RESTORE_NOT_CHECKED, why);
        // Status and message say the same sentence, but just the status line adds the backup's
        // name.
        return {text + backup, text};
    }
    }
    // Each case above returns, so this is reached just by an outcome the switch does not list.
    return {refused, {}};
}
} // namespace

RestoreVerdict RestoreVerdictOf(const WriteResult& r, const std::wstring& backupFolder, bool damaged,
                                const std::wstring& port)
{
    RestoreVerdict v = VerdictOf(r, backupFolder, damaged);
    if (r.m_nSession != SessionResult::DeviceGone)
        return v;
    // Set before the port is looked at, so a caller that passes no port name still learns that the
    // device is gone.
    v.m_bDeviceGone = true;
    if (port.empty())
        return v;
    // Said as the Write says it: the port by its name, then what may be half written and how to
    // finish it; the status line stays the restore's.
    const std::wstring gone = FormatTextId(IDS_PORT_GONE, port);
    // Three outcomes get a new message here; the others keep the one VerdictOf gave, with
    // m_bDeviceGone set all the same.
    switch (r.m_nOutcome)
    {
    case WriteOutcome::SearchFailed:
        v.m_strMessage = FormatTextId(IDS_RESTORE_LINK, gone);
        break;
    case WriteOutcome::WriteFailed:
    case WriteOutcome::CheckReadFailed:
        // m_bWrittenWhole decides between the two endings, and both name the backup file. For
        // CheckReadFailed this replaces the "not checked" message, while the status line still
        // says it.
        v.m_strMessage = gone + L"\n" +
                         FormatTextId(r.m_bWrittenWhole ? IDS_RESTORE_GONE_WHOLE : IDS_RESTORE_GONE_HALF,
                                      FileName(r.m_strBackup));
        break;
    default:
        break;
    }
    return v;
}

