// A job's records written ahead: the begun record before its first write and the ended one after
// it, two jobs of one instrument interleaved in one folder, a job that runs is no job cut short, and
// a job cut short completed by the next read against its plan and its backup.
#include "platform/Files.h"
#include "platform/TextFormat.h"
#include "records/RecordJobs.h"
#include "records/RecordList.h"
#include "records/ServiceRecorder.h"
#include "ScratchDir.h"
#include "StoredRecords.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
RecordStack Stack(const std::vector<std::pair<uint32_t, uint32_t>>& modules)
{
    RecordStack s;
    s.m_bRead = true;
    for (std::size_t i = 0; i < modules.size(); ++i)
    {
        s.m_modules.push_back(RecordModuleOf(modules[i].first, modules[i].second, 1, 0x0102));
        s.m_table[i] = modules[i].second;
    }
    return s;
}

// Instrument 00a001: 010203 at 04 and 020304 at 08, planned to 05 and 08.
void BeginJob(CServiceRecorder& recorder)
{
    const RecordStack before = Stack({{0x010203, 0x04}, {0x020304, 0x08}});
    recorder.Begin("write", 1800000000, 0xa001, before, Stack({{0x010203, 0x05}, {0x020304, 0x08}}).m_modules);
}

RecordSettings In(const ScratchDir& dir)
{
    RecordSettings s;
    s.m_folder = dir.Path();
    s.m_strEngineer = "Иванов";
    s.m_strTool = "test";
    return s;
}

bool Has(const std::wstring& text, const std::wstring& part)
{
    return text.find(part) != std::wstring::npos;
}
} // namespace

TEST(RecordJobs, TwoJobsOfOneInstrumentInterleavedChainAndEachEndNamesItsOwnBegun)
{
    const ScratchDir dir;
    CServiceRecorder a(In(dir)), b(In(dir));
    BeginJob(a);
    BeginJob(b);
    std::string aBegun, bBegun, aEnded, bEnded;
    std::wstring error;
    ASSERT_TRUE(a.SaveBegun("a.json", "aa", aBegun, error)) << ToUtf8(error);
    ASSERT_TRUE(b.SaveBegun("b.json", "bb", bBegun, error)) << ToUtf8(error);
    // While both run, neither is a job cut short: each holds its room.
    EXPECT_TRUE(InterruptedJobs(dir.Path()).empty());
    const RecordStack after = Stack({{0x010203, 0x05}, {0x020304, 0x08}});
    ASSERT_TRUE(b.End("written", L"Записано и проверено.", after, LinkCounters(), "b.json", "bb", bEnded, error));
    ASSERT_TRUE(a.End("written", L"Записано и проверено.", after, LinkCounters(), "a.json", "aa", aEnded, error));

    const std::vector<StoredRecord> records = Load(dir.Path());
    ASSERT_EQ(records.size(), 4u);
    EXPECT_TRUE(VerifyRecords(records).empty());
    EXPECT_EQ(records[0].m_record.m_strStage, RECORD_STAGE_BEGUN);
    EXPECT_EQ(records[2].m_record.m_strBegun, "00a001-000002.json") << "b ended first, naming its own begun record";
    EXPECT_EQ(records[2].m_record.m_strBegunSha256, records[1].m_strSha256);
    EXPECT_EQ(records[3].m_record.m_strBegun, "00a001-000001.json");
    EXPECT_EQ(records[3].m_record.m_strJobId, records[0].m_record.m_strJobId);
    EXPECT_NE(records[0].m_record.m_strJobId, records[1].m_record.m_strJobId);
    // The list shows the two jobs, not their begun records; no room is left behind.
    const std::vector<StoredRecord> listed = RecordsNewestFirst(records);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].m_record.m_strStage, RECORD_STAGE_ENDED);
    EXPECT_EQ(listed[1].m_record.m_strStage, RECORD_STAGE_ENDED);
    EXPECT_EQ(dir.Files().size(), 4u);
}

