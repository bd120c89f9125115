// kordex-cli as a user runs it: the real program against the real simulator program on a
// pseudo-terminal, its output, its exit codes and what reached the instrument.
#include "CliProcess.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

// Needs no simulator process, since --demo reads the instrument built into the program. The same
// module, 200001, is looked for in both forms of output.
TEST(Cli, ReadsTheEmbeddedInstrumentAsTableAndJson)
{
    const Outcome table = RunCli({"read", "--demo"});
    ASSERT_EQ(table.code, 0) << table.err;
    EXPECT_NE(table.out.find("Сер. номер"), std::string::npos);
    EXPECT_NE(table.out.find("200001"), std::string::npos);
    EXPECT_NE(table.out.find("Логарифмический ИМТ"), std::string::npos);

    const Outcome json = RunCli({"read", "--demo", "--json"});
    // Stops here on failure, because parse below throws on output that is not JSON.
    ASSERT_EQ(json.code, 0) << json.err;
    const nlohmann::json doc = nlohmann::json::parse(json.out);
    EXPECT_EQ(doc["result"], "ok");
    ASSERT_EQ(doc["modules"].size(), 3u);
    EXPECT_EQ(doc["modules"][0]["cells"][0], "200001");
    EXPECT_EQ(doc["modules"][0]["label"], "Детектор 1");
    // The column descriptions travel with the cells; cells[0] above is the serial number.
    EXPECT_EQ(doc["columns"].size(), 11u);
}

