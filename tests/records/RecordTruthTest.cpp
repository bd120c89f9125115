// What the records print is what was read: firmware as the module table shows it and "—" for a
// version nobody read, a CSV no spreadsheet runs as formulas, and every entry with a record's name
// that is no plain file listed and failing the check, as a junk file does.
#include "catalogue/ModuleRow.h"
#include "platform/TextFormat.h"
#include "records/RecordList.h"
#include "records/RecordReport.h"
#include "records/RecordStore.h"
#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace
{
ModuleEntry Entry(uint32_t serial, uint32_t address, uint32_t firmware, int32_t foundPoll)
{
    ModuleEntry e;
    e.m_nIdentity = (address << 24) | serial;
    e.m_nOldAddress = static_cast<int32_t>(address);
    e.m_nFirmware = firmware;
    e.m_nFoundPoll = foundPoll;
    return e;
}

// Cell `index` of the act's row of the module `serial` in the table of modules.
std::string ModuleCell(const std::string& html, const std::string& serial, int index)
{
    const std::size_t row = html.find("<tr><td>" + serial + "</td>");
    if (row == std::string::npos)
        return "<no row>";
    std::size_t at = row;
    for (int i = 0; i <= index; ++i)
        at = html.find("<td", at + 1);
    const std::size_t start = html.find('>', at) + 1;
    return html.substr(start, html.find("</td>", start) - start);
}

ServiceRecord Saved(uint32_t cpu, const std::string& engineer, const std::string& reason)
{
    ServiceRecord r;
    r.m_nCpuSerial = cpu;
    r.m_strEngineer = engineer;
    r.m_strReason = reason;
    r.m_started = RecordTimeOf(1000);
    r.m_ended = RecordTimeOf(1060);
    r.m_strJob = "write";
    r.m_strVerdict = "Записано и проверено.";
    return r;
}
} // namespace

TEST(RecordTruth, FirmwareIsShownAsTheModuleTableShowsItAndAnUnreadOneAsADash)
{
    struct Case
    {
        uint32_t firmware;
        const wchar_t* shown;
    } cases[] = {{0x0101, L"1.01"}, {0x0110, L"1.10"}, {0x0105, L"1.05"}, {0x0a0f, L"a.0f"}, {0, L"0.00"}};
    for (const Case& c : cases)
    {
        const ModuleEntry read = Entry(0x010203, 0x05, c.firmware, -1);
        const RecordModule m = RecordModuleOf(read);
        EXPECT_TRUE(m.m_bFirmwareRead);
        EXPECT_EQ(RecordFirmwareText(m), c.shown);
        EXPECT_EQ(RecordFirmwareText(m), ModuleRowTexts(read)[COLUMN_FIRMWARE]) << "the same formatter as the table";
    }
    // Discovery finds a module without asking its version: that plan holds none.
    const RecordModule found = RecordModuleOf(Entry(0x010203, 0x05, 0, 3));
    EXPECT_FALSE(found.m_bFirmwareRead);
    EXPECT_EQ(RecordFirmwareText(found), L"—");
}

TEST(RecordTruth, AnUnreadFirmwareIsNullInTheTextAndAnOldRecordStaysReadable)
{
    ServiceRecord r = Saved(0x00a001, "Иванов", "");
    r.m_plan = {RecordModuleOf(Entry(0x010203, 0x05, 0, 1)), RecordModuleOf(Entry(0x010204, 0x06, 0x0101, -1))};
    const std::string text = FormatRecord(r);
    EXPECT_NE(text.find("\"firmware\": null"), std::string::npos) << text;
    EXPECT_NE(text.find("\"firmware\": \"0101\""), std::string::npos) << text;
    ServiceRecord back;
    std::wstring error;
    ASSERT_TRUE(ParseRecord(text, back, error)) << ToUtf8(error);
    ASSERT_EQ(back.m_plan.size(), 2u);
    EXPECT_FALSE(back.m_plan[0].m_bFirmwareRead);
    EXPECT_TRUE(back.m_plan[1].m_bFirmwareRead);
    EXPECT_EQ(back.m_plan[1].m_nFirmware, 0x0101u);

    // A record written before versions could be unread holds "0000" there: read as it was written.
    std::string old = text;
    old.replace(old.find("null"), 4, "\"0000\"");
    ASSERT_TRUE(ParseRecord(old, back, error)) << ToUtf8(error);
    EXPECT_TRUE(back.m_plan[0].m_bFirmwareRead);
    // A version that is neither text nor null is no record.
    std::string bad = text;
    bad.replace(bad.find("null"), 4, "257");
    EXPECT_FALSE(ParseRecord(bad, back, error));
}

