// The user's guide from the window: F1 in the main window, in the edit dialog and in a message box,
// and "Справка" of the system menu, ask to open the guide at that window's or message's section;
// without a guide beside the program F1 says so. The opener is replaced: no browser starts.
#include "AppHarness.h"
#include "Harness.h"
#include "res/StringIds.h"
#include "ui/Help.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace
{
std::mutex g_openedLock;
std::vector<std::pair<std::wstring, std::wstring>> g_opened; // file, anchor

std::vector<std::pair<std::wstring, std::wstring>> Opened()
{
    std::lock_guard<std::mutex> lock(g_openedLock);
    return g_opened;
}

// Presses F1 in the window (its focus, or the window itself) and waits for what it asks to open.
bool F1Opens(HWND hWnd, const std::wstring& file, const std::wstring& anchor)
{
    const std::size_t before = Opened().size();
    ::SetForegroundWindow(hWnd);
    PressKey(VK_F1);
    if (!WaitFor([&] { return Opened().size() > before; }, 10000))
        return false;
    const auto last = Opened().back();
    EXPECT_EQ(last.first, file);
    EXPECT_EQ(last.second, anchor);
    return last == std::make_pair(file, anchor);
}
} // namespace

TEST(MainWindow, F1OpensTheGuideAtTheSectionOfEachWindowAndMessage)
{
    SetGuideOpener([](const std::wstring& file, const std::wstring& anchor) {
        std::lock_guard<std::mutex> lock(g_openedLock);
        g_opened.emplace_back(file, anchor);
    });
    ScratchFolder folder;
    const std::wstring guide = folder.m_strWide + L"\\kordex-guide.html";
    CKordexDlg dlg;
    dlg.m_engine.m_modules = {Entry(0x000111, 0x45, 0x45), Entry(0x000222, 0x06, 0x06)};
    RunMainWindow(
        [&](const Ui& ui) {
            ui.Refresh();
            // A build tree: no guide beside the program. F1 says where it was looked for.
            SetGuideFile(L"");
            ::SetForegroundWindow(ui.hWnd);
            PressKey(VK_F1);
            const std::wstring said = TakeMessageBox(ui.tid, ui.hWnd, 10000);
            EXPECT_NE(said.find(L"kordex-guide.html"), std::wstring::npos) << Utf8(said);
            EXPECT_EQ(said.rfind(LoadText(IDS_GUIDE_MISSING).substr(0, 20), 0), 0u) << Utf8(said);
            EXPECT_TRUE(Opened().empty());

            // The guide there: the main window's section, by F1 and by the system menu.
            if (FILE* f = _wfopen(guide.c_str(), L"wb"))
                std::fclose(f);
            SetGuideFile(guide);
            EXPECT_TRUE(F1Opens(ui.hWnd, guide, L"main-window"));
            HMENU hSysMenu = ::GetSystemMenu(ui.hWnd, FALSE);
            wchar_t item[64] = {};
            ::GetMenuStringW(hSysMenu, IDM_HELP, item, 64, MF_BYCOMMAND);
            EXPECT_EQ(std::wstring(item), LoadText(IDS_HELP_MENU) + L"\tF1");
            const std::size_t before = Opened().size();
            ::PostMessageW(ui.hWnd, WM_SYSCOMMAND, IDM_HELP, 0);
            ASSERT_TRUE(WaitFor([&] { return Opened().size() > before; }, 10000));
            EXPECT_EQ(Opened().back().second, L"main-window");

            // The edit dialog's own section.
            EditRow(ui, 1, [&](HWND hEdit) {
                EXPECT_TRUE(F1Opens(hEdit, guide, L"edit-module"));
                PressButton(hEdit, IDCANCEL);
            });

            // A message box: its Help button, and F1 while it is open, open its message's entry.
            ::PostMessageW(ui.hWnd, WM_SYSCOMMAND, IDM_RESTORE, 0);
            HWND hBox = nullptr;
            EXPECT_EQ(TakeMessageBox(ui.tid, ui.hWnd, 10000, false, &hBox), msg::kConnectFirst);
            ASSERT_NE(hBox, nullptr);
            EXPECT_NE(::GetDlgItem(hBox, IDHELP), nullptr) << "the box has a Help button";
            EXPECT_TRUE(F1Opens(hBox, guide, L"msg-connect-first"));
            const std::size_t beforeButton = Opened().size();
            ::PostMessageW(::GetDlgItem(hBox, IDHELP), BM_CLICK, 0, 0);
            ASSERT_TRUE(WaitFor([&] { return Opened().size() > beforeButton; }, 10000)) << "the Help button opens nothing";
            EXPECT_EQ(Opened().back().second, L"msg-connect-first");
            EXPECT_TRUE(::IsWindow(hBox)) << "the Help button leaves the box open";
            ::PostMessageW(hBox, WM_COMMAND, IDOK, 0);
            EXPECT_TRUE(WaitFor([&] { return !::IsWindow(hBox); }, 5000));
        },
        &dlg);
    SetGuideOpener(nullptr);
    SetGuideFile(L"");
}
