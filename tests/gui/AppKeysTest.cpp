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

namespace
{
// The letter a caption underlines ("&Порт:" gives 'п'), lower case; 0 when none ("&&" is a '&').
wchar_t Mnemonic(const std::wstring& caption)
{
    for (std::size_t i = 0; i + 1 < caption.size(); ++i)
        if (caption[i] == L'&')
        {
            if (caption[i + 1] != L'&')
            {
                wchar_t letter[1] = {caption[i + 1]};
                ::CharLowerBuffW(letter, 1);
                return letter[0];
            }
            ++i;
        }
    return 0;
}

BOOL CALLBACK CollectChild(HWND hWnd, LPARAM lParam)
{
    reinterpret_cast<std::vector<HWND>*>(lParam)->push_back(hWnd);
    return TRUE;
}
} // namespace

// Every button and label of the main window underlines a letter, no two the same, and the connect
// button keeps its letter in each of its captions; Alt with that letter connects.
TEST(Keys, EveryButtonAndLabelOfTheMainWindowHasItsOwnMnemonic)
{
    for (const wchar_t* caption : {msg::kButtonConnect, msg::kButtonConnecting, msg::kButtonConnected})
        EXPECT_EQ(Mnemonic(caption), L'д') << Utf8(caption);
    RunMainWindow([&](const Ui& ui) {
        std::vector<HWND> children;
        ::EnumChildWindows(ui.hWnd, CollectChild, reinterpret_cast<LPARAM>(&children));
        std::vector<std::pair<wchar_t, std::wstring>> seen;
        for (HWND hChild : children)
        {
            if (::GetParent(hChild) != ui.hWnd)
                continue; // a control's own parts (the list's header)
            const std::wstring cls = ClassOf(hChild);
            const LONG style = ::GetWindowLongW(hChild, GWL_STYLE);
            const bool button = _wcsicmp(cls.c_str(), L"Button") == 0;
            const bool label = _wcsicmp(cls.c_str(), L"Static") == 0 && !(style & SS_NOPREFIX);
            if (!button && !label)
                continue;
            const std::wstring caption = TextOf(hChild);
            const wchar_t letter = Mnemonic(caption);
            EXPECT_NE(letter, 0) << Utf8(caption) << " underlines no letter";
            for (const auto& [other, otherCaption] : seen)
                EXPECT_NE(letter, other) << Utf8(caption) << " and " << Utf8(otherCaption);
            seen.emplace_back(letter, caption);
        }
        EXPECT_GE(seen.size(), 5u) << "the port's label and the four buttons";

        if (g_live.empty())
            return;
        ASSERT_TRUE(ui.SelectPort(g_live));
        ::SetForegroundWindow(ui.hWnd);
        ASSERT_TRUE(WaitFor([&] { return Focus(ui) != nullptr; }, 5000));
        // Alt+Д as a Russian layout gives it: WM_SYSCHAR with the letter, to the control with the
        // focus. The test's display has a Latin layout, where no key gives the letter, and Wine
        // turns a typed Unicode character into WM_CHAR even with Alt held.
        ::PostMessageW(Focus(ui), WM_SYSCHAR, L'д', 1 | (1 << 29));
        EXPECT_TRUE(WaitFor([&] { return ui.Text(IDC_BUTTON_CONNECT) == msg::kButtonConnected; }, 15000))
            << Utf8(ui.Text(IDC_BUTTON_CONNECT));
        ui.Click(IDC_BUTTON_DISCONNECT);
        EXPECT_TRUE(WaitFor([&] { return !ui.dlg.m_bPortOpen; }, 10000));
    });
}
