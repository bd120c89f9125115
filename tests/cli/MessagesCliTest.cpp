// What the tool says when something goes wrong, as a user meets it: the real kordex-cli against the
// real kordex-sim. Each message says what happened: a damaged reply is a poor line and not a silent
// instrument, a read that got no module shows no empty table, restore's expected search is no
// error, and a backup that cannot be saved is refused before the instrument is touched.
#include "CliProcess.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <chrono>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

namespace
{
const std::string kHere = std::string(KORDEX_TESTS_DIR "/cli");

// The lines of stderr the tool marks as errors ("kordex-cli: ...").
std::vector<std::string> ErrorLines(const std::string& err)
{
    std::vector<std::string> out;
    std::istringstream in(err);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("kordex-cli: ", 0) == 0)
            out.push_back(line);
    return out;
}

// Requests the simulator received.
} // namespace

TEST(CliMessages, EachFailureSaysWhatHappened)
{
    struct Case
    {
        const char* what;
        std::string instrument;
        std::vector<std::string> faults; // of the simulator
        std::vector<std::string> args;   // of the tool, before --port
        int code;
        std::vector<std::string> says;    // on stderr
        std::vector<std::string> notSays; // on stderr
        bool tableShown;                  // a module table on stdout
        std::size_t errorLines;           // lines marked as errors
    } cases[] = {
        {"every reply damaged: a poor line, no table of nothing",
         "three-modules.json", {"--bad-checksum-every", "1"}, {"read"}, 5,
         {"Чтение стека прервано до первого модуля: ответ прибора пришёл искажённым, линия связи плохая. Ни один "
          "модуль не прочитан."},
         {"не ответил"}, false, 1},
        {"every reply lost: the instrument did not answer",
         "three-modules.json", {"--drop-every", "1"}, {"read"}, 5,
         {"Чтение стека прервано до первого модуля: прибор не ответил на запрос. Ни один модуль не прочитан."},
         {"искажённым"}, false, 1},
        {"the first module's identity lost: still no module read",
         "three-modules.json", {"--drop-every", "18"}, {"read", "--retries", "0"}, 5,
         {"Чтение стека прервано до первого модуля: прибор не ответил на запрос."}, {}, false, 1},
        {"a read cut short after a module shows what it read",
         "three-modules.json", {"--drop-every", "21"}, {"read", "--retries", "0"}, 5,
         {"Чтение стека прервано: прибор не ответил на запрос. Показано прочитанное."},
         {"до первого модуля"}, true, 1},
        {"PlugAndPlay on damaged replies",
         "three-modules.json", {"--bad-checksum-every", "1"}, {"pnp"}, 5,
         {"Выполняется PlugAndPlay.", "PlugAndPlay завершён без результата: ответ центрального блока пришёл "
                                      "искажённым, линия связи плохая."},
         {"не ответил", "kordex-cli: Чтение стека прервано"}, false, 1}, // the read cut short is information
        {"PlugAndPlay where no module answers: no table of nothing",
         "empty.json", {}, {"pnp"}, 0, {"PlugAndPlay не нашёл ни одного модуля.", "Пробный прогон"}, {}, false, 0},
        {"pnp --write where no module answers: the refusal, no table of nothing",
         "empty.json", {}, {"pnp", "--write"}, 6, {"PlugAndPlay не нашёл ни одного модуля: запись оставила бы"}, {},
         false, 1},
        {"a folder given as the restore file says the system's reason",
         "three-modules.json", {}, {"restore", KORDEX_SIM_INSTRUMENTS_DIR}, 1,
         {"Не удалось прочитать файл " + std::string(KORDEX_SIM_INSTRUMENTS_DIR) + ". (" + std::strerror(EISDIR) + ")"},
         {}, false, 1},
        {"restore's search of the bus is information",
         kHere + "/stale-stack.json", {}, {"restore", kHere + "/stale-backup.json"}, 0,
         {"Чтение стека прервано: прибор не ответил на запрос. Восстановление продолжается.",
          "поиск на шине (PlugAndPlay)", "Записано и проверено."},
         {}, true, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const ScratchDir dir;
        SimProcess sim(c.instrument, c.faults);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--port", sim.Port()});
        const Outcome o = RunCli(args, dir.Path());
        EXPECT_EQ(o.code, c.code) << o.err;
        for (const std::string& w : c.says)
            EXPECT_TRUE(Has(o.err, w) || Has(o.out, w)) << "missing \"" << w << "\" in: " << o.err << o.out;
        for (const std::string& w : c.notSays)
            EXPECT_FALSE(Has(o.err, w)) << "\"" << w << "\" in: " << o.err;
        EXPECT_EQ(Has(o.out, "Сер. номер"), c.tableShown) << o.out;
        EXPECT_EQ(ErrorLines(o.err).size(), c.errorLines) << o.err;
    }
}

TEST(CliMessages, ALineWhoseDeviceVanishesIsSaidAtOnce)
{
    // The simulator ends in the middle of a read (its pseudo-terminal goes, as an adapter pulled
    // out): the tool says the port is gone, not that the instrument stopped answering.
    SimProcess sim("full-stack.json", {"--reply-delay-ms", "100"});
    CliProcess cli({"read", "--port", sim.Port()});
    for (int i = 0; i < 3000 && Requests(sim) < 5; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GE(Requests(sim), 5);
    sim.Stop();
    const Outcome o = cli.Finish();
    EXPECT_EQ(o.code, 4) << o.err;
    EXPECT_TRUE(Has(o.err, "kordex-cli: Порт пропал: устройство отключено от компьютера")) << o.err;
    EXPECT_FALSE(Has(o.err, "перестало отвечать")) << o.err;
}

TEST(CliMessages, ABackupThatCannotBeSavedIsRefusedBeforeTheInstrumentIsTouched)
{
    const ScratchDir dir;
    const std::string locked = dir.File("locked");
    ASSERT_EQ(::mkdir(locked.c_str(), 0555), 0); // not writable, for root too once the tool runs as nobody
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    struct Case
    {
        const char* what;
        std::vector<std::string> args;
        std::string cwd;
        std::vector<std::string> says;
    } cases[] = {
        {"--backup into a missing folder", {"pnp", "--write", "--backup", dir.File("missing/b.json")}, dir.Path(),
         {"Не удалось создать файл резервной копии рядом с " + dir.File("missing/b.json") + ". (" +
          std::strerror(ENOENT) + ") В прибор ничего не записано."}},
        {"--backup into a folder that is not writable", {"write", "--set", "010203=05", "--backup", locked + "/b.json"},
         dir.Path(), {"Не удалось создать файл резервной копии рядом с " + locked + "/b.json. (" + std::strerror(EACCES) + ")"}},
        {"the default name in a current folder that is not writable", {"restore", dir.File("any.json")}, locked,
         {"Не удалось создать резервную копию в папке " + locked + ". (" + std::strerror(EACCES) + ")",
          "В прибор ничего не записано."}},
    };
    // restore reads its file first: a faithful backup of three-modules.json.
    {
        SimProcess sim("three-modules.json");
        const Outcome w = RunCli({"write", "--set", "010203=04", "--port", sim.Port()}, dir.Path());
        ASSERT_EQ(w.code, 0) << w.err;
        std::vector<std::string> saved = dir.Files();
        saved.erase(std::remove(saved.begin(), saved.end(), "locked"), saved.end());
        ASSERT_EQ(saved.size(), 1u);
        std::filesystem::rename(dir.File(saved[0]), dir.File("any.json"));
        ASSERT_EQ(::chmod(dir.File("any.json").c_str(), 0644), 0); // for the tool run as nobody
    }
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        SimProcess sim("three-modules.json");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--port", sim.Port()});
        const Outcome o = RunCli(args, c.cwd, true);
        EXPECT_EQ(o.code, 1) << o.err; // as a backup that fails after discovery
        for (const std::string& w : c.says)
            EXPECT_TRUE(Has(o.err, w)) << "missing \"" << w << "\" in: " << o.err;
        EXPECT_EQ(Requests(sim), 0) << "refused before the instrument was asked anything";
        EXPECT_TRUE(std::filesystem::is_empty(locked)) << "no probe is left behind";
        EXPECT_EQ(dir.Files(), (std::vector<std::string>{"any.json", "locked"})) << "no probe is left behind";
    }
    ::chmod(locked.c_str(), 0755);
}

TEST(CliMessages, AWritableBackupFolderLeavesOnlyTheBackup)
{
    // The check before discovery creates and removes a probe: after a write only the backup is there.
    const ScratchDir dir;
    SimProcess sim("three-modules.json");
    const Outcome o = RunCli({"write", "--set", "010203=05", "--backup", dir.File("b.json"), "--port", sim.Port()},
                             dir.Path());
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"b.json"}));
}
