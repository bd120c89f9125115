// The service records as both front-ends list them and the report file the window saves.
#include "platform/Files.h"
#include "platform/TextFormat.h"
#include "records/RecordList.h"
#include "records/RecordStore.h"
#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace
{
// A folder with records of two instruments, saved out of the order of their ends, and one file
// that is no record.
struct RecordFolder
{
    // The saves give 00a001-000001, 00a002-000001 and 00a001-000002, ending at 1000, 3000 and
    // 2000, so neither file order nor saving order matches the order of ends. The broken file does
    // not make LoadRecords fail: it comes back as a fourth entry that is not parsed. The checks
    // are EXPECT because gtest's ASSERT macros cannot be used in a constructor.
    RecordFolder()
    {
        Save(0x00a001, "Иванов", 1000);
        Save(0x00a002, "Петров", 3000);
        Save(0x00a001, "Сидоров", 2000);
        std::ofstream(dir.File("00a003-000001.json")) << "{ not a record";
        std::wstring error;
        EXPECT_TRUE(LoadRecords(dir.Path(), records, error)) << ToUtf8(error);
    }
    // The number within the instrument's chain is left to SaveRecord, which picks it from what the
    // folder holds. Only `ended` sets the place in the list; the start is put a minute before it.
    void Save(uint32_t cpu, const std::string& engineer, std::time_t ended)
    {
        ServiceRecord r;
        r.m_nCpuSerial = cpu;
        r.m_strEngineer = engineer;
        r.m_started = RecordTimeOf(ended - 60);
        r.m_ended = RecordTimeOf(ended);
        r.m_strJob = "write";
        r.m_strOutcome = "written";
        r.m_strVerdict = "Записано и проверено.";
        std::filesystem::path saved;
        std::wstring error;
        EXPECT_TRUE(SaveRecord(dir.Path(), r, saved, error)) << ToUtf8(error);
    }
    ScratchDir dir;
    std::vector<StoredRecord> records;
};

// An entry that did not parse has no engineer to show, so its file name in angle brackets stands
// in and its place in the order can still be checked.
std::vector<std::string> Engineers(const std::vector<StoredRecord>& records)
{
    std::vector<std::string> names;
    for (const StoredRecord& s : records)
        names.push_back(s.m_bParsed ? s.m_record.m_strEngineer : "<" + s.m_strName + ">");
    return names;
}
} // namespace

TEST(RecordList, NewestFirstOfOneInstrumentOrAll)
{
    RecordFolder f;
    ASSERT_EQ(f.records.size(), 4u);
    // Ends 3000, 2000, 1000, then the damaged entry: with no end time to sort by, it goes last.
    EXPECT_EQ(Engineers(RecordsNewestFirst(f.records)),
              (std::vector<std::string>{"Петров", "Сидоров", "Иванов", "<00a003-000001.json>"}));
    // The filter goes by instrument, so the damaged 00a003 entry drops out as well.
    EXPECT_EQ(Engineers(RecordsNewestFirst(f.records, 0x00a001)), (std::vector<std::string>{"Сидоров", "Иванов"}));
    EXPECT_TRUE(RecordsNewestFirst(f.records, 0x00b00b).empty());
}

TEST(RecordList, ARowUnderEachHeadingAndADamagedRecordSaysWhy)
{
    RecordFolder f;
    const std::vector<StoredRecord> list = RecordsNewestFirst(f.records);
    const std::vector<std::wstring> headings = RecordListHeadings();
    ASSERT_EQ(headings.size(), 6u);
    const std::vector<std::wstring> row = RecordListRow(list[0]);
    // The date is formatted by the same function from the loaded record, so the expected row holds
    // in whatever time zone the test runs.
    EXPECT_EQ(row, (std::vector<std::wstring>{RecordDateText(list[0].m_record.m_ended.m_strLocal), L"00a002", L"Петров",
                                              L"write", L"Записано и проверено.", L"00a002-000001.json"}));
    const std::vector<std::wstring> damaged = RecordListRow(list[3]);
    ASSERT_EQ(damaged.size(), headings.size());
    // The broken text holds no serial, so the instrument shown comes from the file name.
    EXPECT_EQ(damaged[1], L"00a003");
    EXPECT_EQ(damaged[4].rfind(L"запись испорчена: ", 0), 0u) << ToUtf8(damaged[4]);
    // The prefix alone would pass the check above; a longer cell proves that a reason was added.
    EXPECT_NE(damaged[4].size(), std::wstring(L"запись испорчена: ").size()) << "the reason follows";
}

// A report is never saved over a file: the second of the same record takes the next free name,
// and each holds the record's SHA-256. A folder that is not there fails, naming the file.
TEST(RecordList, AReportFileNeverReplacesAFile)
{
    RecordFolder f;
    ScratchDir out;
    const std::vector<StoredRecord> list = RecordsNewestFirst(f.records);
    const StoredRecord& record = list[0];
    // With the plain name taken beforehand, the first report must become -2 and the second -3.
    std::ofstream(out.File("00a002-000001-report.html")) << "signed copy";
    std::filesystem::path first, second;
    std::wstring error;
    ASSERT_TRUE(SaveReportFile(out.Path(), record, first, error)) << ToUtf8(error);
    ASSERT_TRUE(SaveReportFile(out.Path(), record, second, error)) << ToUtf8(error);
    EXPECT_EQ(Utf8OfPath(first), out.File("00a002-000001-report-2.html"));
    EXPECT_EQ(Utf8OfPath(second), out.File("00a002-000001-report-3.html"));
    // The file that was there first keeps its content.
    EXPECT_EQ(ReadFile(out.File("00a002-000001-report.html")), "signed copy");
    for (const std::filesystem::path& path : {first, second})
        EXPECT_NE(ReadFile(Utf8OfPath(path)).find(record.m_strSha256), std::string::npos) << Utf8OfPath(path);

    std::filesystem::path none;
    EXPECT_FALSE(SaveReportFile(out.File("missing"), record, none, error));
    // The message has to name the missing folder, and the path handed back stays empty, so a
    // caller cannot take it for a saved report.
    EXPECT_NE(error.find(FromUtf8(out.File("missing"))), std::wstring::npos) << ToUtf8(error);
    EXPECT_TRUE(none.empty());
}
