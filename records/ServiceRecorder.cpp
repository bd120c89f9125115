#include "records/ServiceRecorder.h"

#include "platform/Platform.h"
#include "platform/TextFormat.h"

CServiceRecorder::CServiceRecorder(const RecordSettings& settings)
    : m_settings(settings), m_strFolder(settings.m_strFolder.empty() ? DefaultRecordsFolder() : settings.m_strFolder)
{
}

void CServiceRecorder::Begin(const std::string& job, std::time_t started, uint32_t cpuSerial,
                             const RecordStack& before, const std::vector<RecordModule>& plan)
{
    ServiceRecord& r = m_record;
    r = ServiceRecord();
    r.m_nCpuSerial = cpuSerial;
    r.m_strJob = job;
    r.m_started = RecordTimeOf(started);
    r.m_strEngineer = !m_settings.m_strEngineer.empty() ? m_settings.m_strEngineer : ToUtf8(UserDisplayName());
    r.m_strComputer = ToUtf8(ComputerName());
    r.m_strReason = m_settings.m_strReason;
    r.m_strTool = m_settings.m_strTool;
    r.m_strToolVersion = m_settings.m_strToolVersion;
    r.m_before = before;
    r.m_plan = plan;
}

bool CServiceRecorder::End(const std::string& outcome, const std::wstring& verdict, const RecordStack& after,
                           const LinkCounters& line, const std::string& backup, const std::string& backupSha256,
                           std::string& saved, std::wstring& error)
{
    ServiceRecord& r = m_record;
    r.m_ended = RecordTimeOf(std::time(nullptr));
    r.m_after = after;
    r.m_strOutcome = outcome;
    r.m_strVerdict = ToUtf8(verdict);
    r.m_line = RecordLineOf(line);
    r.m_strBackup = backup;
    r.m_strBackupSha256 = backupSha256;
    return SaveRecord(m_strFolder, r, saved, error);
}
