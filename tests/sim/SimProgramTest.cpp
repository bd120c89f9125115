// kordex-sim as a process: the first line names the pty, the symlink, SIGTERM, the dump, and the
// refusals with their exit codes.
#include "protocol/Frame.h"
#include "protocol/Protocol.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the simulator as a child process and checks it from outside, by its output, exit status,
// symlink, dump, pty and TCP ports. Spawn starts it with a pipe on each output stream, ReadLine or
// ReadAll take what it prints, and Wait reaps it and closes the pipes, so a test must read before
// it waits. Runs that would go on serving are ended with SIGTERM and must still exit with 0. The
// read loops stop at a deadline, so a program that hangs shows up as a failed check instead of a
// stuck test.
extern char** environ;

namespace
{
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A pid of -1 means that nothing was started, which is why the tests assert a pid above 0 first.
// The descriptors are the parent's read ends; Wait closes them, the struct itself does not.
struct Process
{
    pid_t pid = -1;
    int out = -1; // its stdout
    int err = -1; // its stderr
};

Process Spawn(const std::vector<std::string>& args)
{
    Process p;
    int out[2];
    int err[2];
    // Close-on-exec: the child gets only its own stdout and stderr (dup2 clears the flag).
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return p;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // These strings own the memory that argv points into, so the vector must stay unchanged from
    // the first data() call until posix_spawn returns. The program path comes first as argv[0],
    // and the list must end in a null pointer.
    std::vector<std::string> all = {KORDEX_SIM_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn returns an error number instead of setting errno. The pid is reset on failure
    // because its content is then unspecified.
    if (posix_spawn(&p.pid, KORDEX_SIM_PROGRAM, &actions, nullptr, argv.data(), environ) != 0)
        p.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copies of the write ends. With them open the pipes would never
    // reach EOF, and ReadAll would run to its deadline even after the child had exited.
    close(out[1]);
    close(err[1]);
    p.out = out[0];
    p.err = err[0];
    return p;
}

// Reads from fd until a newline or EOF (or 5 s pass).
std::string ReadLine(int fd)
{
    std::string line;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline)
    {
        // The short poll lets the loop look at the deadline again every 50 ms; a plain read could
        // block past it.
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        // One byte at a time, so nothing behind the newline is consumed and the next ReadLine
        // starts at the next line. On EOF or timeout the caller gets what has come so far, perhaps
        // an empty string.
        char c;
        if (read(fd, &c, 1) != 1 || c == '\n')
            break;
        line += c;
    }
    return line;
}

// Reads from fd until EOF (or 5 s pass).
std::string ReadAll(int fd)
{
    std::string text;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        char buf[512];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

// Its exit status; a process still running after 5 s is killed (and the test fails on the status).
int Wait(Process& p)
{
    int status = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    pid_t done = 0;
    // With WNOHANG, waitpid returns 0 while the child runs and its pid once it is reaped. An error
    // gives -1 and ends the loop too.
    while ((done = waitpid(p.pid, &status, WNOHANG)) == 0 && Clock::now() < deadline)
        usleep(10000);
    if (done == 0)
    {
        kill(p.pid, SIGKILL);
        // This call blocks until the killed child is reaped, so no zombie stays behind and status
        // holds the signal.
        waitpid(p.pid, &status, 0);
    }
    close(p.out);
    close(p.err);
    // A death by signal is told apart from the program's own codes 0, 1 and 2: SIGKILL (9) gives
    // 137, and a SIGTERM (15) the program did not handle would give 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string Instrument(const char* name)
{
    return std::string(KORDEX_SIM_INSTRUMENTS_DIR) + "/" + name;
}

class SimProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The pid in the name keeps test processes that run at the same time apart. Tests within
        // one process reuse the name, so TearDown has to empty it for the next one.
        dir = fs::temp_directory_path() / ("kordex-sim-test-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(SimProgram, PrintsThePtyLinksItAndDumpsTheStateOnSigterm)
{
    const fs::path link = dir / "port";
    const fs::path dump = dir / "dump.json";
    fs::create_symlink("/nonexistent-old-target", link); // a stale link is replaced
    Process p = Spawn({"--instrument", Instrument("three-modules.json"), "--link", link.string(),
                       "--dump", dump.string(), "--heartbeat-ms", "5"});
    ASSERT_GT(p.pid, 0);
    // The line is also the signal that the program is ready: the link is read right after it, with
    // no further waiting.
    const std::string slave = ReadLine(p.out);
    ASSERT_FALSE(slave.empty());
    EXPECT_EQ(fs::read_symlink(link), slave);

    // A frame through the link.
    const int fd = open(link.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    uint8_t head[3] = {};
    std::size_t got = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    // A read may return fewer bytes than asked for, so the header is gathered piece by piece, each
    // read going behind the bytes already there.
    while (got < sizeof head && Clock::now() < deadline)
    {
        pollfd pf{fd, POLLIN, 0};
        if (poll(&pf, 1, 50) > 0)
        {
            const ssize_t n = read(fd, head + got, sizeof head - got);
            if (n > 0)
                got += static_cast<std::size_t>(n);
        }
    }
    close(fd);
    ASSERT_EQ(got, sizeof head);
    EXPECT_EQ(head[0], 0xDE);
    EXPECT_EQ(head[1], 0xDE);

    kill(p.pid, SIGTERM);
    EXPECT_EQ(Wait(p), 0);
    // symlink_status looks at the link itself. Following it would report a link left behind as
    // missing too, since its pty is gone by now.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link is removed on exit";
    std::ifstream in(dump);
    // With exceptions turned off, a missing or cut-off dump gives a discarded value, which the
    // next line reports as a plain failure. The file is read only after Wait, when the program can
    // no longer be writing it.
    const nlohmann::json state = nlohmann::json::parse(in, nullptr, false);
    ASSERT_FALSE(state.is_discarded());
    EXPECT_EQ(state["cpu_serial"], 0x00a001);
    ASSERT_EQ(state["stack"].size(), 16u);
    EXPECT_EQ(state["stack"][0], 0x04);
    ASSERT_EQ(state["modules"].size(), 3u);
    EXPECT_EQ(state["modules"][2]["address"], 0x40);
    EXPECT_EQ(state["modules"][2]["stopped"], true);
}

TEST_F(SimProgram, RefusesWhatItCannotUse)
{
    const fs::path file = dir / "regular";
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the program starts.
    std::ofstream(file) << "keep me";
    fs::create_directories(dir / "none");
    const fs::path bad = dir / "bad.json";
    // 200 is 0xc8, above the limit of 0x7f (127), and the error must name the file and the path to
    // the value inside it.
    std::ofstream(bad) << R"({"modules": [{"serial": 1, "address": 200}]})";
    // Status 2 stands for a mistake in the command line itself, status 1 for a file or folder it
    // names that cannot be used.
    struct Case
    {
        std::vector<std::string> args;
        int status;
        std::string message; // part of stderr
    } cases[] = {
        {{"--instrument", Instrument("empty.json"), "--link", file.string()}, 1, "not a symlink"},
        {{"--instrument", bad.string()}, 1, bad.string() + ": modules[0].address: 0xc8 is above 0x7f"},
        {{"--instrument", Instrument("empty.json"), "--drop", "7"}, 2, "--drop"},
        {{"--frobnicate"}, 2, "unknown option --frobnicate"},
        // A fleet: one source of instruments, no one-instrument files, the TCP ports with a fleet.
        {{"--fleet", dir.string(), "--count", "2"}, 2, "--count makes copies"},
        {{"--instrument", Instrument("empty.json"), "--count", "2", "--link", (dir / "l").string()}, 2, "--link"},
        {{"--instrument", Instrument("empty.json"), "--tcp"}, 2, "--tcp and --list serve a fleet"},
        {{"--instrument", Instrument("empty.json"), "--count", "0"}, 2, "--count"},
        {{"--fleet", (dir / "none").string()}, 1, "no instrument files"},
        {{"--fleet", (dir / "missing").string()}, 1, "cannot read the folder"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Process p = Spawn(c.args);
        ASSERT_GT(p.pid, 0);
        // The streams are read one after the other, which suits short refusals: a child that
        // filled the stderr pipe would block before it closed stdout.
        const std::string out = ReadAll(p.out);
        const std::string err = ReadAll(p.err);
        EXPECT_EQ(Wait(p), c.status);
        EXPECT_TRUE(out.empty()) << out;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    // The file refused as a link must still be there with its content, neither replaced nor
    // emptied.
    std::ifstream in(file);
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "keep me");
}

TEST_F(SimProgram, ServesAFleetAndListsIt)
{
    // Two instruments of a folder, one of them with a fault of its own, each also on a TCP port.
    fs::create_directories(dir / "fleet");
    fs::copy_file(Instrument("three-modules.json"), dir / "fleet" / "a.json");
    std::ofstream(dir / "fleet" / "b.json") << R"({"cpu_serial": "0x00b001", "faults": {"silent": true}})";
    std::ofstream(dir / "fleet" / "notes.txt") << "not an instrument";
    const fs::path list = dir / "list.tsv";
    Process p = Spawn({"--fleet", (dir / "fleet").string(), "--tcp", "--list", list.string()});
    ASSERT_GT(p.pid, 0);
    EXPECT_EQ(ReadLine(p.out), "# pty\ttcp\tcpu_serial\tinstrument");
    std::vector<std::vector<std::string>> rows;
    // Exactly two rows are read, because the program keeps running and a third ReadLine would wait
    // out its 5 s. They are expected in the order of the file names.
    for (int i = 0; i < 2; ++i)
    {
        std::vector<std::string> fields;
        std::istringstream line(ReadLine(p.out));
        // getline yields no field after a final tab, so a row with an empty last column has three
        // fields and fails the count.
        for (std::string f; std::getline(line, f, '\t');)
            fields.push_back(f);
        ASSERT_EQ(fields.size(), 4u);
        rows.push_back(fields);
    }
    EXPECT_EQ(rows[0][2], "00a001");
    EXPECT_EQ(rows[0][3], "a.json");
    EXPECT_EQ(rows[1][2], "00b001");
    EXPECT_EQ(rows[1][3], "b.json");
    EXPECT_NE(rows[0][0], rows[1][0]);
    std::ifstream written(list);
    std::stringstream text;
    text << written.rdbuf();
    // The list file must pair the same pty and TCP address as the row on standard output.
    EXPECT_NE(text.str().find(rows[1][0] + "\t" + rows[1][1]), std::string::npos) << text.str();

    // Frames come on the first instrument's TCP port; the silent one sends nothing.
    auto firstBytes = [](const std::string& url) {
        const int port = std::stoi(url.substr(url.rfind(':') + 1));
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string got;
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        {
            // For the silent instrument this limit is the normal way out, so it is kept short.
            const auto deadline = Clock::now() + std::chrono::milliseconds(500);
            while (got.size() < 2 && Clock::now() < deadline)
            {
                pollfd pf{s, POLLIN, 0};
                char buf[64];
                ssize_t n = 0;
                if (poll(&pf, 1, 50) > 0 && (n = read(s, buf, sizeof buf)) > 0)
                    got.append(buf, static_cast<std::size_t>(n));
                else if (n < 0 || (pf.revents & POLLIN))
                    break;
            }
        }
        close(s);
        return got;
    };
    // A search from position 0 backwards can match only at the start, so this is a prefix test.
    ASSERT_EQ(rows[0][1].rfind("tcp://127.0.0.1:", 0), 0u);
    // One read may bring up to 64 bytes, so only the first two are compared.
    EXPECT_EQ(firstBytes(rows[0][1]).substr(0, 2), "\xDE\xDE");
    EXPECT_EQ(firstBytes(rows[1][1]), "");

    kill(p.pid, SIGTERM);
    EXPECT_EQ(Wait(p), 0);
}

// Help needs no --instrument, goes to standard output and ends with 0, unlike the refusals.
TEST_F(SimProgram, HelpExplainsTheOptions)
{
    Process p = Spawn({"--help"});
    ASSERT_GT(p.pid, 0);
    const std::string out = ReadAll(p.out);
    EXPECT_EQ(Wait(p), 0);
    for (const char* option : {"--instrument", "--link", "--heartbeat-ms", "--pace", "--log", "--dump",
                               "--seed", "--drop", "--silent", "--collide", "--count", "--fleet", "--tcp", "--list"})
        EXPECT_NE(out.find(option), std::string::npos) << option;
}
} // namespace

namespace
{
// Sends a read request of the central unit's serial number; false when the line is gone.
bool SendRequest(int fd)
{
    uint8_t frame[REQUEST_FRAME_LEN];
    EncodeRequestFrame(false, CPU_ADDR, REG_SERIAL, 0, frame);
    // A partial write counts as a failure too, as half a frame is no request.
    return write(fd, frame, sizeof frame) == static_cast<ssize_t>(sizeof frame);
}

// Reads until the other side hangs up (true) or 5 s pass (false).
bool HangsUp(int fd)
{
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline)
    {
        pollfd pf{fd, POLLIN, 0};
        if (poll(&pf, 1, 50) <= 0)
            continue;
        // Frames that arrive meanwhile are read and dropped; only the end of the line matters
        // here.
        uint8_t buf[256];
        const ssize_t n = read(fd, buf, sizeof buf);
        // A hang-up can show as EOF, as a read error or as POLLHUP, which poll reports without
        // being asked for it.
        if (n <= 0 || (pf.revents & POLLHUP))
            return true;
    }
    return false;
}
} // namespace

// The line goes away after the set number of requests, as an adapter pulled out: the pty hangs up,
// the link goes, and the program ends; with --vanish-for-ms it comes back on a new pty, once.
TEST_F(SimProgram, TheLineVanishesAfterItsRequestsAndMayComeBack)
{
    // The first round ends for good after the third request, the second comes back after 300 ms.
    for (const bool back : {false, true})
    {
        const fs::path link = dir / (back ? "back" : "gone");
        std::vector<std::string> args = {"--instrument", Instrument("three-modules.json"), "--link", link.string(),
                                         "--heartbeat-ms", "20", "--vanish-after-requests", "3"};
        if (back)
            args.insert(args.end(), {"--vanish-for-ms", "300"});
        Process p = Spawn(args);
        ASSERT_GT(p.pid, 0);
        const std::string slave = ReadLine(p.out);
        ASSERT_FALSE(slave.empty());
        const int fd = open(link.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(SendRequest(fd));
        // Two requests answered, the line still there: frames of its own go on.
        usleep(200000);
        EXPECT_TRUE(fs::exists(fs::symlink_status(link)));
        ASSERT_TRUE(SendRequest(fd));
        EXPECT_TRUE(HangsUp(fd)) << "the third request takes the line away";
        close(fd);
        if (!back)
        {
            // No signal is sent in this round: the program has to end by itself once the line is
            // gone.
            EXPECT_EQ(Wait(p), 0);
            EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
            continue;
        }
        // Back on a new pty, named on standard output, behind the same link; it stays.
        const std::string again = ReadLine(p.out);
        ASSERT_FALSE(again.empty());
        EXPECT_EQ(fs::read_symlink(link), again);
        // The old descriptor belonged to the pty that went away, so the link is opened afresh to
        // reach the new one.
        const int fd2 = open(link.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd2, 0);
        // Five requests are more than the limit of three, so a fault that was armed again would
        // strike here.
        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE(SendRequest(fd2));
        // Success means waiting out the full 5 s of HangsUp, so this round is slow by design.
        EXPECT_FALSE(HangsUp(fd2)) << "the line went away a second time";
        close(fd2);
        kill(p.pid, SIGTERM);
        EXPECT_EQ(Wait(p), 0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    }
}
