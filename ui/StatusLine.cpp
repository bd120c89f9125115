/*
 * Builds the main window's status sentence, its progress bar, the question before a Write and the
 * read-back report from the engine's public fields and a WindowActivity, changing neither.
 * StatusText asks TaskText, which looks at the link first and then at the task; the task decides
 * which function interprets the engine's state, because the same state means different things
 * under different tasks. A sentence on the line's health may follow. ProgressOf makes the same
 * choice for the bar and shares AddressWritesOf with the text, so both count a Write alike.
 */
#include "ui/StatusLine.h"

#include "platform/TextFormat.h"
#include "res/StringIds.h"

#include <algorithm>

namespace
{
// The modules the stack table lists for reading: its slots up to the first empty one.
int ListedModules(const CStackEngine& engine)
{
    // Slots 4, 8, 0, 10 count as 2, because nothing after the first gap is counted. The bound is
    // tested before the slot is read, so a full table is not read past its end.
    int n = 0;
    while (n < STACK_SLOTS && engine.m_stackTable[n] != 0)
        ++n;
    return n;
}

int ChangedAddresses(const CStackEngine& engine, std::size_t upTo)
{
    // `upTo` may be a write position; capping it at the list's size keeps the end iterator inside
    // the list.
    const std::size_t end = std::min(upTo, engine.m_modules.size());
    return static_cast<int>(std::count_if(engine.m_modules.begin(), engine.m_modules.begin() + end,
                                          [](const ModuleEntry& e) {
                                              return static_cast<int32_t>(e.Address()) != e.m_nOldAddress;
                                          }));
}


// Address writes of the running Write: how many in all, and how many have gone out (the one being
// written counts).
struct AddressWrites
{
    int total;
    int current;
};
AddressWrites AddressWritesOf(const WindowActivity& activity, const CStackEngine& engine)
{
    // After PlugAndPlay just the modules whose address changed count as writes. With 5 modules of
    // which the second and fourth changed, write position 2 gives 1 of 2 and position 4 gives 2 of
    // 2. Otherwise each module counts, and the write position itself is the number.
    if (activity.m_bWriteAfterPnp)
        return {ChangedAddresses(engine, engine.m_modules.size()), ChangedAddresses(engine, engine.m_nWritePos)};
    const int total = static_cast<int>(engine.m_modules.size());
    return {total, std::min<int>(static_cast<int>(engine.m_nWritePos), total)};
}

// The states of a read that walk the modules: an end there comes after the whole table.
bool ReadingModules(uint32_t state)
{
    return state == STATE_READ_IDENTITY || state == STATE_READ_MODIFICATION || state == STATE_READ_FIRMWARE;
}

std::wstring ReadText(const CStackEngine& engine, bool readBack)
{
    // A read-back runs through the same engine states as a first read; `readBack` merely changes
    // the words to those of a check.
    switch (engine.m_nState)
    {
    case STATE_READ_BEGIN:
    case STATE_READ_CPU_SERIAL:
        return readBack ? LoadText(IDS_CHECK_TABLE) : LoadText(IDS_READ_CPU);
    case STATE_READ_STACK:
        // The position counts from 0 and may stand at STACK_SLOTS once the table is through, hence
        // the plus one and the cap.
        return readBack ? LoadText(IDS_CHECK_TABLE)
                        : FormatTextId(IDS_READ_TABLE, std::min(engine.m_nStackPos + 1, STACK_SLOTS));
    case STATE_READ_FIRMWARE:
    case STATE_READ_IDENTITY:
    case STATE_READ_MODIFICATION:
        // The total comes from the stack table, not from m_modules, which is still being filled
        // during the read.
        return FormatTextId(readBack ? IDS_CHECK_MODULE : IDS_READ_MODULE, engine.m_nReadSlot + 1,
                            ListedModules(engine));
    case STATE_IDLE:
        if (readBack)
            return LoadText(IDS_CHECK_TABLE); // the comparison follows at once
        // Idle says nothing about how the read went, so the outcome is asked first, and then the
        // state in which the read ended.
        if (engine.m_nOutcome == OUTCOME_DONE)
            return FormatTextId(IDS_READ_DONE, static_cast<int>(engine.m_modules.size()));
        // No plus one here: the slot where the read broke off was not finished, so m_nReadSlot 3
        // means that three modules, slots 0 to 2, came before it.
        if (ReadingModules(engine.m_nOutcomeState))
            return FormatTextId(IDS_READ_CUT, engine.m_nReadSlot, ListedModules(engine));
        // A read that ended before the walk over the modules has no module count to give.
        return LoadText(IDS_READ_NO_CPU);
    default:
        return LoadText(IDS_CONNECTED);
    }
}

std::wstring PlugAndPlayText(const CStackEngine& engine)
{
    switch (engine.m_nState)
    {
    case STATE_PNP_BEGIN:
    case STATE_PNP_SETTLE:
        return LoadText(IDS_PNP_START);
    case STATE_PNP_CPU_SERIAL:
    case STATE_PNP_OLD_STACK:
        return LoadText(IDS_PNP_OLD_TABLE);
    case STATE_PNP_POLL:
        return FormatTextId(IDS_PNP_POLL, engine.m_nPollCount, static_cast<int>(engine.m_modules.size()));
    case STATE_PNP_STOP:
    case STATE_PNP_MODIFICATION:
    case STATE_PNP_BOARD_SERIAL:
    case STATE_PNP_ASSEMBLY_SERIAL:
        // The details being read belong to the module found last, at the back of the list. The 0
        // covers an empty list, on which back() must not be called.
        return FormatTextId(IDS_PNP_DETAILS, engine.m_modules.empty() ? 0u : engine.m_modules.back().Serial());
    case STATE_PNP_DONE:
        // Gives the number of modules found and how many of them now have another address than
        // before.
        return FormatTextId(IDS_PNP_DONE, static_cast<int>(engine.m_modules.size()),
                            ChangedAddresses(engine, engine.m_modules.size()));
    case STATE_IDLE:
        // A discovery that ran to its end rests in STATE_PNP_DONE, so idle under this task means
        // it was cut short.
        return LoadText(IDS_PNP_CUT);
    default:
        return LoadText(IDS_CONNECTED);
    }
}

std::wstring WriteText(const WindowActivity& activity, const CStackEngine& engine)
{
    switch (engine.m_nState)
    {
    case STATE_WRITE_AFTER_PNP:
        return LoadText(IDS_WRITE_START);
    case STATE_WRITE_ADDRESSES:
    case STATE_WRITE_ALL:
    {
        const AddressWrites w = AddressWritesOf(activity, engine);
        // Until the write position has passed the first entry that counts, current is 0; it is
        // shown as 1.
        return FormatTextId(IDS_WRITE_ADDRESS, std::max(w.current, 1), w.total);
    }
    case STATE_WRITE_STACK:
        return FormatTextId(IDS_WRITE_TABLE, std::min(engine.m_nStackPos + 1, STACK_SLOTS));
    case STATE_IDLE:
        return LoadText(IDS_CHECK_TABLE); // the read-back starts at once
    default:
        return LoadText(IDS_CONNECTED);
    }
}
// Two sentences of the status line: the first ends with its full stop before the second begins.
std::wstring JoinSentences(const std::wstring& first, const std::wstring& second)
{
    // With no first sentence the second stands alone, without a stray full stop in front.
    if (first.empty())
        return second;
    const wchar_t last = first.back();
    // "Reading…" gets just a blank before the next sentence, while "Connected" gets ". ".
    const bool ended = last == L'.' || last == L'!' || last == L'?' || last == L'\u2026';
    return first + (ended ? L" " : L". ") + second;
}

// The verdict of a Write, then the file its backup went to (by name: the folder is always the same).
std::wstring WithBackup(const std::wstring& verdict, const WindowActivity& activity)
{
    // No backup path means no second sentence, so a Write without a backup shows its verdict
    // alone.
    if (activity.m_strBackup.empty())
        return verdict;
    const std::size_t slash = activity.m_strBackup.find_last_of(L"\\/");
    const std::wstring name = slash == std::wstring::npos ? activity.m_strBackup : activity.m_strBackup.substr(slash + 1);
    return JoinSentences(verdict, FormatTextId(IDS_BACKUP_SAVED, name));
}
} // namespace

