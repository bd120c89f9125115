// Writes an engineer can trust, as a user meets them: the real kordex-cli against the real
// kordex-sim. Plans that would lose modules are refused, every write is saved first and read back,
// a backup puts the instrument back exactly, and Ctrl+C never leaves a write half done unasked.
#include "policy/Backup.h"
#include "platform/TextFormat.h"

#include "CliProcess.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <thread>
#include <tuple>

namespace
{
const std::string kStaleStack = (std::filesystem::path(KORDEX_TESTS_DIR "/cli") / "stale-stack.json").string();
const std::string kGoneModules = (std::filesystem::path(KORDEX_TESTS_DIR "/cli") / "gone-modules.json").string();

// The text with every run of spaces made one space, for aligned tables.
std::string Squeezed(const std::string& text)
{
    std::string out;
    for (char c : text)
        if (c != ' ' || out.empty() || out.back() != ' ')
            out += c;
    return out;
}

// "kordex-backup-<6 hex digits>-YYYYMMDDTHHMMSSZ.json" for the central unit `cpu`.
bool IsDefaultBackupName(const std::string& name, const std::string& cpu)
{
    const std::string head = "kordex-backup-" + cpu + "-";
    if (name.size() != head.size() + 16 + 5 || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - 5, 5, ".json") != 0)
        return false;
    const std::string stamp = name.substr(head.size(), 16);
    for (std::size_t i = 0; i < stamp.size(); ++i)
    {
        const bool digit = stamp[i] >= '0' && stamp[i] <= '9';
        if (i == 8 ? stamp[i] != 'T' : i == 15 ? stamp[i] != 'Z' : !digit)
            return false;
    }
    return true;
}

// Serial number -> address of every module in a dump of the simulator.
std::map<unsigned, unsigned> Addresses(const nlohmann::json& dump)
{
    std::map<unsigned, unsigned> out;
    for (const auto& m : dump["modules"])
        out[m["serial"].get<unsigned>()] = m["address"].get<unsigned>();
    return out;
}

std::vector<unsigned> Stack(const nlohmann::json& dump)
{
    return dump["stack"].get<std::vector<unsigned>>();
}

// The simulator's state before anybody talked to it.
nlohmann::json FirstState(const std::string& instrument)
{
    SimProcess fresh(instrument);
    return fresh.Stop();
}

// The backup of pnp-replan.json as a read finds it: the first detector answers at 0x04.
StackBackup ReplanBackup()
{
    StackBackup b;
    b.m_nCpuSerial = 0xa002;
    b.m_stackTable[0] = 0x04;
    b.m_stackTable[1] = 0x0a;
    b.m_stackTable[2] = 0x41;
    b.m_modules = {{0x200001, 0x04, 0, 0x0101, 0, 0}, {0x200003, 0x0a, 3, 0x0204, 0, 0}, {0x200004, 0x41, 15001, 0x0300, 0, 0}};
    return b;
}
} // namespace

