// kordex-cli as a user runs it: the real program against the real simulator program on a
// pseudo-terminal, its output, its exit codes and what reached the instrument.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
struct Outcome
{
    int code = -1;
    std::string out;
    std::string err;
};

std::string ReadAll(int fd)
{
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof(buf))) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    return text;
}

// Runs the tool with `args` and collects its output (stderr through a file, so a full pipe never
// blocks it).
Outcome RunCli(const std::vector<std::string>& args)
{
    char errPath[] = "/tmp/kordex-cli-err-XXXXXX";
    const int errFd = ::mkstemp(errPath);
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::dup2(out[1], 1);
        ::dup2(errFd, 2);
        ::close(out[0]);
        std::vector<char*> argv{const_cast<char*>(KORDEX_CLI_PROGRAM)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    Outcome o;
    o.out = ReadAll(out[0]);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ::lseek(errFd, 0, SEEK_SET);
    o.err = ReadAll(errFd);
    ::close(errFd);
    ::unlink(errPath);
    return o;
}

// kordex-sim as its own process, ended with SIGTERM; its final state comes from its dump file.
class SimProcess
{
public:
    explicit SimProcess(const std::string& instrument)
    {
        char dir[] = "/tmp/kordex-cli-test-XXXXXX";
        m_dir = ::mkdtemp(dir);
        int out[2];
        EXPECT_EQ(::pipe(out), 0);
        m_pid = ::fork();
        if (m_pid == 0)
        {
            ::dup2(out[1], 1);
            ::close(out[0]);
            const std::string dump = m_dir + "/dump.json";
            const std::string file = std::string(KORDEX_SIM_INSTRUMENTS_DIR) + "/" + instrument;
            ::execl(KORDEX_SIM_PROGRAM, KORDEX_SIM_PROGRAM, "--instrument", file.c_str(), "--dump", dump.c_str(),
                    "--heartbeat-ms", "20", "--heartbeat-kinds", "2,2,2,0,2,2,2,4", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            m_port += c;
        m_out = out[0];
    }
    ~SimProcess()
    {
        Stop();
        ::close(m_out);
        std::remove((m_dir + "/dump.json").c_str());
        ::rmdir(m_dir.c_str());
    }
    const std::string& Port() const { return m_port; }
    nlohmann::json Stop()
    {
        if (m_pid > 0)
        {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        std::ifstream in(m_dir + "/dump.json");
        std::stringstream text;
        text << in.rdbuf();
        return text.str().empty() ? nlohmann::json() : nlohmann::json::parse(text.str());
    }

private:
    std::string m_dir;
    std::string m_port;
    pid_t m_pid = -1;
    int m_out = -1;
};
} // namespace

TEST(Cli, ReadsTheEmbeddedInstrumentAsTableAndJson)
{
    const Outcome table = RunCli({"read", "--demo"});
    ASSERT_EQ(table.code, 0) << table.err;
    EXPECT_NE(table.out.find("Сер. номер"), std::string::npos);
    EXPECT_NE(table.out.find("200001"), std::string::npos);
    EXPECT_NE(table.out.find("Логарифмический ИМТ"), std::string::npos);

    const Outcome json = RunCli({"read", "--demo", "--json"});
    ASSERT_EQ(json.code, 0) << json.err;
    const nlohmann::json doc = nlohmann::json::parse(json.out);
    EXPECT_EQ(doc["result"], "ok");
    ASSERT_EQ(doc["modules"].size(), 3u);
    EXPECT_EQ(doc["modules"][0]["cells"][0], "200001");
    EXPECT_EQ(doc["modules"][0]["label"], "Детектор 1");
    EXPECT_EQ(doc["columns"].size(), 11u);
}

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
        {{"read", "--port", "/dev/kordex-no-such-port"}, 2, "Не удалось открыть COM-порт."},
        {{"write", "--demo", "--set", "nonsense"}, 6, "Неверное значение --set"},
        {{"write", "--demo", "--set", "200001=09"}, 6, "вне диапазона"},
        {{"write", "--demo", "--set", "abcdef=05"}, 6, "не найден"},
        {{"write", "--demo", "--set", "200004=0a"}, 6, "вне диапазона"},
    };
    for (const Case& c : cases)
    {
        std::string joined;
        for (const std::string& a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        const Outcome o = RunCli(c.args);
        EXPECT_EQ(o.code, c.code) << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    }
    const Outcome help = RunCli({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("Коды завершения"), std::string::npos);
}

TEST(Cli, PlugAndPlayGoesOnAfterAnIncompleteRead)
{
    const std::string stale = (std::filesystem::path(__FILE__).parent_path() / "stale-stack.json").string();
    const Outcome read = RunCli({"read", "--demo", "--instrument", stale, "--json"});
    EXPECT_EQ(read.code, 5) << read.err;
    EXPECT_NE(read.err.find("Чтение стека прервано"), std::string::npos) << read.err;

    const Outcome pnp = RunCli({"pnp", "--demo", "--instrument", stale, "--json"});
    ASSERT_EQ(pnp.code, 0) << pnp.err;
    EXPECT_NE(pnp.err.find("Выполняется PlugAndPlay"), std::string::npos) << pnp.err;
    const nlohmann::json doc = nlohmann::json::parse(pnp.out);
    EXPECT_EQ(doc["result"], "planned");
    ASSERT_EQ(doc["modules"].size(), 1u);
    EXPECT_EQ(doc["modules"][0]["cells"][0], "123456");
}

TEST(Cli, WriteMovesAModuleOnTheInstrumentAndRefusesTwoOnOneAddress)
{
    SimProcess sim("full-stack.json"); // two detectors of one kind at 0x04 and 0x05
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
    ASSERT_EQ(address1 & ~3u, address0 & ~3u);
    std::snprintf(set, sizeof(set), "%x=%x", serial0, address1);
    const Outcome clash = RunCli({"write", "--port", sim.Port(), "--set", set});
    EXPECT_EQ(clash.code, 6) << clash.err;
    EXPECT_NE(clash.err.find("--force"), std::string::npos);

    // A free address of the module's own kind.
    const unsigned target = (address0 & ~3u) | ((address0 + 3) & 3u);
    std::snprintf(set, sizeof(set), "%x=%x", serial0, target);
    const Outcome write = RunCli({"write", "--port", sim.Port(), "--set", set, "--json"});
    ASSERT_EQ(write.code, 0) << write.err;
    EXPECT_EQ(nlohmann::json::parse(write.out)["result"], "written");

    const nlohmann::json dump = sim.Stop();
    ASSERT_TRUE(dump.is_object());
    EXPECT_EQ(dump["stack"][0], target);
    for (const auto& m : dump["modules"])
    {
        if (m["serial"] == serial0)
        {
            EXPECT_EQ(m["address"], target);
        }
        if (m["serial"] == serial1)
        {
            EXPECT_EQ(m["address"], before["modules"][1]["address"]);
        }
    }
}
