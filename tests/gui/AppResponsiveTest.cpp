// The window answers throughout its jobs: a probe thread sends WM_NULL every 20 ms with
// SendMessageTimeout and notes the longest wait for the answer. The benchmark's figures are in
// bench/README.md; a case fails only on a wait of seconds, as Windows' "not responding" would be
// (the machine is shared: short waits say nothing about the program).
#include <winsock2.h> // before windows.h (AppHarness.h)

#include "AppHarness.h"
#include "link/NetPort.h"
#include "ui/HistoryDlg.h"

#include <atomic>
#include <cstdio>

namespace
{
constexpr DWORD kProbeEveryMs = 20;
constexpr DWORD kGoalMs = 100; // the goal; the figures say how often a wait went past it
// Stuck: near the 5 s of "not responding", past a noisy machine's stalls and past the 2 s that Wine
// waits for a window manager when a window is shown or hidden, which Xvfb does not have (the
// tests' own surroundings, not the program's; bench/README.md).
constexpr DWORD kStuckMs = 4500;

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
    // When the longest wait began, in milliseconds after the probe started.
    DWORD LongestAt() const { return m_nLongestAt; }
    // How many waits were over the goal of 100 ms.
    DWORD OverGoal() const { return m_nOverGoal; }

private:
    void Run(HWND hWnd)
    {
        while (m_bRun)
        {
            const DWORD start = ::GetTickCount();
            DWORD_PTR result = 0;
            ::SendMessageTimeoutW(hWnd, WM_NULL, 0, 0, SMTO_NORMAL, 20000, &result);
            const DWORD waited = ::GetTickCount() - start;
            if (waited > kGoalMs)
                ++m_nOverGoal;
            if (waited > m_nLongest)
            {
                m_nLongest = waited;
                m_nLongestAt = start - m_nStart;
            }
            ++m_nProbes;
            ::Sleep(kProbeEveryMs);
        }
    }
    std::atomic<bool> m_bRun{true};
    std::atomic<DWORD> m_nLongest{0};
    std::atomic<DWORD> m_nProbes{0};
    std::atomic<DWORD> m_nLongestAt{0};
    std::atomic<DWORD> m_nOverGoal{0};
    const DWORD m_nStart = ::GetTickCount();
    std::thread m_thread;
};

// The figure for bench/README.md, on the test's output.
void Report(const char* job, DWORD longest, DWORD probes, DWORD at, DWORD over)
{
    std::printf("[ responsive ] %-44s longest wait %4lu ms over %4lu probes (began %lu ms into the job; %lu over %lu ms)\n",
                job, static_cast<unsigned long>(longest), static_cast<unsigned long>(probes), static_cast<unsigned long>(at),
                static_cast<unsigned long>(over), static_cast<unsigned long>(kGoalMs));
    std::fflush(stdout);
}

