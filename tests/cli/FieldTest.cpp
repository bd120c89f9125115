// kordex-cli in the field: what it says when a port cannot be used, network ports through a real
// serial device server, the table as CSV, and the session log checked against the instrument's own
// log of the same run.
#include "CliProcess.h"
#include "LogLines.h"
#include "e2e/Ser2net.h"
#include "link/ComPort.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// One CSV line into its fields: double quotes around a field, "" inside one for a quote.
std::vector<std::string> CsvFields(const std::string& line)
{
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i)
    {
        const char c = line[i];
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"')
        {
            fields.back() += '"';
            ++i;
        }
        else if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted)
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

// A pseudo-terminal pair whose slave side stands for a serial port.
struct Pty
{
    Pty()
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0)
            slave = ::ptsname(master);
    }
    ~Pty()
    {
        if (master >= 0)
            ::close(master);
    }
    int master = -1;
    std::string slave;
};

// kordex-sim as a process with its request log; its pty is the first line it prints.
class Sim
{
public:
    Sim(const std::string& instrument, const std::string& log)
    {
        int out[2];
        EXPECT_EQ(::pipe(out), 0);
        m_pid = ::fork();
        if (m_pid == 0)
        {
            ::dup2(out[1], 1);
            ::close(out[0]);
            const std::string file = std::string(KORDEX_SIM_INSTRUMENTS_DIR) + "/" + instrument;
            ::execl(KORDEX_SIM_PROGRAM, KORDEX_SIM_PROGRAM, "--instrument", file.c_str(), "--log", log.c_str(),
                    "--heartbeat-ms=20", "--heartbeat-kinds=light", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            m_port += c;
        m_out = out[0];
    }
    ~Sim() { Stop(); }
    void Stop()
    {
        if (m_pid > 0)
        {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
            ::close(m_out);
        }
    }
    const std::string& Port() const { return m_port; }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_port;
};

std::string TempPath(const char* name)
{
    char dir[] = "/tmp/kordex-field-XXXXXX";
    return std::string(::mkdtemp(dir)) + "/" + name;
}

std::string SystemReason(int code)
{
    return std::strerror(code);
}
} // namespace

TEST(Field, EachPortRefusalHasItsOwnMessage)
{
    const std::string file = TempPath("not-a-port.txt");
    std::ofstream(file) << "plain text";
    const std::string folder = file.substr(0, file.rfind('/'));

    Pty held;
    ASSERT_FALSE(held.slave.empty());
    CComPort holder; // another program's open of the port
    ASSERT_TRUE(holder.OpenDevice(held.slave));

    Pty locked;
    ASSERT_FALSE(locked.slave.empty());
    ASSERT_EQ(::chmod(locked.slave.c_str(), 0), 0); // nobody may open it (but root, so the tool runs as nobody)

    struct Case
    {
        std::string port;
        bool asNobody;
        std::vector<std::string> words;
    } cases[] = {
        {"/dev/kordex-no-such-port", false,
         {"Не удалось открыть порт.", "Порт /dev/kordex-no-such-port не найден. (" + SystemReason(ENOENT) + ")",
          "kordex-cli ports"}},
        {held.slave, false,
         {"Не удалось открыть порт.", "занят другой программой. (" + SystemReason(EWOULDBLOCK) + ")"}},
        {locked.slave, true,
         {"Не удалось открыть порт.", "Нет доступа к порту " + locked.slave + ". (" + SystemReason(EACCES) + ")",
          "группу dialout"}},
        {file, false, {"Не удалось открыть порт.", file + " — не последовательный порт (это обычный файл)"}},
        {folder, false, {folder + " — не последовательный порт (это папка)"}},
    };
    std::vector<std::string> seen;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.port);
        const Outcome r = RunCli({"read", "--port", c.port}, "", c.asNobody);
        EXPECT_EQ(r.code, 2) << r.err;
        for (const std::string& w : c.words)
            EXPECT_NE(r.err.find(w), std::string::npos) << "missing \"" << w << "\" in: " << r.err;
        EXPECT_EQ(r.err.find("COM-порт"), std::string::npos) << r.err; // a device path is no COM port
        for (const std::string& other : seen)
            EXPECT_NE(r.err, other);
        seen.push_back(r.err);
    }
    std::remove(file.c_str());
    ::rmdir(folder.c_str());
}

