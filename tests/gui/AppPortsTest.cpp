// The window's port list as ports come and go, and a port whose adapter is pulled out while in use.
// The simulators behind --gone, --gone-write and --gone-restore (run-gui.sh) take their line away
// after a number of requests, as an adapter pulled out (kordex-sim --vanish-after-requests): the
// pseudo-terminal closes and the link in the ports folder (--ports, the Unix folder the prefix maps
// COM11..COM60 to) goes at that moment, which the driver watches for. --gone's comes back two seconds later on
// a new pseudo-terminal behind the same link, as the adapter plugged in again. --appearing names a
// port that the prefix does not map (a link the driver script made in the prefix's dosdevices),
// which only the registry's list of present ports (HARDWARE\DEVICEMAP\SERIALCOMM) can make appear:
// Wine reads its port mapping once, when the wineserver starts (KordexDlgPorts.cpp).
#include "AppHarness.h"

#include "res/StringIds.h"
#include "platform/TextFormat.h"

#include <dbt.h>

#include <cwchar>

namespace
{
// The link of COMn in the ports folder is there (the simulator's line is up).
bool LinkThere(const std::wstring& port)
{
    std::wstring name = port;
    for (wchar_t& c : name)
        c = static_cast<wchar_t>(std::towlower(c));
    // Wine cannot take a pseudo-terminal's attributes (ERROR_INVALID_PARAMETER), but only a link
    // that is not there is not found.
    if (::GetFileAttributesW((g_ports + L"\\" + name).c_str()) != INVALID_FILE_ATTRIBUTES)
        return true;
    const DWORD code = ::GetLastError();
    return code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND;
}

// Waits until the port's line went away; the moment it was seen.
bool WaitForLineGone(const std::wstring& port, std::chrono::steady_clock::time_point& when, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end)
    {
        if (!LinkThere(port))
        {
            when = std::chrono::steady_clock::now();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

long MsSince(std::chrono::steady_clock::time_point t)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count());
}

// Drops the port list down as a user does (the combo box tells its window, CBN_DROPDOWN) and closes it.
void DropDown(const Ui& ui)
{
    ::SendMessageW(ui.Item(IDC_COMBO_PORT), CB_SHOWDROPDOWN, TRUE, 0);
    ::SendMessageW(ui.Item(IDC_COMBO_PORT), CB_SHOWDROPDOWN, FALSE, 0);
}

std::wstring SelectedText(const Ui& ui)
{
    HWND hCombo = ui.Item(IDC_COMBO_PORT);
    const LRESULT i = ::SendMessageW(hCombo, CB_GETCURSEL, 0, 0);
    return i == CB_ERR ? std::wstring() : ComboItems(hCombo)[static_cast<std::size_t>(i)];
}

bool Listed(const Ui& ui, const std::wstring& port)
{
    const auto items = ComboItems(ui.Item(IDC_COMBO_PORT));
    return std::find(items.begin(), items.end(), port) != items.end();
}

// The time a message about the vanished line may take: the window looks every quarter second, and
// the machine is loaded; far below the 5 s of silence after which the link would be judged lost.
constexpr long kSaidWithinMs = 2500;

void ExpectTornDown(const Ui& ui)
{
    EXPECT_FALSE(ui.dlg.m_bPortOpen);
    EXPECT_EQ(ui.dlg.m_activity.m_link, LinkPhase::Lost);
    EXPECT_TRUE(ui.Enabled(IDC_BUTTON_CONNECT));
    EXPECT_EQ(ui.Text(IDC_BUTTON_CONNECT), msg::kButtonConnect);
    EXPECT_FALSE(ui.Enabled(IDC_BUTTON_PNP));
}
} // namespace

