// What kordex-cli prints of the service records is what was read and what was saved: firmware as
// `read` shows it, a CSV no spreadsheet runs, entries that are no record named by --verify, one row
// per record in the terminal, a record found by its name in the records folder, and an act whose
// long words stay on the paper.
#include "CliProcess.h"
#include "platform/TextFormat.h"
#include "records/RecordStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>

namespace
{
// A record saved straight into `folder`, as a job of `engineer` would leave it.
void SaveOne(const std::string& folder, uint32_t cpu, const std::string& engineer, const std::string& reason = "")
{
    ServiceRecord r;
    r.m_nCpuSerial = cpu;
    r.m_strEngineer = engineer;
    r.m_strReason = reason;
    r.m_started = RecordTimeOf(1000);
    r.m_ended = RecordTimeOf(1060);
    r.m_strJob = "write";
    r.m_strOutcome = "written";
    r.m_strVerdict = "Записано и проверено.";
    std::filesystem::path saved;
    std::wstring error;
    ASSERT_TRUE(SaveRecord(folder, r, saved, error)) << ToUtf8(error);
}

// The lines of `text` from the one that begins with `from` up to the next one that does not begin
// with a blank.
std::vector<std::string> Section(const std::string& text, const std::string& from)
{
    std::vector<std::string> lines;
    bool in = false;
    for (const std::string& line : TextLinesOf(text))
    {
        if (in && !line.empty() && line[0] != ' ')
            break;
        if (in)
            lines.push_back(line);
        in = in || line.rfind(from, 0) == 0;
    }
    return lines;
}

// The last cell of the section's row of module `serial`.
std::string LastCell(const std::vector<std::string>& section, const std::string& serial)
{
    for (const std::string& line : section)
        if (line.rfind("  " + serial + " ", 0) == 0)
            return line.substr(line.find_last_of(' ') + 1);
    return "<no row of " + serial + ">";
}
} // namespace

// A pnp --write: the stack before holds one module, discovery finds four without asking their
// versions, the read-back reads all of them.
TEST(CliRecordTruth, FirmwareInShowAndTheActIsAsReadShowsItAndAnUnreadOneIsADash)
{
    ScratchDir dir;
    const std::string records = dir.File("records");
    SimProcess sim("pnp-replan.json");
    const Outcome w = RunCli({"pnp", "--write", "--port", sim.Port(), "--records", records}, dir.Path());
    ASSERT_EQ(w.code, 0) << w.err;
    const Outcome read = RunCli({"read", "--json", "--port", sim.Port(), "--records", records});
    ASSERT_EQ(read.code, 0) << read.err;
    std::map<std::string, std::string> shown; // serial -> firmware as read shows it
    const nlohmann::json doc = nlohmann::json::parse(read.out);
    for (const nlohmann::json& m : doc["modules"])
    {
        char serial[16];
        std::snprintf(serial, sizeof(serial), "%06x", m["serial"].get<unsigned>());
        shown[serial] = m["cells"][2].get<std::string>();
    }
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown["200001"], "1.01") << "read's own format";

    // The job's records: the one begun before the first write request (000001), the one that ended it.
    const Outcome show = RunCli({"history", "show", "00a002-000002", "--records", records});
    ASSERT_EQ(show.code, 0) << show.err;
    const std::vector<std::string> after = Section(show.out, "Стек после работы:");
    const std::vector<std::string> plan = Section(show.out, "План:");
    EXPECT_EQ(LastCell(Section(show.out, "Стек до работы:"), "200001"), "1.01") << show.out;
    // --json: the record as stored, each module's version beside its stored word as read shows it.
    const Outcome json = RunCli({"history", "show", "00a002-000002", "--json", "--records", records});
    ASSERT_EQ(json.code, 0) << json.err;
    const nlohmann::json stored = nlohmann::json::parse(json.out);
    ASSERT_EQ(stored["after"]["modules"].size(), shown.size()) << json.out;
    for (const nlohmann::json& m : stored["after"]["modules"])
    {
        const std::string serial = m["serial"].get<std::string>();
        EXPECT_EQ(m["firmware_text"], shown[serial]) << serial;
        EXPECT_TRUE(m["firmware"].is_string()) << "the stored word stays: " << m;
    }
    ASSERT_EQ(stored["plan"].size(), shown.size()) << json.out;
    for (const nlohmann::json& m : stored["plan"])
    {
        EXPECT_TRUE(m["firmware_text"].is_null()) << "nobody read it: " << m;
        EXPECT_TRUE(m["firmware"].is_null()) << m;
    }
    // The stack read before the job: each version read then, as read shows it now.
    ASSERT_FALSE(stored["before"]["modules"].empty()) << json.out;
    for (const nlohmann::json& m : stored["before"]["modules"])
    {
        const std::string serial = m["serial"].get<std::string>();
        ASSERT_EQ(shown.count(serial), 1u) << serial;
        EXPECT_EQ(m["firmware_text"], shown[serial]) << serial;
        if (serial == "200001")
        {
            EXPECT_EQ(m["firmware"], "0101");
        }
    }
    // Nothing else differs from the file.
    nlohmann::json without = stored;
    for (nlohmann::json* modules : {&without["before"]["modules"], &without["after"]["modules"], &without["plan"]})
        for (nlohmann::json& m : *modules)
            m.erase("firmware_text");
    EXPECT_EQ(without, nlohmann::json::parse(ReadFile(records + "/00a002-000002.json")));
    const std::string html = dir.File("act.html");
    ASSERT_EQ(RunCli({"report", "00a002-000002", "-o", html, "--records", records}).code, 0);
    const std::string act = ReadFile(html);
    for (const auto& [serial, firmware] : shown)
    {
        SCOPED_TRACE(serial);
        EXPECT_EQ(LastCell(after, serial), firmware) << show.out;
        EXPECT_EQ(LastCell(plan, serial), "—") << "nobody read it:\n" << show.out;
        // The act's row of the module: serial, kind, modification, version.
        EXPECT_TRUE(std::regex_search(act, std::regex("<tr><td>" + serial + "</td><td>[^<]*</td><td>-?\\d+</td><td>" +
                                                      firmware + "</td>")))
            << act;
    }
}

