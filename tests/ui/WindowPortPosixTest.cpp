// The main window's port chosen by name: a tcp:// name reaches a server through the network port,
// bytes go both ways through the one byte source and sink the reader and the worker use, and a
// server that closes the connection is an end of its own (said at once, not as silence).
#include "ui/WindowPort.h"

#include "platform/TextFormat.h"
#include "res/Messages.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace
{
// A listening loopback socket standing in for a serial device server.
struct Server
{
    Server()
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (listener >= 0 && ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && ::listen(listener, 1) == 0 &&
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~Server()
    {
        if (peer >= 0)
            ::close(peer);
        if (listener >= 0)
            ::close(listener);
    }
    std::wstring Name() const { return L"tcp://127.0.0.1:" + std::to_wstring(port); }
    bool Accept()
    {
        peer = ::accept(listener, nullptr, nullptr);
        return peer >= 0;
    }
    int listener = -1;
    int peer = -1;
    int port = 0;
};

struct Ports
{
    Ports() { net.SetReceiveWait(200); }
    CComPort com;
    CNetPort net;
    CWindowPort port{&com, &net};
};

// Receives until `want` bytes came, the port ended by itself, or the deadline passed.
std::string ReceiveSome(CWindowPort& port, std::size_t want)
{
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.size() < want && port.Lost() == SessionResult::Ok && std::chrono::steady_clock::now() < deadline)
    {
        uint8_t buf[64];
        const uint32_t n = port.Receive(buf, sizeof(buf));
        got.append(reinterpret_cast<const char*>(buf), n);
    }
    return got;
}
} // namespace

TEST(WindowPort, ANetworkNameCarriesBytesBothWaysUntilTheServerCloses)
{
    Server server;
    ASSERT_GT(server.port, 0);
    Ports p;
    ASSERT_TRUE(p.port.Open(server.Name())) << ToUtf8(p.port.OpenFailureText());
    ASSERT_TRUE(server.Accept());
    EXPECT_TRUE(p.port.IsNet());
    EXPECT_TRUE(p.port.IsConnected());
    EXPECT_EQ(p.port.Lost(), SessionResult::Ok);
    EXPECT_FALSE(p.com.IsConnected()); // the serial port stays closed

    const uint8_t request[] = {0xDE, 0xDE, 0x01, 0x7C};
    p.port.Send(request, sizeof(request));
    char echo[4] = {};
    ASSERT_EQ(::recv(server.peer, echo, sizeof(echo), MSG_WAITALL), 4);
    EXPECT_EQ(std::string(echo, 4), std::string(reinterpret_cast<const char*>(request), 4));
    ASSERT_EQ(::send(server.peer, "frame", 5, 0), 5);
    EXPECT_EQ(ReceiveSome(p.port, 5), "frame");

    // The server goes: the next receive finds the end, and the port says how it ended.
    ::close(server.peer);
    server.peer = -1;
    EXPECT_EQ(ReceiveSome(p.port, 1), "");
    EXPECT_FALSE(p.port.IsConnected());
    EXPECT_EQ(p.port.Lost(), SessionResult::ConnectionClosed);
    EXPECT_EQ(LinkFailureText(p.port.Lost(), false), msg::kServerClosed);

    // Closed by the window: no end to report, nothing comes.
    p.port.Close();
    EXPECT_EQ(p.port.Lost(), SessionResult::Ok);
    uint8_t buf[8];
    EXPECT_EQ(p.port.Receive(buf, sizeof(buf)), 0u);
}

TEST(WindowPort, AFailedOpenIsSaidInTheWordsOfItsKind)
{
    Ports p;
    // Nothing listens there: the network port's own failure, naming the server.
    const int free = [] {
        Server s;
        return s.port;
    }();
    ASSERT_GT(free, 0);
    const std::wstring name = L"tcp://127.0.0.1:" + std::to_wstring(free);
    EXPECT_FALSE(p.port.Open(name));
    EXPECT_TRUE(p.port.IsNet());
    EXPECT_EQ(p.net.LastFailure().m_kind, PortFailureKind::Refused);
    EXPECT_NE(p.port.OpenFailureText().find(name), std::wstring::npos) << ToUtf8(p.port.OpenFailureText());
    EXPECT_FALSE(p.port.IsConnected());
    EXPECT_EQ(p.port.Lost(), SessionResult::Ok);

    // A name that is no COMn is a device's path here, by the one rule of every link: one that is
    // not there opens nothing, and is said in the tool's words (which port, which failure).
    for (const wchar_t* bad : {L"COM0", L"COMx", L""})
    {
        SCOPED_TRACE(ToUtf8(bad));
        EXPECT_FALSE(p.port.Open(bad));
        EXPECT_FALSE(p.port.IsNet());
        EXPECT_EQ(p.com.LastOpenFailure().m_kind, PortFailureKind::Missing);
        EXPECT_EQ(p.port.OpenFailureText(), PortOpenFailureMessage(ToUtf8(bad), p.com.LastOpenFailure()));
        EXPECT_EQ(p.port.OpenFailureText().rfind(msg::kDeviceOpenFailed, 0), 0u) << ToUtf8(p.port.OpenFailureText());
    }
    // A character device opens as the tool opens it.
    EXPECT_TRUE(p.port.Open(L"/dev/null")) << ToUtf8(p.port.OpenFailureText());
    EXPECT_FALSE(p.port.IsNet());
    p.port.Close();
    // Names only a lax reading takes for a number: the one rule of the links takes none for a COM
    // number, so no COMn is tried; each is the path it says, and not there.
    for (const wchar_t* lax : {L"COM 5", L"COM7a", L" COM3", L"COM+3", L"COM003x"})
    {
        SCOPED_TRACE(ToUtf8(lax));
        Ports fresh;
        EXPECT_NE(ChoosePort(ToUtf8(lax)).m_route, PortRoute::Serial);
        EXPECT_FALSE(fresh.port.Open(lax));
        EXPECT_EQ(fresh.com.LastOpenFailure().m_kind, PortFailureKind::Missing);
        EXPECT_NE(fresh.port.OpenFailureText().find(lax), std::wstring::npos) << ToUtf8(fresh.port.OpenFailureText());
    }
}
