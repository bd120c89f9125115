// The POSIX serial port on a real pseudo-terminal pair: the test holds the master side, the port
// opens the slave device like any serial device.
#ifndef _WIN32

#include "link/ComPort.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace
{
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

class PtyPair
{
public:
    PtyPair()
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master >= 0 && grantpt(m_master) == 0 && unlockpt(m_master) == 0)
            m_slave = ptsname(m_master);
    }
    ~PtyPair() { CloseMaster(); }

    void CloseMaster()
    {
        if (m_master >= 0)
            close(m_master);
        m_master = -1;
    }

    void Write(const Bytes& b) const { ASSERT_EQ(write(m_master, b.data(), b.size()), ssize_t(b.size())); }

    // Reads from the master until `n` bytes came or a generous time passed.
    Bytes Read(std::size_t n) const
    {
        Bytes got;
        const auto end = Clock::now() + std::chrono::seconds(5);
        while (got.size() < n && Clock::now() < end)
        {
            pollfd p{m_master, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            uint8_t buf[256];
            const ssize_t r = read(m_master, buf, sizeof(buf));
            if (r > 0)
                got.insert(got.end(), buf, buf + r);
        }
        return got;
    }

    int m_master = -1;
    std::string m_slave;
};

// Every control character a cooked line would eat or change, and the frame sync byte.
const Bytes kRaw = {0xDE, 0xDE, 0x0D, 0x0A, 0x03, 0x04, 0x11, 0x13, 0x1A, 0x7F, 0x00, 0xFF, 0x5C, 0x15};

// Receives until `n` bytes came or a generous time passed.
Bytes ReceiveAll(CComPort& port, std::size_t n)
{
    Bytes got;
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (got.size() < n && Clock::now() < end)
    {
        uint8_t buf[200];
        const uint32_t r = port.Receive(buf, sizeof(buf));
        got.insert(got.end(), buf, buf + r);
    }
    return got;
}

class ComPortPty : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_FALSE(m_pty.m_slave.empty()) << "no pseudo-terminal"; }
    PtyPair m_pty;
};
} // namespace

TEST_F(ComPortPty, RawBytesBothWays)
{
    CComPort port;
    EXPECT_FALSE(port.IsConnected()); // closed
    ASSERT_TRUE(port.OpenDevice(m_pty.m_slave));
    port.SetReceiveWait(2000);
    EXPECT_TRUE(port.IsConnected());

    m_pty.Write(kRaw);
    EXPECT_EQ(ReceiveAll(port, kRaw.size()), kRaw);

    port.Send(kRaw.data(), static_cast<uint32_t>(kRaw.size()));
    EXPECT_EQ(m_pty.Read(kRaw.size()), kRaw);
    EXPECT_TRUE(port.IsConnected());
}

