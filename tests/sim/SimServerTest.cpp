// The server on real pseudo-terminals: bytes through the kernel, the host's side coming and going,
// pacing, the log file.
#include "protocol/Frame.h"
#include "protocol/Protocol.h"
#include "sim/SimServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(5); // generous: only a failing test waits this long

// The host's end: reads frames the way the host's frame reader cuts them.
class Host
{
public:
    explicit Host(int fd) : m_fd(fd) {}
    ~Host()
    {
        if (m_fd >= 0)
            close(m_fd);
    }

    // Up to `count` raw bytes, waiting at most kPatience in all.
    std::vector<uint8_t> ReadBytes(std::size_t count)
    {
        Fill(count);
        const std::size_t n = std::min(count, m_in.size());
        std::vector<uint8_t> out(m_in.begin(), m_in.begin() + static_cast<std::ptrdiff_t>(n));
        m_in.erase(m_in.begin(), m_in.begin() + static_cast<std::ptrdiff_t>(n));
        return out;
    }

    // The first `count` bytes not yet taken, left in place.
    std::vector<uint8_t> Peek(std::size_t count)
    {
        Fill(count);
        return std::vector<uint8_t>(m_in.begin(), m_in.begin() + static_cast<std::ptrdiff_t>(std::min(count, m_in.size())));
    }

    // The next complete frame with a good checksum (empty after kPatience).
    std::vector<uint8_t> NextFrame()
    {
        const auto deadline = Clock::now() + kPatience;
        while (Clock::now() < deadline)
        {
            const std::vector<uint8_t> more = ReadBytes(1);
            if (more.empty())
                continue;
            const uint8_t b = more[0];
            const std::size_t n = m_frame.size();
            if (n < 2)
            {
                if (b == 0xDE)
                    m_frame.push_back(b);
                else
                    m_frame.clear();
                continue;
            }
            if (n == 2 && b >= FRAME_KIND_COUNT)
            {
                m_frame.clear();
                continue;
            }
            m_frame.push_back(b);
            if (m_frame.size() == kFrameLengths[m_frame[2]])
            {
                std::vector<uint8_t> f;
                f.swap(m_frame);
                if (f.back() == FrameChecksum(f.data(), f.size() - 1))
                    return f;
            }
        }
        return {};
    }

    // Sends a request and returns the register frame that answers it (skipping heartbeats).
    std::vector<uint8_t> Ask(bool write, uint32_t address, uint32_t reg, uint32_t value)
    {
        uint8_t req[REQUEST_FRAME_LEN];
        EncodeRequestFrame(write, static_cast<uint8_t>(address), static_cast<uint16_t>(reg), value, req);
        EXPECT_EQ(write_all(req, sizeof req), static_cast<ssize_t>(sizeof req));
        const auto deadline = Clock::now() + kPatience;
        while (Clock::now() < deadline)
        {
            const std::vector<uint8_t> f = NextFrame();
            if (f.size() == REGISTER_FRAME_LEN && (f[4] | (f[5] << 8)) == static_cast<int>(reg))
                return f;
        }
        return {};
    }

    int Fd() const { return m_fd; }
    std::size_t Buffered() const { return m_in.size(); } // read from the pty, not yet taken

private:
    ssize_t write_all(const uint8_t* data, std::size_t count) { return ::write(m_fd, data, count); }

    void Fill(std::size_t count)
    {
        const auto deadline = Clock::now() + kPatience;
        while (m_in.size() < count && Clock::now() < deadline)
        {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            uint8_t buf[512];
            const ssize_t n = read(m_fd, buf, sizeof buf);
            if (n > 0)
                m_in.insert(m_in.end(), buf, buf + n);
        }
    }

    int m_fd;
    std::vector<uint8_t> m_in;    // read, not yet taken
    std::vector<uint8_t> m_frame; // being assembled
};

int OpenHost(const std::string& path)
{
    return open(path.c_str(), O_RDWR | O_NOCTTY);
}

uint32_t ValueOf(const std::vector<uint8_t>& f)
{
    return static_cast<uint32_t>(f[6] | (f[7] << 8) | (f[8] << 16)) | (static_cast<uint32_t>(f[9]) << 24);
}

SimConfig Small()
{
    SimConfig c;
    c.m_nCpuSerial = 0x00C0FFEE & 0xFFFFFF;
    c.m_stackTable[0] = 0x04;
    c.m_modules = {{"det", 0x000101, 0x04, 0, 0x0102, 1, 2, 0}};
    c.m_nHeartbeatMs = 5;
    return c;
}

