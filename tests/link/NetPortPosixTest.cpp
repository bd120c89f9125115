// The network port against listeners of the test's own on the loopback interface.
#ifndef _WIN32

#include "link/NetPort.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// A listening socket on 127.0.0.1 with a port of the kernel's choice.
class Listener
{
public:
    // Binds to port 0 (the zeroed sin_port), so the kernel picks a free port and parallel runs
    // don't collide. If any step fails, m_nPort stays 0, which a test can check before it
    // connects.
    explicit Listener(int backlog = 4)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        // The order matters: getsockname overwrites the address with the bound one, and only then
        // does sin_port hold the real port, in network byte order.
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
            ::listen(m_fd, backlog) == 0 && ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            m_nPort = ntohs(a.sin_port);
    }
    ~Listener()
    {
        if (m_peer >= 0)
            ::close(m_peer);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    std::string Url() const { return "tcp://127.0.0.1:" + std::to_string(m_nPort); }
    // Bounded to five seconds, so a client that never connects fails the test instead of hanging
    // it.
    bool Accept()
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            return false;
        m_peer = ::accept(m_fd, nullptr, nullptr);
        return m_peer >= 0;
    }
    // ASSERT_EQ leaves only this helper: after a short send the test is marked failed but its body
    // runs on.
    void Write(const Bytes& b) { ASSERT_EQ(::send(m_peer, b.data(), b.size(), 0), ssize_t(b.size())); }
    // Collects until at least n bytes are there, the peer closes or five seconds pass. It may
    // return fewer than n, or more when one recv brings extra, so comparing the whole result also
    // catches surplus bytes.
    Bytes Read(std::size_t n)
    {
        Bytes got;
        const auto end = Clock::now() + std::chrono::seconds(5);
        while (got.size() < n && Clock::now() < end)
        {
            // Waits in slices of 100 ms so that the loop's deadline is looked at again between
            // them.
            pollfd p{m_peer, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            uint8_t buf[256];
            const ssize_t r = ::recv(m_peer, buf, sizeof(buf), 0);
            if (r <= 0)
                break;
            got.insert(got.end(), buf, buf + r);
        }
        return got;
    }
    void ClosePeer()
    {
        ::close(m_peer);
        // Keeps the destructor from closing the same descriptor number a second time.
        m_peer = -1;
    }
    int m_fd = -1;
    int m_peer = -1;
    int m_nPort = 0;
};

// An empty Receive is not the end here: the call is repeated until n bytes have come or five
// seconds have passed. With the 200-byte buffer, 293 bytes need at least two calls.
Bytes ReceiveAll(CNetPort& port, std::size_t n)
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
} // namespace

TEST(NetPortName, HostAndPortAreTakenApart)
{
    struct Case
    {
        const char* name;
        bool ok;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"tcp://127.0.0.1:4001", true, "127.0.0.1", 4001},
        {"tcp://moxa-lab3:950", true, "moxa-lab3", 950},
        {"tcp://[::1]:65535", true, "::1", 65535},
        {"tcp://host:1", true, "host", 1},
        {"tcp://host:0", false, "", 0},
        {"tcp://host:65536", false, "", 0},
        {"tcp://host", false, "", 0},
        {"tcp://:4001", false, "", 0},
        {"tcp://host:40x1", false, "", 0},
        {"tcp://::1:4001", false, "", 0}, // an IPv6 address needs its brackets
        {"tcp://[::1]4001", false, "", 0},
        {"udp://host:4001", false, "", 0},
        {"/dev/ttyUSB0", false, "", 0},
    };
    for (const Case& c : cases)
    {
        std::string host;
        uint16_t port = 0;
        EXPECT_EQ(ParseNetPortName(c.name, host, port), c.ok) << c.name;
        // Only an accepted name has its host and port compared; what a refused name leaves in them
        // is not checked.
        if (c.ok)
        {
            EXPECT_EQ(host, c.host) << c.name;
            EXPECT_EQ(port, c.port) << c.name;
        }
    }
    EXPECT_TRUE(IsNetPortName("tcp://x:1"));
    EXPECT_FALSE(IsNetPortName("COM3"));
}

TEST(NetPort, BytesBothWaysAtMostTheCapacity)
{
    Listener server;
    ASSERT_GT(server.m_nPort, 0);
    CNetPort port;
    // Open can succeed before Accept on the same thread, because the kernel completes the
    // handshake from the listen queue.
    ASSERT_TRUE(port.Open(server.Url())) << static_cast<int>(port.LastFailure().m_kind);
    ASSERT_TRUE(server.Accept());
    EXPECT_TRUE(port.IsConnected());

    const Bytes request = {0xDE, 0xDE, 0x7C, 0xFF, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x76};
    port.Send(request.data(), static_cast<uint32_t>(request.size()));
    EXPECT_EQ(server.Read(request.size()), request);

    Bytes block(300);
    // 31 is odd, so the values repeat only after 256 bytes (i = 9 gives 279, stored as 23). A
    // lost, doubled or shifted byte therefore shows in the comparison.
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i * 31);
    server.Write(block);
    uint8_t buf[300] = {};
    // Far less room than the 300 bytes sent: what does not fit must still come from later calls,
    // which joining `got` and `rest` proves.
    const uint32_t first = port.Receive(buf, 7);
    ASSERT_GT(first, 0u);
    EXPECT_LE(first, 7u);
    Bytes got(buf, buf + first);
    const Bytes rest = ReceiveAll(port, block.size() - first);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, block);
}

