// The recorder: every job that sent a write to an instrument leaves a service record
// (records/ServiceRecord.h) in the records folder, whatever its end. The write policy calls it, so
// that no front-end can leave it out; it takes the job as plain data and knows nothing of the policy.
#pragma once

#include "records/RecordStore.h"

#include <ctime>
#include <string>
#include <vector>

class CServiceRecorder
{
public:
    explicit CServiceRecorder(const RecordSettings& settings);

    // The folder the records go to (the setting, else the default).
    const std::string& Folder() const { return m_strFolder; }
    // Whether a record can be saved there; checked before anything is sent.
    bool CheckFolder(std::wstring& error) const { return CheckRecordsFolder(m_strFolder, error); }

    // The job: its name, when it began, the instrument's central unit, the stack read before, and
    // the plan it writes.
    void Begin(const std::string& job, std::time_t started, uint32_t cpuSerial, const RecordStack& before,
               const std::vector<RecordModule>& plan);
    // The job sent a write and ended as `outcome` (RecordOutcomeName), which the front-end told its
    // user as `verdict`; `after`: the read-back, when there was one; the backup and its SHA-256.
    // The record is made and saved: `saved` is its file. False with `error`.
    bool End(const std::string& outcome, const std::wstring& verdict, const RecordStack& after,
             const LinkCounters& line, const std::string& backup, const std::string& backupSha256,
             std::string& saved, std::wstring& error);

private:
    RecordSettings m_settings;
    std::string m_strFolder;
    ServiceRecord m_record;
};