// The adapter pulled out in the middle of reading the stack: said at once from the port's own
// error, the link torn down as after a silence, the port still selected; plugged in again, the
// list (dropped down) still has it selected and Connect reads the stack, without a restart.
TEST(Ports, AdapterPulledOutWhileReadingIsSaidAtOnceAndConnectsWhenBack)
{
    if (g_gone.empty() || g_ports.empty())
        GTEST_SKIP() << "no --gone port";
    RunMainWindow([&](const Ui& ui) {
        ASSERT_TRUE(LinkThere(g_gone));
        ASSERT_TRUE(ui.SelectPort(g_gone));
        ui.Click(IDC_BUTTON_CONNECT);
        std::chrono::steady_clock::time_point gone;
        ASSERT_TRUE(WaitForLineGone(g_gone, gone, 30000)) << "the simulator's line did not go away";
        const std::wstring said = TakeMessageBox(ui.tid, ui.hWnd, 15000);
        const long ms = MsSince(gone);
        EXPECT_EQ(said, FormatTextId(IDS_PORT_GONE, g_gone));
        EXPECT_LT(ms, kSaidWithinMs) << "said " << ms << " ms after the line went";
        std::printf("[ measured ] the vanished line said about %ld ms after it went\n", ms);
        ExpectTornDown(ui);
        EXPECT_EQ(SelectedText(ui), g_gone);

        // Plugged in again: the list keeps it, Connect reads it.
        ASSERT_TRUE(WaitFor([&] { return LinkThere(g_gone); }, 20000)) << "the line did not come back";
        DropDown(ui);
        EXPECT_EQ(SelectedText(ui), g_gone);
        ui.Click(IDC_BUTTON_CONNECT);
        EXPECT_TRUE(WaitFor([&] { return ui.Status() == L"Прочитано модулей: 3"; }, 30000))
            << testing::PrintToString(ui.Status());
        EXPECT_TRUE(ui.dlg.m_bPortOpen);
        EXPECT_TRUE(NoMessageBox(ui.tid, ui.hWnd));
    });
}

// The adapter pulled out in the middle of a Write (the stack table half sent): said at once, with
// what may be half written and the backup that puts it back (restore from the system menu), never
// as written; the link torn down.
TEST(Ports, AdapterPulledOutDuringAWriteSaysWhatMayBeHalfWritten)
{
    if (g_goneWrite.empty() || g_ports.empty())
        GTEST_SKIP() << "no --gone-write port";
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    CKordexDlg dlg;
    dlg.m_strBackupFolder = std::wstring(temp) + L"kordex-gone-" + std::to_wstring(::GetCurrentProcessId());
    RunMainWindow(
        [&](const Ui& ui) {
            ASSERT_TRUE(ui.SelectPort(g_goneWrite));
            ui.Click(IDC_BUTTON_CONNECT);
            ASSERT_TRUE(WaitFor([&] { return ui.Status() == L"Прочитано модулей: 3"; }, 30000))
                << testing::PrintToString(ui.Status());
            ui.Click(IDC_BUTTON_WRITE);
            EXPECT_TRUE(AnswerReason(ui));
            std::chrono::steady_clock::time_point gone;
            ASSERT_TRUE(WaitForLineGone(g_goneWrite, gone, 30000)) << "the simulator's line did not go away";
            const std::wstring said = TakeMessageBox(ui.tid, ui.hWnd, 15000);
            const long ms = MsSince(gone);
            EXPECT_LT(ms, kSaidWithinMs) << "said " << ms << " ms after the line went";
            std::printf("[ measured ] the vanished line of a Write said about %ld ms after it went\n", ms);
            const std::wstring backup = ui.dlg.m_activity.m_strBackup;
            const std::wstring name = backup.substr(backup.find_last_of(L"\\/") + 1);
            EXPECT_TRUE(StartsWith(name, L"kordex-backup-")) << testing::PrintToString(backup);
            EXPECT_NE(::GetFileAttributesW(backup.c_str()), INVALID_FILE_ATTRIBUTES) << "no backup file";
            EXPECT_EQ(said, FormatTextId(IDS_PORT_GONE, g_goneWrite) + L"\n" + FormatTextId(IDS_WRITE_GONE_HALF, name));
            EXPECT_NE(said.find(LoadText(IDS_RESTORE_MENU)), std::wstring::npos) << "no way back named";
            EXPECT_EQ(said.find(L"Записано"), std::wstring::npos);
            EXPECT_FALSE(ui.dlg.m_bWriting);
            ExpectTornDown(ui);
            EXPECT_FALSE(StartsWith(ui.Status(), L"Записано")) << testing::PrintToString(ui.Status());
        },
        &dlg);
}