TEST(NetPort, ReceiveWaitsWhenNothingComes)
{
    Listener server;
    CNetPort port;
    port.SetReceiveWait(150);
    ASSERT_TRUE(port.Open(server.Url()));
    ASSERT_TRUE(server.Accept());
    uint8_t buf[16];
    const auto start = Clock::now();
    EXPECT_EQ(port.Receive(buf, sizeof(buf)), 0u);
    // Only the lower bound is checked, so a slow machine cannot fail the test.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(150));
    EXPECT_TRUE(port.IsConnected()); // silence is no broken connection
}

TEST(NetPort, AClosedConnectionYieldsNothingMore)
{
    Listener server;
    CNetPort port;
    ASSERT_TRUE(port.Open(server.Url()));
    ASSERT_TRUE(server.Accept());
    server.Write({1, 2, 3});
    // The three bytes are taken before the peer closes, so the next Receive meets the end of the
    // stream and not data.
    EXPECT_EQ(ReceiveAll(port, 3), (Bytes{1, 2, 3}));
    server.ClosePeer();
    uint8_t buf[16];
    // The result is 0 just as for silence; IsConnected is what tells the two apart.
    EXPECT_EQ(port.Receive(buf, sizeof(buf)), 0u);
    EXPECT_FALSE(port.IsConnected());
    EXPECT_EQ(port.Receive(buf, sizeof(buf)), 0u);
    const uint8_t frame[2] = {0xDE, 0xDE};
    port.Send(frame, 2); // harmless: no signal, no crash
    EXPECT_FALSE(port.IsConnected());
}

TEST(NetPort, ReceiveQueuedTakesWhatArrivedWithoutWaiting)
{
    Listener server;
    CNetPort port;
    port.SetReceiveWait(100);
    ASSERT_TRUE(port.Open(server.Url()));
    ASSERT_TRUE(server.Accept());
    server.Write({9, 9, 9});
    EXPECT_EQ(ReceiveAll(port, 3), (Bytes{9, 9, 9})); // the connection carries bytes
    server.Write(Bytes(1000, 0x55));
    // Loopback delivery is complete once send returns: all of it is taken, and nothing waits.
    uint8_t buf[64];
    std::size_t taken = 0;
    // With 64 bytes a call, 1000 bytes take at least 16 calls: 15 full ones make 960, and 40
    // remain. The first 0 ends the loop.
    for (uint32_t n; (n = port.ReceiveQueued(buf, sizeof(buf))) != 0;)
    {
        EXPECT_LE(n, sizeof(buf));
        taken += n;
    }
    EXPECT_EQ(taken, 1000u);
    EXPECT_EQ(port.Receive(buf, sizeof(buf)), 0u);
    EXPECT_TRUE(port.IsConnected());
    server.Write({7});
    EXPECT_EQ(ReceiveAll(port, 1), (Bytes{7})); // later bytes still come
}

TEST(NetPort, FailuresSayWhich)
{
    CNetPort port;
    port.SetConnectWait(500);

    EXPECT_FALSE(port.Open("tcp://127.0.0.1"));
    EXPECT_EQ(port.LastFailure().m_kind, PortFailureKind::BadName);

    // A port nothing listens on: refused at once.
    int freePort = 0;
    {
        // Its destructor closes the socket at the end of this block, leaving a port number that
        // was free a moment ago.
        Listener gone;
        freePort = gone.m_nPort;
    }
    EXPECT_FALSE(port.Open("tcp://127.0.0.1:" + std::to_string(freePort)));
    EXPECT_EQ(port.LastFailure().m_kind, PortFailureKind::Refused);
    EXPECT_EQ(port.LastFailure().m_nCode, ECONNREFUSED);
    EXPECT_FALSE(port.LastFailure().m_strReason.empty());

    // The reserved top-level name never resolves.
    EXPECT_FALSE(port.Open("tcp://kordex-no-such-host.invalid:4001"));
    EXPECT_EQ(port.LastFailure().m_kind, PortFailureKind::UnknownHost);
    EXPECT_FALSE(port.LastFailure().m_strReason.empty());
    EXPECT_FALSE(port.IsConnected());
}

TEST(NetPort, ConnectGivesUpAfterItsWait)
{
    // A listener whose queue is full and that never accepts: further handshakes are not answered.
    Listener server(0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i)
    {
        // Non-blocking, so connect returns at once even when its handshake gets no answer; the
        // results are ignored, as the sockets only have to occupy the queue.
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(server.m_nPort));
        ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        fillers.push_back(s);
    }
    CNetPort port;
    port.SetConnectWait(300);
    const auto start = Clock::now();
    // The result is kept and the fillers closed before it is asserted, since a failing ASSERT
    // returns at once and would leave them open.
    const bool opened = port.Open(server.Url());
    for (int s : fillers)
        ::close(s);
    ASSERT_FALSE(opened);
    EXPECT_EQ(port.LastFailure().m_kind, PortFailureKind::TimedOut);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
}

#endif