namespace
{
std::wstring TaskText(const WindowActivity& activity, const CStackEngine& engine)
{
    // While the link is not connected its phase is the whole text and the task is not looked at,
    // so even a verdict gives way to "lost" or "offline".
    switch (activity.m_link)
    {
    case LinkPhase::Offline: return LoadText(IDS_OFFLINE);
    case LinkPhase::Connecting: return FormatTextId(IDS_CONNECTING, activity.m_strPort);
    case LinkPhase::NoData: return LoadText(IDS_NO_DATA);
    case LinkPhase::Lost: return LoadText(IDS_LOST);
    case LinkPhase::Connected: break;
    }
    switch (activity.m_task)
    {
    case WindowTask::Read:
        // The comparison with the last record is added once the read is complete; during a read,
        // or after one cut short, m_strSinceRecord may be set but is not shown.
        if (engine.m_nState == STATE_IDLE && engine.m_nOutcome == OUTCOME_DONE && !activity.m_strSinceRecord.empty())
            return JoinSentences(ReadText(engine, false), activity.m_strSinceRecord);
        return ReadText(engine, false);
    case WindowTask::PlugAndPlay: return PlugAndPlayText(engine);
    case WindowTask::Write: return WriteText(activity, engine);
    case WindowTask::ReadBack: return ReadText(engine, true);
    case WindowTask::Verified: return WithBackup(LoadText(IDS_VERIFIED), activity);
    case WindowTask::NotVerified:
        return WithBackup(NotVerifiedText(activity.m_check), activity);
    case WindowTask::NotChecked: return WithBackup(LoadText(IDS_WRITE_NOT_CHECKED), activity);
    case WindowTask::NothingToWrite: return LoadText(IDS_NOTHING_TO_WRITE);
    case WindowTask::Restore:
    // Progress and verdict of a restore arrive ready-made in the same field; the engine here is
    // not the one doing that work.
    case WindowTask::Restored: return activity.m_strVerdict;
    case WindowTask::RestoreRead: return ReadText(engine, false);
    case WindowTask::None: break;
    }
    return LoadText(IDS_CONNECTED);
}
} // namespace