// The act takes each module's version from a stack that was read: the one before, else the one
// after; the plan's only when neither holds the module.
TEST(RecordTruth, TheActPrintsEachVersionAsRead)
{
    StoredRecord s;
    s.m_strName = "00a002-000001.json";
    s.m_record = Saved(0x00a002, "Иванов", "");
    ServiceRecord& r = s.m_record;
    r.m_before.m_bRead = r.m_after.m_bRead = true;
    r.m_before.m_table[0] = 0x04;
    r.m_before.m_modules = {RecordModuleOf(Entry(0x200001, 0x04, 0x0101, -1))};
    r.m_plan = {RecordModuleOf(Entry(0x200001, 0x05, 0, 1)), RecordModuleOf(Entry(0x200003, 0x08, 0, 2)),
                RecordModuleOf(Entry(0x200004, 0x40, 0, 3))};
    r.m_after.m_table[0] = 0x05;
    r.m_after.m_table[1] = 0x08;
    r.m_after.m_modules = {RecordModuleOf(Entry(0x200001, 0x05, 0x0101, -1)),
                           RecordModuleOf(Entry(0x200003, 0x08, 0x0110, -1))};
    const std::string html = ServiceReportHtml(s, 1);
    struct Case
    {
        const char* serial;
        const char* version;
    } cases[] = {{"200001", "1.01"}, {"200003", "1.10"}, {"200004", "—"}};
    for (const Case& c : cases)
        EXPECT_EQ(ModuleCell(html, c.serial, 3), c.version) << c.serial;
    EXPECT_EQ(html.find("<td>1.1</td>"), std::string::npos);
    EXPECT_EQ(html.find("<td>0.0</td>"), std::string::npos);
    // A long word wraps at the page's edge rather than run off it.
    EXPECT_NE(html.find("overflow-wrap: anywhere"), std::string::npos);
}

TEST(RecordTruth, NoCellOfTheCsvCanRunAsAFormula)
{
    struct Case
    {
        const wchar_t* cell;
        const wchar_t* written;
    } cases[] = {
        {L"=HYPERLINK(\"http://x\")", L"'=HYPERLINK(\"http://x\")"},
        {L"+7 495", L"'+7 495"},
        {L"-2+3", L"'-2+3"},
        {L"@SUM(A1)", L"'@SUM(A1)"},
        {L"\t=1", L"'\t=1"},
        {L"\r=1", L"'\r=1"},
        {L"Иванов", L"Иванов"},
        {L"a=b", L"a=b"},
        {L"", L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SpreadsheetCell(c.cell), c.written) << ToUtf8(c.cell);

    // The list's CSV carries the reason, in a column of its own, and makes its cells safe.
    ScratchDir dir;
    ServiceRecord r = Saved(0x00a001, "=1+2", "@замена детектора");
    std::filesystem::path saved;
    std::wstring error;
    ASSERT_TRUE(SaveRecord(dir.Path(), r, saved, error)) << ToUtf8(error);
    std::vector<StoredRecord> records;
    ASSERT_TRUE(LoadRecords(dir.Path(), records, error)) << ToUtf8(error);
    const std::wstring csv = RecordListCsv(records);
    const std::wstring heading = csv.substr(0, csv.find(L"\r\n"));
    EXPECT_EQ(heading.substr(heading.rfind(L',') + 1), L"Причина");
    const std::wstring row = csv.substr(heading.size() + 2);
    EXPECT_NE(row.find(L",'=1+2,"), std::wstring::npos) << ToUtf8(row);
    EXPECT_EQ(row.substr(row.rfind(L',') + 1), L"'@замена детектора\r\n") << ToUtf8(row);
}

TEST(RecordTruth, AnEntryWithARecordsNameThatIsNoPlainFileIsListedAndBreaksTheCheck)
{
    namespace fs = std::filesystem;
    ScratchDir dir;
    ServiceRecord r = Saved(0x00a001, "Иванов", "");
    std::filesystem::path saved;
    std::wstring error;
    ASSERT_TRUE(SaveRecord(dir.Path(), r, saved, error)) << ToUtf8(error);
    fs::create_directory(dir.File("folder"));
    struct Case
    {
        const char* name;
        void (*make)(const fs::path&, const ScratchDir&);
        const char* why;
    } cases[] = {
        {"00a001-000002.json", [](const fs::path& p, const ScratchDir&) { fs::create_directory(p); },
         "это папка, а не файл записи"},
        {"00a002-000001.json", [](const fs::path& p, const ScratchDir& d) { fs::create_directory_symlink(d.File("folder"), p); },
         "это ссылка на папку, а не файл записи"},
        {"00a003-000001.json", [](const fs::path& p, const ScratchDir&) { fs::create_symlink(p.filename(), p); },
         "это ссылка, которая ведёт по кругу"},
        {"00a004-000001.json", [](const fs::path& p, const ScratchDir&) { fs::create_symlink("gone.json", p); },
         "это ссылка на то, чего нет"},
    };
    for (const Case& c : cases)
        c.make(dir.File(c.name), dir);
    std::vector<StoredRecord> records;
    ASSERT_TRUE(LoadRecords(dir.Path(), records, error)) << ToUtf8(error);
    ASSERT_EQ(records.size(), 5u);
    const std::vector<ChainBreak> breaks = VerifyRecords(records);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto listed = std::find_if(records.begin(), records.end(), [&](const StoredRecord& s) { return s.m_strName == c.name; });
        ASSERT_NE(listed, records.end());
        EXPECT_FALSE(listed->m_bParsed);
        EXPECT_EQ(ToUtf8(RecordListRow(*listed)[4]), std::string("запись испорчена: ") + c.why);
        const auto named = std::find_if(breaks.begin(), breaks.end(), [&](const ChainBreak& b) { return b.m_strRecord == c.name; });
        ASSERT_NE(named, breaks.end());
        EXPECT_EQ(ToUtf8(named->m_strText), "Запись " + std::string(c.name) + " испорчена: " + c.why + ".");
        // Asked for by name, it is refused with the same reason.
        StoredRecord one;
        EXPECT_FALSE(FindRecord(dir.Path(), c.name, one, error));
        EXPECT_NE(ToUtf8(error).find(c.why), std::string::npos) << ToUtf8(error);
    }
    EXPECT_EQ(breaks.size(), 4u) << "the plain record is not named";
}