// The adapter pulled out in the middle of a restore (the stack table half sent): said at once, as
// during a Write, with what may be half written, how to finish the restore and the backup taken
// before it; no Connect is tried on the port that went, and the link stays down.
TEST(Ports, AdapterPulledOutDuringARestoreIsSaidAtOnceWithTheRestoresAdvice)
{
    if (g_goneRestore.empty() || g_ports.empty())
        GTEST_SKIP() << "no --gone-restore port";
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    CKordexDlg dlg;
    const std::wstring folder = std::wstring(temp) + L"kordex-gone-restore-" + std::to_wstring(::GetCurrentProcessId());
    dlg.m_strBackupFolder = folder;
    RunMainWindow(
        [&](const Ui& ui) {
            ASSERT_TRUE(ui.SelectPort(g_goneRestore));
            ui.Click(IDC_BUTTON_CONNECT);
            ASSERT_TRUE(WaitFor([&] { return ui.Status() == L"Прочитано модулей: 3"; }, 30000))
                << testing::PrintToString(ui.Status());
            ASSERT_TRUE(WaitFor([&] { return ui.TableShowsList(); }, 10000));
            // The stack as it is: the restore writes every module's identity and the whole table.
            ::CreateDirectoryW(folder.c_str(), nullptr);
            const std::wstring path = folder + L"\\as-read.json";
            const std::string text = FormatBackup(StackNow(ui.dlg));
            FILE* f = _wfopen(path.c_str(), L"wb");
            ASSERT_NE(f, nullptr);
            fwrite(text.data(), 1, text.size(), f);
            fclose(f);

            ASSERT_TRUE(ChooseFile(ui, IDM_RESTORE, path));
            EXPECT_TRUE(AnswerReason(ui));
            EXPECT_TRUE(StartsWith(AnswerQuestion(ui.tid, ui.hWnd, IDYES), L"Восстановление из резервной копии as-read.json"));
            std::chrono::steady_clock::time_point gone;
            ASSERT_TRUE(WaitForLineGone(g_goneRestore, gone, 60000)) << "the simulator's line did not go away";
            const std::wstring said = TakeMessageBox(ui.tid, ui.hWnd, 15000);
            const long ms = MsSince(gone);
            EXPECT_LT(ms, kSaidWithinMs) << "said " << ms << " ms after the line went";
            std::printf("[ measured ] the vanished line of a restore said about %ld ms after it went\n", ms);
            const std::wstring backup = FromUtf8(ui.dlg.m_restoreResult.m_strBackup);
            const std::wstring name = backup.substr(backup.find_last_of(L"\\/") + 1);
            EXPECT_TRUE(StartsWith(name, L"kordex-backup-")) << testing::PrintToString(backup);
            EXPECT_NE(::GetFileAttributesW(backup.c_str()), INVALID_FILE_ATTRIBUTES) << "no backup file";
            EXPECT_EQ(said, FormatTextId(IDS_PORT_GONE, g_goneRestore) + L"\n" + FormatTextId(IDS_RESTORE_GONE_HALF, name));
            EXPECT_FALSE(ui.dlg.m_bRestoring);
            ExpectTornDown(ui);
            // One message: no Connect was tried on the port that went.
            EXPECT_TRUE(NoMessageBox(ui.tid, ui.hWnd));
            ::DeleteFileW(path.c_str());
        },
        &dlg);
}

