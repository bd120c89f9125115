// Jobs that began and never ended: a begun record (records/ServiceRecord.h) that no later record of
// its instrument completes. While its process lives it holds the job's room (a file beside the
// records), so a job that runs on another computer is never taken for one cut short. The next read
// of the instrument completes a job cut short with a closed record: the stack read then against the
// plan and against the backup.
#pragma once

#include "records/RecordStore.h"

#include <string>
#include <vector>

// Whether a later record of its instrument names the job of the begun record `begun`.
bool JobCompleted(const std::vector<StoredRecord>& records, const StoredRecord& begun);
// Whether the job of the begun record `begun` still runs: a live process holds its room.
bool JobRunning(const StoredRecord& begun);
// The begun records whose job neither ended nor runs, oldest first; with `cpuSerial` (non-zero),
// only that instrument's.
std::vector<StoredRecord> InterruptedJobs(const std::vector<StoredRecord>& records, uint32_t cpuSerial = 0);
// The same, reading the folder; a folder that cannot be read holds none.
std::vector<StoredRecord> InterruptedJobs(const std::filesystem::path& folder, uint32_t cpuSerial = 0);

// What a start says of a job cut short: "Работа … с прибором … была прервана … Резервная копия: …".
std::wstring InterruptedJobNotice(const StoredRecord& begun);
// The listing's verdict of a begun record that nothing completes: running, or cut short.
std::wstring BegunJobVerdict(const StoredRecord& begun);

// The stack the plan meant to leave: its modules where the plan puts them, the table in plan order.
RecordStack PlannedStack(const std::vector<RecordModule>& plan);

struct ClosedJob
{
    std::string m_strBegun;   // the begun record's file name
    std::string m_strBackup;
    std::vector<StackChange> m_againstPlan; // the stack now against the plan
    std::vector<int> m_planSlots;
    std::vector<StackChange> m_againstBackup; // and against the stack before (the backup)
    std::vector<int> m_backupSlots;
    std::wstring m_strText;   // the sentence, which is also the closed record's verdict
    std::string m_strRecord;  // the closed record's path (UTF-8); empty when it could not be saved
    std::wstring m_strError;  // why
};
// Completes every job of `cpuSerial` cut short in `folder` with the stack `now`, read whole: a
// closed record after it, by `who` (engineer, tool). The jobs completed, oldest first.
std::vector<ClosedJob> CloseInterruptedJobs(const std::filesystem::path& folder, uint32_t cpuSerial, const RecordStack& now,
                                            const RecordSettings& who);