TEST(RecordJobs, AJobCutShortIsListedWithItsBackupAndTheNextReadCompletesIt)
{
    const ScratchDir dir;
    std::string begun;
    {
        CServiceRecorder recorder(In(dir));
        BeginJob(recorder);
        std::wstring error;
        ASSERT_TRUE(recorder.SaveBegun("kordex-backup-1.json", "ab", begun, error)) << ToUtf8(error);
        // The process dies here: its room goes with it (released here, as the system would).
    }
    std::vector<StoredRecord> records = Load(dir.Path());
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(InterruptedJobs(records).size(), 1u);
    const std::vector<std::wstring> row = RecordListRow(RecordsNewestFirst(records).at(0));
    EXPECT_EQ(row[4], L"прервана: программа остановилась во время записи; что записано, не проверено. Резервная "
                      L"копия: kordex-backup-1.json");
    const std::wstring notice = InterruptedJobNotice(records[0]);
    EXPECT_TRUE(Has(notice, L"Работа «write» с прибором 00a001 была прервана")) << ToUtf8(notice);
    EXPECT_TRUE(Has(notice, L"Резервная копия: kordex-backup-1.json")) << ToUtf8(notice);

    // Another instrument's read completes nothing; this one's does, once.
    EXPECT_TRUE(CloseInterruptedJobs(dir.Path(), 0xa002, Stack({{0x010203, 0x05}}), In(dir)).empty());
    // The first module took its new address, the table was not written.
    RecordStack now = Stack({{0x010203, 0x05}, {0x020304, 0x08}});
    now.m_table[0] = 0x04;
    const std::vector<ClosedJob> closed = CloseInterruptedJobs(dir.Path(), 0xa001, now, In(dir));
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].m_strText,
              L"Работа «write» от " + RecordDateText(RecordTimeOf(1800000000).m_strLocal) +
                  L" (Иванов) была прервана во время записи. Стек прибора сейчас против "
              L"плана: таблица стека (ячейки 1); против резервной копии kordex-backup-1.json: 010203 (ИМТ(M2)) перенесён с 04 на "
              L"05.")
        << ToUtf8(closed[0].m_strText);
    EXPECT_TRUE(CloseInterruptedJobs(dir.Path(), 0xa001, now, In(dir)).empty());

    records = Load(dir.Path());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(VerifyRecords(records).empty());
    EXPECT_TRUE(InterruptedJobs(records).empty());
    const ServiceRecord& c = records[1].m_record;
    EXPECT_EQ(c.m_strStage, RECORD_STAGE_CLOSED);
    EXPECT_EQ(c.m_strOutcome, RECORD_OUTCOME_INTERRUPTED);
    EXPECT_EQ(c.m_strBegun, "00a001-000001.json");
    EXPECT_EQ(c.m_strBegunSha256, records[0].m_strSha256);
    EXPECT_EQ(c.m_strBackup, "kordex-backup-1.json");
    EXPECT_EQ(dir.Files().size(), 2u) << "the dead job's room went to its completion";
    const std::vector<StoredRecord> listed = RecordsNewestFirst(records);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].m_strName, "00a001-000002.json");
    // From now on a read compares with what that read found.
    EXPECT_FALSE(CompareWithLastRecord(records, 0xa001, now).Changed());
}

TEST(RecordJobs, AFolderWithoutRoomForTheWholeAccountRefusesTheBegunRecord)
{
    const ScratchDir dir;
    // A folder that takes no file at all: the room cannot be taken, no begun record is left.
    const std::string blocked = dir.File("file");
    std::ofstream(blocked) << "x";
    RecordSettings settings = In(dir);
    settings.m_folder = blocked;
    CServiceRecorder recorder(settings);
    BeginJob(recorder);
    std::string begun;
    std::wstring error;
    EXPECT_FALSE(recorder.SaveBegun("b.json", "bb", begun, error));
    EXPECT_TRUE(Has(error, L"Не удалось сохранить запись обслуживания")) << ToUtf8(error);
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"file"});
    // The room a completion needs covers a record of the whole stack read after.
    ServiceRecord r;
    r.m_plan = Stack({{0x010203, 0x05}}).m_modules;
    r.m_after = Stack({{0x010203, 0x05}, {0x020304, 0x08}});
    r.m_strVerdict = std::string(2000, 'x');
    EXPECT_GT(CompletionRoom(r), FormatRecord(r).size() + 4096);
}
