// The main window from the keyboard alone: Connect, PlugAndPlay, Write with its reason, the history
// and its report, with Tab, Space, Enter, the arrows, Alt with an underlined letter, the system
// menu's keys and Escape, never the mouse nor a message to a control. Run on the full instrument of
// run-gui-dpi.sh (--full).
#include "AppHarness.h"
#include "ui/HistoryDlg.h"

namespace
{
HWND Focus(const Ui& ui)
{
    GUITHREADINFO info = {};
    info.cbSize = sizeof(info);
    return ::GetGUIThreadInfo(ui.tid, &info) ? info.hwndFocus : nullptr;
}

bool InMenu(const Ui& ui)
{
    GUITHREADINFO info = {};
    info.cbSize = sizeof(info);
    return ::GetGUIThreadInfo(ui.tid, &info) && (info.flags & GUI_INMENUMODE);
}
} // namespace

TEST(Keys, ConnectPlugAndPlayWriteHistoryAndReport)
{
    if (g_full.empty())
        GTEST_SKIP() << "no --full port";
    const ScratchFolder reports;
    CKordexDlg dlg;
    std::wstring opened;
    HWND hHistory = nullptr;
    dlg.m_onHistoryOpen = [&](CHistoryDlg& h) {
        h.m_strReportFolder = reports.m_strWide;
        h.m_open = [&](const std::wstring& path) { opened = path; };
        hHistory = h.m_hWnd;
    };
    RunMainWindow(
        [&](const Ui& ui) {
            ::SetForegroundWindow(ui.hWnd);
            // The port list has the focus first; the arrows choose the port.
            ASSERT_TRUE(WaitFor([&] { return Focus(ui) == ui.Item(IDC_COMBO_PORT); }, 5000));
            // The keys go to the window's thread, which takes them in its own time: each step waits
            // for what the key did.
            HWND hCombo = ui.Item(IDC_COMBO_PORT);
            PressKey(VK_HOME);
            for (int i = 0; i < 80 && TextOf(hCombo) != g_full; ++i)
            {
                const std::wstring before = TextOf(hCombo);
                PressKey(VK_DOWN);
                WaitFor([&] { return TextOf(hCombo) != before; }, 2000);
            }
            ASSERT_EQ(TextOf(hCombo), g_full);
            PressKey(VK_TAB); // Connect
            ASSERT_TRUE(WaitFor([&] { return Focus(ui) == ui.Item(IDC_BUTTON_CONNECT); }, 5000));
            PressKey(VK_SPACE);
            ASSERT_TRUE(WaitFor([&] { return ui.State() == STATE_IDLE && ui.Modules().size() == 16; }, 60000));

            PressKey('P', {VK_MENU}); // "&PlugAndPlay"
            ASSERT_TRUE(WaitFor([&] { return ui.State() == STATE_PNP_DONE; }, 120000)) << ui.State();
            EXPECT_EQ(Focus(ui), ui.Item(IDC_BUTTON_PNP));

            PressKey(VK_TAB); // Write, next in the tab order
            ASSERT_TRUE(WaitFor([&] { return Focus(ui) == ui.Item(IDC_BUTTON_WRITE); }, 5000));
            PressKey(VK_SPACE);
            HWND hReason = nullptr;
            ASSERT_TRUE(WaitFor([&] { return (hReason = FindThreadDialog(ui.tid, ui.hWnd, L"Запись обслуживания")) != nullptr; }, 15000));
            ::SetForegroundWindow(hReason);
            ASSERT_TRUE(WaitFor([&] { return Focus(ui) == ::GetDlgItem(hReason, IDC_EDIT_REASON); }, 5000));
            TypeText(L"по клавишам");
            ASSERT_TRUE(WaitFor([&] { return TextOf(::GetDlgItem(hReason, IDC_EDIT_REASON)) == L"по клавишам"; }, 5000));
            PressKey(VK_RETURN);
            ASSERT_TRUE(WaitFor([&] { return StartsWith(ui.Status(), L"Записано и проверено"); }, 120000))
                << testing::PrintToString(ui.Status());

            // The system menu: Alt+Space, the history (above the last item, the guide) by the arrow
            // up twice, Enter.
            ::SetForegroundWindow(ui.hWnd);
            PressKey(VK_SPACE, {VK_MENU});
            ASSERT_TRUE(WaitFor([&] { return InMenu(ui); }, 5000));
            PressKey(VK_UP); // queued behind the menu's opening: taken in order
            PressKey(VK_UP);
            PressKey(VK_RETURN);
            ASSERT_TRUE(WaitFor([&] { return hHistory != nullptr && ::IsWindowVisible(hHistory); }, 15000));
            ASSERT_TRUE(WaitFor([&] { return ::SendMessageW(::GetDlgItem(hHistory, IDC_LIST_RECORDS), LVM_GETITEMCOUNT, 0, 0) > 0; }, 15000));
            // The list has the focus, the newest record selected; Tab reaches "Отчёт".
            PressKey(VK_TAB);
            ASSERT_TRUE(WaitFor([&] { return Focus(ui) == ::GetDlgItem(hHistory, IDC_BUTTON_REPORT); }, 5000));
            PressKey(VK_SPACE);
            EXPECT_TRUE(WaitFor([&] { return !opened.empty(); }, 15000));
            PressKey(VK_ESCAPE); // closes the history, doing nothing
            EXPECT_TRUE(WaitFor([&] { return !::IsWindow(hHistory) || !::IsWindowVisible(hHistory); }, 5000));
        },
        &dlg);
}