TEST(Field, NetworkPortRefusalsSayWhy)
{
    const int freePort = Ser2net::FreeLoopbackPort();
    ASSERT_GT(freePort, 0);
    // A listener whose queue is full and that never accepts: the handshake is never answered.
    const int full = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    ASSERT_EQ(::bind(full, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(::listen(full, 0), 0);
    ASSERT_EQ(::getsockname(full, reinterpret_cast<sockaddr*>(&a), &len), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i)
    {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        fillers.push_back(s);
    }

    struct Case
    {
        std::string port;
        std::vector<std::string> words;
    } cases[] = {
        {"tcp://127.0.0.1:" + std::to_string(freePort),
         {"подключение отклонено. (" + SystemReason(ECONNREFUSED) + ")"}},
        {"tcp://kordex-no-such-host.invalid:4001", {"Сетевой порт tcp://kordex-no-such-host.invalid:4001: узел не найден. ("}},
        {"tcp://127.0.0.1", {"Неверное имя сетевого порта tcp://127.0.0.1", "tcp://УЗЕЛ:ПОРТ"}},
        {"tcp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)),
         {"сервер портов не ответил на подключение. (" + SystemReason(ETIMEDOUT) + ")"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.port);
        const Outcome r = RunCli({"read", "--port", c.port});
        EXPECT_EQ(r.code, 2) << r.err;
        for (const std::string& w : c.words)
            EXPECT_NE(r.err.find(w), std::string::npos) << "missing \"" << w << "\" in: " << r.err;
        EXPECT_EQ(r.err.find("COM-порт"), std::string::npos) << r.err; // no serial port was involved
    }
    for (int s : fillers)
        ::close(s);
    ::close(full);
}

TEST(Field, AConnectionTheServerClosedIsSaidAtOnce)
{
    // A device server that passes on a few frames of the instrument and then goes away, and one
    // that accepts and closes at once. Either way nothing more can come: the tool says the server
    // closed the connection (exit 4, as an instrument that stopped answering) rather than taking
    // the end of the data for an instrument's silence or for no data at all.
    for (const int frames : {3, 0})
    {
        SCOPED_TRACE(frames);
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
        ASSERT_EQ(::listen(server, 1), 0);
        ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&a), &len), 0);
        std::thread peer([server, frames] {
            pollfd p{server, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0)
                return;
            const int c = ::accept(server, nullptr, nullptr);
            std::vector<uint8_t> frame(120, 0);
            frame[0] = frame[1] = 0xDE;
            frame[2] = 4;
            uint8_t sum = 0;
            for (std::size_t i = 0; i + 1 < frame.size(); ++i)
                sum = static_cast<uint8_t>(sum + frame[i]);
            frame.back() = sum;
            for (int i = 0; i < frames; ++i)
            {
                ::send(c, frame.data(), frame.size(), MSG_NOSIGNAL);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ::close(c);
        });
        const Outcome r = RunCli({"read", "--port", "tcp://127.0.0.1:" + std::to_string(ntohs(a.sin_port))});
        peer.join();
        ::close(server);
        EXPECT_EQ(r.code, 4) << r.err;
        EXPECT_NE(r.err.find("Сервер портов закрыл соединение."), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Устройство"), std::string::npos) << r.err;
    }
}

TEST(Field, AReadBackCutByTheServerKeepsAWholeWriteAndOffersNoRestore)
{
    // The device server goes away once the read-back after a PlugAndPlay write has begun: the
    // write went through whole, so the tool says so and that it could not be checked, and asks for
    // a new read; putting the old stack back would undo a good write.
    const ScratchDir dir;
    SimProcess sim("pnp-replan.json");
    Ser2net bridge(sim.Port());
    ASSERT_GT(bridge.Port(), 0);
    CliProcess cli({"pnp", "--port", bridge.Url(), "--write", "--json"}, dir.Path());
    // The read-back has begun when a request follows the write of the table's last slot.
    auto readBackBegun = [&sim] {
        bool lastSlot = false;
        for (const nlohmann::json& e : sim.Log())
        {
            if (!e.is_object() || e["dir"] != "in")
                continue;
            if (lastSlot)
                return true;
            lastSlot = e["write"] == true && e["address"] == 0x7C && e["register"] == 0xBF;
        }
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!readBackBegun() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(readBackBegun());
    bridge.Stop();
    const Outcome o = cli.Finish();
    EXPECT_EQ(o.code, 7) << o.err;
    EXPECT_NE(o.err.find("Проверить запись не удалось: повторное чтение стека не получилось (Сервер портов закрыл "
                         "соединение.). Запись отправлена целиком, прибор её подтвердил. Прочитайте стек ещё раз"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(o.err.find("kordex-cli restore"), std::string::npos) << o.err;
    const nlohmann::json doc = nlohmann::json::parse(o.out, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << o.out;
    EXPECT_EQ(doc["written_whole"], true);
    EXPECT_EQ(sim.Stop()["stack"][0], 0x05) << "the instrument holds the new stack";
}

TEST(Field, CsvHoldsTheSameCellsAsJson)
{
    for (const char* command : {"read", "pnp"})
    {
        SCOPED_TRACE(command);
        const Outcome csv = RunCli({command, "--demo", "--csv"});
        const Outcome json = RunCli({command, "--demo", "--json"});
        ASSERT_EQ(csv.code, 0) << csv.err;
        ASSERT_EQ(json.code, 0) << json.err;
        const nlohmann::json doc = nlohmann::json::parse(json.out);
        const std::vector<std::string> lines = TextLinesOf(csv.out);
        ASSERT_EQ(lines.size(), doc["modules"].size() + 1);
        EXPECT_NE(csv.out.find("\r\n"), std::string::npos); // CSV's own line ends
        std::vector<std::string> headings;
        for (const auto& h : doc["columns"])
            headings.push_back(h);
        EXPECT_EQ(CsvFields(lines[0]), headings);
        for (std::size_t i = 0; i < doc["modules"].size(); ++i)
        {
            std::vector<std::string> cells;
            for (const auto& c : doc["modules"][i]["cells"])
                cells.push_back(c);
            EXPECT_EQ(CsvFields(lines[i + 1]), cells) << lines[i + 1];
        }
    }
    const Outcome both = RunCli({"read", "--demo", "--csv", "--json"});
    EXPECT_EQ(both.code, 1);
}

// A pnp --write with --log: every request in the tool's log is the instrument's next received
// request, every reply the instrument sent is in the tool's log in the same order, and the write
// reached the instrument. (Over the pseudo-terminal: the device server's test is the next one.)
TEST(Field, LogOfAPlugAndPlayWriteMatchesTheInstrumentsLog)
{
    const std::string simLog = TempPath("sim.jsonl");
    const std::string cliLog = simLog.substr(0, simLog.rfind('/')) + "/cli.log";
    Sim sim("pnp-replan.json", simLog);
    ASSERT_FALSE(sim.Port().empty());

    const Outcome read = RunCli({"read", "--port", sim.Port(), "--json"});
    ASSERT_EQ(read.code, 0) << read.err;
    EXPECT_FALSE(nlohmann::json::parse(read.out)["modules"].empty());

    ScratchDir backups; // the write saves its backup in the current folder
    const Outcome run = RunCli({"pnp", "--port", sim.Port(), "--write", "--json", "--log", cliLog}, backups.Path());
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(nlohmann::json::parse(run.out)["result"], "written");
    sim.Stop();

    std::ifstream cliIn(cliLog);
    std::vector<std::string> lines;
    for (std::string line; std::getline(cliIn, line);)
        lines.push_back(line);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0].rfind("# kordex-cli ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "# порт: " + sim.Port());
    EXPECT_EQ(lines[2].rfind("# дата: ", 0), 0u) << lines[2];

    // The instrument's log: requests it received ("in") and replies it sent ("out", "sent").
    // The read before the pnp run is in it too: the pnp run's requests are its last ones.
    std::vector<nlohmann::json> in, out;
    std::ifstream simIn(simLog);
    for (std::string line; std::getline(simIn, line);)
    {
        const nlohmann::json e = nlohmann::json::parse(line);
        (e["dir"] == "in" ? in : out).push_back(e);
    }

    std::vector<LogEvent> requests, replies;
    std::vector<std::string> requestLines;
    std::string lastTime;
    std::size_t statusLines = 0;
    for (std::size_t i = 4; i < lines.size(); ++i)
    {
        std::string time, text;
        const bool timed = SplitTimedLine(lines[i], time, text);
        const LogEvent e = timed ? ParseLogEvent(text) : LogEvent();
        if (e.kind == LogEvent::Request)
        {
            requests.push_back(e);
            requestLines.push_back(lines[i]);
        }
        else if (e.kind == LogEvent::Register)
            replies.push_back(e);
        else if (e.kind == LogEvent::Status)
            ++statusLines;
        else if (e.kind != LogEvent::Frame)
            ADD_FAILURE() << "line " << i + 1 << " has no known form: " << lines[i];
        EXPECT_GE(time, lastTime) << "line " << i + 1; // one run, within one day
        lastTime = time;
    }
    EXPECT_GT(statusLines, 0u);
    ASSERT_FALSE(requests.empty());
    ASSERT_GE(in.size(), requests.size());
    const std::size_t first = in.size() - requests.size();
    EXPECT_GT(first, 0u) << "the read before should have left requests in the instrument's log";
    std::size_t writes = 0;
    for (std::size_t k = 0; k < requests.size(); ++k)
    {
        const nlohmann::json& e = in[first + k];
        const LogEvent& m = requests[k];
        SCOPED_TRACE("request " + std::to_string(k) + ": " + requestLines[k]);
        EXPECT_EQ(e["write"].get<bool>(), m.write);
        EXPECT_EQ(e["address"].get<uint32_t>(), m.address);
        EXPECT_EQ(e["register"].get<uint32_t>(), m.reg);
        EXPECT_EQ(e["value"].get<uint32_t>(), m.value);
        writes += m.write;
    }
    EXPECT_GE(writes, 16u); // at least the whole stack table was written

    // Every reply of this run (those after the first request of the run) appears in the tool's
    // log, in order, among the frames the instrument sent of its own accord.
    const uint64_t runStart = in[first]["t_ms"];
    std::size_t at = 0, matched = 0;
    for (const nlohmann::json& e : out)
    {
        if (e["t_ms"].get<uint64_t>() < runStart || e["answer"].get<std::string>().rfind("sent", 0) != 0)
            continue;
        while (at < replies.size() &&
               !(replies[at].address == e["address"].get<uint32_t>() &&
                 replies[at].reg == e["register"].get<uint32_t>() &&
                 replies[at].value == e["value"].get<uint32_t>() &&
                 replies[at].noValue == e["no_value"].get<bool>()))
            ++at;
        ASSERT_LT(at, replies.size()) << "reply not in the tool's log: " << e.dump();
        ++at;
        ++matched;
    }
    EXPECT_GE(matched, requests.size() - 1); // every request but perhaps the first was answered
    std::remove(simLog.c_str());
    std::remove(cliLog.c_str());
    ::rmdir(simLog.substr(0, simLog.rfind('/')).c_str());
}

// read, pnp --write and restore of the tool through a real serial device server: the tool is given
// only tcp://127.0.0.1:PORT, and the instrument shows the write, then the first state again.
TEST(Field, ReadPlugAndPlayWriteAndRestoreThroughADeviceServer)
{
    const std::string simLog = TempPath("sim.jsonl");
    const std::string dir = simLog.substr(0, simLog.rfind('/'));
    Sim sim("pnp-replan.json", simLog);
    ASSERT_FALSE(sim.Port().empty());
    Ser2net bridge(sim.Port());
    ASSERT_GT(bridge.Port(), 0);

    const Outcome read = RunCli({"read", "--port", bridge.Url(), "--json"});
    ASSERT_EQ(read.code, 0) << read.err;
    const nlohmann::json before = nlohmann::json::parse(read.out);
    EXPECT_EQ(before["stack_table"][0], 4);

    ScratchDir backups; // the write saves its backup in the current folder
    const Outcome pnp = RunCli({"pnp", "--port", bridge.Url(), "--write", "--json"}, backups.Path());
    ASSERT_EQ(pnp.code, 0) << pnp.err;
    const nlohmann::json written = nlohmann::json::parse(pnp.out);
    EXPECT_EQ(written["result"], "written");

    const Outcome after = RunCli({"read", "--port", bridge.Url(), "--json"});
    ASSERT_EQ(after.code, 0) << after.err;
    const nlohmann::json now = nlohmann::json::parse(after.out);
    ASSERT_EQ(now["modules"].size(), written["modules"].size());
    for (std::size_t i = 0; i < now["modules"].size(); ++i)
    {
        EXPECT_EQ(now["modules"][i]["serial"], written["modules"][i]["serial"]) << i;
        EXPECT_EQ(now["modules"][i]["address"], written["modules"][i]["address"]) << i;
    }

    // The backup the write saved puts the first state back.
    const std::vector<std::string> saved = backups.Files();
    ASSERT_EQ(saved.size(), 1u);
    const Outcome restore = RunCli({"restore", backups.File(saved[0]), "--port", bridge.Url()}, backups.Path());
    ASSERT_EQ(restore.code, 0) << restore.err;
    EXPECT_NE(restore.out.find("Записано и проверено."), std::string::npos) << restore.out;
    const Outcome restored = RunCli({"read", "--port", bridge.Url(), "--json"});
    ASSERT_EQ(restored.code, 0) << restored.err;
    const nlohmann::json back = nlohmann::json::parse(restored.out);
    EXPECT_EQ(back["stack_table"], before["stack_table"]);
    ASSERT_EQ(back["modules"].size(), before["modules"].size());
    for (std::size_t i = 0; i < back["modules"].size(); ++i)
    {
        EXPECT_EQ(back["modules"][i]["serial"], before["modules"][i]["serial"]) << i;
        EXPECT_EQ(back["modules"][i]["address"], before["modules"][i]["address"]) << i;
    }
    bridge.Stop();
    sim.Stop();

    // Every one of those requests reached the instrument (through the server).
    std::ifstream simIn(simLog);
    std::size_t requests = 0;
    for (std::string line; std::getline(simIn, line);)
        requests += nlohmann::json::parse(line)["dir"] == "in";
    EXPECT_GT(requests, 60u);
    std::remove(simLog.c_str());
    ::rmdir(dir.c_str());
}