// A pty pair opened by the test: the server gets the master, the test keeps the slave.
struct TestPty
{
    TestPty()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master, 0);
        EXPECT_EQ(grantpt(master), 0);
        EXPECT_EQ(unlockpt(master), 0);
        path = ptsname(master);
        slave = OpenHost(path);
        EXPECT_GE(slave, 0);
    }
    ~TestPty()
    {
        if (master >= 0)
            close(master);
    }
    int master = -1;
    int slave = -1; // handed to a Host, which closes it
    std::string path;
};

TEST(SimServer, ExchangesRealBytesOverAGivenPty)
{
    const std::filesystem::path logPath =
        std::filesystem::temp_directory_path() / ("kordex-sim-log-" + std::to_string(getpid()) + ".jsonl");
    TestPty pty;
    CSimServer server(Small());
    ASSERT_TRUE(server.SetLogFile(logPath.string())) << server.Error();
    ASSERT_TRUE(server.Start(pty.master)) << server.Error();
    EXPECT_EQ(server.SlavePath(), pty.path);
    Host host(pty.slave);

    // Frames come unasked.
    const std::vector<uint8_t> first = host.NextFrame();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.size(), kFrameLengths[first[2]]);

    const std::vector<uint8_t> serial = host.Ask(false, CPU_ADDR, REG_SERIAL, 0);
    ASSERT_EQ(serial.size(), REGISTER_FRAME_LEN);
    EXPECT_EQ(serial[3], CPU_ADDR);
    EXPECT_EQ(ValueOf(serial), Small().m_nCpuSerial);

    // Bytes 0x0D, 0x0A, 0x11 and 0x13 must pass both ways unchanged (raw mode).
    const std::vector<uint8_t> echo = host.Ask(true, CPU_ADDR, REG_STACK + 2, 0x0D0A1113);
    ASSERT_EQ(echo.size(), REGISTER_FRAME_LEN);
    EXPECT_EQ(ValueOf(echo), 0x0D0A1113u);

    EXPECT_TRUE(server.Running());
    server.Stop();
    EXPECT_FALSE(server.Running());
    EXPECT_EQ(server.Snapshot().m_stackTable[2], 0x0D0A1113u);
    EXPECT_EQ(server.Snapshot().m_nRequests, 2u);

    const std::vector<SimLogEntry> log = server.Log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_TRUE(log[2].m_bIncoming);
    EXPECT_TRUE(log[2].m_bWrite);
    EXPECT_EQ(log[2].m_nRegister, REG_STACK + 2);

    std::ifstream in(logPath);
    std::string line;
    int lines = 0;
    while (std::getline(in, line))
    {
        const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << line;
        EXPECT_EQ(j["dir"], lines % 2 == 0 ? "in" : "out");
        ++lines;
    }
    EXPECT_EQ(lines, 4);
    std::filesystem::remove(logPath);
}

