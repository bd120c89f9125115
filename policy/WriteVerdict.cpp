/*
 * Turns the outcome of a write job into the two forms a service record keeps. One function maps an
 * outcome to a fixed ASCII name, the other maps a whole result to a sentence loaded from the text
 * resources. Both only look at the outcome value and share no state.
 */
#include "policy/WriteVerdict.h"

#include "platform/Platform.h"
#include "platform/TextFormat.h"
#include "res/StringIds.h"

std::string RecordOutcomeName(WriteOutcome outcome)
{
    // There is no default, so a value that matches no case leaves the switch and comes back as
    // "unknown" rather than as another outcome's name.
    switch (outcome)
    {
    case WriteOutcome::Written: return "written";
    case WriteOutcome::CheckDiffers: return "check_differs";
    case WriteOutcome::CheckCutShort: return "check_cut_short";
    case WriteOutcome::PlanEmpty: return "plan_empty";
    case WriteOutcome::PlanLosesModules: return "plan_loses_modules";
    case WriteOutcome::OtherInstrument: return "other_instrument";
    case WriteOutcome::SearchFailed: return "search_failed";
    case WriteOutcome::ModulesNotFound: return "modules_not_found";
    case WriteOutcome::TableNotRead: return "table_not_read";
    case WriteOutcome::BackupFailed: return "backup_failed";
    case WriteOutcome::StoppedBeforeWrite: return "stopped_before_write";
    case WriteOutcome::WriteStopped: return "write_stopped";
    case WriteOutcome::WriteFailed: return "write_failed";
    case WriteOutcome::CheckStopped: return "check_stopped";
    case WriteOutcome::CheckReadFailed: return "check_read_failed";
    case WriteOutcome::CheckTableNotRead: return "check_table_not_read";
    case WriteOutcome::MoveOutOfRange: return "move_out_of_range";
    }
    return "unknown";
}

std::wstring WriteVerdictText(const WriteResult& r)
{
    switch (r.m_nOutcome)
    {
    case WriteOutcome::Written: return LoadText(IDS_VERIFIED);
    case WriteOutcome::CheckDiffers: return LoadText(IDS_VERDICT_DIFFERS);
    case WriteOutcome::CheckCutShort: return LoadText(IDS_VERDICT_CUT_SHORT);
    case WriteOutcome::WriteStopped: return LoadText(IDS_VERDICT_WRITE_STOPPED);
    case WriteOutcome::WriteFailed: return LoadText(IDS_VERDICT_WRITE_FAILED);
    case WriteOutcome::CheckStopped: return LoadText(IDS_VERDICT_CHECK_STOPPED);
    case WriteOutcome::CheckReadFailed: return LoadText(IDS_VERDICT_CHECK_READ_FAILED);
    case WriteOutcome::CheckTableNotRead: return LoadText(IDS_VERDICT_CHECK_TABLE);
    // Outcomes without a sentence of their own share this one: PlanEmpty, BackupFailed or
    // StoppedBeforeWrite, for example. An outcome added later lands here too until it gets its own
    // case.
    default: return LoadText(IDS_VERDICT_NOTHING);
    }
}