// A call that is wrong in itself ends with 1, a port that does not open with 2, and a --set whose
// value, range or module does not fit with 6. A backup file that cannot be opened also gives 1.
TEST(Cli, BadCallsAndMissingPortsGiveTheirExitCodes)
{
    struct Case
    {
        std::vector<std::string> args;
        int code;
        const char* message;
    } cases[] = {
        {{"frobnicate", "--demo"}, 1, "Неизвестная команда"},
        {{"read"}, 1, "--port"},
        {{"read", "--demo", "--port", "/dev/null"}, 1, "--port"},
        {{"read", "--demo", "--bogus"}, 1, "Неизвестный параметр"},
        {{"write", "--demo"}, 1, "--set"},
        {{"read", "--port", "/dev/kordex-no-such-port"}, 2, "Не удалось открыть порт."},
        {{"write", "--demo", "--set", "nonsense"}, 6, "Неверное значение --set"},
        {{"write", "--demo", "--set", "200001=09"}, 6, "вне диапазона"},
        {{"write", "--demo", "--set", "abcdef=05"}, 6, "не найден"},
        {{"write", "--demo", "--set", "200004=0a"}, 6, "вне диапазона"},
        {{"write", "--demo", "--set", "200001=05", "--set", "200001=06"}, 6, "указан в --set дважды"},
        {{"read", "--demo", "--force"}, 1, "--force действует только"},
        {{"pnp", "--demo", "--backup", "b.json"}, 1, "--backup действует только"},
        {{"restore", "--demo"}, 1, "нужен файл резервной копии"},
        {{"restore", "/nonexistent/kordex-b.json", "--demo"}, 1, "Не удалось открыть файл /nonexistent/kordex-b.json"},
    };
    for (const Case& c : cases)
    {
        std::string joined;
        for (const std::string& a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        const Outcome o = RunCli(c.args);
        EXPECT_EQ(o.code, c.code) << o.err;
        // Looks for a fragment on stderr; the full sentences of the parser are compared in
        // CommandLineTest.cpp.
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;

        // With --json the same failure is also a document on stdout.
        std::vector<std::string> args = c.args;
        // Goes last, after the faulty argument, so the tool must honour --json even when the call
        // is refused for its very first word, as with frobnicate.
        args.push_back("--json");
        const Outcome j = RunCli(args);
        EXPECT_EQ(j.code, c.code) << j.err;
        // With false as the last argument a parse error gives a discarded value instead of an
        // exception, and the check below then prints the raw output.
        const nlohmann::json doc = nlohmann::json::parse(j.out, nullptr, false);
        ASSERT_TRUE(doc.is_object()) << j.out;
        EXPECT_EQ(doc["exit"], c.code);
        EXPECT_NE(doc["error"].get<std::string>().find(c.message), std::string::npos) << j.out;
    }
    const Outcome help = RunCli({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("Коды завершения"), std::string::npos);
    const Outcome version = RunCli({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, std::string("kordex-cli ") + KORDEX_VERSION + "\n");
}

// The same instrument file stops a plain read with code 5, yet pnp on it ends with 0 and finds the
// module. The two runs are separate processes, so the second gets nothing from the first but the
// file.
TEST(Cli, PlugAndPlayGoesOnAfterAnIncompleteRead)
{
    const std::string stale = (std::filesystem::path(KORDEX_TESTS_DIR "/cli") / "stale-stack.json").string();
    const Outcome read = RunCli({"read", "--demo", "--instrument", stale, "--json"});
    EXPECT_EQ(read.code, 5) << read.err;
    EXPECT_NE(read.err.find("Чтение стека прервано"), std::string::npos) << read.err;

    const Outcome pnp = RunCli({"pnp", "--demo", "--instrument", stale, "--json"});
    ASSERT_EQ(pnp.code, 0) << pnp.err;
    EXPECT_NE(pnp.err.find("Выполняется PlugAndPlay"), std::string::npos) << pnp.err;
    // A plan without --write is a dry run, and says so once it is done.
    EXPECT_NE(pnp.err.find("Пробный прогон: в прибор ничего не записано."), std::string::npos) << pnp.err;
    const nlohmann::json doc = nlohmann::json::parse(pnp.out);
    EXPECT_EQ(doc["result"], "planned");
    // Must stop on an empty list, as the next line indexes its first element.
    ASSERT_EQ(doc["modules"].size(), 1u);
    EXPECT_EQ(doc["modules"][0]["cells"][0], "123456");
}

// Runs the tool three times against one simulator: a read to learn serials and addresses, a write
// that must be refused, and one that must go through. The simulator's state is judged after it has
// ended.
TEST(Cli, WriteMovesAModuleOnTheInstrumentAndRefusesTwoOnOneAddress)
{
    SimProcess sim("full-stack.json"); // two detectors of one kind at 0x04 and 0x05
    // The port is the line the simulator prints first, so it is empty when the program could not
    // be started.
    ASSERT_FALSE(sim.Port().empty());
    const Outcome read = RunCli({"read", "--port", sim.Port(), "--json"});
    ASSERT_EQ(read.code, 0) << read.err;
    const nlohmann::json before = nlohmann::json::parse(read.out);
    ASSERT_GE(before["modules"].size(), 2u);
    const unsigned serial0 = before["modules"][0]["serial"];
    const unsigned address0 = before["modules"][0]["address"];
    const unsigned serial1 = before["modules"][1]["serial"];
    char set[64];

    // Onto another module's address of the same kind: refused without --force.
    const unsigned address1 = before["modules"][1]["address"];
    // The low two address bits are the position and the rest is the type code. Both modules must
    // share the type code, or the write below would be refused for its range and not for the
    // occupied address.
    ASSERT_EQ(address1 & ~3u, address0 & ~3u);
    // Both sides of --set are hexadecimal, hence %x.
    std::snprintf(set, sizeof(set), "%x=%x", serial0, address1);
    const Outcome clash = RunCli({"write", "--port", sim.Port(), "--set", set});
    EXPECT_EQ(clash.code, 6) << clash.err;
    // Code 6 is shared with other refusals; the mention of --force tells this one apart.
    EXPECT_NE(clash.err.find("--force"), std::string::npos);

    // A free address of the module's own kind.
    const unsigned target = (address0 & ~3u) | ((address0 + 3) & 3u);
    std::snprintf(set, sizeof(set), "%x=%x", serial0, target);
    const ScratchDir dir; // the backup goes there
    const Outcome write = RunCli({"write", "--port", sim.Port(), "--set", set, "--json"}, dir.Path());
    ASSERT_EQ(write.code, 0) << write.err;
    EXPECT_EQ(nlohmann::json::parse(write.out)["result"], "written");

    // Has to follow the last run, because Stop ends the simulator before reading its dump. A
    // missing dump comes back as a null value, which the next check catches.
    const nlohmann::json dump = sim.Stop();
    ASSERT_TRUE(dump.is_object());
    // A move has to reach both places: the stack slot here and the module's own address below.
    EXPECT_EQ(dump["stack"][0], target);
    for (const auto& m : dump["modules"])
    {
        if (m["serial"] == serial0)
        {
            EXPECT_EQ(m["address"], target);
        }
        // The other module must keep the address it had in the first read.
        if (m["serial"] == serial1)
        {
            EXPECT_EQ(m["address"], before["modules"][1]["address"]);
        }
    }
}
