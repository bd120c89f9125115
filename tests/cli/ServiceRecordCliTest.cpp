// kordex-cli and the service records against kordex-sim on pseudo-terminals: a write leaves a
// record that history lists and --verify holds to, an edited or removed record breaks the chain by
// name, the reason can be required, a records folder that takes no file refuses the write before any
// request, a read after the instrument changed says what changed, compare, and the report printed
// by a real browser.
#include "CliProcess.h"
#include "records/Sha256.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

namespace
{
// Lists the file names in the scratch folder's records subfolder in sorted order. A name is the
// instrument's serial number plus a zero-padded running number, so for one instrument sorting
// gives the order of writing: 00a002-000001.json comes before 00a002-000002.json. Callers index
// the result and compare it whole, while directory_iterator promises no order.
std::vector<std::string> RecordNames(const ScratchDir& dir)
{
    std::vector<std::string> names;
    // A refused write may leave no folder at all, and directory_iterator throws on a missing path,
    // so a missing folder counts as no records.
    if (!std::filesystem::exists(dir.File("records")))
        return names;
    for (const auto& e : std::filesystem::directory_iterator(dir.File("records")))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// three-modules.json as another visit finds it: the first detector moved to 05, the controller gone,
// another detector at 09.
std::string ChangedInstrument(const ScratchDir& dir)
{
    // The central unit's serial number stays 0x00a001, which is how a read still finds the records
    // made on three-modules.json. Module 020304 stays at 08 as the one that must not be reported.
    const std::string path = dir.File("changed.json");
    WriteText(path, R"({
  "cpu_serial": "0x00a001",
  "stack": ["0x05", "0x08", "0x09"],
  "modules": [
    {"serial": "0x010203", "address": "0x05", "modification": 1000, "firmware": "0x0105"},
    {"serial": "0x020304", "address": "0x08", "modification": 1, "firmware": "0x0203"},
    {"serial": "0x040506", "address": "0x09", "modification": 1, "firmware": "0x0203"}
  ]
})");
    return path;
}
} // namespace