TEST(CliRecordTruth, TheCsvCarriesTheReasonAndNoCellRunsAsAFormula)
{
    ScratchDir dir;
    const char* engineers[] = {"=2+3", "+79991234567", "-1", "@SUM(A1)"};
    uint32_t cpu = 0x00b001;
    for (const char* engineer : engineers)
        SaveOne(dir.Path(), cpu++, engineer, std::string("=причина ") + engineer);
    const Outcome csv = RunCli({"history", "--csv", "--records", dir.Path()});
    ASSERT_EQ(csv.code, 0) << csv.err;
    const std::vector<std::string> lines = TextLinesOf(csv.out);
    ASSERT_EQ(lines.size(), 5u) << csv.out;
    EXPECT_EQ(lines[0].substr(lines[0].rfind(',') + 1), "Причина");
    for (const char* engineer : engineers)
        EXPECT_TRUE(Has(csv.out, std::string(",'") + engineer + ",")) << engineer << " in:\n" << csv.out;
    for (std::size_t i = 1; i < lines.size(); ++i)
    {
        EXPECT_EQ(lines[i].substr(lines[i].rfind(',') + 1).rfind("'=причина ", 0), 0u) << lines[i];
        for (std::size_t at = 0; at != std::string::npos; at = lines[i].find(',', at + 1))
        {
            const char first = lines[i][at == 0 ? 0 : at + 1];
            EXPECT_EQ(std::string("=+-@").find(first), std::string::npos) << "a formula cell in: " << lines[i];
        }
    }
}

TEST(CliRecordTruth, AFolderOrALinkLoopWithARecordsNameFailsVerifyByName)
{
    ScratchDir dir;
    SaveOne(dir.Path(), 0x00a001, "Иванов");
    std::filesystem::create_directory(dir.File("00a001-000002.json"));
    std::filesystem::create_symlink("00a002-000001.json", dir.File("00a002-000001.json"));
    const Outcome verify = RunCli({"history", "--verify", "--records", dir.Path()});
    EXPECT_EQ(verify.code, 8) << verify.err;
    EXPECT_TRUE(Has(verify.err, "Запись 00a001-000002.json испорчена: это папка, а не файл записи.")) << verify.err;
    EXPECT_TRUE(Has(verify.err, "Запись 00a002-000001.json испорчена: это ссылка, которая ведёт по кругу.")) << verify.err;
    const Outcome list = RunCli({"history", "--records", dir.Path()});
    EXPECT_EQ(list.code, 0) << list.err;
    EXPECT_EQ(TextLinesOf(list.out).size(), 4u) << list.out;
    EXPECT_TRUE(Has(list.out, "запись испорчена: это папка")) << list.out;
}

TEST(CliRecordTruth, TheTableKeepsOneRowPerRecordWhateverANameHolds)
{
    ScratchDir dir;
    SaveOne(dir.Path(), 0x00a001, "Иванов\nИ.\rИ.\t\x1b[31m\x7f", "строка\nвторая");
    SaveOne(dir.Path(), 0x00a002, "Петров");
    const Outcome list = RunCli({"history", "--records", dir.Path()});
    ASSERT_EQ(list.code, 0) << list.err;
    EXPECT_EQ(TextLinesOf(list.out).size(), 3u) << list.out;
    EXPECT_FALSE(Has(list.out, "\r") || Has(list.out, "\x1b") || Has(list.out, "\t")) << list.out;
    EXPECT_TRUE(Has(list.out, "Иванов\\nИ.\\rИ.\\t\\x1b[31m\\x7f")) << list.out;
    const Outcome show = RunCli({"history", "show", "00a001-000001", "--records", dir.Path()});
    ASSERT_EQ(show.code, 0) << show.err;
    EXPECT_TRUE(Has(show.out, "Причина:            строка\\nвторая\n")) << show.out;
    EXPECT_FALSE(Has(show.out, "\x1b")) << show.out;
}

