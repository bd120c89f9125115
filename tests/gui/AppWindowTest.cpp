// The main window itself under Wine: its controls, columns, ports and size, the edit dialog, the
// table's refresh, copy, save and selection, and the settings kept across starts.
#include "AppHarness.h"
#include "framework/Dpi.h"
#include "res/StringIds.h"
#include "ui/DpiScale.h"

TEST(MainWindow, ControlsColumnsPortsAndSizeLimits)
{
    RunMainWindow([](const Ui& ui) {
        EXPECT_EQ(TextOf(ui.hWnd), L"Кордекс");
        EXPECT_TRUE(::GetWindowLongW(ui.hWnd, GWL_EXSTYLE) & WS_EX_APPWINDOW);
        EXPECT_EQ(ui.Text(IDC_BUTTON_CONNECT), msg::kButtonConnect);
        EXPECT_TRUE(ui.Enabled(IDC_BUTTON_CONNECT));
        EXPECT_FALSE(ui.Enabled(IDC_BUTTON_PNP));
        EXPECT_TRUE(ui.Enabled(IDC_BUTTON_DISCONNECT));
        EXPECT_TRUE(ui.Enabled(IDC_BUTTON_WRITE));
        EXPECT_EQ(ui.Text(IDC_BUTTON_DISCONNECT), L"&Отключить");
        EXPECT_EQ(ui.Text(IDC_BUTTON_WRITE), L"&Записать");
        EXPECT_EQ(ui.Text(IDC_BUTTON_PNP), L"&PlugAndPlay");
        HWND hList = ui.Item(IDC_LIST_MODULES);
        EXPECT_EQ(::SendMessageW(hList, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0), LVS_EX_FULLROWSELECT | LVS_EX_LABELTIP);
        HWND hHeader = reinterpret_cast<HWND>(::SendMessageW(hList, LVM_GETHEADER, 0, 0));
        ASSERT_EQ(::SendMessageW(hHeader, HDM_GETITEMCOUNT, 0, 0), 11);
        const wchar_t* headings[] = {L"Сер. номер", L"Модифик.", L"Прошивка", L"Серийный номер платы",
                                     L"Серийный номер сборки", L"Модуль", L"Стар. адр.", L"Нов. адр.",
                                     L"Раньше", L"Теперь", L"Комментарий"};
        const int widths[] = {70, 70, 70, 80, 80, 90, 65, 65, 120, 120, 150};
        for (int c = 0; c < 11; ++c)
        {
            wchar_t text[64] = {};
            HDITEMW hdi = {};
            hdi.mask = HDI_TEXT;
            hdi.pszText = text;
            hdi.cchTextMax = 64;
            ::SendMessageW(hHeader, HDM_GETITEMW, c, reinterpret_cast<LPARAM>(&hdi));
            EXPECT_EQ(std::wstring(text), headings[c]);
            // The described width, or the heading's own where that is wider (AppDpiTest.cpp).
            const int fit = TextWidthInFont(hHeader, text) + 2 * HEADING_MARGIN;
            EXPECT_EQ(::SendMessageW(hList, LVM_GETCOLUMNWIDTH, c, 0), std::max(widths[c], fit)) << c;
        }

        // The port list: the COM devices of the prefix (COM11 onwards are mapped by the test
        // prefix), in number order (COM2 before COM10), the first selected, the number as item
        // data (Wine names no port's device, so each entry is the port's name alone); then, without
        // an application's settings to name servers used, only the entry that asks for one.
        HWND hCombo = ui.Item(IDC_COMBO_PORT);
        auto items = ComboItems(hCombo);
        ASSERT_GE(items.size(), 2u);
        EXPECT_EQ(items.back(), LoadText(IDS_NET_PORT_ENTRY));
        items.pop_back();
        EXPECT_EQ(::SendMessageW(hCombo, CB_GETCURSEL, 0, 0), 0);
        for (std::size_t i = 0; i < items.size(); ++i)
        {
            EXPECT_EQ(items[i].compare(0, 3, L"COM"), 0);
            EXPECT_EQ(static_cast<long>(::SendMessageW(hCombo, CB_GETITEMDATA, i, 0)), _wtol(items[i].c_str() + 3));
            if (i > 0)
            {
                EXPECT_LT(_wtol(items[i - 1].c_str() + 3), _wtol(items[i].c_str() + 3)) << testing::PrintToString(items);
            }
        }
        const int i11 = static_cast<int>(::SendMessageW(hCombo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                                        reinterpret_cast<LPARAM>(L"COM11")));
        EXPECT_NE(i11, CB_ERR);

        // Minimum and maximum tracking size; the table grows with the window, nothing else moves.
        RECT rcStart, rcList, rcButton;
        ::GetWindowRect(ui.hWnd, &rcStart);
        ::GetWindowRect(hList, &rcList);
        ::GetWindowRect(ui.Item(IDC_BUTTON_WRITE), &rcButton);
        // The status line lies below the table, the progress bar at its right, hidden while nothing runs.
        RECT rcStatus, rcProgress, rcClient;
        ::GetWindowRect(ui.Item(IDC_STATIC_STATUS), &rcStatus);
        ::GetWindowRect(ui.Item(IDC_PROGRESS), &rcProgress);
        ::GetClientRect(ui.hWnd, &rcClient);
        ::MapWindowPoints(ui.hWnd, nullptr, reinterpret_cast<POINT*>(&rcClient), 2);
        EXPECT_GE(rcStatus.top, rcList.bottom);
        EXPECT_LE(rcStatus.bottom, rcClient.bottom);
        EXPECT_LE(rcStatus.right, rcProgress.left);
        EXPECT_EQ(ui.Status(), L"Нет подключения");
        EXPECT_FALSE(ui.ProgressShown());
        MINMAXINFO mmi = {};
        ::SendMessageW(ui.hWnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
        EXPECT_EQ(mmi.ptMinTrackSize.x, rcStart.right - rcStart.left);
        EXPECT_EQ(mmi.ptMinTrackSize.y, rcStart.bottom - rcStart.top);
        EXPECT_EQ(mmi.ptMaxTrackSize.x, 2000);
        EXPECT_EQ(mmi.ptMaxTrackSize.y, 2000);
        ::SetWindowPos(ui.hWnd, nullptr, 0, 0, rcStart.right - rcStart.left + 100, rcStart.bottom - rcStart.top + 60,
                       SWP_NOMOVE | SWP_NOZORDER);
        RECT rcList2, rcButton2;
        ::GetWindowRect(hList, &rcList2);
        ::GetWindowRect(ui.Item(IDC_BUTTON_WRITE), &rcButton2);
        EXPECT_EQ(rcList2.right - rcList2.left, rcList.right - rcList.left + 100);
        EXPECT_EQ(rcList2.bottom - rcList2.top, rcList.bottom - rcList.top + 60);
        EXPECT_EQ(rcButton2.right - rcButton2.left, rcButton.right - rcButton.left);
        // The status line keeps to the bottom edge and takes the new width; the progress bar keeps
        // its size in the bottom right corner.
        RECT rcStatus2, rcProgress2, rcClient2;
        ::GetWindowRect(ui.Item(IDC_STATIC_STATUS), &rcStatus2);
        ::GetWindowRect(ui.Item(IDC_PROGRESS), &rcProgress2);
        ::GetClientRect(ui.hWnd, &rcClient2);
        ::MapWindowPoints(ui.hWnd, nullptr, reinterpret_cast<POINT*>(&rcClient2), 2);
        EXPECT_EQ(rcClient2.bottom - rcStatus2.bottom, rcClient.bottom - rcStatus.bottom);
        EXPECT_EQ(rcStatus2.bottom - rcStatus2.top, rcStatus.bottom - rcStatus.top);
        EXPECT_EQ(rcStatus2.right - rcStatus2.left, rcStatus.right - rcStatus.left + 100);
        EXPECT_EQ(rcClient2.right - rcProgress2.right, rcClient.right - rcProgress.right);
        EXPECT_EQ(rcClient2.bottom - rcProgress2.bottom, rcClient.bottom - rcProgress.bottom);
        EXPECT_EQ(rcProgress2.right - rcProgress2.left, rcProgress.right - rcProgress.left);
        ::SetWindowPos(ui.hWnd, nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER); // below the minimum
        RECT rcSmall;
        ::GetWindowRect(ui.hWnd, &rcSmall);
        EXPECT_GE(rcSmall.right - rcSmall.left, rcStart.right - rcStart.left);

        // The system menu holds the About item; the About box shows the version line.
        HMENU hSys = ::GetSystemMenu(ui.hWnd, FALSE);
        wchar_t item[64] = {};
        ::GetMenuStringW(hSys, IDM_ABOUTBOX, item, 64, MF_BYCOMMAND);
        EXPECT_EQ(std::wstring(item), L"&Сведения о Кордекс...");
        ::GetMenuStringW(hSys, IDM_SAVETABLE, item, 64, MF_BYCOMMAND);
        EXPECT_EQ(std::wstring(item), L"Сохранить таблицу…\tCtrl+S");
        ::PostMessageW(ui.hWnd, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
        HWND hAbout = nullptr;
        WaitFor([&] { return (hAbout = FindThreadDialog(ui.tid, ui.hWnd, L"About Kordex")) != nullptr; }, 10000);
        ASSERT_NE(hAbout, nullptr);
        EXPECT_EQ(TextOf(::GetDlgItem(hAbout, IDC_STATIC_VERSION)), L"Кордекс, версия: " + GetVersionString());
        EXPECT_EQ(GetVersionString(), L"" KORDEX_VERSION_TEXT);
        EXPECT_EQ(TextOf(::GetDlgItem(hAbout, IDC_LINK_SUPPORT)), L"" KORDEX_SUPPORT_EMAIL);
        EXPECT_EQ(TextOf(::GetDlgItem(hAbout, IDC_LINK_SITE)), L"" KORDEX_WEB_SITE);
        // Each link is as wide as its text: nothing of the address is cut off.
        for (int id : {IDC_LINK_SUPPORT, IDC_LINK_SITE})
        {
            HWND hLink = ::GetDlgItem(hAbout, id);
            const std::wstring text = TextOf(hLink);
            HDC hdc = ::GetDC(hLink);
            HGDIOBJ hOld = ::SelectObject(hdc, reinterpret_cast<HFONT>(::SendMessageW(hLink, WM_GETFONT, 0, 0)));
            SIZE extent = {};
            ::GetTextExtentPoint32W(hdc, text.c_str(), static_cast<int>(text.size()), &extent);
            ::SelectObject(hdc, hOld);
            ::ReleaseDC(hLink, hdc);
            RECT rcLink, rcAboutClient;
            ::GetClientRect(hLink, &rcLink);
            EXPECT_GE(rcLink.right, extent.cx) << "link " << id;
            EXPECT_LE(rcLink.right, extent.cx + 8) << "link " << id;
            ::GetWindowRect(hLink, &rcLink);
            ::GetClientRect(hAbout, &rcAboutClient);
            ::MapWindowPoints(hAbout, nullptr, reinterpret_cast<POINT*>(&rcAboutClient), 2);
            EXPECT_LE(rcLink.right, rcAboutClient.right) << "link " << id;
        }
        SaveShot(hAbout, L"about-box");
        ::PostMessageW(hAbout, WM_COMMAND, IDOK, 0);
        EXPECT_TRUE(WaitFor([&] { return !::IsWindow(hAbout); }, 5000));
        EXPECT_TRUE(::IsWindowEnabled(ui.hWnd));
    });
}

TEST(MainWindow, PlugAndPlayNeedsAConnection)
{
    RunMainWindow([](const Ui& ui) {
        EXPECT_FALSE(ui.Enabled(IDC_BUTTON_PNP));
        ui.Command(IDC_BUTTON_PNP);
        EXPECT_EQ(TakeMessageBox(ui.tid, ui.hWnd, 5000), msg::kConnectFirst);
        EXPECT_EQ(ui.State(), STATE_IDLE);
        // Write without a connection only sets the engine's state.
        ui.Click(IDC_BUTTON_WRITE);
        EXPECT_TRUE(WaitFor([&] { return ui.State() == STATE_WRITE_ALL; }, 5000));
    });
}

// The program's start-up: the application object registers the program for a restart, runs the
// main window modally as its main window, and when that window closes ends the program without a
// message loop of its own.
TEST(App, InitInstanceRunsTheMainWindowThenEndsTheProgram)
{
    CKordexApp app;
    ASSERT_EQ(GetApp(), &app);
    EXPECT_EQ(app.m_dwRestartManagerSupportFlags, APP_RESTART_MANAGER_SUPPORT_RESTART);
    const DWORD tid = ::GetCurrentThreadId();
    HWND hShown = nullptr;
    bool bMainWnd = false;
    std::thread driver([&] {
        // The main window: the thread's visible window with the port list.
        WaitFor([&] {
            ::EnumThreadWindows(
                tid,
                [](HWND hWnd, LPARAM lParam) {
                    if (!::IsWindowVisible(hWnd) || !::GetDlgItem(hWnd, IDC_COMBO_PORT))
                        return TRUE;
                    *reinterpret_cast<HWND*>(lParam) = hWnd;
                    return FALSE;
                },
                reinterpret_cast<LPARAM>(&hShown));
            return hShown != nullptr;
        }, 20000);
        if (!hShown)
        {
            ::PostThreadMessageW(tid, WM_QUIT, 0, 0); // ends whatever modal loop runs
            return;
        }
        bMainWnd = app.m_pMainWnd && app.m_pMainWnd->m_hWnd == hShown;
        ::PostMessageW(hShown, WM_COMMAND, IDCANCEL, 0);
    });
    const BOOL bRunLoop = app.InitInstance();
    driver.join();
    MSG quit;
    ::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE); // left by the fallback above only
    ASSERT_NE(hShown, nullptr) << "the main window did not appear";
    EXPECT_TRUE(bMainWnd);
    EXPECT_FALSE(bRunLoop); // no loop of the application's own
    EXPECT_EQ(app.m_pMainWnd, nullptr);
    EXPECT_FALSE(::IsWindow(hShown));
    EXPECT_TRUE(app.m_bRestartRegistered);
    EXPECT_EQ(app.ExitInstance(), 0);
}

// PlugAndPlay asks for a connection by the window's own port-open flag: after a line error the port
// reports itself not connected for one call, and that must not be taken for a closed port. Here the
// flag says open while the port itself is not (what such a call would see): PlugAndPlay starts.
TEST(MainWindow, PlugAndPlayGoesByTheWindowsPortOpenFlag)
{
    CKordexDlg dlg;
    dlg.m_bPortOpen = true;
    RunMainWindow(
        [](const Ui& ui) {
            EXPECT_FALSE(ui.dlg.m_port.IsConnected());
            ui.Command(IDC_BUTTON_PNP);
            EXPECT_TRUE(WaitFor([&] { return ui.dlg.m_worker.m_bRun.load(); }, 5000));
            EXPECT_TRUE(NoMessageBox(ui.tid, ui.hWnd));
        },
        &dlg);
}

// Enter in the port list is the OK command: the window closes with IDOK.
TEST(MainWindow, EnterInThePortListCloses)
{
    CKordexDlg dlg;
    RunMainWindow(
        [](const Ui& ui) {
            HWND hCombo = ui.Item(IDC_COMBO_PORT);
            ::PostMessageW(hCombo, WM_KEYDOWN, VK_RETURN, 0);
            EXPECT_TRUE(WaitFor([&] { return !::IsWindow(ui.hWnd) || !::IsWindowVisible(ui.hWnd); }, 10000));
        },
        &dlg, IDOK);
}

// The edit dialog on entries put into the engine by hand (no link): the address lists, OK, Cancel,
// and the copy back only over the same module.
TEST(MainWindow, EditModuleDialog)
{
    CKordexDlg dlg;
    dlg.m_engine.m_modules = {Entry(0x000111, 0x45, 0x45), Entry(0x000222, 0x06, 0x06), Entry(0x000333, 0x62, 0x62),
                              Entry(0x000444, 0x4E, 0x4D)};
    RunMainWindow(
        [](const Ui& ui) {
            ui.Refresh();
            ASSERT_EQ(ui.Rows(), 4);
            EXPECT_EQ(ui.Cell(3, 6), L"4d");
            EXPECT_EQ(ui.Cell(3, 7), L"4e");
            EXPECT_EQ(ui.Cell(0, 7), L"");

            // 0x45: the gas-controller range, opened on '45'; '41' and OK moves the module.
            auto shown = EditRow(ui, 0, [&](HWND h) {
                SaveShot(h, L"edit-module");
                ChooseAddress(h, L"41");
                PressButton(h, IDOK);
            });
            EXPECT_EQ(shown.first, (std::vector<std::wstring>{L"40", L"41", L"42", L"43", L"44", L"45", L"46", L"47"}));
            EXPECT_EQ(shown.second, L"45");
            EXPECT_EQ(ui.Modules()[0].m_nIdentity, 0x41000111u);

            // 0x06: four choices; Cancel changes nothing.
            shown = EditRow(ui, 1, [&](HWND h) {
                ChooseAddress(h, L"04");
                PressButton(h, IDCANCEL);
            });
            EXPECT_EQ(shown.first, (std::vector<std::wstring>{L"04", L"05", L"06", L"07"}));
            EXPECT_EQ(ui.Modules()[1].m_nIdentity, 0x06000222u);

            // 0x62: no range, an empty list; OK keeps the address.
            shown = EditRow(ui, 2, [&](HWND h) { PressButton(h, IDOK); });
            EXPECT_TRUE(shown.first.empty());
            EXPECT_EQ(ui.Modules()[2].m_nIdentity, 0x62000333u);

            // Old 0x4D, current 0x4E: opens on '4d'; OK without a change sets 0x4D back.
            shown = EditRow(ui, 3, [&](HWND h) { PressButton(h, IDOK); });
            EXPECT_EQ(shown.second, L"4d");
            EXPECT_EQ(ui.Modules()[3].m_nIdentity, 0x4D000444u);

            // The list changes under the open dialog: another module takes row 1. OK must not
            // write the old module over it.
            EditRow(ui, 1, [&](HWND h) {
                {
                    std::lock_guard<std::mutex> lock(ui.dlg.m_engine.m_lock);
                    ui.dlg.m_engine.m_modules[1] = Entry(0x000999, 0x07, 0x07);
                }
                ChooseAddress(h, L"05");
                PressButton(h, IDOK);
            });
            EXPECT_EQ(ui.Modules()[1].m_nIdentity, 0x07000999u);
            EXPECT_TRUE(NoMessageBox(ui.tid, ui.hWnd));

            // In state 9 a double-click only shows its message.
            {
                std::lock_guard<std::mutex> lock(ui.dlg.m_engine.m_lock);
                ui.dlg.m_engine.m_nState = STATE_PNP_DONE;
            }
            ui.DoubleClickRow(0);
            EXPECT_EQ(TakeMessageBox(ui.tid, ui.hWnd, 5000), msg::kFinishPlugAndPlay);
            EXPECT_EQ(FindThreadDialog(ui.tid, ui.hWnd, L"Редактировать модуль"), nullptr);
        },
        &dlg);
}

// Every refresh deletes the rows and builds them anew from the list: a row the user selected is
// no longer selected afterwards, and an empty list leaves an empty table.
TEST(MainWindow, RefreshRebuildsTheTable)
{
    CKordexDlg dlg;
    dlg.m_engine.m_modules = {Entry(0x000111, 0x04, 0x04), Entry(0x000222, 0x08, 0x08), Entry(0x000333, 0x40, 0x40)};
    RunMainWindow(
        [](const Ui& ui) {
            ui.Refresh();
            ASSERT_EQ(ui.Rows(), 3);
            // Every cell as the user reads it: serial, modification, firmware, board and assembly
            // serials, module, old and new address, position before and now, comment.
            const std::vector<std::vector<std::wstring>> shown = {
                {L"0111", L"0", L"0.00", L"", L"", L"ИМТ(M1)", L"04", L"", L"", L"Детектор 1", L"Логарифмический ИМТ"},
                {L"0222", L"0", L"0.00", L"", L"", L"ДТП(M1)", L"08", L"", L"", L"Детектор 2", L"Постоянного напряжения"},
                {L"0333", L"0", L"0.00", L"", L"", L"ГН(M1)", L"40", L"", L"", L"Газ-носитель 1..2", L"Газ-носитель аналоговый"},
            };
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < static_cast<int>(shown[r].size()); ++c)
                    EXPECT_EQ(ui.Cell(r, c), shown[r][c]) << "row " << r << ", column " << c;
            ui.ClickRow(1);
            ASSERT_TRUE(WaitFor([&] { return ui.SelectedRows() == std::vector<int>{1}; }, 10000));
            ui.Refresh();
            EXPECT_TRUE(ui.TableShowsList());
            EXPECT_EQ(ui.SelectedRows(), std::vector<int>{1}); // the refresh keeps the user's choice

            {
                std::lock_guard<std::mutex> lock(ui.dlg.m_engine.m_lock);
                ui.dlg.m_engine.m_modules.clear();
            }
            ui.Refresh();
            EXPECT_EQ(ui.Rows(), 0);
            EXPECT_TRUE(NoMessageBox(ui.tid, ui.hWnd));
        },
        &dlg);
}