// A port that appears while the window is open (the registry lists it as present, as a serial
// driver does when an adapter is plugged in) is in the list once it is dropped down, at its place
// in number order, the selected port kept; Connect reads it, and while connected a refresh keeps it
// selected. When Windows says the device left (WM_DEVICECHANGE), the list loses it.
TEST(Ports, APortThatAppearsIsListedAndConnectsAndGoesWhenItLeaves)
{
    if (g_appearing.empty())
        GTEST_SKIP() << "no --appearing port";
    const wchar_t* kKey = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
    const std::wstring value = L"\\Device\\KordexTest" + g_appearing;
    auto setPresent = [&](bool present) {
        HKEY hKey = nullptr;
        ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr,
                                    &hKey, nullptr),
                  ERROR_SUCCESS);
        if (present)
            ::RegSetValueExW(hKey, value.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(g_appearing.c_str()),
                             static_cast<DWORD>((g_appearing.size() + 1) * sizeof(wchar_t)));
        else
            ::RegDeleteValueW(hKey, value.c_str());
        ::RegCloseKey(hKey);
    };
    setPresent(false); // left by an earlier run that failed
    RunMainWindow([&](const Ui& ui) {
        ASSERT_FALSE(Listed(ui, g_appearing));
        ASSERT_TRUE(ui.SelectPort(g_live.empty() ? L"COM11" : g_live));
        const std::wstring before = SelectedText(ui);

        setPresent(true);
        DropDown(ui);
        auto items = ComboItems(ui.Item(IDC_COMBO_PORT));
        ASSERT_TRUE(Listed(ui, g_appearing)) << testing::PrintToString(items);
        EXPECT_EQ(SelectedText(ui), before) << "the selection moved";
        // Number order: the new port among the others by its number (the network entries, the
        // servers used and "Сетевой порт…", come after the serial ports).
        ASSERT_FALSE(items.empty());
        EXPECT_EQ(items.back(), LoadText(IDS_NET_PORT_ENTRY));
        while (!items.empty() && items.back().compare(0, 3, L"COM") != 0)
            items.pop_back();
        for (std::size_t i = 1; i < items.size(); ++i)
            EXPECT_LT(_wtol(items[i - 1].c_str() + 3), _wtol(items[i].c_str() + 3)) << testing::PrintToString(items);
        ASSERT_TRUE(ui.SelectPort(g_appearing));
        ui.Click(IDC_BUTTON_CONNECT);
        EXPECT_TRUE(WaitFor([&] { return ui.Status() == L"Прочитано модулей: 3"; }, 30000))
            << testing::PrintToString(ui.Status());
        // Refreshed while connected, the list keeps the connected port selected.
        DropDown(ui);
        EXPECT_EQ(SelectedText(ui), g_appearing);
        EXPECT_TRUE(ui.dlg.m_bPortOpen);

        // Windows says a device left: the list, refreshed, no longer has it once disconnected.
        ui.Click(IDC_BUTTON_DISCONNECT);
        ASSERT_TRUE(WaitFor([&] { return !ui.dlg.m_bPortOpen; }, 10000));
        setPresent(false);
        // As Windows broadcasts a port's removal to the top-level windows: sent, since the message
        // carries a pointer (neither Windows nor Wine posts it).
        struct
        {
            DEV_BROADCAST_PORT_W head;
            wchar_t name[16];
        } removed = {};
        removed.head.dbcp_size = sizeof(removed);
        removed.head.dbcp_devicetype = DBT_DEVTYP_PORT;
        g_appearing.copy(removed.head.dbcp_name, 15);
        ::SendMessageW(ui.hWnd, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(&removed));
        EXPECT_TRUE(WaitFor([&] { return !Listed(ui, g_appearing); }, 10000));
        EXPECT_EQ(::SendMessageW(ui.Item(IDC_COMBO_PORT), CB_GETCURSEL, 0, 0), 0);
    });
    setPresent(false);
}
