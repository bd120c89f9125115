// Drives an installed kordex.exe from outside, as a user would: waits for its main window, picks a
// COM port, presses the connect button and waits until the table shows the modules read.
//   connect-window.exe COMn [SECONDS]
// Prints the status line; exit 0 when the table filled, 1 when the window never came or stayed
// empty. Knows the window only by its title and its control ids (res/AppIds.h).
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "res/AppIds.h"

namespace
{

std::wstring TextOf(HWND hWnd)
{
    wchar_t buf[512] = {};
    ::SendMessageW(hWnd, WM_GETTEXT, sizeof buf / sizeof buf[0], reinterpret_cast<LPARAM>(buf));
    return buf;
}

void Say(const char* what, const std::wstring& text)
{
    char utf8[2048] = {};
    ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, utf8, sizeof utf8 - 1, nullptr, nullptr);
    std::printf("%s%s\n", what, utf8);
    std::fflush(stdout);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: connect-window COMn [SECONDS]\n");
        return 2;
    }
    const std::wstring port = argv[1];
    const DWORD limit = (argc > 2 ? static_cast<DWORD>(_wtoi(argv[2])) : 60) * 1000;
    const DWORD start = ::GetTickCount();
    auto timeLeft = [&] { return ::GetTickCount() - start < limit; };

    HWND hDlg = nullptr;
    while (!hDlg && timeLeft())
    {
        hDlg = ::FindWindowW(nullptr, L"Кордекс");
        if (!hDlg)
            ::Sleep(200);
    }
    if (!hDlg)
    {
        std::printf("no window titled \"Кордекс\"\n");
        return 1;
    }
    std::printf("window found after %lu ms\n", static_cast<unsigned long>(::GetTickCount() - start));

    // The port list is filled as the window opens; the port may show a moment later.
    HWND hCombo = ::GetDlgItem(hDlg, IDC_COMBO_PORT);
    int index = CB_ERR;
    while (index == CB_ERR && timeLeft())
    {
        index = static_cast<int>(::SendMessageW(hCombo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                                reinterpret_cast<LPARAM>(port.c_str())));
        if (index == CB_ERR)
            ::Sleep(200);
    }
    if (index == CB_ERR)
    {
        Say("the port list has no ", port);
        return 1;
    }
    ::SendMessageW(hCombo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    ::SendMessageW(hDlg, WM_COMMAND, MAKEWPARAM(IDC_COMBO_PORT, CBN_SELCHANGE), reinterpret_cast<LPARAM>(hCombo));
    HWND hConnect = ::GetDlgItem(hDlg, IDC_BUTTON_CONNECT);
    ::PostMessageW(hDlg, WM_COMMAND, MAKEWPARAM(IDC_BUTTON_CONNECT, BN_CLICKED), reinterpret_cast<LPARAM>(hConnect));
    Say("connect pressed, port ", port);

    HWND hList = ::GetDlgItem(hDlg, IDC_LIST_MODULES);
    int rows = 0;
    while (rows == 0 && timeLeft())
    {
        ::Sleep(250);
        rows = static_cast<int>(::SendMessageW(hList, LVM_GETITEMCOUNT, 0, 0));
    }
    Say("status line: ", TextOf(::GetDlgItem(hDlg, IDC_STATIC_STATUS)));
    std::printf("modules in the table: %d\n", rows);
    ::PostMessageW(hDlg, WM_CLOSE, 0, 0);
    return rows > 0 ? 0 : 1;
}