// Ctrl+C and the context menu's "Копировать" put the selected rows (all rows when none is
// selected) with the headings on the clipboard; the system menu's "Сохранить таблицу…" writes the
// table as CSV (BOM, the user's list separator, quoting), and a folder that is not there gets a
// message with the system's reason and no file. No link: timer 2 does not run, so the selection
// stays while the keys come.
TEST(MainWindow, CopyAndSaveTheTable)
{
    CKordexDlg dlg;
    ModuleEntry gas = Entry(0x200004, 0x41, 0x41);
    gas.m_nModification = 15001; // its comment holds a comma
    dlg.m_engine.m_modules = {Entry(0x200001, 0x05, 0x04), Entry(0x200003, 0x0a, 0x0a), gas};
    RunMainWindow(
        [](const Ui& ui) {
            ui.Refresh();
            ASSERT_EQ(ui.Rows(), 3);

            // One row selected, Ctrl+C as the user presses it.
            EmptyTheClipboard();
            ui.ClickRow(1);
            ASSERT_TRUE(WaitFor([&] { return ui.SelectedRows() == std::vector<int>{1}; }, 10000));
            ::SetForegroundWindow(ui.hWnd);
            PressKey('C', {VK_CONTROL});
            const std::wstring one = Joined(ui.Shown({1}), L'\t');
            EXPECT_TRUE(WaitFor([&] { return ClipboardText() == one; }, 10000)) << testing::PrintToString(ClipboardText());
            EXPECT_TRUE(StartsWith(one, L"Сер. номер\tМодифик.\tПрошивка\t"));

            // Nothing selected: the context menu's item copies every row.
            ::SendMessageW(ui.Item(IDC_LIST_MODULES), LVM_SETITEMSTATE, static_cast<WPARAM>(-1),
                           [] { static LVITEMW item = {}; item.stateMask = LVIS_SELECTED; return reinterpret_cast<LPARAM>(&item); }());
            ASSERT_TRUE(ui.SelectedRows().empty());
            EmptyTheClipboard();
            ::SetForegroundWindow(ui.hWnd);
            ::SetFocus(ui.Item(IDC_LIST_MODULES));
            PressKey(VK_F10, {VK_SHIFT}); // the keyboard's context menu
            HWND hMenu = nullptr;
            ASSERT_TRUE(WaitFor([&] { return (hMenu = ::FindWindowW(L"#32768", nullptr)) != nullptr && ::IsWindowVisible(hMenu); }, 10000));
            PressKey(VK_DOWN);
            PressKey(VK_RETURN);
            const std::wstring all = Joined(ui.Shown({0, 1, 2}), L'\t');
            EXPECT_TRUE(WaitFor([&] { return ClipboardText() == all; }, 10000)) << testing::PrintToString(ClipboardText());

            // Save: the bytes of the file.
            wchar_t sep[8] = {};
            ASSERT_GT(::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SLIST, sep, 8), 0);
            wchar_t temp[MAX_PATH] = {};
            ::GetTempPathW(MAX_PATH, temp);
            const std::wstring dir = std::wstring(temp) + L"kordex-save-test";
            ::CreateDirectoryW(dir.c_str(), nullptr);
            const std::wstring path = dir + L"\\стек.csv";
            ::DeleteFileW(path.c_str());
            ASSERT_TRUE(SaveTableAs(ui, path));
            auto rows = ui.Shown({0, 1, 2});
            bool separatorInAField = false;
            for (const auto& row : rows)
                for (const auto& f : row)
                    separatorInAField = separatorInAField || f.find(sep[0]) != std::wstring::npos;
            ASSERT_TRUE(separatorInAField) << "no field holds the separator '" << static_cast<int>(sep[0]) << "'";
            rows.push_back({L"Серийный номер центрального блока", L"", L"Время чтения", L""}); // never read
            const std::string expected = "\xEF\xBB\xBF" + Utf8(Joined(rows, sep[0]));
            EXPECT_TRUE(WaitFor([&] { return FileBytes(path) == expected; }, 10000))
                << FileBytes(path) << "\n---\n" << expected;
            EXPECT_TRUE(NoMessageBox(ui.tid, ui.hWnd));
            ::DeleteFileW(path.c_str());
            ::RemoveDirectoryW(dir.c_str());

            // A folder that is not there: the message names the file and the system's reason;
            // nothing is written.
            const std::wstring missing = std::wstring(temp) + L"kordex-no-such-folder\\стек.csv";
            ASSERT_TRUE(SaveTableAs(ui, missing));
            HWND hBox = nullptr;
            const std::wstring text = TakeMessageBox(ui.tid, ui.hWnd, 15000, false, &hBox);
            EXPECT_EQ(text, L"Не удалось сохранить таблицу в файл " + missing + L".\n" + SystemErrorText(ERROR_PATH_NOT_FOUND));
            EXPECT_TRUE(hBox && HasExclamationIcon(hBox));
            if (hBox)
                ::PostMessageW(hBox, WM_COMMAND, IDOK, 0);
            EXPECT_EQ(::GetFileAttributesW((std::wstring(temp) + L"kordex-no-such-folder").c_str()), INVALID_FILE_ATTRIBUTES);
        },
        &dlg);
}