// A record has one name. A file under another spelling of it (more digits, leading zeros) is no
// record: it neither takes the record's place in the listing nor is found by the record's name.
TEST(RecordTruth, AnotherSpellingOfARecordsNameIsNoRecord)
{
    namespace fs = std::filesystem;
    ScratchDir dir;
    fs::path saved;
    std::wstring error;
    ServiceRecord r = Saved(0x00a001, "Иванов", "");
    ASSERT_TRUE(SaveRecord(dir.Path(), r, saved, error)) << ToUtf8(error);
    ASSERT_EQ(fs::path(saved).filename(), "00a001-000001.json");
    // Other records' texts under other spellings of that name.
    ServiceRecord other = Saved(0x00a001, "Подмена", "");
    ScratchDir elsewhere;
    ASSERT_TRUE(SaveRecord(elsewhere.Path(), other, saved, error)) << ToUtf8(error);
    for (const char* name : {"0000a001-000001.json", "00a001-0000001.json", "000a001-000001.json", "00A001-000001.json"})
        fs::copy_file(saved, dir.File(name));

    std::vector<StoredRecord> records;
    ASSERT_TRUE(LoadRecords(dir.Path(), records, error)) << ToUtf8(error);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].m_strName, "00a001-000001.json");
    EXPECT_EQ(records[0].m_record.m_strEngineer, "Иванов");
    EXPECT_TRUE(VerifyRecords(records).empty());
    StoredRecord found;
    ASSERT_TRUE(FindRecord(dir.Path(), "00a001-000001", found, error)) << ToUtf8(error);
    EXPECT_EQ(found.m_record.m_strEngineer, "Иванов");
}

#ifndef _WIN32
// A record is made as the user's other files are: the umask decides who else reads it, as in a
// records folder several engineers share.
TEST(RecordTruth, ARecordsFileIsMadeAsTheUmaskSays)
{
    namespace fs = std::filesystem;
    for (const mode_t mask : {mode_t(022), mode_t(002), mode_t(077)})
    {
        SCOPED_TRACE(mask);
        ScratchDir dir;
        const mode_t before = ::umask(mask);
        fs::path saved;
        std::wstring error;
        ServiceRecord r = Saved(0x00a001, "Иванов", "");
        const bool ok = SaveRecord(dir.Path(), r, saved, error);
        ::umask(before);
        ASSERT_TRUE(ok) << ToUtf8(error);
        EXPECT_EQ(static_cast<mode_t>(fs::status(saved).permissions()), 0666 & ~mask);
    }
}
#endif