TEST(CliServiceRecord, AWriteLeavesARecordThatVerifiesAndAnEditOrAGapIsNamed)
{
    ScratchDir dir;
    const std::string records = dir.File("records");
    SimProcess sim("pnp-replan.json");
    // Only this job gets a reason and an engineer, so finding them later picks out the first job's
    // records. The second argument is the run's working folder.
    const Outcome w = RunCli({"pnp", "--write", "--port", sim.Port(), "--records", records, "--reason",
                              "замена детектора", "--engineer", "Иванов И. И."},
                             dir.Path());
    ASSERT_EQ(w.code, 0) << w.err;
    // The job begun, then ended.
    ASSERT_EQ(RecordNames(dir), (std::vector<std::string>{"00a002-000001.json", "00a002-000002.json"}));
    EXPECT_TRUE(Has(w.err, "Запись обслуживания: " + records + "/00a002-000002.json")) << w.err;
    // Two more jobs on the same instrument: a chain of three jobs, six records.
    for (const char* set : {"200001=06", "200001=05"})
    {
        const Outcome more = RunCli({"write", "--set", set, "--port", sim.Port(), "--records", records}, dir.Path());
        ASSERT_EQ(more.code, 0) << more.err;
    }
    ASSERT_EQ(RecordNames(dir).size(), 6u);

    const Outcome verified = RunCli({"history", "--verify", "--records", records});
    EXPECT_EQ(verified.code, 0) << verified.err;
    // The count is of files, not jobs: three jobs, each begun and ended, are six records.
    EXPECT_TRUE(Has(verified.out, "записей 6, приборов 1")) << verified.out;

    // The list, newest first, and as JSON.
    const Outcome list = RunCli({"history", "--records", records});
    EXPECT_EQ(list.code, 0) << list.err;
    // Offsets in the printed text of the records that close the third and the first job; the
    // smaller offset was printed earlier. Both must be found before they are compared: npos is the
    // largest size_t, so a missing first job would otherwise pass as printed last.
    const std::size_t third = list.out.find("00a002-000006.json"), first = list.out.find("00a002-000002.json");
    ASSERT_NE(third, std::string::npos) << list.out;
    ASSERT_NE(first, std::string::npos) << list.out;
    EXPECT_LT(third, first) << "newest first:\n" << list.out;
    EXPECT_TRUE(Has(list.out, "Иванов И. И.") && Has(list.out, "pnp --write") && Has(list.out, "Записано и проверено."))
        << list.out;
    // The serial number may be given without its leading zeros: a002 finds the files named 00a002.
    const Outcome json = RunCli({"history", "--json", "--instrument", "a002", "--records", records});
    ASSERT_EQ(json.code, 0) << json.err;
    const nlohmann::json doc = nlohmann::json::parse(json.out);
    // The list has one entry per job, so six files give three. Newest first puts the last write at
    // index 0 and the pnp job at index 2.
    ASSERT_EQ(doc["records"].size(), 3u);
    EXPECT_EQ(doc["records"][2]["reason"], "замена детектора");
    EXPECT_EQ(doc["records"][2]["job"], "pnp --write");
    EXPECT_EQ(doc["records"][0]["job"], "write");
    // An instrument without records still gets a JSON document with an empty array, not an empty
    // output, which parse would throw on.
    const Outcome none = RunCli({"history", "--json", "--instrument", "a001", "--records", records});
    EXPECT_TRUE(nlohmann::json::parse(none.out)["records"].empty()) << "another instrument has none";

    // show: the record whole.
    const Outcome show = RunCli({"history", "show", "00a002-000002", "--records", records});
    EXPECT_EQ(show.code, 0) << show.err;
    for (const char* part : {"замена детектора", "Иванов И. И.", "pnp --write", "Стек до работы:", "Стек после работы:",
                             "200001", "requests_sent"})
        EXPECT_TRUE(Has(show.out, part)) << part << " in:\n" << show.out;

    // One character of the first record changed.
    const std::string one = records + "/00a002-000001.json";
    const std::string text = ReadFile(one);
    std::string changed = text;
    // The first record carries the reason although its job had only begun, so find has a match. In
    // UTF-8 the first letter is D0 B7; flipping the low bit of B7 gives D0 B6, which is ж. The
    // text stays valid UTF-8 and valid JSON, so the break can only be noticed by comparing
    // content.
    changed[changed.find("замена") + 1] ^= 1; // the second byte of a Cyrillic letter: another letter
    WriteText(one, changed);
    const Outcome edited = RunCli({"history", "--verify", "--records", records});
    // Exit code 8 stands for a chain that does not hold, whether by an edit or by a gap.
    EXPECT_EQ(edited.code, 8) << edited.err;
    EXPECT_TRUE(Has(edited.err, "Запись 00a002-000001.json изменена")) << edited.err;
    WriteText(one, text);
    // The file was rewritten with the same bytes, so this shows that the check goes by content and
    // not by modification time. It also leaves the chain whole for the next step, which expects
    // exactly one break.
    EXPECT_EQ(RunCli({"history", "--verify", "--records", records}).code, 0) << "put back, it holds again";

    // A record in the middle removed.
    std::filesystem::remove(records + "/00a002-000003.json");
    // The break is reported on 000004, the first record after the gap, since the removed one can
    // no longer be read. With --json the breaks go to stdout while the message still goes to
    // stderr.
    const Outcome gap = RunCli({"history", "--verify", "--json", "--records", records});
    EXPECT_EQ(gap.code, 8) << gap.err;
    EXPECT_TRUE(Has(gap.err, "Перед записью 00a002-000004.json нет записей цепочки: 00a002-000003.json")) << gap.err;
    const nlohmann::json breaks = nlohmann::json::parse(gap.out);
    EXPECT_EQ(breaks["verified"], false);
    // One gap is one break: 000005 and 000006 still follow the records before them and are not
    // reported.
    ASSERT_EQ(breaks["breaks"].size(), 1u);
    EXPECT_EQ(breaks["breaks"][0]["record"], "00a002-000004.json");
    EXPECT_EQ(breaks["breaks"][0]["break"], "missing_before");
}