std::wstring StatusText(const WindowActivity& activity, const CStackEngine& engine)
{
    std::wstring text = TaskText(activity, engine);
    // The restore's progress and verdict come from its own link, whose counters are its own.
    if (activity.m_link != LinkPhase::Connected || activity.m_task == WindowTask::Restore)
        return text;
    // A time-out counts as a failure once no sequence runs any more; while one runs, m_nOutcome is
    // left out of the judgement.
    const bool bFailed = !engine.SequenceRuns() && engine.m_nOutcome == OUTCOME_TIMED_OUT;
    if (LinkHealthWorthTelling(activity.m_counters, bFailed))
        text = JoinSentences(text, LinkHealthText(activity.m_counters));
    return text;
}

StatusProgress ProgressOf(const WindowActivity& activity, const CStackEngine& engine)
{
    if (activity.m_link != LinkPhase::Connected)
        return {};
    const uint32_t s = engine.m_nState;
    // Relies on the numeric order of the states: those up to STATE_PNP_ASSEMBLY_SERIAL show the
    // bar, and later ones, idle among them, do not.
    if (activity.m_task == WindowTask::PlugAndPlay && s <= STATE_PNP_ASSEMBLY_SERIAL)
    {
        if (s < STATE_PNP_POLL)
            return {true, 0, 40}; // polling has not begun: the first limit
        // The limit is taken afresh at each call because it grows with the modules found; capping
        // the poll count keeps the position within the range.
        const int limit = engine.PollLimit();
        return {true, std::min(engine.m_nPollCount, limit), limit};
    }
    // The task alone is not enough: once the engine has gone idle after a Write, the bar
    // disappears although the task may still say Write.
    if (activity.m_task == WindowTask::Write &&
        (s == STATE_WRITE_AFTER_PNP || s == STATE_WRITE_ADDRESSES || s == STATE_WRITE_STACK || s == STATE_WRITE_ALL))
    {
        const AddressWrites w = AddressWritesOf(activity, engine);
        // One scale covers both parts: 3 address writes and 16 slots make 19. The second address
        // under way gives position 1, and stack position 4 gives 3 + 4 = 7.
        const int range = w.total + STACK_SLOTS;
        if (s == STATE_WRITE_STACK)
            return {true, w.total + std::min(engine.m_nStackPos, STACK_SLOTS), range};
        if (s == STATE_WRITE_AFTER_PNP)
            return {true, 0, range};
        return {true, std::max(w.current - 1, 0), range}; // the one being written is not done yet
    }
    return {};
}

