// The service record that nothing can skip, against kordex-sim on pseudo-terminals: kordex-cli
// killed at chosen points of a write leaves its begun record, which history shows with its backup,
// --verify holds to, the next start tells of and the next read completes; a job that runs on
// another process is never taken for one cut short; SIGTERM and SIGHUP end a write as Ctrl+C does;
// a records folder on a full file system refuses before any request.
#include "CliProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/mount.h>

namespace
{
// Requests that change the stack the tool sent, by its --trace.
int WritesSent(const std::string& trace)
{
    int n = 0;
    for (const char* what : {"-> запрос запись адрес=28 регистр=3fe3 ", "-> запрос запись адрес=7c регистр=00b"})
        for (std::size_t at = trace.find(what); at != std::string::npos; at = trace.find(what, at + 1))
            ++n;
    return n;
}

// The instrument file of what the simulator held at its end: `original` with the dump's addresses
// and table.
std::string InstrumentOfDump(const ScratchDir& dir, const std::string& original, const nlohmann::json& dump)
{
    nlohmann::json file =
        nlohmann::json::parse(ReadFile(std::string(KORDEX_SIM_INSTRUMENTS_DIR) + "/" + original));
    auto hex = [](unsigned v) {
        char b[16];
        std::snprintf(b, sizeof(b), "0x%02x", v);
        return std::string(b);
    };
    file["stack"] = nlohmann::json::array();
    for (const auto& a : dump["stack"])
        if (a.get<unsigned>() != 0)
            file["stack"].push_back(hex(a.get<unsigned>()));
    for (auto& m : file["modules"])
        for (const auto& d : dump["modules"])
            if (std::stoul(m["serial"].get<std::string>(), nullptr, 16) == d["serial"].get<unsigned>())
                m["address"] = hex(d["address"].get<unsigned>());
    const std::string path = dir.File("after-kill.json");
    std::ofstream(path) << file.dump(2);
    return path;
}

std::vector<std::string> Backups(const ScratchDir& dir)
{
    std::vector<std::string> names;
    for (const std::string& f : dir.Files())
        if (f.rfind("kordex-backup-", 0) == 0)
            names.push_back(f);
    return names;
}
} // namespace

// full-stack.json: sixteen modules, a write sends 16 address writes, then 16 table writes. The
// first module (100001 at 04) is planned to 07.
TEST(CliRecordAhead, KilledAtAnyPointOfAWriteTheJobIsShownCutShortAndTheNextReadCompletesIt)
{
    struct Case
    {
        int writes;           // the writes the instrument took before the kill
        bool readWhole;       // the table still leads to every module
        const char* vsPlan;   // what the next read says against the plan
    };
    // Until the table's first slot is written it names 04, where the module no longer is.
    const Case cases[] = {
        {1, false, ""},
        {3, false, ""},
        {16, false, ""},
        {16 + 5, true, "против плана: такой, как в плане"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.writes);
        const ScratchDir dir;
        const std::string records = dir.File("records");
        nlohmann::json dump;
        {
            SimProcess sim("full-stack.json", {"--silence-after-writes", std::to_string(c.writes)});
            CliProcess cli({"write", "--port", sim.Port(), "--set", "100001=07", "--records", records, "--reason",
                            "замена", "--trace"},
                           dir.Path());
            // Killed once the write after the last one taken went out: it waits for a reply that
            // never comes.
            ASSERT_TRUE(cli.WaitForErr([&](const std::string& e) { return WritesSent(e) > c.writes; })) << cli.Err();
            ::kill(cli.Pid(), SIGKILL);
            cli.Finish();
            dump = sim.Stop();
        }
        ASSERT_EQ(Backups(dir).size(), 1u);
        const std::string backup = Backups(dir)[0];

        const Outcome list = RunCli({"history", "--records", records});
        ASSERT_EQ(list.code, 0) << list.err;
        EXPECT_TRUE(Has(list.out, "прервана: программа остановилась во время записи; что записано, не проверено. "
                                  "Резервная копия: " + backup))
            << list.out;
        EXPECT_TRUE(Has(list.err, "Работа «write» с прибором 00a004 была прервана")) << list.err;
        EXPECT_EQ(RunCli({"history", "--verify", "--records", records}).code, 0);

        // The next read, of the instrument as the kill left it.
        SimProcess after(InstrumentOfDump(dir, "full-stack.json", dump));
        const Outcome read = RunCli({"read", "--port", after.Port(), "--records", records});
        EXPECT_TRUE(Has(read.err, "Работа «write» с прибором 00a004 была прервана")) << read.err;
        const Outcome again = RunCli({"history", "--records", records});
        if (!c.readWhole)
        {
            EXPECT_EQ(read.code, 5) << read.err;
            EXPECT_TRUE(Has(read.err, "kordex-cli restore " + backup)) << read.err;
            EXPECT_TRUE(Has(again.err, "была прервана")) << "still to be completed: " << again.err;
            continue;
        }
        ASSERT_EQ(read.code, 0) << read.err;
        EXPECT_TRUE(Has(read.out, "была прервана во время записи")) << read.out;
        EXPECT_TRUE(Has(read.out, c.vsPlan)) << read.out;
        EXPECT_TRUE(Has(read.out, "против резервной копии " + backup + ": 100001 (")) << read.out;
        EXPECT_TRUE(Has(read.out, ") перенесён с 04 на 07")) << read.out;
        EXPECT_FALSE(Has(again.err, "была прервана")) << "said until the read completed it: " << again.err;
        EXPECT_TRUE(Has(again.out, "была прервана во время записи")) << again.out;
        EXPECT_EQ(RunCli({"history", "--verify", "--records", records}).code, 0);
    }
}