// The rows chosen with the mouse and keys stay chosen through the table's refreshes, by serial
// number: the module list reordered between two refreshes takes the selection and the focus row
// with it, and Ctrl+C then copies those rows.
TEST(MainWindow, SelectionSurvivesTheRefresh)
{
    CKordexDlg dlg;
    dlg.m_engine.m_modules = {Entry(0x200001, 0x04, 0x04), Entry(0x200002, 0x08, 0x08), Entry(0x200003, 0x0c, 0x0c),
                              Entry(0x200004, 0x40, 0x40)};
    RunMainWindow(
        [](const Ui& ui) {
            ui.Refresh();
            ASSERT_EQ(ui.Rows(), 4);
            auto focusRow = [&] {
                return static_cast<int>(::SendMessageW(ui.Item(IDC_LIST_MODULES), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
            };
            // Row 1 clicked, then Shift+Down: rows 1 and 2 chosen, the focus on row 2.
            RECT rc = {};
            rc.left = LVIR_BOUNDS;
            ::SendMessageW(ui.Item(IDC_LIST_MODULES), LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&rc));
            POINT pt = {rc.left + 10, (rc.top + rc.bottom) / 2};
            ::ClientToScreen(ui.Item(IDC_LIST_MODULES), &pt);
            ::SetForegroundWindow(ui.hWnd);
            Click(pt);
            ASSERT_TRUE(WaitFor([&] { return ui.SelectedRows() == std::vector<int>{1}; }, 10000));
            PressKey(VK_DOWN, {VK_SHIFT});
            ASSERT_TRUE(WaitFor([&] { return ui.SelectedRows() == (std::vector<int>{1, 2}) && focusRow() == 2; }, 10000))
                << testing::PrintToString(ui.SelectedRows()) << " focus " << focusRow();

            for (int i = 0; i < 3; ++i)
                ui.Refresh();
            EXPECT_EQ(ui.SelectedRows(), (std::vector<int>{1, 2}));
            EXPECT_EQ(focusRow(), 2);

            // The list in another order: 200003 first, 200002 last. The choice follows the modules.
            {
                std::lock_guard<std::mutex> lock(ui.dlg.m_engine.m_lock);
                auto& m = ui.dlg.m_engine.m_modules;
                m = {m[2], m[0], m[3], m[1]};
            }
            ui.Refresh();
            EXPECT_EQ(ui.SelectedRows(), (std::vector<int>{0, 3}));
            EXPECT_EQ(focusRow(), 0);
            EXPECT_EQ(ui.Cell(0, 0), L"200003");

            // Ctrl+C copies the chosen rows, in the table's order.
            EmptyTheClipboard();
            ::SetForegroundWindow(ui.hWnd);
            ::SetFocus(ui.Item(IDC_LIST_MODULES));
            PressKey('C', {VK_CONTROL});
            const std::wstring chosen = Joined(ui.Shown({0, 3}), L'\t');
            EXPECT_TRUE(WaitFor([&] { return ClipboardText() == chosen; }, 10000)) << testing::PrintToString(ClipboardText());
        },
        &dlg);
}

// What the window keeps between two starts, under the program's registry key for this user: the
// port chosen, the window's place and size, the column widths (one dragged with the mouse). A
// damaged or foreign value falls back to the defaults; a place off every monitor is pulled back.
TEST(App, SettingsKeptAcrossTwoStartsAndIgnoredWhenDamaged)
{
    CWinApp app;
    app.SetRegistryKey(L"Kordex");
    const std::wstring key = app.ProfileKey(SETTINGS_SECTION);
    ASSERT_EQ(key, L"Software\\Kordex\\" + app.m_strAppName + L"\\Settings");
    ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());

    struct Seen
    {
        std::wstring port;
        RECT rc = {};
        std::vector<int> widths;
        int portIndex = -1;
    };
    auto seen = [](const Ui& ui) {
        Seen s;
        HWND hCombo = ui.Item(IDC_COMBO_PORT);
        s.portIndex = static_cast<int>(::SendMessageW(hCombo, CB_GETCURSEL, 0, 0));
        s.port = TextOf(hCombo);
        ::GetWindowRect(ui.hWnd, &s.rc);
        for (int c = 0; c < 11; ++c)
            s.widths.push_back(static_cast<int>(::SendMessageW(ui.Item(IDC_LIST_MODULES), LVM_GETCOLUMNWIDTH, c, 0)));
        return s;
    };
    Seen defaults, chosen;
    RunMainWindow([&](const Ui& ui) {
        defaults = seen(ui);
        ASSERT_GE(::SendMessageW(ui.Item(IDC_COMBO_PORT), CB_GETCOUNT, 0, 0), 2);
        ::SendMessageW(ui.Item(IDC_COMBO_PORT), CB_SETCURSEL, 1, 0);
        ::SetWindowPos(ui.hWnd, nullptr, 140, 90, defaults.rc.right - defaults.rc.left + 120,
                       defaults.rc.bottom - defaults.rc.top + 60, SWP_NOZORDER | SWP_NOACTIVATE);
        // The first column's right edge dragged 40 pixels to the right, as a user widens it.
        HWND hHeader = reinterpret_cast<HWND>(::SendMessageW(ui.Item(IDC_LIST_MODULES), LVM_GETHEADER, 0, 0));
        RECT rcItem = {};
        ::SendMessageW(hHeader, HDM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&rcItem));
        POINT from = {rcItem.right - 1, (rcItem.top + rcItem.bottom) / 2};
        ::ClientToScreen(hHeader, &from);
        ::SetForegroundWindow(ui.hWnd);
        Drag(from, {from.x + 40, from.y});
        EXPECT_TRUE(WaitFor([&] { return seen(ui).widths[0] > defaults.widths[0] + 20; }, 10000)) << seen(ui).widths[0];
        chosen = seen(ui);
    });
    ASSERT_NE(chosen.widths, defaults.widths);

    // The second start finds all of it.
    RunMainWindow([&](const Ui& ui) {
        const Seen again = seen(ui);
        EXPECT_EQ(again.port, chosen.port);
        EXPECT_EQ(again.widths, chosen.widths);
        EXPECT_EQ(again.rc.left, chosen.rc.left);
        EXPECT_EQ(again.rc.top, chosen.rc.top);
        EXPECT_EQ(again.rc.right, chosen.rc.right);
        EXPECT_EQ(again.rc.bottom, chosen.rc.bottom);
    });

    // Damaged and foreign values: a text where a number belongs, widths that are not numbers, a
    // port that is not there. Each falls back to what a first start shows.
    app.WriteProfileString(SETTINGS_SECTION, SETTING_LEFT, L"garbage");
    app.WriteProfileString(SETTINGS_SECTION, SETTING_COLUMNS, L"70,x,70");
    app.WriteProfileString(SETTINGS_SECTION, SETTING_PORT, L"COM99");
    RunMainWindow([&](const Ui& ui) {
        const Seen damaged = seen(ui);
        EXPECT_EQ(damaged.portIndex, 0);
        EXPECT_EQ(damaged.widths, defaults.widths);
        EXPECT_EQ(damaged.rc.right - damaged.rc.left, defaults.rc.right - defaults.rc.left);
        EXPECT_EQ(damaged.rc.bottom - damaged.rc.top, defaults.rc.bottom - defaults.rc.top);
    });

    // A place far off the screen (a monitor unplugged since): back on the screen, its size kept.
    const int w = chosen.rc.right - chosen.rc.left, h = chosen.rc.bottom - chosen.rc.top;
    app.WriteProfileInt(SETTINGS_SECTION, SETTING_LEFT, 30000);
    app.WriteProfileInt(SETTINGS_SECTION, SETTING_TOP, 20000);
    app.WriteProfileInt(SETTINGS_SECTION, SETTING_RIGHT, 30000 + w);
    app.WriteProfileInt(SETTINGS_SECTION, SETTING_BOTTOM, 20000 + h);
    RunMainWindow([&](const Ui& ui) {
        const Seen pulled = seen(ui);
        EXPECT_NE(::MonitorFromWindow(ui.hWnd, MONITOR_DEFAULTTONULL), nullptr);
        EXPECT_LE(pulled.rc.right, ::GetSystemMetrics(SM_CXVIRTUALSCREEN));
        EXPECT_LE(pulled.rc.bottom, ::GetSystemMetrics(SM_CYVIRTUALSCREEN));
        EXPECT_EQ(pulled.rc.right - pulled.rc.left, w);
        EXPECT_EQ(pulled.rc.bottom - pulled.rc.top, h);
    });
    ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
}

// --- Against the simulator ----------------------------------------------------------------------------