std::wstring JoinAddresses(const std::vector<uint32_t>& addresses)
{
    std::wstring out;
    // 0x04 and 0x1a become "04, 1a"; an empty list gives an empty text. A zero is written as "00",
    // not skipped.
    for (uint32_t a : addresses)
    {
        if (!out.empty())
            out += L", ";
        out += FormatText(L"%02x", a);
    }
    return out;
}

std::wstring WriteGuardQuestion(const CStackEngine& engine)
{
    // Just a finished discovery has a new list to set against the old table; in any other state
    // there is no question.
    if (engine.m_nState != STATE_PNP_DONE)
        return {};
    const std::vector<uint32_t> missing = OldTableAddressesNotFound(engine);
    // An empty module list is asked about even when the old table loses nothing, since an empty
    // table would be written. That is why this test comes before the one for missing addresses.
    if (engine.m_modules.empty())
        // As kordex-cli says it: the user must see what the table held.
        return missing.empty() ? LoadText(IDS_ASK_EMPTY) : FormatTextId(IDS_ASK_EMPTY_LOST, JoinAddresses(missing));
    if (missing.empty())
        return {};
    return FormatTextId(missing.size() == 1 ? IDS_ASK_MISSING_ONE : IDS_ASK_MISSING_MANY, JoinAddresses(missing));
}

std::wstring NotVerifiedText(const WriteCheck& check)
{
    // The inner text, with the two counts, is put as one argument into the outer sentence.
    return FormatTextId(IDS_NOT_VERIFIED, FormatTextId(IDS_DIFFER_COUNTS, static_cast<int>(check.DifferingSlots().size()),
                                                       static_cast<int>(check.DifferingModules().size())));
}

std::wstring WriteCheckReport(const WriteCheck& check)
{
    std::wstring text = LoadText(IDS_REPORT_HEAD);
    // Slots are numbered from 0 in the check and from 1 in the report, so m_nSlot 0 is shown as 1.
    for (const WriteCheck::Slot& s : check.DifferingSlots())
        text += L"\n" + FormatTextId(IDS_REPORT_SLOT, s.m_nSlot + 1, s.m_nMeant, s.m_nFound);
    for (const WriteCheck::Module& m : check.DifferingModules())
        text += L"\n" + (m.m_bSeen ? FormatTextId(IDS_REPORT_MODULE, m.m_nSerial, m.m_nMeant, m.m_nFound)
                                   : FormatTextId(IDS_REPORT_MODULE_GONE, m.m_nSerial, m.m_nMeant));
    return text;
}