TEST(CliServiceRecord, RefusalsBeforeAnyRequestLeaveNoRecord)
{
    ScratchDir dir;
    // An ordinary file where a parent folder is needed: creating plain-file/records fails with
    // ENOTDIR. That holds for root too, which permission bits would not stop.
    WriteText(dir.File("plain-file"), "x");
    // One refused run. The args leave out the port, which the loop adds, and each text in says
    // must appear in stderr. A null env leaves the variable unset.
    struct Case
    {
        const char* what;
        std::vector<std::string> args;
        const char* env; // KORDEX_REQUIRE_REASON for the run
        std::vector<std::string> says;
    } cases[] = {
        {"a reason required by the option", {"write", "--set", "010203=05", "--require-reason"}, nullptr,
         {"Нужна причина работы: укажите --reason", "В прибор ничего не записано."}},
        {"a reason required by the environment", {"pnp", "--write"}, "1", {"Нужна причина работы"}},
        {"a records folder that cannot take a file",
         {"write", "--set", "010203=05", "--records", dir.File("plain-file/records")},
         nullptr,
         {"Не удалось сохранить запись обслуживания в папке " + dir.File("plain-file/records") + ".",
          std::strerror(ENOTDIR), "В прибор ничего не записано."}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new simulator for each case, so that its request count belongs to that case alone.
        SimProcess sim("three-modules.json");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--port", sim.Port()});
        // The last case brings its own unusable folder. The others get a usable one, so finding no
        // record there is due to the refusal and not to the folder.
        if (std::find(args.begin(), args.end(), "--records") == args.end())
            args.insert(args.end(), {"--records", dir.File("records")});
        // The tool inherits the variable from this process, so it is set before the run and
        // removed straight after. Left in place, it would have the next case, which gives no
        // reason either, refused for the wrong cause.
        if (c.env)
            ::setenv("KORDEX_REQUIRE_REASON", c.env, 1);
        const Outcome o = RunCli(args, dir.Path());
        ::unsetenv("KORDEX_REQUIRE_REASON");
        EXPECT_EQ(o.code, 1) << o.err;
        for (const std::string& part : c.says)
            EXPECT_TRUE(Has(o.err, part)) << "missing \"" << part << "\" in: " << o.err;
        EXPECT_EQ(Requests(sim), 0) << "refused before the instrument was asked anything";
        EXPECT_TRUE(RecordNames(dir).empty());
        EXPECT_EQ(dir.Files(), std::vector<std::string>{"plain-file"}) << "no backup, no probe";
    }
    // With the reason given, the required reason lets the write through and is recorded.
    SimProcess sim("three-modules.json");
    ::setenv("KORDEX_REQUIRE_REASON", "1", 1);
    const Outcome o = RunCli({"write", "--set", "010203=05", "--reason", "калибровка", "--port", sim.Port(), "--records",
                              dir.File("records")},
                             dir.Path());
    ::unsetenv("KORDEX_REQUIRE_REASON");
    EXPECT_EQ(o.code, 0) << o.err;
    ASSERT_EQ(RecordNames(dir).size(), 2u);
    // Both records are checked, the job begun and the job ended. The search is in the raw file, so
    // it also holds the layout to one space after the colon and the Cyrillic to being written
    // unescaped.
    EXPECT_TRUE(Has(ReadFile(dir.File("records/" + RecordNames(dir)[0])), "\"reason\": \"калибровка\""));
    EXPECT_TRUE(Has(ReadFile(dir.File("records/" + RecordNames(dir)[1])), "\"reason\": \"калибровка\""));
}

TEST(CliServiceRecord, AReadSaysWhatChangedSinceTheLastRecordAndCompareTellsByItsExitCode)
{
    ScratchDir dir;
    const std::string records = dir.File("records");
    // Declared outside the block because compare needs the path after the first simulator is gone.
    std::string record;
    {
        SimProcess sim("three-modules.json");
        // Address 41 comes back below as "был на адресе 41": a later read is compared with the
        // stack after this job.
        const Outcome w = RunCli({"write", "--set", "030405=41", "--port", sim.Port(), "--records", records, "--engineer",
                                  "Петров"},
                                 dir.Path());
        ASSERT_EQ(w.code, 0) << w.err;
        ASSERT_EQ(RecordNames(dir).size(), 2u);
        record = records + "/" + RecordNames(dir)[1]; // the job ended, with its stack after
        // Read again on the same instrument: nothing changed since.
        const Outcome same = RunCli({"read", "--port", sim.Port(), "--records", records});
        EXPECT_EQ(same.code, 0) << same.err;
        // The date is matched by its shape, as it is the time of this run. The name in brackets is
        // the engineer of the recorded write.
        EXPECT_TRUE(std::regex_search(same.out, std::regex("Стек не менялся с \\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d \\(Петров\\)\\.")))
            << same.out;
        // compare takes the path of a file, so it needs no --records. It ends with 0 when the
        // stacks agree and with 9 when they differ.
        EXPECT_EQ(RunCli({"compare", record, "--port", sim.Port()}).code, 0);
    }
    // The simulator started again with another stack of the same instrument.
    SimProcess other(ChangedInstrument(dir));
    // A change since the last record does not make a read fail; only compare turns it into an exit
    // code.
    const Outcome read = RunCli({"read", "--port", other.Port(), "--records", records});
    EXPECT_EQ(read.code, 0) << read.err;
    EXPECT_TRUE(std::regex_search(read.out, std::regex("С \\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d изменилось: "))) << read.out;
    for (const char* part : {"010203", "перенесён с 04 на 05", "добавлен 040506", "нет 030405", "был на адресе 41"})
        EXPECT_TRUE(Has(read.out, part)) << part << " in:\n" << read.out;
    // The serial number is looked for with an opening bracket, because the module itself is still
    // part of the stack that was read.
    EXPECT_FALSE(Has(read.out, "020304 (")) << "the unchanged module is not named:\n" << read.out;

    const Outcome json = RunCli({"read", "--json", "--port", other.Port(), "--records", records});
    ASSERT_EQ(json.code, 0) << json.err;
    const nlohmann::json since = nlohmann::json::parse(json.out)["since_last_record"];
    EXPECT_EQ(since["changed"], true);
    EXPECT_EQ(since["engineer"], "Петров");
    // Three changes: 010203 moved, 040506 added, 030405 gone.
    EXPECT_EQ(since["changes"]["modules"].size(), 3u);

    // compare: a record, then the backup the write saved.
    const Outcome c = RunCli({"compare", record, "--json", "--port", other.Port()});
    EXPECT_EQ(c.code, 9) << c.err;
    EXPECT_EQ(nlohmann::json::parse(c.out)["same"], false);
    // The backup's name holds the time of the write, so it is found by its prefix; rfind with
    // position 0 matches only at the start of the name. It lies in the scratch folder because the
    // write ran there.
    std::string backup;
    for (const std::string& f : dir.Files())
        if (f.rfind("kordex-backup-", 0) == 0)
            backup = dir.File(f);
    ASSERT_FALSE(backup.empty());
    const Outcome b = RunCli({"compare", backup, "--port", other.Port()});
    EXPECT_EQ(b.code, 9) << b.err;
    EXPECT_TRUE(Has(b.out, "отличается от стека в резервной копии")) << b.out;
    // A read where no record holds the instrument says nothing of records.
    const Outcome elsewhere = RunCli({"read", "--port", other.Port(), "--records", dir.File("empty")});
    EXPECT_EQ(elsewhere.code, 0);
    EXPECT_FALSE(Has(elsewhere.out, "Стек не менялся") || Has(elsewhere.out, "изменилось")) << elsewhere.out;
}

TEST(CliServiceRecord, TheReportOfASixteenModuleWritePrintsOnAtMostTwoA4Pages)
{
    ScratchDir dir;
    const std::string records = dir.File("records");
    SimProcess sim("full-stack.json");
    const Outcome w = RunCli({"write", "--set", "100001=06", "--port", sim.Port(), "--records", records, "--reason",
                              "перенос детектора", "--engineer", "Сидорова А. А."},
                             dir.Path());
    ASSERT_EQ(w.code, 0) << w.err;
    ASSERT_EQ(RecordNames(dir).size(), 2u);
    // The Cyrillic name puts non-ASCII bytes into both the -o path and the file URL given to the
    // browser.
    const std::string html = dir.File("акт.html");
    const Outcome r = RunCli({"report", "00a004-000002", "-o", html, "--records", records});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string page = ReadFile(html);
    // These are the marks of a page that runs a script or points outside itself. The search covers
    // the whole text, so even a web address in plain words would fail it.
    for (const char* outside : {"<script", "src=", "href=", "url(", "@import", "http:", "https:"})
        EXPECT_FALSE(Has(page, outside)) << "self-contained: " << outside;
    EXPECT_TRUE(Has(page, "@page") && Has(page, "A4"));
    EXPECT_EQ(RunCli({"report", "00a004-000002", "-o", html, "--records", records}).code, 1) << "never over a file";

    const char* chromium = "/usr/bin/chromium";
    // The checks of the HTML have run by now, and a failure among them still counts when the rest
    // is skipped.
    if (!std::filesystem::exists(chromium))
        GTEST_SKIP() << "Chromium is not installed (Debian package chromium): the report's print is not checked";
    const std::string pdf = dir.File("act.pdf");
    // timeout ends a browser that hangs, which gives a non-zero exit code. The profile lies in the
    // scratch folder, apart from the user's own, and without --no-pdf-header-footer the browser
    // would add its own lines to the page.
    const std::string command = std::string("timeout 180 ") + chromium +
                                " --headless --no-sandbox --disable-gpu --disable-background-networking"
                                " --disable-component-update --disable-sync --no-first-run --no-pdf-header-footer"
                                " --user-data-dir=" + dir.File("profile") + " --print-to-pdf=" + pdf + " 'file://" +
                                html + "' >" + dir.File("chromium.log") + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(dir.File("chromium.log"));
    ASSERT_TRUE(std::filesystem::exists(pdf)) << ReadFile(dir.File("chromium.log"));
    // pdfinfo and pdftotext, from poppler-utils, are needed wherever Chromium is installed:
    // without them the shell returns 127 and the test fails.
    ASSERT_EQ(std::system(("pdfinfo " + pdf + " >" + dir.File("info.txt") + " 2>&1").c_str()), 0);
    ASSERT_EQ(std::system(("pdftotext -layout " + pdf + " " + dir.File("text.txt")).c_str()), 0);
    std::smatch pages;
    const std::string info = ReadFile(dir.File("info.txt"));
    // The matches point into info, so it has to be a named string that lives as long as pages.
    ASSERT_TRUE(std::regex_search(info, pages, std::regex("Pages:\\s+(\\d+)"))) << info;
    EXPECT_LE(std::stoi(pages[1]), 2) << info;
    EXPECT_TRUE(Has(info, "(A4)")) << info;
    const std::string text = ReadFile(dir.File("text.txt"));
    // The hash is taken from the record file as it is now, and the print must carry it unbroken,
    // so that a paper copy can be matched to its file.
    const std::string sha = Sha256Hex(ReadFile(records + "/00a004-000002.json"));
    for (const std::string& part : {std::string("Акт обслуживания прибора"), std::string("Сидорова А. А."),
                                    std::string("перенос детектора"), std::string("Записано и проверено."),
                                    std::string("До"), std::string("После"), std::string("100010"), sha,
                                    std::string("Представитель заказчика"), std::string("цела")})
        EXPECT_TRUE(Has(text, part)) << part << " in:\n" << text;
}

TEST(CliServiceRecord, TwoToolsRecordingOneInstrumentIntoOneFolderChainAfterEachOther)
{
    // Two computers, one shared folder: the same instrument (two simulators with its serial) written
    // by two runs at the same time, three rounds.
    ScratchDir dir;
    const std::string records = dir.File("shared");
    SimProcess a("three-modules.json"), b("three-modules.json");
    for (const char* set : {"010203=05", "010203=06", "010203=07"})
    {
        // Both tools are started before either is waited for. Finishing the first before starting
        // the second would run them in turn and test no contention.
        CliProcess one({"write", "--set", set, "--port", a.Port(), "--records", records, "--engineer", "A"}, dir.Path());
        CliProcess two({"write", "--set", set, "--port", b.Port(), "--records", records, "--engineer", "B"}, dir.Path());
        const Outcome first = one.Finish(), second = two.Finish();
        EXPECT_EQ(first.code, 0) << first.err;
        EXPECT_EQ(second.code, 0) << second.err;
    }
    // RecordNames looks only into the records subfolder, and this folder is called shared.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(records))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected; // each job begun and ended
    // Three rounds of two runs with two records each are 12 files, padded as 000009 and then
    // 000010. Comparing the whole folder shows that no number was skipped or taken twice and that
    // no other file was left behind.
    for (int n = 1; n <= 12; ++n)
        expected.push_back("00a001-0000" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ".json");
    EXPECT_EQ(names, expected);
    // The names alone do not show that each record is tied to the one before it; the verification
    // does.
    const Outcome verified = RunCli({"history", "--verify", "--records", records});
    EXPECT_EQ(verified.code, 0) << verified.err;
}