TEST_F(ComPortPty, DiscardInputDropsWhatIsQueuedOnly)
{
    CComPort port;
    port.DiscardInput(); // closed: nothing to do, no device touched
    ASSERT_TRUE(port.OpenDevice(m_pty.m_slave));
    port.SetReceiveWait(2000);
    m_pty.Write(kRaw);
    int queued = 0;
    for (int i = 0; i < 500 && queued < int(kRaw.size()); ++i) // the tty layer hands bytes on shortly
    {
        ASSERT_EQ(ioctl(port.m_fd, FIONREAD, &queued), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(queued, int(kRaw.size()));

    port.DiscardInput();
    ASSERT_EQ(ioctl(port.m_fd, FIONREAD, &queued), 0);
    EXPECT_EQ(queued, 0);
    const Bytes later = {0xDE, 0xDE, 0x02};
    m_pty.Write(later);
    EXPECT_EQ(ReceiveAll(port, later.size()), later);
}

TEST_F(ComPortPty, LineSettings)
{
    CComPort port;
    ASSERT_TRUE(port.OpenDevice(m_pty.m_slave));
    termios t{};
    ASSERT_EQ(tcgetattr(port.m_fd, &t), 0);
    EXPECT_EQ(cfgetispeed(&t), speed_t(B19200));
    EXPECT_EQ(cfgetospeed(&t), speed_t(B19200));
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
}

TEST_F(ComPortPty, ReceiveTakesAtMostTheCapacity)
{
    CComPort port;
    ASSERT_TRUE(port.OpenDevice(m_pty.m_slave));
    port.SetReceiveWait(2000);
    const Bytes sent = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    m_pty.Write(sent);
    // Wait until all ten are queued on the port's side, so the split below is the capacity's doing.
    int queued = 0;
    for (int i = 0; i < 500 && queued < 10; ++i)
    {
        ASSERT_EQ(ioctl(port.m_fd, FIONREAD, &queued), 0);
        if (queued < 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(queued, 10);

    Bytes got;
    for (uint32_t want : {4u, 4u, 2u})
    {
        uint8_t buf[16] = {};
        EXPECT_EQ(port.Receive(buf, 4), want);
        got.insert(got.end(), buf, buf + want);
    }
    EXPECT_EQ(got, sent);
}

TEST_F(ComPortPty, ReceiveWaitsTheFullWaitWhenNothingComes)
{
    CComPort port;
    ASSERT_TRUE(port.OpenDevice(m_pty.m_slave));
    EXPECT_EQ(port.m_nReceiveWaitMs, COM_RECEIVE_WAIT_MS);
    uint8_t buf[200];
    const auto start = Clock::now();
    EXPECT_EQ(port.Receive(buf, sizeof(buf)), 0u);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(5000));
}

TEST_F(ComPortPty, ExclusiveOpen)
{
    CComPort first;
    CComPort second;
    ASSERT_TRUE(first.OpenDevice(m_pty.m_slave));
    EXPECT_FALSE(second.OpenDevice(m_pty.m_slave));
    EXPECT_FALSE(second.IsConnected());
    EXPECT_TRUE(first.IsConnected());

    first.Close();
    EXPECT_FALSE(first.IsConnected());
    EXPECT_TRUE(second.OpenDevice(m_pty.m_slave));
}

TEST_F(ComPortPty, ReopenClosesFirst)
{
    CComPort port;
    ASSERT_TRUE(port.OpenDevice(m_pty.m_slave));
    // The open port holds the device exclusively: the second open succeeds only if it closes first.
    ASSERT_TRUE(port.OpenDevice(m_pty.m_slave));
    port.SetReceiveWait(2000);
    m_pty.Write(kRaw);
    EXPECT_EQ(ReceiveAll(port, kRaw.size()), kRaw);

    // A failed open leaves the port closed, the device released.
    EXPECT_FALSE(port.Open(0));
    EXPECT_FALSE(port.IsConnected());
    uint8_t buf[8];
    EXPECT_EQ(port.Receive(buf, sizeof(buf)), 0u);
    CComPort other;
    EXPECT_TRUE(other.OpenDevice(m_pty.m_slave));
}

TEST_F(ComPortPty, LineErrorIsSeenOnce)
{
    CComPort port;
    ASSERT_TRUE(port.OpenDevice(m_pty.m_slave));
    EXPECT_TRUE(port.IsConnected());
    // A pseudo-terminal has no framing or parity errors; count one as Receive and Send do.
    port.m_nLineErrors.store(1);
    EXPECT_FALSE(port.IsConnected());
    EXPECT_TRUE(port.IsConnected()); // cleared by the call before
}

TEST_F(ComPortPty, HangUpEndsTheConnection)
{
    CComPort port;
    ASSERT_TRUE(port.OpenDevice(m_pty.m_slave));
    m_pty.CloseMaster();
    uint8_t buf[8];
    const auto start = Clock::now();
    EXPECT_EQ(port.Receive(buf, sizeof(buf)), 0u);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(4000)); // the hang-up ends the wait
    EXPECT_FALSE(port.IsConnected());
    EXPECT_FALSE(port.IsConnected()); // the line stays down
    port.Send(kRaw.data(), static_cast<uint32_t>(kRaw.size())); // harmless
}

TEST(ComPortPosix, MissingDevicesAreRefused)
{
    CComPort port;
    EXPECT_FALSE(port.Open(0));
    EXPECT_FALSE(port.Open(-3));
    EXPECT_FALSE(port.Open(100000)); // /dev/ttyS99999
    EXPECT_FALSE(port.OpenDevice("/dev/kordex-no-such-device"));
    EXPECT_FALSE(port.IsConnected());
}

TEST(ComPortPosix, RefusedLineSettingsAreRetriedThenPassedOver)
{
    // A plain file takes no line settings: Open tries 11 times with a 10 ms pause after each
    // failure and still succeeds, but the file is no serial line.
    std::string path = (std::filesystem::temp_directory_path() / "kordex-comport-XXXXXX").string();
    const int fd = mkstemp(path.data());
    ASSERT_GE(fd, 0);
    close(fd);
    CComPort port;
    const auto start = Clock::now();
    EXPECT_TRUE(port.OpenDevice(path));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(110));
    EXPECT_FALSE(port.IsConnected());
    port.Close();
    std::remove(path.c_str());
}

#endif
