// The write policy's recorder: every job that sent a write to an instrument leaves a service record
// (policy/ServiceRecord.h) in the records folder, whatever its end. Used by CWritePolicy itself, so
// that no front-end can leave it out.
#pragma once

#include "policy/Backup.h"
#include "policy/RecordStore.h"
#include "policy/WritePolicy.h"

#include <ctime>
#include <string>
#include <vector>

// The outcome's name in the record ("written", "check_differs", ...).
std::string RecordOutcomeName(WriteOutcome outcome);
// What a job that sent a write ended as, in one sentence: the verdict a record keeps when its
// front-end hands no words of its own (WriteSettings::m_verdict).
std::wstring WriteVerdictText(const WriteResult& r);

class CServiceRecorder
{
public:
    explicit CServiceRecorder(const RecordSettings& settings);

    // The folder the records go to (the setting, else the default).
    const std::string& Folder() const { return m_strFolder; }
    // Whether a record can be saved there; checked before anything is sent.
    bool CheckFolder(std::wstring& error) const { return CheckRecordsFolder(m_strFolder, error); }

    // The job: its name, when it began, the stack read before, and the plan it writes.
    void Begin(const std::string& job, std::time_t started, const StackBackup& before,
               const std::vector<ModuleEntry>& plan);
    // The job sent a write and ended as `r`, which the front-end told its user as `verdict`: the
    // record is made and saved. False with `error`.
    bool End(const WriteResult& r, const std::wstring& verdict, const LinkCounters& line, std::string& saved,
             std::wstring& error);

private:
    RecordSettings m_settings;
    std::string m_strFolder;
    ServiceRecord m_record;
};
