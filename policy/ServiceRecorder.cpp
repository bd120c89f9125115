/*
 * Builds one service record per job in two steps and saves it in the records folder. Begin fills
 * in who works on what and why, the stack as it was and the plan; End adds the stack read back,
 * the outcome, the line counters and the backup's hash, then saves. Begin must run first, because
 * End only adds to the record they share. The free functions turn an outcome into a fixed name for
 * the record and a sentence for people.
 */
#include "policy/ServiceRecorder.h"

#include "policy/BackupFile.h"
#include "policy/Sha256.h"
#include "platform/Platform.h"
#include "platform/TextFormat.h"
#include "res/StringIds.h"

std::string RecordOutcomeName(WriteOutcome outcome)
{
    // Without a default label, a compiler that checks enum switches can point out an outcome added
    // later; "unknown" is left for a value not listed.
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
    // The remaining outcomes, such as PlanEmpty and BackupFailed, share one sentence;
    // RecordOutcomeName still tells them apart.
    default: return LoadText(IDS_VERDICT_NOTHING);
    }
}

// The folder is settled once here, so CheckFolder tests the same one that End saves to.
CServiceRecorder::CServiceRecorder(const RecordSettings& settings)
    : m_settings(settings), m_strFolder(settings.m_strFolder.empty() ? DefaultRecordsFolder() : settings.m_strFolder)
{
}

void CServiceRecorder::Begin(const std::string& job, std::time_t started, const StackBackup& before,
                             const std::vector<ModuleEntry>& plan)
{
    ServiceRecord& r = m_record;
    // Starts from an empty record, so nothing End added for an earlier job, such as its backup
    // hash, carries over.
    r = ServiceRecord();
    r.m_nCpuSerial = before.m_nCpuSerial;
    r.m_strJob = job;
    r.m_started = RecordTimeOf(started);
    // A name in the settings wins; the system's display name stands in when it is empty.
    r.m_strEngineer = !m_settings.m_strEngineer.empty() ? m_settings.m_strEngineer : ToUtf8(UserDisplayName());
    r.m_strComputer = ToUtf8(ComputerName());
    r.m_strReason = m_settings.m_strReason;
    r.m_strTool = m_settings.m_strTool;
    r.m_strToolVersion = m_settings.m_strToolVersion;
    r.m_before.m_bRead = true;
    std::copy(std::begin(before.m_stackTable), std::end(before.m_stackTable), r.m_before.m_table);
    for (const BackupModule& m : before.m_modules)
        r.m_before.m_modules.push_back(RecordModuleOf(m.m_nSerial, m.m_nAddress, m.m_nModification, m.m_nFirmware));
    for (const ModuleEntry& e : plan)
        r.m_plan.push_back(RecordModuleOf(e));
}

bool CServiceRecorder::End(const WriteResult& result, const std::wstring& verdict, const LinkCounters& line,
                           std::string& saved, std::wstring& error)
{
    ServiceRecord& r = m_record;
    r.m_ended = RecordTimeOf(std::time(nullptr));
    // Without a read-back, m_after stays as Begin reset it. An outcome of Written counts as a
    // complete read even when m_bReadComplete is not set.
    if (result.m_bReadBack)
        r.m_after = RecordStackOf(result.m_readBackTable, result.m_readBackModules,
                                  result.m_bReadComplete || result.m_nOutcome == WriteOutcome::Written);
    r.m_strOutcome = RecordOutcomeName(result.m_nOutcome);
    r.m_strVerdict = ToUtf8(verdict);
    r.m_line = RecordLineOf(line);
    r.m_strBackup = result.m_strBackup;
    std::string text;
    std::wstring unread;
    // The hash is taken from the file as read back from the disk. If that read fails, the hash
    // stays empty and the record is still saved; the reason goes to `unread`, which keeps `error`
    // for the saving alone.
    if (!result.m_strBackup.empty() && ReadTextFile(result.m_strBackup, text, unread))
        r.m_strBackupSha256 = Sha256Hex(text);
    return SaveRecord(m_strFolder, r, saved, error);
}
