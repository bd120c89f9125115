// The window on a serial device server: "Сетевой порт…" in the port list asks for the server, the
// link runs over the network port (read, PlugAndPlay, Write with its read-back, the link back after
// it), the server is offered again next time, and a server that drops the connection is said at
// once. run-gui.sh puts ser2net in front of a simulated instrument on a loopback TCP port (--net)
// and compares the simulator's final state with the plan written to --net-plan.
#include "AppHarness.h"

#include "link/NetPort.h"
#include "ui/WindowSettings.h"
#include "res/StringIds.h"

namespace
{
// The dialog of the network port, once it is open.
HWND WaitNetDialog(const Ui& ui)
{
    HWND hDlg = nullptr;
    WaitFor([&] { return (hDlg = FindThreadDialog(ui.tid, ui.hWnd, L"Сетевой порт")) != nullptr; }, 10000);
    return hDlg;
}

// A message box over the dialog: its text, closed with OK.
std::wstring TakeBoxOver(const Ui& ui, HWND hDlg)
{
    HWND hBox = nullptr;
    if (!WaitFor([&] { return (hBox = FindThreadDialog(ui.tid, ui.hWnd, L"", hDlg)) != nullptr; }, 10000))
        return L"<no message box>";
    wchar_t text[512] = {};
    ::GetDlgItemTextW(hBox, 0xFFFF, text, 512);
    ::PostMessageW(hBox, WM_COMMAND, IDOK, 0);
    WaitFor([&] { return !::IsWindow(hBox) || !::IsWindowVisible(hBox); }, 5000);
    return text;
}

std::wstring SelectedPort(const Ui& ui)
{
    HWND hCombo = ui.Item(IDC_COMBO_PORT);
    const LRESULT i = ::SendMessageW(hCombo, CB_GETCURSEL, 0, 0);
    return i == CB_ERR ? L"" : ComboItems(hCombo)[static_cast<std::size_t>(i)];
}
} // namespace