TEST(CliWriteSafety, PnpWriteRefusesAPlanThatLosesModulesUnlessForced)
{
    struct Case
    {
        std::string instrument;
        std::vector<std::string> extra;
        int code;
        const char* says;
        std::vector<unsigned> missing; // in the JSON document
    } cases[] = {
        {"empty.json", {}, 6, "не нашёл ни одного модуля", {}},
        {kStaleStack, {}, 6, "с адресами 05 из прежней таблицы стека", {5}},
        // Nothing found at all: the refusal still names what the table held.
        {kGoneModules, {}, 6, "с адресами 04, 40 из прежней таблицы стека", {0x04, 0x40}},
        {kStaleStack, {"--force"}, 0, "Записано и проверено.", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.instrument + (c.extra.empty() ? "" : " --force"));
        const ScratchDir dir;
        SimProcess sim(c.instrument);
        std::vector<std::string> args = {"pnp", "--port", sim.Port(), "--write", "--json"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Outcome o = RunCli(args, dir.Path());
        EXPECT_EQ(o.code, c.code) << o.err;
        const nlohmann::json doc = nlohmann::json::parse(o.out, nullptr, false);
        ASSERT_TRUE(doc.is_object()) << o.out;
        if (c.code != 0)
        {
            EXPECT_TRUE(Has(o.err, c.says)) << o.err;
            EXPECT_TRUE(Has(o.err, "--force")) << o.err;
            EXPECT_EQ(doc["exit"], c.code);
            EXPECT_TRUE(Has(doc["error"].get<std::string>(), c.says));
            if (!c.missing.empty())
            {
                EXPECT_EQ(doc["missing_addresses"].get<std::vector<unsigned>>(), c.missing);
            }
            EXPECT_EQ(sim.Writes(), 0);
            EXPECT_TRUE(dir.Files().empty()) << "a refused write saves no backup";
        }
        else
        {
            EXPECT_EQ(doc["result"], "written");
            EXPECT_EQ(doc["check"]["matches"], true);
            EXPECT_GT(sim.Writes(), 0);
            EXPECT_EQ(Stack(sim.Stop())[0], 0x04u); // the detector's real address replaces the stale one
        }
    }
}

TEST(CliWriteSafety, BackupHoldsTheStackAsTheFirstReadFoundIt)
{
    const ScratchDir dir;
    SimProcess sim("pnp-replan.json");
    const Outcome read = RunCli({"read", "--port", sim.Port(), "--json"});
    ASSERT_EQ(read.code, 0) << read.err;
    const nlohmann::json before = nlohmann::json::parse(read.out);

    const Outcome write = RunCli({"pnp", "--port", sim.Port(), "--write"}, dir.Path());
    ASSERT_EQ(write.code, 0) << write.err;
    EXPECT_TRUE(Has(write.out, "Записано и проверено.\n")) << write.out;
    const std::vector<std::string> files = dir.Files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(IsDefaultBackupName(files[0], "00a002")) << files[0];
    EXPECT_TRUE(Has(write.err, "Резервная копия стека: " + files[0])) << write.err;

    StackBackup saved;
    BackupError error;
    ASSERT_TRUE(ParseBackup(ReadFile(dir.File(files[0])), saved, error)) << ToUtf8(error.m_strText);
    EXPECT_EQ(saved.m_nCpuSerial, before["cpu_serial"].get<uint32_t>());
    for (int i = 0; i < STACK_SLOTS; ++i)
        EXPECT_EQ(saved.m_stackTable[i], before["stack_table"][i].get<uint32_t>()) << i;
    ASSERT_EQ(saved.m_modules.size(), before["modules"].size());
    // The board and assembly serial numbers are not asked for by a read: they come from PlugAndPlay's
    // discovery, as the instrument file has them (4200 + n and 5200 + n for module 20000n).
    for (std::size_t i = 0; i < saved.m_modules.size(); ++i)
    {
        const nlohmann::json& m = before["modules"][i];
        const uint32_t serial = m["serial"].get<uint32_t>();
        EXPECT_EQ(saved.m_modules[i],
                  (BackupModule{serial, m["address"].get<uint32_t>(), m["modification"].get<int32_t>(),
                                m["firmware"].get<uint32_t>(), 4200 + (serial & 0xF), 5200 + (serial & 0xF)}))
            << i;
    }

    // A file that is there is never written over: nothing goes to the instrument either.
    const int writes = sim.Writes();
    const std::string taken = dir.File(files[0]);
    const std::string text = ReadFile(taken);
    const Outcome again = RunCli({"write", "--port", sim.Port(), "--set", "200001=06", "--backup", taken, "--json"}, dir.Path());
    EXPECT_EQ(again.code, 1) << again.err;
    EXPECT_TRUE(Has(again.err, "уже есть")) << again.err;
    EXPECT_EQ(nlohmann::json::parse(again.out)["exit"], 1);
    EXPECT_EQ(ReadFile(taken), text);
    EXPECT_EQ(sim.Writes(), writes);

    // A backup that cannot be saved stops the write before it starts.
    const Outcome nowhere =
        RunCli({"write", "--port", sim.Port(), "--set", "200001=06", "--backup", dir.File("no-such-folder/b.json")});
    EXPECT_EQ(nowhere.code, 1) << nowhere.err;
    EXPECT_TRUE(Has(nowhere.err, "В прибор ничего не записано.")) << nowhere.err;
    EXPECT_EQ(sim.Writes(), writes);
}

TEST(CliWriteSafety, RestoreOfTheBackupGivesBackTheFirstStateExactly)
{
    const nlohmann::json first = FirstState("pnp-replan.json");
    ASSERT_TRUE(first.is_object());
    const ScratchDir dir;
    SimProcess sim("pnp-replan.json");
    const Outcome read = RunCli({"read", "--port", sim.Port()});
    ASSERT_EQ(read.code, 0) << read.err;
    const Outcome pnp = RunCli({"pnp", "--port", sim.Port(), "--write", "--backup", dir.File("before.json")});
    ASSERT_EQ(pnp.code, 0) << pnp.err;
    const Outcome moved = RunCli({"read", "--port", sim.Port(), "--json"});
    ASSERT_EQ(moved.code, 0) << moved.err;
    ASSERT_EQ(nlohmann::json::parse(moved.out)["stack_table"][0], 0x05) << "PlugAndPlay was to move the first detector";

    const Outcome restore = RunCli({"restore", dir.File("before.json"), "--port", sim.Port(), "--backup", dir.File("after-pnp.json")});
    ASSERT_EQ(restore.code, 0) << restore.err;
    EXPECT_TRUE(Has(restore.out, "Записано и проверено.\n")) << restore.out;
    EXPECT_TRUE(std::filesystem::exists(dir.File("after-pnp.json"))) << "restore saves the state it replaces";

    const nlohmann::json last = sim.Stop();
    EXPECT_EQ(Stack(last), Stack(first));
    EXPECT_EQ(Addresses(last), Addresses(first));
}

TEST(CliWriteSafety, RestoreRefusesAndWritesNothing)
{
    struct Case
    {
        const char* name;
        std::function<std::string()> file;
        std::vector<std::string> extra;
        int code;
        std::string says;
    } cases[] = {
        {"another instrument",
         [] {
             StackBackup b = ReplanBackup();
             b.m_nCpuSerial = 0xa009;
             return FormatBackup(b);
         },
         {}, 6, "с другого прибора: серийный номер центрального блока 00a002, в файле 00a009"},
        {"a module not on the bus",
         [] {
             StackBackup b = ReplanBackup();
             b.m_modules[1].m_nSerial = 0x777777;
             return FormatBackup(b);
         },
         {}, 5, "не найдены на шине: 777777 (адрес в файле 0a)"},
        {"a table the write cannot make",
         [] {
             StackBackup b = ReplanBackup();
             b.m_stackTable[2] = 0;
             b.m_stackTable[4] = 0x41;
             return FormatBackup(b);
         },
         {}, 6, "пропуск"},
        {"a detector moved into the gas controllers' range, forced",
         [] {
             StackBackup b = ReplanBackup();
             b.m_modules[0].m_nAddress = 0x42;
             b.m_stackTable[0] = 0x42;
             return FormatBackup(b);
         },
         {"--force"}, 6,
         "b.json: Модуль 200001: адрес 42 вне диапазона адресов модулей его типа (04..07), а сейчас модуль на "
         "адресе 04. Тип модуля запись не меняет"},
        {"malformed",
         [] {
             std::string t = FormatBackup(ReplanBackup());
             t.front() = '['; // the document's opening brace made a bracket
             return t;
         },
         {}, 1, "b.json, строка 2: ошибка в записи JSON"},
        {"malformed further down",
         [] {
             std::string t = FormatBackup(ReplanBackup());
             return t.replace(t.find("\"0a\""), 4, "\"0x0a\"");
         },
         {}, 1, "b.json, строка 7: stack[1]: ожидается шестнадцатеричное число"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ScratchDir dir;
        WriteText(dir.File("b.json"), c.file());
        SimProcess sim("pnp-replan.json");
        std::vector<std::string> args = {"restore", dir.File("b.json"), "--port", sim.Port(), "--json"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Outcome o = RunCli(args, dir.Path());
        EXPECT_EQ(o.code, c.code) << o.err;
        EXPECT_TRUE(Has(o.err, c.says)) << o.err;
        const nlohmann::json doc = nlohmann::json::parse(o.out, nullptr, false);
        ASSERT_TRUE(doc.is_object()) << o.out;
        EXPECT_EQ(doc["exit"], c.code);
        EXPECT_EQ(sim.Writes(), 0);
        EXPECT_EQ(dir.Files(), std::vector<std::string>{"b.json"});
    }

    // Another instrument's file with --force: restored.
    const ScratchDir dir;
    StackBackup other = ReplanBackup();
    other.m_nCpuSerial = 0xa009;
    WriteText(dir.File("b.json"), FormatBackup(other));
    SimProcess sim("pnp-replan.json");
    const Outcome forced = RunCli({"restore", dir.File("b.json"), "--port", sim.Port(), "--force"}, dir.Path());
    EXPECT_EQ(forced.code, 0) << forced.err;
}

TEST(CliWriteSafety, TheToolsOwnBackupOfTheFullInstrumentRestores)
{
    // Sixteen modules, two of kinds without an address range (60, 64): the backup a write saved
    // puts the instrument back, those two left where they are.
    const nlohmann::json first = FirstState("full-stack.json");
    ASSERT_TRUE(first.is_object());
    const ScratchDir dir;
    SimProcess sim("full-stack.json");
    const Outcome write = RunCli({"write", "--set", "100002=06", "--port", sim.Port(), "--backup", dir.File("before.json")});
    ASSERT_EQ(write.code, 0) << write.err;
    const Outcome restore =
        RunCli({"restore", dir.File("before.json"), "--port", sim.Port(), "--backup", dir.File("after.json")});
    EXPECT_EQ(restore.code, 0) << restore.err;
    EXPECT_TRUE(Has(restore.out, "Записано и проверено.\n")) << restore.out;
    EXPECT_FALSE(Has(restore.err, "вне диапазон")) << restore.err;
    const nlohmann::json last = sim.Stop();
    EXPECT_EQ(Stack(last), Stack(first));
    EXPECT_EQ(Addresses(last), Addresses(first));
}

TEST(CliWriteSafety, RestoreLooksForModulesThatNoTableNames)
{
    // The second type-1 detector shares 0x04 with the first, which answers there: no read sees it.
    StackBackup b;
    b.m_nCpuSerial = 0xa002;
    b.m_stackTable[0] = 0x05;
    b.m_modules = {{0x200002, 0x05, 2001, 0x0101, 4202, 5202}};
    const ScratchDir dir;
    WriteText(dir.File("b.json"), FormatBackup(b));
    SimProcess sim("pnp-replan.json");
    const Outcome o = RunCli({"restore", dir.File("b.json"), "--port", sim.Port()}, dir.Path());
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_TRUE(Has(o.err, "поиск на шине (PlugAndPlay)")) << o.err;
    const nlohmann::json last = sim.Stop();
    EXPECT_EQ(Stack(last), (std::vector<unsigned>{0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Addresses(last)[0x200002], 0x05u);
    EXPECT_EQ(Addresses(last)[0x200001], 0x04u);
}

TEST(CliWriteSafety, AWriteTheInstrumentDidNotAcknowledgeEndsWithExit7)
{
    // Where the first identity write of pnp --write is answered: the reply number, counted as the
    // simulator counts them, in a run without faults.
    int reply = 0, total = 0;
    {
        const ScratchDir dir;
        SimProcess sim("pnp-replan.json");
        ASSERT_EQ(RunCli({"pnp", "--port", sim.Port(), "--write"}, dir.Path()).code, 0);
        sim.Stop();
        const std::vector<nlohmann::json> log = sim.Log();
        std::size_t lastPoll = 0;
        for (std::size_t i = 0; i < log.size(); ++i)
            if (log[i]["dir"] == "in" && log[i]["register"] == 0x3FE1)
                lastPoll = i;
        bool identity = false;
        for (std::size_t i = 0; i < log.size(); ++i)
        {
            if (log[i]["dir"] == "out")
            {
                ++total;
                if (identity && reply == 0)
                    reply = total;
            }
            else if (i > lastPoll && log[i]["register"] == 0x3FE3)
                identity = true;
        }
    }
    ASSERT_GT(reply, 0);
    ASSERT_GT(2 * reply, total) << "the fault must hit that reply alone";

    // With the write sent again (the default), the lost answer costs one more request and the
    // write ends at the plan.
    {
        const ScratchDir dir;
        SimProcess sim("pnp-replan.json", {"--drop-every", std::to_string(reply)});
        const Outcome o = RunCli({"pnp", "--port", sim.Port(), "--write", "--json"}, dir.Path());
        EXPECT_EQ(o.code, 0) << o.err;
        const nlohmann::json doc = nlohmann::json::parse(o.out);
        EXPECT_EQ(doc["check"]["matches"], true);
        EXPECT_EQ(doc["link"]["requests_resent"], 1);
        EXPECT_EQ(doc["link"]["requests_unanswered"], 0);
    }

    // Without retries, the engine as described: the detector takes its new address, but its
    // answer is lost; the write after PlugAndPlay drops it from the list and writes the table
    // without it.
    const ScratchDir dir;
    SimProcess sim("pnp-replan.json", {"--drop-every", std::to_string(reply)});
    const Outcome o = RunCli({"pnp", "--port", sim.Port(), "--write", "--json", "--retries", "0"}, dir.Path());
    EXPECT_EQ(o.code, 7) << o.err;
    EXPECT_TRUE(Has(o.err, "Записанное не подтвердилось")) << o.err;
    EXPECT_TRUE(Has(o.err, "kordex-cli restore ")) << o.err;
    const nlohmann::json doc = nlohmann::json::parse(o.out);
    EXPECT_EQ(doc["exit"], 7);
    EXPECT_EQ(doc["result"], "check_failed");
    const nlohmann::json& check = doc["check"];
    EXPECT_EQ(check["matches"], false);
    ASSERT_EQ(check["modules"].size(), 4u);
    const std::vector<std::tuple<unsigned, unsigned, bool>> modules = {
        {0x200001, 0x05, false}, {0x200002, 0x04, true}, {0x200003, 0x08, true}, {0x200004, 0x40, true}};
    for (std::size_t i = 0; i < modules.size(); ++i)
    {
        const auto& [serial, meant, matches] = modules[i];
        EXPECT_EQ(check["modules"][i]["serial"], serial) << i;
        EXPECT_EQ(check["modules"][i]["meant"], meant) << i;
        EXPECT_EQ(check["modules"][i]["matches"], matches) << i;
        EXPECT_EQ(check["modules"][i]["seen"], matches) << i; // the detector at 0x05 is in no slot now
    }
    const std::vector<std::pair<unsigned, unsigned>> slots = {{0x05, 0x04}, {0x04, 0x08}, {0x08, 0x40}, {0x40, 0}, {0, 0}};
    for (std::size_t i = 0; i < slots.size(); ++i)
    {
        EXPECT_EQ(check["slots"][i]["meant"], slots[i].first) << i;
        EXPECT_EQ(check["slots"][i]["found"], slots[i].second) << i;
    }
    const nlohmann::json last = sim.Stop();
    EXPECT_EQ(Addresses(last)[0x200001], 0x05u);
    EXPECT_EQ(Stack(last)[0], 0x04u);

    // The same as a table.
    SimProcess sim2("pnp-replan.json", {"--drop-every", std::to_string(reply)});
    const Outcome text = RunCli({"pnp", "--port", sim2.Port(), "--write", "--retries", "0"}, dir.Path());
    EXPECT_EQ(text.code, 7) << text.err;
    const std::string table = Squeezed(text.out);
    EXPECT_TRUE(Has(table, "\n200001 05 — не найден при чтении\n")) << text.out;
    EXPECT_TRUE(Has(table, "\n200003 08 08 совпадает\n")) << text.out;
    EXPECT_TRUE(Has(table, "\nСлот Записано Прочитано\n1 05 04\n2 04 08\n")) << text.out;
    EXPECT_FALSE(Has(text.out, "Записано и проверено.")) << text.out;
    // The plan was printed before the write; after the failed check comes what the read-back
    // found: the detector moved to 0x05 is in no slot and so not in it, the others where they are.
    const std::size_t after = text.out.find("Прочитано из прибора после записи:\n");
    ASSERT_NE(after, std::string::npos) << text.out;
    std::string readBack = Squeezed(text.out.substr(after));
    readBack = readBack.substr(0, readBack.find("Сер. номер Записано")); // the check's table follows
    EXPECT_TRUE(Has(readBack, "\n200002 2001 ")) << readBack;
    EXPECT_TRUE(Has(readBack, "\n200003 3 ")) << readBack;
    EXPECT_FALSE(Has(readBack, "\n200001 ")) << readBack;
    // And the JSON document's modules are the read-back's, not the plan's four.
    std::vector<unsigned> serials;
    for (const auto& m : doc["modules"])
        serials.push_back(m["serial"].get<unsigned>());
    EXPECT_EQ(serials, (std::vector<unsigned>{0x200002, 0x200003, 0x200004}));
}

TEST(CliWriteSafety, AModuleThatDoesNotConfirmItsNewAddressIsFinishedBySerialNumber)
{
    // The detector's address write after PlugAndPlay goes unanswered three times (the write and both
    // retries): the engine drops it and writes the table without it. kordex-cli says so, finishes the
    // write by serial number and checks it; the window does the same (tests/gui).
    const ScratchDir dir;
    SimProcess sim("pnp-replan.json", {"--unconfirmed-address-writes", "3"});
    const Outcome o = RunCli({"pnp", "--port", sim.Port(), "--write", "--json"}, dir.Path());
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_TRUE(Has(o.err, "дописываю по серийным номерам")) << o.err;
    const nlohmann::json doc = nlohmann::json::parse(o.out);
    EXPECT_EQ(doc["check"]["matches"], true);
    const nlohmann::json last = sim.Stop();
    const std::map<unsigned, unsigned> where = Addresses(last);
    EXPECT_EQ(where.at(0x200001), 0x05u);
    EXPECT_EQ(where.at(0x200003), 0x08u);
    EXPECT_EQ(where.at(0x200004), 0x40u);
    EXPECT_EQ(Stack(last)[0], 0x05u);
}

TEST(CliWriteSafety, AReadBackThatGetsNoAnswerIsAFailedCheck)
{
    // How many requests a fault-free pnp --write sends up to its last stack-slot write.
    int requests = 0;
    {
        const ScratchDir dir;
        SimProcess sim("pnp-replan.json");
        ASSERT_EQ(RunCli({"pnp", "--port", sim.Port(), "--write"}, dir.Path()).code, 0);
        sim.Stop();
        int n = 0;
        for (const nlohmann::json& e : sim.Log())
            if (e["dir"] == "in")
            {
                ++n;
                if (e["write"] == true && e["address"] == 0x7C && e["register"] == 0xBF)
                    requests = n;
            }
    }
    ASSERT_GT(requests, 0);
    // The write goes through; the instrument falls silent right after the read-back's first answer.
    const ScratchDir dir;
    SimProcess sim("pnp-replan.json", {"--silence-after-requests", std::to_string(requests + 1)});
    const Outcome o = RunCli({"pnp", "--port", sim.Port(), "--write", "--json"}, dir.Path());
    EXPECT_EQ(o.code, 7) << o.err;
    EXPECT_TRUE(Has(o.err, "Проверить запись не удалось: повторное чтение стека не получилось (Устройство перестало "
                           "отвечать.). Запись отправлена целиком, прибор её подтвердил. Прочитайте стек ещё раз "
                           "(kordex-cli read --port " + sim.Port() + "), чтобы узнать, что записано."))
        << o.err;
    EXPECT_FALSE(Has(o.err, "kordex-cli restore")) << "a restore would undo a whole write: " << o.err;
    EXPECT_FALSE(Has(o.out, "Записано и проверено."));
    const nlohmann::json doc = nlohmann::json::parse(o.out);
    EXPECT_EQ(doc["exit"], 7);
    EXPECT_EQ(doc["backup"], dir.Files().at(0));
    EXPECT_EQ(doc["written_whole"], true);
    EXPECT_EQ(Stack(sim.Stop())[0], 0x05u) << "the write itself went through";
}

TEST(CliWriteSafety, CtrlCStopsBeforeAWriteAndIsHeldDuringOne)
{
    // Before the write (during PlugAndPlay's polls): stops at once, nothing written, no backup.
    {
        const ScratchDir dir;
        SimProcess sim("pnp-replan.json");
        CliProcess cli({"pnp", "--port", sim.Port(), "--write", "--trace"}, dir.Path());
        ASSERT_TRUE(cli.WaitForErr([](const std::string& e) { return Has(e, "-> запрос запись адрес=28 регистр=3fe1 "); }));
        ::kill(cli.Pid(), SIGINT);
        const Outcome o = cli.Finish();
        EXPECT_EQ(o.code, 130) << o.err;
        EXPECT_TRUE(Has(o.err, "Остановлено (Ctrl+C): в прибор ничего не записано.")) << o.err;
        EXPECT_EQ(sim.Writes(), 0);
        EXPECT_TRUE(dir.Files().empty());
    }
    // During the write, once: the write ends and is checked; the stop is reported as held.
    const nlohmann::json first = FirstState("pnp-replan.json");
    // Once the write has begun: after the backup, the first address written.
    auto writing = [](const std::string& e) {
        const std::size_t backup = e.find("Резервная копия стека:");
        return backup != std::string::npos && e.find("-> запрос запись адрес=28 регистр=3fe3 ", backup) != std::string::npos;
    };
    {
        const ScratchDir dir;
        SimProcess sim("pnp-replan.json");
        CliProcess cli({"pnp", "--port", sim.Port(), "--write", "--trace"}, dir.Path());
        ASSERT_TRUE(cli.WaitForErr(writing));
        ::kill(cli.Pid(), SIGINT);
        const Outcome o = cli.Finish();
        EXPECT_EQ(o.code, 0) << o.err;
        EXPECT_TRUE(Has(o.err, "Ctrl+C пришло во время записи и было отложено до её конца.")) << o.err;
        EXPECT_TRUE(Has(o.out, "Записано и проверено.")) << o.out;
        const nlohmann::json last = sim.Stop();
        EXPECT_EQ(Stack(last), (std::vector<unsigned>{0x05, 0x04, 0x08, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    }
    // Twice: ends at once, says the instrument may be half-written and where the backup is.
    {
        const ScratchDir dir;
        SimProcess sim("pnp-replan.json", {"--pace"}); // at the line's speed: the write outlasts both signals
        CliProcess cli({"pnp", "--port", sim.Port(), "--write", "--trace", "--json"}, dir.Path());
        ASSERT_TRUE(cli.WaitForErr(writing));
        ::kill(cli.Pid(), SIGINT);
        // Two signals sent before the tool runs again would arrive as one: the second goes once the
        // first was taken.
        ASSERT_TRUE(cli.WaitForErr([](const std::string& e) { return Has(e, "Второе Ctrl+C прервёт её сразу."); }));
        ::kill(cli.Pid(), SIGINT);
        const Outcome o = cli.Finish();
        EXPECT_EQ(o.code, 130) << o.err;
        const std::vector<std::string> files = dir.Files();
        ASSERT_EQ(files.size(), 1u);
        EXPECT_TRUE(Has(o.err, "Прибор может остаться записанным наполовину. Прежний стек сохранён в " + files[0])) << o.err;
        EXPECT_EQ(nlohmann::json::parse(o.out)["exit"], 130);
        // What the backup holds puts it right.
        sim.Stop();
        StackBackup saved;
        BackupError error;
        ASSERT_TRUE(ParseBackup(ReadFile(dir.File(files[0])), saved, error));
        EXPECT_EQ(saved.m_stackTable[0], first["stack"][0].get<uint32_t>());
    }
}

TEST(CliWriteSafety, APausedToolEitherWritesThePlanOrSaysWhatIsWhere)
{
    // A loaded service laptop stalls now and then: the tool is stopped once per run, at a seeded
    // random moment of its work, for 0.1 to 1 s.
    const nlohmann::json first = FirstState("pnp-replan.json");
    const std::vector<unsigned> planTable = {0x05, 0x04, 0x08, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::map<unsigned, unsigned> planAddresses = {{0x200001, 0x05}, {0x200002, 0x04}, {0x200003, 0x08}, {0x200004, 0x40}};
    std::mt19937 random(14);
    int written = 0;
    const int runs = 10;
    std::string outcomes; // for the message: each run's exit code
    for (int run = 0; run < runs; ++run)
    {
        const int at = std::uniform_int_distribution<int>(100, 4500)(random);
        const int pause = std::uniform_int_distribution<int>(100, 1000)(random);
        SCOPED_TRACE("run " + std::to_string(run) + ": paused at " + std::to_string(at) + " ms for " + std::to_string(pause) + " ms");
        const ScratchDir dir;
        SimProcess sim("pnp-replan.json");
        CliProcess cli({"pnp", "--port", sim.Port(), "--write", "--json"}, dir.Path());
        std::this_thread::sleep_for(std::chrono::milliseconds(at));
        ::kill(cli.Pid(), SIGSTOP);
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        ::kill(cli.Pid(), SIGCONT);
        const Outcome o = cli.Finish();
        const nlohmann::json last = sim.Stop();
        outcomes += " " + std::to_string(o.code);
        const nlohmann::json doc = nlohmann::json::parse(o.out, nullptr, false);
        ASSERT_TRUE(doc.is_object()) << o.out << o.err;
        if (o.code == 0)
        {
            ++written;
            EXPECT_EQ(Stack(last), planTable);
            EXPECT_EQ(Addresses(last), planAddresses);
            continue;
        }
        // Not written as planned: the tool says so, and what it says is where things are.
        EXPECT_EQ(doc["exit"], o.code);
        EXPECT_FALSE(doc["error"].get<std::string>().empty());
        if (o.code == 7)
        {
            const nlohmann::json& check = doc["check"];
            for (std::size_t i = 0; i < 16; ++i)
                EXPECT_EQ(check["slots"][i]["found"], Stack(last)[i]) << "slot " << i;
            for (const auto& m : check["modules"])
                if (m["seen"] == true)
                {
                    EXPECT_EQ(m["found"], Addresses(last)[m["serial"].get<unsigned>()]);
                }
        }
        else
        {
            // Refused or cut short before the write: the instrument is as it was.
            EXPECT_EQ(Stack(last), Stack(first)) << o.err;
            EXPECT_EQ(Addresses(last), Addresses(first)) << o.err;
        }
    }
    EXPECT_GE(written, 9) << "of " << runs << " runs; exit codes:" << outcomes;
}