// A name with marks that turn the text's order (right-to-left override, isolates, the marks) shows on
// the terminal what it holds, every mark escaped.
TEST(CliRecordTruth, MarksThatTurnTheTextsOrderAreShownEscaped)
{
    ScratchDir dir;
    SaveOne(dir.Path(), 0x00a001, "Иванов \u202e1202\u202c \u2066x\u2069\u200f\u200e\u061c", "акт \u202a\u202b\u202d\u2067\u2068");
    const Outcome list = RunCli({"history", "--records", dir.Path()});
    ASSERT_EQ(list.code, 0) << list.err;
    EXPECT_TRUE(Has(list.out, "Иванов \\u202e1202\\u202c \\u2066x\\u2069\\u200f\\u200e\\u061c")) << list.out;
    const Outcome show = RunCli({"history", "show", "00a001-000001", "--records", dir.Path()});
    ASSERT_EQ(show.code, 0) << show.err;
    EXPECT_TRUE(Has(show.out, "Причина:            акт \\u202a\\u202b\\u202d\\u2067\\u2068\n")) << show.out;
    for (const char* mark : {"\u202a", "\u202b", "\u202c", "\u202d", "\u202e", "\u2066", "\u2067", "\u2068", "\u2069",
                             "\u200e", "\u200f", "\u061c"})
        EXPECT_FALSE(Has(list.out, mark) || Has(show.out, mark)) << "raw U+" << mark;
}

TEST(CliRecordTruth, ShowFindsARecordByItsNameInTheRecordsFolderAndAPathStillWorks)
{
    ScratchDir dir;
    const std::string records = dir.File("records");
    SaveOne(records, 0x00a001, "В папке записей");
    SaveOne(dir.Path(), 0x00a001, "В текущей папке"); // the same name where the tool runs
    struct Case
    {
        std::string name;
        const char* engineer;
    } cases[] = {
        {"00a001-000001", "В папке записей"},
        {"00a001-000001.json", "В папке записей"},
        {"./00a001-000001.json", "В текущей папке"},
        {dir.File("00a001-000001.json"), "В текущей папке"},
    };
    for (const Case& c : cases)
    {
        const Outcome show = RunCli({"history", "show", c.name, "--records", records}, dir.Path());
        EXPECT_EQ(show.code, 0) << c.name << ": " << show.err;
        EXPECT_TRUE(Has(show.out, std::string("Инженер:            ") + c.engineer)) << c.name << ":\n" << show.out;
    }
}

// Printed by a real browser, a word longer than the page's width wraps: every character of it is
// on the paper, inside the page.
TEST(CliRecordTruth, TheActWrapsALongWordRatherThanCutIt)
{
    const char* chromium = "/usr/bin/chromium";
    if (!std::filesystem::exists(chromium))
        GTEST_SKIP() << "Chromium is not installed (Debian package chromium): the act's print is not checked";
    ScratchDir dir;
    std::string word;
    for (int i = 0; i < 12; ++i)
        word += "ЗаменаДетектораНаПозиции" + std::to_string(i);
    SaveOne(dir.File("records"), 0x00a001, "Иванов", word);
    const std::string html = dir.File("act.html");
    ASSERT_EQ(RunCli({"report", "00a001-000001", "-o", html, "--records", dir.File("records")}).code, 0);
    const std::string pdf = dir.File("act.pdf");
    const std::string command = std::string("timeout 180 ") + chromium +
                                " --headless --no-sandbox --disable-gpu --disable-background-networking"
                                " --disable-component-update --disable-sync --no-first-run --no-pdf-header-footer"
                                " --user-data-dir=" + dir.File("profile") + " --print-to-pdf=" + pdf + " 'file://" +
                                html + "' >" + dir.File("chromium.log") + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(dir.File("chromium.log"));
    ASSERT_EQ(std::system(("pdftotext -bbox " + pdf + " " + dir.File("words.html")).c_str()), 0);
    // <page width="595.276" ...> and <word xMin=".." yMin=".." xMax=".." yMax="..">text</word>
    const std::string words = ReadFile(dir.File("words.html"));
    std::smatch page;
    ASSERT_TRUE(std::regex_search(words, page, std::regex("<page width=\"([0-9.]+)\""))) << words;
    const double width = std::stod(page[1]);
    std::string text;
    const std::regex one("<word xMin=\"([0-9.-]+)\" yMin=\"[0-9.-]+\" xMax=\"([0-9.-]+)\"[^>]*>([^<]*)</word>");
    for (std::sregex_iterator it(words.begin(), words.end(), one), end; it != end; ++it)
    {
        EXPECT_GE(std::stod((*it)[1]), 0.0) << (*it)[3];
        EXPECT_LE(std::stod((*it)[2]), width) << "off the page: " << (*it)[3];
        text += (*it)[3];
    }
    EXPECT_TRUE(Has(text, word)) << "the whole word on the paper:\n" << text;
}
