// The recorder: every job that sent a write to an instrument leaves service records
// (records/ServiceRecord.h) in the records folder, whatever its end. The write policy calls it, so
// that no front-end can leave it out; it takes the job as plain data and knows nothing of the policy.
//
// Before the first write request the begun record is saved and flushed, and the room its
// completion needs is taken with it (a file held open, which also shows that the job runs); the
// ended record releases that room right before it is written. A process that dies between the two
// leaves the begun record, which the next read of the instrument completes (records/RecordJobs.h).
#pragma once

#include "platform/Files.h"
#include "records/RecordStore.h"

#include <ctime>
#include <string>
#include <vector>

class CServiceRecorder
{
public:
    explicit CServiceRecorder(const RecordSettings& settings);
    ~CServiceRecorder();
    CServiceRecorder(const CServiceRecorder&) = delete;
    CServiceRecorder& operator=(const CServiceRecorder&) = delete;

    // The folder the records go to (the setting, else the default).
    const std::filesystem::path& Folder() const { return m_folder; }
    // Whether a job's records can be saved there; checked before anything is sent.
    bool CheckFolder(std::wstring& error) const { return CheckRecordsFolder(m_folder, error); }

    // The job: its name, when it began, the instrument's central unit, the stack read before, and
    // the plan it writes. Kept in memory until SaveBegun.
    void Begin(const std::string& job, std::time_t started, uint32_t cpuSerial, const RecordStack& before,
               const std::vector<RecordModule>& plan);
    // Right before the first write request: the room for the completion, then the begun record
    // with the backup and its SHA-256, on the disk. `saved`: its file (UTF-8, as the front-ends name
    // it to their users and in their JSON). False with `error`: nothing
    // may be sent then.
    bool SaveBegun(const std::string& backup, const std::string& backupSha256, std::string& saved,
                   std::wstring& error);
    // The job sent a write and ended as `outcome` (RecordOutcomeName), which the front-end told its
    // user as `verdict`; `after`: the read-back, when there was one; the backup and its SHA-256.
    // The record is made and saved (after the begun one, naming it): `saved` is its file. False
    // with `error`.
    bool End(const std::string& outcome, const std::wstring& verdict, const RecordStack& after,
             const LinkCounters& line, const std::string& backup, const std::string& backupSha256,
             std::string& saved, std::wstring& error);

private:
    RecordSettings m_settings;
    std::filesystem::path m_folder;
    ServiceRecord m_record;
    HeldFile m_room;
};