TEST(Link, ADeviceServerFromThePortList)
{
    if (g_net.empty())
        GTEST_SKIP() << "no --net server";
    // The settings of the program's own key, without servers of an earlier run.
    CWinApp app;
    app.SetRegistryKey(L"Kordex");
    app.WriteProfileString(SETTINGS_SECTION, SETTING_NET_PORTS, L"");
    const std::wstring entry = LoadText(IDS_NET_PORT_ENTRY);
    const std::wstring port = g_net.substr(g_net.rfind(L':') + 1);
    RunMainWindow([&](const Ui& ui) {
        HWND hCombo = ui.Item(IDC_COMBO_PORT);
        ASSERT_FALSE(ComboItems(hCombo).empty());
        EXPECT_EQ(ComboItems(hCombo).back(), entry);

        const std::wstring first = SelectedPort(ui);
        ASSERT_FALSE(first.empty());

        // Chosen with the keys: the list's last entry asks for the server, centred on the window;
        // Escape leaves the list as it was.
        ::PostMessageW(ui.hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(hCombo), TRUE);
        PumpUntilIdle();
        PressKey(VK_END);
        HWND hDlg = WaitNetDialog(ui);
        ASSERT_NE(hDlg, nullptr);
        RECT rcMain = {}, rcDlg = {};
        ::GetWindowRect(ui.hWnd, &rcMain);
        ::GetWindowRect(hDlg, &rcDlg);
        EXPECT_NEAR((rcDlg.left + rcDlg.right) / 2, (rcMain.left + rcMain.right) / 2, 2);
        EXPECT_NEAR((rcDlg.top + rcDlg.bottom) / 2, (rcMain.top + rcMain.bottom) / 2, 2);
        PressKey(VK_ESCAPE);
        ASSERT_TRUE(WaitFor([&] { return !::IsWindow(hDlg); }, 10000));
        EXPECT_TRUE(WaitFor([&] { return SelectedPort(ui) == first; }, 5000)) << Utf8(SelectedPort(ui));
        EXPECT_FALSE(ui.dlg.m_bPortOpen);

        // Connect with the entry selected asks too. A port out of range is said, and the dialog
        // stays with that field selected to mend.
        ASSERT_TRUE(ui.SelectPort(entry));
        ui.Click(IDC_BUTTON_CONNECT);
        ASSERT_NE(hDlg = WaitNetDialog(ui), nullptr);
        TypeText(L"127.0.0.1");
        PressKey(VK_TAB);
        TypeText(L"0");
        PressKey(VK_RETURN);
        EXPECT_EQ(TakeBoxOver(ui, hDlg), LoadText(IDS_NET_BAD_PORT));
        ASSERT_TRUE(::IsWindow(hDlg));
        TypeText(port);
        PressKey(VK_RETURN);
        ASSERT_TRUE(WaitFor([&] { return !::IsWindow(hDlg); }, 10000));

        // The link over the server, as over a COM port.
        ASSERT_TRUE(WaitFor([&] { return ui.Text(IDC_BUTTON_CONNECT) == msg::kButtonConnected; }, 15000))
            << testing::PrintToString(ui.Status());
        EXPECT_TRUE(SawStatus(L"Подключение к " + g_net + L"…"));
        EXPECT_TRUE(ui.dlg.m_activePort.IsNet());
        ASSERT_TRUE(WaitFor([&] { return StartsWith(ui.Status(), L"Прочитано модулей: "); }, 30000))
            << testing::PrintToString(ui.Status());
        // The server is listed, first of the servers used, and selected.
        const std::vector<std::wstring> items = ComboItems(hCombo);
        ASSERT_GE(items.size(), 2u);
        EXPECT_EQ(items[items.size() - 2], g_net);
        EXPECT_EQ(items.back(), entry);
        EXPECT_EQ(std::count(items.begin(), items.end(), g_net), 1);
        EXPECT_EQ(SelectedPort(ui), g_net);

        ui.Click(IDC_BUTTON_PNP);
        ASSERT_TRUE(WaitFor([&] { return ui.State() == STATE_PNP_DONE; }, 60000)) << "state " << ui.State();
        const std::vector<ModuleEntry> plan = ui.Modules();
        ASSERT_EQ(plan.size(), 4u);
        WriteStackFile(g_netPlan, plan);
        ClearRecords();
        ui.Click(IDC_BUTTON_WRITE);
        EXPECT_TRUE(AnswerReason(ui));
        EXPECT_TRUE(WaitFor([&] { return StartsWith(ui.Status(), L"Записано и проверено. Резервная копия: "); }, 90000))
            << "state " << ui.State() << ", " << testing::PrintToString(StatusTexts());
        EXPECT_TRUE(NoMessageBox(ui.tid, ui.hWnd));
        EXPECT_EQ(SerialsAndAddresses(ui.Modules()), SerialsAndAddresses(plan));
        // The window has its link back on the server.
        EXPECT_TRUE(ui.dlg.m_bPortOpen);
        EXPECT_TRUE(ui.dlg.m_activePort.IsNet());
        EXPECT_TRUE(ui.Enabled(IDC_BUTTON_PNP));

        // Another client takes the server's line (ser2net lets the newest one have it): the window's
        // connection is closed, which it says at once in the tool's words.
        CNetPort other;
        const auto kicked = std::chrono::steady_clock::now();
        ASSERT_TRUE(other.Open(Utf8(g_net)));
        EXPECT_EQ(TakeMessageBox(ui.tid, ui.hWnd, 10000), msg::kServerClosed);
        const long ms = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - kicked).count());
        std::printf("[ measured ] the server's close said about %ld ms after the next client came\n", ms);
        // The window looks every quarter second; far below the 5 s of silence after which the
        // link would be judged lost.
        EXPECT_LT(ms, 2500) << "said " << ms << " ms after the next client came";
        EXPECT_TRUE(WaitFor([&] { return ui.Text(IDC_BUTTON_CONNECT) == msg::kButtonConnect; }, 10000));
        EXPECT_FALSE(ui.dlg.m_bPortOpen);
        other.Close();
    });
    // The next start offers the server again and selects it: it was the port in use.
    EXPECT_EQ(app.GetProfileString(SETTINGS_SECTION, SETTING_NET_PORTS), g_net);
    RunMainWindow([&](const Ui& ui) {
        const std::vector<std::wstring> items = ComboItems(ui.Item(IDC_COMBO_PORT));
        EXPECT_NE(std::find(items.begin(), items.end(), g_net), items.end());
        EXPECT_EQ(items.back(), entry);
        EXPECT_EQ(SelectedPort(ui), g_net);
    });
}
