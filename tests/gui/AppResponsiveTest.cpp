// The window answers throughout its jobs: a probe thread sends WM_NULL every 20 ms with
// SendMessageTimeout and notes the longest wait for the answer. The benchmark's figures are in
// bench/README.md; a case fails only on a wait of seconds, as Windows' "not responding" would be
// (the machine is shared: short waits say nothing about the program).
#include <winsock2.h> // before windows.h (AppHarness.h)

#include "AppHarness.h"
#include "link/NetPort.h"

#include <atomic>
#include <cstdio>

namespace
{
constexpr DWORD kProbeEveryMs = 20;
constexpr DWORD kStuckMs = 4500; // stuck: near the 5 s of "not responding", past a noisy machine's stalls

class CResponsivenessProbe
{
public:
    explicit CResponsivenessProbe(HWND hWnd) : m_thread([this, hWnd] { Run(hWnd); }) {}
    ~CResponsivenessProbe() { Stop(); }
    // Stops probing; the longest wait for an answer, in milliseconds.
    DWORD Stop()
    {
        m_bRun = false;
        if (m_thread.joinable())
            m_thread.join();
        return m_nLongest;
    }
    DWORD Probes() const { return m_nProbes; }

private:
    void Run(HWND hWnd)
    {
        while (m_bRun)
        {
            const DWORD start = ::GetTickCount();
            DWORD_PTR result = 0;
            ::SendMessageTimeoutW(hWnd, WM_NULL, 0, 0, SMTO_NORMAL, 20000, &result);
            m_nLongest = std::max<DWORD>(m_nLongest, ::GetTickCount() - start);
            ++m_nProbes;
            ::Sleep(kProbeEveryMs);
        }
    }
    std::atomic<bool> m_bRun{true};
    std::atomic<DWORD> m_nLongest{0};
    std::atomic<DWORD> m_nProbes{0};
    std::thread m_thread;
};

// The figure for bench/README.md, on the test's output.
void Report(const char* job, DWORD longest, DWORD probes)
{
    std::printf("[ responsive ] %-40s longest wait %4lu ms over %lu probes\n", job, static_cast<unsigned long>(longest),
                static_cast<unsigned long>(probes));
}

// A TCP server on the loopback that never answers a connect: it listens with its queue full and
// never accepts, so the kernel drops further connection requests and the caller's connect waits.
struct DeafServer
{
    SOCKET listener = INVALID_SOCKET;
    std::vector<SOCKET> fillers;
    int port = 0;
    DeafServer()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int len = sizeof(addr);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(listener, 0) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port = ntohs(addr.sin_port);
        for (int i = 0; i < 3; ++i) // the queue's places taken, without waiting on any of them
        {
            SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            u_long nonBlocking = 1;
            ::ioctlsocket(s, FIONBIO, &nonBlocking);
            ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
            fillers.push_back(s);
        }
        ::Sleep(200);
    }
    ~DeafServer()
    {
        for (SOCKET s : fillers)
            ::closesocket(s);
        if (listener != INVALID_SOCKET)
            ::closesocket(listener);
        WSACleanup();
    }
};
} // namespace

TEST(Responsive, ConnectToASerialPort)
{
    if (g_live.empty())
        GTEST_SKIP() << "no --live port";
    RunMainWindow([](const Ui& ui) {
        ASSERT_TRUE(ui.SelectPort(g_live));
        CResponsivenessProbe probe(ui.hWnd);
        ui.Click(IDC_BUTTON_CONNECT);
        ASSERT_TRUE(WaitFor([&] { return ui.State() == STATE_IDLE && !ui.Modules().empty() && ui.TableShowsList(); }, 30000));
        const DWORD probes = probe.Probes();
        const DWORD longest = probe.Stop();
        Report("Connect, serial port (read)", longest, probes);
        EXPECT_LT(longest, kStuckMs);
    });
}

TEST(Responsive, ConnectToADeviceServerThatNeverAnswersAndCancel)
{
    const DeafServer server;
    ASSERT_NE(server.port, 0);
    const std::wstring name = L"tcp://127.0.0.1:" + std::to_wstring(server.port);
    CWinApp app;
    app.SetRegistryKey(L"Kordex");
    app.WriteProfileString(SETTINGS_SECTION, SETTING_NET_PORTS, name);
    RunMainWindow([&](const Ui& ui) {
        ASSERT_TRUE(ui.SelectPort(name));
        CResponsivenessProbe probe(ui.hWnd);
        const DWORD start = ::GetTickCount();
        ui.Click(IDC_BUTTON_CONNECT);
        ASSERT_TRUE(WaitFor([&] { return ui.Text(IDC_BUTTON_CONNECT) == msg::kButtonConnecting; }, 5000));
        // The wait goes on; the button gives it up, and the window is offline again at once.
        ::Sleep(1500);
        EXPECT_TRUE(ui.Enabled(IDC_BUTTON_CONNECT));
        ui.Click(IDC_BUTTON_CONNECT);
        EXPECT_TRUE(WaitFor([&] { return ui.Text(IDC_BUTTON_CONNECT) == msg::kButtonConnect; }, 2000));
        EXPECT_EQ(ui.Status(), L"Нет подключения");
        // Once the server's wait has ended, the port is free for the next Connect; no message box
        // says a failure the user no longer waits for.
        EXPECT_TRUE(WaitFor([&] { return ui.Enabled(IDC_BUTTON_CONNECT); }, static_cast<int>(NET_CONNECT_WAIT_MS) + 5000));
        EXPECT_TRUE(NoMessageBox(ui.tid, ui.hWnd));
        const DWORD probes = probe.Probes();
        const DWORD longest = probe.Stop();
        Report("Connect, device server that never answers", longest, probes);
        EXPECT_LT(longest, kStuckMs);
        EXPECT_GE(::GetTickCount() - start, 1500u);

        // Without Cancel the wait ends in the network port's words, the window answering all along.
        CResponsivenessProbe probe2(ui.hWnd);
        ui.Click(IDC_BUTTON_CONNECT);
        const std::wstring said = TakeMessageBox(ui.tid, ui.hWnd, static_cast<int>(NET_CONNECT_WAIT_MS) + 10000);
        EXPECT_FALSE(said.empty());
        EXPECT_TRUE(WaitFor([&] { return ui.Text(IDC_BUTTON_CONNECT) == msg::kButtonConnect && ui.Enabled(IDC_BUTTON_CONNECT); }, 5000));
        const DWORD probes2 = probe2.Probes();
        const DWORD longest2 = probe2.Stop();
        Report("Connect, device server wait to its end", longest2, probes2);
        EXPECT_LT(longest2, kStuckMs);
    });
    app.WriteProfileString(SETTINGS_SECTION, SETTING_NET_PORTS, L"");
}
