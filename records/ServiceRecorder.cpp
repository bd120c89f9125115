#include "records/ServiceRecorder.h"

#include "platform/Platform.h"
#include "platform/TextFormat.h"
#include "records/Sha256.h"

#include <cerrno>
#include <cstring>

CServiceRecorder::CServiceRecorder(const RecordSettings& settings)
    : m_settings(settings), m_folder(settings.m_folder.empty() ? DefaultRecordsFolder() : settings.m_folder)
{
}

CServiceRecorder::~CServiceRecorder()
{
    // A job that never ended keeps its begun record; the room goes with this process anyway.
    ReleaseHeldFile(m_room);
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
    r.m_strJobId = NewJobId();
}

bool CServiceRecorder::SaveBegun(const std::string& backup, const std::string& backupSha256, std::string& saved,
                                 std::wstring& error)
{
    ServiceRecord begun = m_record;
    begun.m_strStage = RECORD_STAGE_BEGUN;
    begun.m_strBackup = backup;
    begun.m_strBackupSha256 = backupSha256;
    ReleaseHeldFile(m_room);
    // The room first: a folder that cannot take the whole account of the job takes none of it.
    if (!CreateHeldFile(RoomFilePath(m_folder, begun.m_strJobId), CompletionRoom(begun), m_room))
    {
        error = FormatText(L"Не удалось сохранить запись обслуживания в папке %s.", PathText(m_folder)) + L" (" +
                FromUtf8(std::strerror(errno)) + L")";
        return false;
    }
    std::filesystem::path path;
    if (!SaveRecord(m_folder, begun, path, error))
    {
        ReleaseHeldFile(m_room);
        return false;
    }
    saved = Utf8OfPath(path);
    // SaveRecord numbered and chained `begun` as it wrote it: its text is the file's, its name
    // the one RecordFileName gives.
    const std::string text = FormatRecord(begun);
    m_record.m_strBegun = RecordFileName(begun.m_nCpuSerial, begun.m_nSequence);
    m_record.m_strBegunSha256 = Sha256Hex(text);
    m_record.m_strBackup = backup;
    m_record.m_strBackupSha256 = backupSha256;
    return true;
}

bool CServiceRecorder::End(const std::string& outcome, const std::wstring& verdict, const RecordStack& after,
                           const LinkCounters& line, const std::string& backup, const std::string& backupSha256,
                           std::string& saved, std::wstring& error)
{
    ServiceRecord& r = m_record;
    r.m_strStage = RECORD_STAGE_ENDED;
    r.m_ended = RecordTimeOf(std::time(nullptr));
    r.m_after = after;
    r.m_strOutcome = outcome;
    r.m_strVerdict = ToUtf8(verdict);
    r.m_line = RecordLineOf(line);
    r.m_strBackup = backup;
    r.m_strBackupSha256 = backupSha256;
    // The room kept since the begun record is what this record is written into.
    ReleaseHeldFile(m_room);
    std::filesystem::path path;
    if (!SaveRecord(m_folder, r, path, error))
        return false;
    saved = Utf8OfPath(path);
    return true;
}
