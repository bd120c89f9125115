/*
 * Finds jobs whose begun record has no completing record and whose process is gone, and completes
 * them. The search takes the loaded records, drops the completed and the running ones, and hands
 * the rest to the notices or to the closing step. Closing compares the stack read now with the
 * plan and with the stack before the job, then saves a new record that points back to the begun
 * one. The records in the folder and the room files are the only state shared between runs.
 */
#include "records/RecordJobs.h"

#include "platform/Files.h"
#include "platform/Platform.h"
#include "platform/TextFormat.h"
#include "res/StringIds.h"

#include <algorithm>
#include <filesystem>

namespace
{
std::filesystem::path FolderOfRecord(const StoredRecord& s)
{
    // A bare file name has no folder part; "." keeps the room lookup in the current directory.
    const std::filesystem::path folder = FolderOf(s.m_path);
    return folder.empty() ? std::filesystem::path(".") : folder;
}

std::wstring Or(const std::wstring& text, const std::wstring& otherwise)
{
    return text.empty() ? otherwise : text;
}
} // namespace

bool JobCompleted(const std::vector<StoredRecord>& records, const StoredRecord& begun)
{
    const std::string& job = begun.m_record.m_strJobId;
    return std::any_of(records.begin(), records.end(), [&](const StoredRecord& r) {
        // The job id decides when the begun record has one. Without an id, the later record must
        // name the begun record's file instead. The serial must match in both cases.
        return r.m_bParsed && !r.m_record.Begun() && r.m_nCpuSerial == begun.m_nCpuSerial &&
               (job.empty() ? r.m_record.m_strBegun == begun.m_strName : r.m_record.m_strJobId == job);
    });
}

bool JobRunning(const StoredRecord& begun)
{
    // Without a job id there is no room to look for, so such a job counts as not running.
    return !begun.m_record.m_strJobId.empty() &&
           FileHeldByProcess(RoomFilePath(FolderOfRecord(begun), begun.m_record.m_strJobId));
}

std::vector<StoredRecord> InterruptedJobs(const std::vector<StoredRecord>& records, uint32_t cpuSerial)
{
    std::vector<StoredRecord> jobs;
    // A `cpuSerial` of 0 matches every instrument. The room test touches the disk and therefore
    // comes last, for records that passed all the others. `records` must hold the completing
    // records too, or finished jobs would look interrupted.
    for (const StoredRecord& r : records)
        if (r.m_bParsed && r.m_record.Begun() && (cpuSerial == 0 || r.m_nCpuSerial == cpuSerial) &&
            !JobCompleted(records, r) && !JobRunning(r))
            jobs.push_back(r);
    return jobs;
}

std::vector<StoredRecord> InterruptedJobs(const std::filesystem::path& folder, uint32_t cpuSerial)
{
    std::vector<StoredRecord> records;
    std::wstring error;
    if (folder.empty() || !LoadRecords(folder, records, error))
        return {};
    return InterruptedJobs(records, cpuSerial);
}

std::wstring InterruptedJobNotice(const StoredRecord& begun)
{
    const ServiceRecord& r = begun.m_record;
    return FormatTextId(IDS_JOB_INTERRUPTED_NOTICE, FromUtf8(r.m_strJob), FormatText(L"%06x", r.m_nCpuSerial),
                        RecordDateText(r.m_started.m_strLocal), FromUtf8(r.m_strEngineer), FromUtf8(r.m_strComputer),
                        FromUtf8(r.m_strBackup));
}

std::wstring BegunJobVerdict(const StoredRecord& begun)
{
    // Only tells running from interrupted; the caller must already have ruled out a completed job.
    if (JobRunning(begun))
        return FormatTextId(IDS_JOB_RUNNING_ROW, FromUtf8(begun.m_record.m_strComputer));
    return FormatTextId(IDS_JOB_INTERRUPTED_ROW, FromUtf8(begun.m_record.m_strBackup));
}

RecordStack PlannedStack(const std::vector<RecordModule>& plan)
{
    RecordStack s;
    s.m_bRead = true;
    s.m_modules = plan;
    // The table has STACK_SLOTS entries, so a longer plan fills only the first 16, while m_modules
    // keeps the whole plan.
    for (std::size_t i = 0; i < plan.size() && i < STACK_SLOTS; ++i)
        s.m_table[i] = plan[i].m_nAddress;
    return s;
}

std::vector<ClosedJob> CloseInterruptedJobs(const std::filesystem::path& folder, uint32_t cpuSerial, const RecordStack& now,
                                            const RecordSettings& who)
{
    std::vector<ClosedJob> closed;
    // The list is made once, before the loop saves anything. `cpuSerial` should be the instrument
    // `now` was read from: with 0, jobs of all instruments would be compared with this one stack.
    for (const StoredRecord& begun : InterruptedJobs(folder, cpuSerial))
    {
        const ServiceRecord& b = begun.m_record;
        ClosedJob job;
        job.m_strBegun = begun.m_strName;
        job.m_strBackup = b.m_strBackup;
        const RecordStack planned = PlannedStack(b.m_plan);
        job.m_againstPlan = CompareStacks(planned, now);
        job.m_planSlots = DifferingSlots(planned, now);
        job.m_againstBackup = CompareStacks(b.m_before, now);
        job.m_backupSlots = DifferingSlots(b.m_before, now);
        // An empty change text means no difference, and Or then puts in the "as planned" or "as
        // backup" wording.
        job.m_strText = FormatTextId(IDS_JOB_CLOSED_TEXT, FromUtf8(b.m_strJob), RecordDateText(b.m_started.m_strLocal),
                                     FromUtf8(b.m_strEngineer),
                                     Or(StackChangesText(job.m_againstPlan, job.m_planSlots), LoadText(IDS_JOB_AS_PLANNED)),
                                     FromUtf8(b.m_strBackup),
                                     Or(StackChangesText(job.m_againstBackup, job.m_backupSlots), LoadText(IDS_JOB_AS_BACKUP)));
        // Starting from a copy carries over the job id, plan and earlier stack; JobCompleted needs
        // that id and serial to match the two records. What belongs to the closing is overwritten
        // below.
        ServiceRecord r = b;
        r.m_strStage = RECORD_STAGE_CLOSED;
        r.m_ended = RecordTimeOf(std::time(nullptr));
        r.m_after = now;
        r.m_strOutcome = RECORD_OUTCOME_INTERRUPTED;
        r.m_strVerdict = ToUtf8(job.m_strText);
        r.m_line.clear();
        r.m_strBegun = begun.m_strName;
        r.m_strBegunSha256 = begun.m_strSha256;
        // Without a given engineer the user's display name stands in, and the computer name
        // follows in parentheses.
        r.m_strClosedBy = (!who.m_strEngineer.empty() ? who.m_strEngineer : ToUtf8(UserDisplayName())) + " (" +
                          ToUtf8(ComputerName()) + ")";
        r.m_strTool = who.m_strTool;
        r.m_strToolVersion = who.m_strToolVersion;
        // The room the dead job kept is this record's.
        RemoveFile(RoomFilePath(folder, b.m_strJobId));
        // A failed save does not stop the loop: the job is still returned, with m_strRecord empty
        // and the reason in m_strError.
        if (std::filesystem::path saved; SaveRecord(folder, r, saved, job.m_strError))
            job.m_strRecord = Utf8OfPath(saved); // leaves as text: the tool's JSON and messages
        closed.push_back(std::move(job));
    }
    return closed;
}