// Runs `job` (the driver's steps of one job) with the window probed all along; prints the figure
// and, when `judged`, fails only on a wait of seconds.
void Measure(const Ui& ui, const char* job, const std::function<void()>& steps, bool judged = true)
{
    CResponsivenessProbe probe(ui.hWnd);
    steps();
    const DWORD longest = probe.Stop();
    Report(job, longest, probe.Probes(), probe.LongestAt(), probe.OverGoal());
    if (judged)
    {
        EXPECT_LT(longest, kStuckMs) << job;
    }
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

// Every job of the window on one instrument, each measured on its own: Connect and its read,
// PlugAndPlay, a Write with its reason (the read-back and the link back after it), the restore of
// that Write's backup (the same stack: the instrument is left as it was), the history dialog's
// listing and a report saved from it.
TEST(Responsive, EveryJobOnASerialPort)
{
    if (g_live.empty())
        GTEST_SKIP() << "no --live port";
    const ScratchFolder reports;
    CKordexDlg dlg;
    std::atomic<HWND> hHistory{nullptr};
    std::atomic<bool> bListed{false};
    std::atomic<bool> bReportOpened{false};
    dlg.m_onHistoryOpen = [&](CHistoryDlg& h) {
        h.m_strReportFolder = reports.m_strWide;
        h.m_open = [&](const std::wstring&) { bReportOpened = true; };
        hHistory = h.m_hWnd;
        bListed = true;
    };
    RunMainWindow(
        [&](const Ui& ui) {
            auto readRests = [&] { return ui.State() == STATE_IDLE && !ui.Modules().empty() && ui.TableShowsList(); };
            ASSERT_TRUE(ui.SelectPort(g_live));
            Measure(ui, "Connect, serial port (read)", [&] {
                ui.Click(IDC_BUTTON_CONNECT);
                ASSERT_TRUE(WaitFor(readRests, 30000));
            });
            if (testing::Test::HasFatalFailure())
                return; // the next job needs this one's end
            Measure(ui, "PlugAndPlay", [&] {
                ui.Click(IDC_BUTTON_PNP);
                ASSERT_TRUE(WaitFor([&] { return ui.State() == STATE_PNP_DONE; }, 120000)) << ui.State();
            });
            if (testing::Test::HasFatalFailure())
                return;
            // The Write writes the stack as read, not PlugAndPlay's plan: the instrument keeps
            // what the other window tests left on it.
            ui.Click(IDC_BUTTON_DISCONNECT);
            ASSERT_TRUE(WaitFor([&] { return !ui.dlg.m_bPortOpen && ui.Enabled(IDC_BUTTON_CONNECT); }, 10000));
            ui.Click(IDC_BUTTON_CONNECT);
            ASSERT_TRUE(WaitFor(readRests, 30000));
            Measure(ui, "Write (reason, read-back, link back)", [&] {
                ui.Click(IDC_BUTTON_WRITE);
                ASSERT_TRUE(AnswerReason(ui, L"проверка отклика окна"));
                ASSERT_TRUE(WaitFor([&] { return StartsWith(ui.Status(), L"Записано и проверено. Резервная копия: ") &&
                                                 ui.dlg.m_bPortOpen && ui.Enabled(IDC_BUTTON_PNP); }, 120000))
                    << testing::PrintToString(ui.Status());
            });
            if (testing::Test::HasFatalFailure())
                return;
            const std::wstring backup = ui.dlg.m_strBackupFolder + L"\\" + BackupNamed(ui.Status());
            // The file is chosen in Windows' own open dialog, made on the window's thread as every
            // common dialog is: under Wine its first opening loads the shell's libraries there, which
            // takes seconds on a loaded machine. Its figure is printed, not judged: no work of the
            // program's waits in it.
            Measure(
                ui, "restore: the open-file dialog (printed only)",
                [&] { ASSERT_TRUE(ChooseFile(ui, IDM_RESTORE, backup)); }, false);
            if (testing::Test::HasFatalFailure())
                return;
            Measure(ui, "restore (reason, question, read again)", [&] {
                ASSERT_TRUE(AnswerReason(ui, L"проверка отклика окна"));
                EXPECT_NE(AnswerQuestion(ui.tid, ui.hWnd, IDYES), L"<no message box>");
                ASSERT_TRUE(WaitFor([&] { return StartsWith(ui.Status(), L"Восстановлено и проверено.") && readRests(); }, 120000))
                    << testing::PrintToString(ui.Status());
            });
            if (testing::Test::HasFatalFailure())
                return;
            Measure(ui, "history (records folder listed)", [&] {
                ::PostMessageW(ui.hWnd, WM_SYSCOMMAND, IDM_RECORDS, 0);
                ASSERT_TRUE(WaitFor([&] { return bListed.load(); }, 15000));
            });
            ASSERT_NE(hHistory.load(), nullptr);
            Measure(ui, "report (saved, opened)", [&] {
                HWND hReport = ::GetDlgItem(hHistory, IDC_BUTTON_REPORT);
                ::PostMessageW(hHistory, WM_COMMAND, MAKEWPARAM(IDC_BUTTON_REPORT, BN_CLICKED), reinterpret_cast<LPARAM>(hReport));
                ASSERT_TRUE(WaitFor([&] { return bReportOpened.load(); }, 15000));
            });
            ::PostMessageW(hHistory, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            EXPECT_TRUE(WaitFor([&] { return !::IsWindow(hHistory); }, 5000));
        },
        &dlg);
}

// A device server that answers: the connect and the read over the network port.
TEST(Responsive, ConnectToADeviceServerThatAnswers)
{
    if (g_net.empty())
        GTEST_SKIP() << "no --net server";
    CWinApp app;
    app.SetRegistryKey(L"Kordex");
    app.WriteProfileString(SETTINGS_SECTION, SETTING_NET_PORTS, g_net);
    RunMainWindow([&](const Ui& ui) {
        ASSERT_TRUE(ui.SelectPort(g_net));
        Measure(ui, "Connect, device server that answers (read)", [&] {
            ui.Click(IDC_BUTTON_CONNECT);
            ASSERT_TRUE(WaitFor([&] { return ui.State() == STATE_IDLE && !ui.Modules().empty() && ui.TableShowsList(); }, 30000))
                << testing::PrintToString(ui.Status());
        });
        ui.Click(IDC_BUTTON_DISCONNECT);
        EXPECT_TRUE(WaitFor([&] { return !ui.dlg.m_bPortOpen; }, 10000));
    });
    app.WriteProfileString(SETTINGS_SECTION, SETTING_NET_PORTS, L"");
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
        const DWORD longest = probe.Stop();
        Report("Connect, device server that never answers", longest, probe.Probes(), probe.LongestAt(), probe.OverGoal());
        EXPECT_LT(longest, kStuckMs);
        EXPECT_GE(::GetTickCount() - start, 1500u);

        // Without Cancel the wait ends in the network port's words, the window answering all along.
        CResponsivenessProbe probe2(ui.hWnd);
        const DWORD start2 = ::GetTickCount();
        ui.Click(IDC_BUTTON_CONNECT);
        const std::wstring said = TakeMessageBox(ui.tid, ui.hWnd, static_cast<int>(NET_CONNECT_WAIT_MS) + 10000);
        EXPECT_FALSE(said.empty());
        std::printf("[ responsive ] the failure's message box was there %lu ms after Connect\n",
                    static_cast<unsigned long>(::GetTickCount() - start2));
        EXPECT_TRUE(WaitFor([&] { return ui.Text(IDC_BUTTON_CONNECT) == msg::kButtonConnect && ui.Enabled(IDC_BUTTON_CONNECT); }, 5000));
        const DWORD longest2 = probe2.Stop();
        Report("Connect, device server wait to its end", longest2, probe2.Probes(), probe2.LongestAt(), probe2.OverGoal());
        EXPECT_LT(longest2, kStuckMs);
    });
    app.WriteProfileString(SETTINGS_SECTION, SETTING_NET_PORTS, L"");
}