TEST(SimServer, KeepsRunningWhileTheHostIsAwayAndSendsNothingStale)
{
    CSimServer server(Small());
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_FALSE(server.SlavePath().empty());
    // Nobody holds the slave side: the server must neither exit nor fill the line for later.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(server.Running());

    {
        Host host(OpenHost(server.SlavePath()));
        EXPECT_FALSE(host.NextFrame().empty());
        EXPECT_EQ(host.Ask(false, CPU_ADDR, REG_SERIAL, 0).size(), REGISTER_FRAME_LEN);
        // Leaves with a reply and heartbeats unread in the line.
        uint8_t req[REQUEST_FRAME_LEN];
        EncodeRequestFrame(false, CPU_ADDR, REG_STACK + 5, 0, req);
        ASSERT_EQ(write(host.Fd(), req, sizeof req), static_cast<ssize_t>(sizeof req));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(server.Running());

    Host host(OpenHost(server.SlavePath()));
    // What arrives is fresh: it starts with a frame, and the old reply is not in it.
    const std::vector<uint8_t> start = host.Peek(3);
    ASSERT_EQ(start.size(), 3u);
    EXPECT_EQ(start[0], 0xDE);
    EXPECT_EQ(start[1], 0xDE);
    EXPECT_LT(start[2], FRAME_KIND_COUNT);
    for (int i = 0; i < 10; ++i)
    {
        const std::vector<uint8_t> f = host.NextFrame();
        ASSERT_FALSE(f.empty());
        EXPECT_FALSE(f.size() == REGISTER_FRAME_LEN && f[4] == REG_STACK + 5) << "a stale reply";
    }
    EXPECT_EQ(host.Ask(false, CPU_ADDR, REG_SERIAL, 0).size(), REGISTER_FRAME_LEN);
    server.Stop();
    EXPECT_FALSE(server.Running());
}

TEST(SimServer, AHostThatDoesNotReadBlocksNothing)
{
    TestPty pty;
    SimConfig config = Small();
    config.m_nHeartbeatMs = 1;
    CSimServer server(config);
    ASSERT_TRUE(server.Start(pty.master)) << server.Error();
    Host host(pty.slave);
    // About 30 KiB of heartbeats are offered while nobody reads: more than the pty holds.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(server.Running());
    // The line drains and the conversation goes on.
    const std::vector<uint8_t> reply = host.Ask(false, CPU_ADDR, REG_SERIAL, 0);
    ASSERT_EQ(reply.size(), REGISTER_FRAME_LEN);
    EXPECT_EQ(ValueOf(reply), config.m_nCpuSerial);
    server.Stop(); // returns: no write is stuck
    EXPECT_FALSE(server.Running());
}

TEST(SimServer, PacedBytesLeaveNoFasterThanTheLine)
{
    TestPty pty;
    SimConfig config = Small();
    config.m_bPace = true;
    config.m_nHeartbeatMs = 1;
    config.m_heartbeatKinds = {3};
    CSimServer server(config);
    const auto start = Clock::now();
    ASSERT_TRUE(server.Start(pty.master)) << server.Error();
    Host host(pty.slave);
    const std::size_t count = 400;
    EXPECT_EQ(host.ReadBytes(count).size(), count);
    const auto elapsed = Clock::now() - start;
    // A lower bound only: 399 byte times after the first byte.
    EXPECT_GE(elapsed, std::chrono::nanoseconds((count - 1) * CSimPacer::kByteNs));
    server.Stop();
}

TEST(SimServer, BurstsRideOnTheNextReplyOrComeAloneWhenNoneIsDue)
{
    TestPty pty;
    SimConfig config = Small();
    config.m_bPace = true;
    config.m_nHeartbeatMs = SIM_MAX_HEARTBEAT_MS; // one frame at the start, then only the bursts
    config.m_heartbeatKinds = {2};               // register 0: told from the reply by its register
    config.m_faults.m_nBurstFrames = 30;
    config.m_faults.m_burstAtMs = {100};
    CSimServer server(config);
    ASSERT_TRUE(server.Start(pty.master)) << server.Error();
    Host host(pty.slave);
    ASSERT_EQ(host.NextFrame().size(), REGISTER_FRAME_LEN); // the heartbeat at the start

    // A request after the burst's moment: its reply comes with the 30 frames in one piece, all
    // queued by the time the reply can be read (paced, they would trickle in over 300 ms).
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_EQ(host.Ask(false, CPU_ADDR, REG_SERIAL, 0).size(), REGISTER_FRAME_LEN);
    int queued = 0;
    ASSERT_EQ(ioctl(host.Fd(), FIONREAD, &queued), 0);
    EXPECT_EQ(host.Buffered() + std::size_t(queued), 30 * REGISTER_FRAME_LEN);
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(host.NextFrame().size(), REGISTER_FRAME_LEN) << i;
    server.Stop();
    EXPECT_EQ(server.Snapshot().m_nHeartbeats, 31u);

    // No request at all: the burst goes out on its own.
    TestPty pty2;
    config.m_faults.m_burstAtMs = {50, 60}; // two bursts due together: 60 frames
    CSimServer server2(config);
    ASSERT_TRUE(server2.Start(pty2.master)) << server2.Error();
    Host host2(pty2.slave);
    for (int i = 0; i < 61; ++i)
        ASSERT_EQ(host2.NextFrame().size(), REGISTER_FRAME_LEN) << i;
    server2.Stop();
}

TEST(SimPacer, OneByteTimeBetweenBytesAndNoCreditForIdleTime)
{
    const uint64_t t = CSimPacer::kByteNs;
    CSimPacer pacer;
    pacer.Begin(1000);
    EXPECT_EQ(pacer.Allowed(999), 0u);
    EXPECT_EQ(pacer.Allowed(1000), 1u);
    EXPECT_EQ(pacer.Allowed(1000 + t), 2u);
    pacer.Sent(2);
    EXPECT_EQ(pacer.Allowed(1000 + t), 0u);
    EXPECT_EQ(pacer.Allowed(1000 + 2 * t), 1u);
    pacer.Sent(1);
    // Idle for a long while: the next bytes start afresh, not in a burst.
    pacer.Begin(1000 + 100 * t);
    EXPECT_EQ(pacer.Allowed(1000 + 100 * t), 1u);
}
} // namespace