TEST(CliRecordAhead, AJobThatRunsInAnotherProcessIsNotCutShortAndTheSecondJobChainsAfterIt)
{
    const ScratchDir dir;
    const std::string records = dir.File("records");
    SimProcess held("three-modules.json");
    CliProcess first({"write", "--port", held.Port(), "--set", "010203=05", "--records", records, "--trace"},
                     dir.Path());
    // Held in the middle of its write (stopped: it keeps what a running job keeps).
    ASSERT_TRUE(first.WaitForErr([](const std::string& e) { return WritesSent(e) >= 1; })) << first.Err();
    ::kill(first.Pid(), SIGSTOP);

    // The same instrument (another simulator of it) written by a second process meanwhile.
    SimProcess other("three-modules.json");
    const Outcome second = RunCli({"write", "--port", other.Port(), "--set", "020304=09", "--records", records},
                                  dir.Path());
    ASSERT_EQ(second.code, 0) << second.err;
    EXPECT_FALSE(Has(second.err, "была прервана")) << second.err;
    EXPECT_TRUE(Has(second.err, "Запись обслуживания: " + records + "/00a001-000003.json")) << second.err;
    const Outcome running = RunCli({"history", "--records", records});
    EXPECT_TRUE(Has(running.out, "идёт: запись в прибор ещё не закончена")) << running.out;

    ::kill(first.Pid(), SIGKILL);
    first.Finish();
    const Outcome list = RunCli({"history", "--records", records, "--json"});
    ASSERT_EQ(list.code, 0) << list.err;
    const nlohmann::json doc = nlohmann::json::parse(list.out);
    ASSERT_EQ(doc["records"].size(), 2u) << list.out; // the second job, and the first one cut short
    EXPECT_EQ(doc["records"][1]["record"], "00a001-000001.json");
    EXPECT_EQ(doc["records"][1]["stage"], "begun");
    EXPECT_EQ(doc["records"][0]["stage"], "ended");
    EXPECT_TRUE(Has(list.err, "Работа «write» с прибором 00a001 была прервана")) << list.err;
    EXPECT_EQ(RunCli({"history", "--verify", "--records", records}).code, 0);
}

TEST(CliRecordAhead, SigtermAndSighupDuringAWriteEndItAsCtrlCDoes)
{
    auto writing = [](const std::string& e) {
        const std::size_t backup = e.find("Резервная копия стека:");
        return backup != std::string::npos && e.find("-> запрос запись адрес=28 регистр=3fe3 ", backup) != std::string::npos;
    };
    for (int signal : {SIGTERM, SIGHUP})
    {
        SCOPED_TRACE(signal);
        // Once: held, the write ends, is checked and recorded.
        {
            const ScratchDir dir;
            SimProcess sim("pnp-replan.json");
            CliProcess cli({"pnp", "--port", sim.Port(), "--write", "--trace", "--records", dir.File("records")},
                           dir.Path());
            ASSERT_TRUE(cli.WaitForErr(writing));
            ::kill(cli.Pid(), signal);
            const Outcome o = cli.Finish();
            EXPECT_EQ(o.code, 0) << o.err;
            EXPECT_TRUE(Has(o.err, "пришло во время записи и было отложено до её конца.")) << o.err;
            EXPECT_TRUE(Has(o.out, "Записано и проверено.")) << o.out;
            const Outcome list = RunCli({"history", "--records", dir.File("records")});
            EXPECT_TRUE(Has(list.out, "Записано и проверено.")) << list.out;
        }
        // Twice: stops at once and says how to put the instrument back.
        {
            const ScratchDir dir;
            SimProcess sim("pnp-replan.json", {"--pace"});
            CliProcess cli({"pnp", "--port", sim.Port(), "--write", "--trace", "--records", dir.File("records")},
                           dir.Path());
            ASSERT_TRUE(cli.WaitForErr(writing));
            ::kill(cli.Pid(), signal);
            ASSERT_TRUE(cli.WaitForErr([](const std::string& e) { return Has(e, "прервёт её сразу."); }));
            ::kill(cli.Pid(), signal);
            const Outcome o = cli.Finish();
            EXPECT_EQ(o.code, 130) << o.err;
            ASSERT_EQ(Backups(dir).size(), 1u);
            EXPECT_TRUE(Has(o.err, "kordex-cli restore " + Backups(dir)[0])) << o.err;
            EXPECT_EQ(RunCli({"history", "--verify", "--records", dir.File("records")}).code, 0);
        }
    }
}

TEST(CliRecordAhead, ARecordsFolderOnAFullFileSystemRefusesBeforeAnyRequest)
{
    const ScratchDir dir;
    const std::string mnt = dir.File("small");
    std::filesystem::create_directory(mnt);
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) << "): run as root to test a full disk";
    struct Unmount
    {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mnt};
    {
        // Nearly full: room for a few small files, not for a job's records.
        std::ofstream fill(mnt + "/fill", std::ios::binary);
        fill << std::string(40 * 1024, 'x');
    }
    SimProcess sim("three-modules.json");
    const Outcome o = RunCli({"write", "--port", sim.Port(), "--set", "010203=05", "--records", mnt + "/records"},
                             dir.Path());
    EXPECT_EQ(o.code, 1) << o.err;
    EXPECT_TRUE(Has(o.err, std::strerror(ENOSPC))) << o.err;
    EXPECT_TRUE(Has(o.err, "В прибор ничего не записано.")) << o.err;
    EXPECT_EQ(Requests(sim), 0) << "refused before the instrument was touched";
    EXPECT_TRUE(std::filesystem::is_empty(mnt + "/records"));
}
