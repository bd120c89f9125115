// The program's real windows under Wine: CKordexDlg runs modally on the test's main thread, exactly as
// the application runs it, while a driver thread works it like a user. Commands go to the real
// controls as BM_CLICK (posted, so a message box that a handler opens does not block the driver);
// the PlugAndPlay command while its button is disabled goes as WM_COMMAND, since a disabled button
// ignores clicks. Double-clicks are WM_LBUTTONDBLCLK posted to the list view at the row. Message boxes
// are found among the UI thread's windows, their text read and the box closed by the driver. The
// connect button's texts are recorded by a hook on the UI thread, so the short "Подключение..." is
// seen however fast the first frame comes.
//
//   kordex_tests_app [--live COMn] [--silent COMn] [--fading COMn] [--edit COMn] [--plan FILE]
//                    [--edited FILE] [--stale COMn] [--stale-yes COMn] [--vanish COMn] [--restore COMn]
//                    [--session FILE] [--noisy COMn] [--noisy-plan FILE] [--unconfirmed COMn]
//                    [--unconfirmed-plan FILE] [--shots DIR]
//
// --live: an instrument that answers (PlugAndPlay has work to do); --plan: where to write the stack
// table that the engine planned, for the driver script to compare with the simulator's dump after
// Write; --silent: an instrument that never sends; --fading: one that stops after a few seconds;
// --edit: an answering instrument of its own for the edit-then-Write case, whose list after the edit
// goes to --edited for the same comparison; --stale and --stale-yes: two instruments whose old stack
// table names a module that PlugAndPlay no longer finds there (the Write is refused on the first and
// agreed to on the second); --vanish: an answering instrument for a write that does not hold;
// --noisy: an instrument like --live's on a poor line (replies dropped, damaged, garbage and stray
// bytes), whose plan goes to --noisy-plan for the same comparison as --plan's; --unconfirmed: the
// instrument of --live whose first module to move does not confirm its new address, whose plan goes
// to --unconfirmed-plan.
// Cases whose port is not given are skipped. --shots: screenshots of the
// windows (BMP) into DIR.
//
// The status line's texts and the progress bar's changes are recorded by the same hook, so that
// short-lived texts are seen however loaded the machine is. Keys go through SendInput (the test
// harness beside this file), so Ctrl+C arrives as a user's keys would.
#include "Harness.h"
#include "catalogue/ModuleRow.h"
#include "framework/App.h"
#include "platform/Platform.h"
#include "policy/Backup.h"
#include "res/AppIds.h"
#include "res/Messages.h"
#include "ui/AboutDlg.h"
#include "ui/DlgEditModule.h"
#include "ui/KordexApp.h"
#include "ui/KordexDlg.h"
#include "ui/LinkDlg.h"
#include "ui/WindowSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::wstring g_noisy, g_noisyPlan, g_unconfirmed, g_unconfirmedPlan;
std::wstring g_session, g_restore, g_live, g_silent, g_fading, g_edit, g_plan, g_edited, g_shots, g_stale, g_staleYes, g_vanish;

// --- What the UI thread did, seen by a hook -------------------------------------------------------

std::mutex g_textsLock;
std::vector<std::wstring> g_connectTexts; // every text set on the connect button
HWND g_hConnect = nullptr;
std::vector<std::wstring> g_statusTexts; // every text set on the status line
HWND g_hStatus = nullptr;
// The progress bar's changes: 'S' shown, 'H' hidden, 'R' range, 'P' position.
struct ProgressEvent
{
    char kind;
    int value;
};
std::vector<ProgressEvent> g_progress;
HWND g_hProgress = nullptr;

LRESULT CALLBACK CallWndHook(int nCode, WPARAM wParam, LPARAM lParam)
{
    if (nCode == HC_ACTION)
    {
        const CWPSTRUCT* p = reinterpret_cast<const CWPSTRUCT*>(lParam);
        if (p->message == WM_SETTEXT && p->hwnd == g_hConnect && g_hConnect && p->lParam)
        {
            std::lock_guard<std::mutex> lock(g_textsLock);
            g_connectTexts.push_back(reinterpret_cast<const wchar_t*>(p->lParam));
        }
        if (p->message == WM_SETTEXT && p->hwnd == g_hStatus && g_hStatus && p->lParam)
        {
            std::lock_guard<std::mutex> lock(g_textsLock);
            g_statusTexts.push_back(reinterpret_cast<const wchar_t*>(p->lParam));
        }
        if (p->hwnd == g_hProgress && g_hProgress)
        {
            std::lock_guard<std::mutex> lock(g_textsLock);
            if (p->message == WM_SHOWWINDOW)
                g_progress.push_back({p->wParam ? 'S' : 'H', 0});
            else if (p->message == PBM_SETRANGE32)
                g_progress.push_back({'R', static_cast<int>(p->lParam)});
            else if (p->message == PBM_SETPOS)
                g_progress.push_back({'P', static_cast<int>(p->wParam)});
        }
    }
    return ::CallNextHookEx(nullptr, nCode, wParam, lParam);
}

// The engine's entries into the first two states of a Write after PlugAndPlay, as its debugger
// output announces them. The engine writes that text under its lock, on the thread that changed the
// state, so the sink may read the state and the write position there.
struct WriteStep
{
    std::wstring text;
    uint32_t state;
    uint32_t writePos;
};
std::mutex g_writeStepsLock;
std::vector<WriteStep> g_writeSteps;
const CStackEngine* g_pTracedEngine = nullptr;

void TraceWriteSteps(const std::wstring& text)
{
    if (text != L"\nPNP_Stage2_Start\n" && text != L"\nPNP_WriteAddress\n")
        return;
    std::lock_guard<std::mutex> lock(g_writeStepsLock);
    if (g_pTracedEngine)
        g_writeSteps.push_back({text, g_pTracedEngine->m_nState, g_pTracedEngine->m_nWritePos});
}

std::vector<WriteStep> WriteSteps()
{
    std::lock_guard<std::mutex> lock(g_writeStepsLock);
    return g_writeSteps;
}

std::vector<std::wstring> StatusTexts()
{
    std::lock_guard<std::mutex> lock(g_textsLock);
    return g_statusTexts;
}

std::vector<ProgressEvent> ProgressEvents()
{
    std::lock_guard<std::mutex> lock(g_textsLock);
    return g_progress;
}

// Forgets what was recorded so far: the next checks see only what follows.
void ClearRecords()
{
    std::lock_guard<std::mutex> lock(g_textsLock);
    g_statusTexts.clear();
    g_progress.clear();
}

bool StartsWith(const std::wstring& text, const std::wstring& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Whether a recorded status text begins with the prefix.
bool SawStatus(const std::wstring& prefix)
{
    const auto texts = StatusTexts();
    return std::any_of(texts.begin(), texts.end(), [&](const std::wstring& t) { return StartsWith(t, prefix); });
}

std::vector<std::wstring> ConnectTexts()
{
    std::lock_guard<std::mutex> lock(g_textsLock);
    return g_connectTexts;
}

// --- Waiting and looking ----------------------------------------------------------------------------

bool WaitFor(const std::function<bool()>& cond, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end)
    {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return cond();
}

std::wstring ClassOf(HWND hWnd)
{
    wchar_t name[64] = {};
    ::GetClassNameW(hWnd, name, 64);
    return name;
}

std::wstring TextOf(HWND hWnd)
{
    wchar_t text[512] = {};
    ::GetWindowTextW(hWnd, text, 512);
    return text;
}

struct Found
{
    DWORD tid;
    HWND hExclude;
    std::wstring caption; // empty: a message box (a dialog with the text control 0xFFFF)
    HWND hExclude2 = nullptr;
    HWND hFound = nullptr;
};

BOOL CALLBACK FindDialog(HWND hWnd, LPARAM lParam)
{
    Found* f = reinterpret_cast<Found*>(lParam);
    if (hWnd == f->hExclude || hWnd == f->hExclude2 || !::IsWindowVisible(hWnd) || ClassOf(hWnd) != L"#32770")
        return TRUE;
    const bool isBox = ::GetDlgItem(hWnd, 0xFFFF) != nullptr;
    if ((f->caption.empty() && isBox) || (!f->caption.empty() && TextOf(hWnd) == f->caption))
    {
        f->hFound = hWnd;
        return FALSE;
    }
    return TRUE;
}

HWND FindThreadDialog(DWORD tid, HWND hExclude, const std::wstring& caption, HWND hExclude2 = nullptr)
{
    Found f{tid, hExclude, caption, hExclude2};
    ::EnumThreadWindows(tid, FindDialog, reinterpret_cast<LPARAM>(&f));
    return f.hFound;
}

// Whether a message box shows the exclamation-mark icon.
bool HasExclamationIcon(HWND hBox)
{
    const HICON hWanted = ::LoadIconW(nullptr, IDI_EXCLAMATION);
    for (int id : {0x14, 0x440}) // the icon's control: Windows and Wine number it differently
        if (HWND hIcon = ::GetDlgItem(hBox, id))
            return reinterpret_cast<HICON>(::SendMessageW(hIcon, STM_GETICON, 0, 0)) == hWanted;
    return false;
}

// A message box of the UI thread: waits for it, returns its text and closes it with OK.
std::wstring TakeMessageBox(DWORD tid, HWND hMain, int timeoutMs, bool bClose = true, HWND* phBox = nullptr)
{
    HWND hBox = nullptr;
    WaitFor([&] { return (hBox = FindThreadDialog(tid, hMain, L"")) != nullptr; }, timeoutMs);
    if (!hBox)
        return L"<no message box>";
    wchar_t text[512] = {};
    ::GetDlgItemTextW(hBox, 0xFFFF, text, 512);
    if (phBox)
        *phBox = hBox;
    if (bClose)
    {
        ::PostMessageW(hBox, WM_COMMAND, IDOK, 0);
        WaitFor([&] { return !::IsWindow(hBox) || !::IsWindowVisible(hBox); }, 5000);
    }
    return text;
}

bool NoMessageBox(DWORD tid, HWND hMain)
{
    return FindThreadDialog(tid, hMain, L"") == nullptr;
}

// Saves a window's picture from the screen as a 24-bit BMP.
void SaveShot(HWND hWnd, const std::wstring& name)
{
    if (g_shots.empty() || !hWnd)
        return;
    ::RedrawWindow(hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    RECT rc;
    ::GetWindowRect(hWnd, &rc);
    const int w = rc.right - rc.left, h = rc.bottom - rc.top;
    HDC hScreen = ::GetDC(nullptr);
    HDC hMem = ::CreateCompatibleDC(hScreen);
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    void* pBits = nullptr;
    HBITMAP hBmp = ::CreateDIBSection(hScreen, &bi, DIB_RGB_COLORS, &pBits, nullptr, 0);
    HGDIOBJ hOld = ::SelectObject(hMem, hBmp);
    ::BitBlt(hMem, 0, 0, w, h, hScreen, rc.left, rc.top, SRCCOPY);
    ::SelectObject(hMem, hOld);
    const DWORD stride = ((w * 3 + 3) / 4) * 4;
    BITMAPFILEHEADER fh = {};
    fh.bfType = 0x4D42;
    fh.bfOffBits = sizeof(fh) + sizeof(bi.bmiHeader);
    fh.bfSize = fh.bfOffBits + stride * h;
    const std::wstring path = g_shots + L"\\" + name + L".bmp";
    if (FILE* f = _wfopen(path.c_str(), L"wb"))
    {
        fwrite(&fh, sizeof(fh), 1, f);
        fwrite(&bi.bmiHeader, sizeof(bi.bmiHeader), 1, f);
        fwrite(pBits, stride * h, 1, f);
        fclose(f);
    }
    ::DeleteObject(hBmp);
    ::DeleteDC(hMem);
    ::ReleaseDC(nullptr, hScreen);
}

// --- The window under test ---------------------------------------------------------------------------

struct Ui
{
    CKordexDlg& dlg;
    DWORD tid;
    HWND hWnd;

    HWND Item(int id) const { return ::GetDlgItem(hWnd, id); }
    void Click(int id) const { ::PostMessageW(Item(id), BM_CLICK, 0, 0); }
    void Command(int id) const { ::PostMessageW(hWnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(Item(id))); }
    // Runs the table refresh on the UI thread (as a tick of a timer of no other job would).
    void Refresh() const { ::SendMessageW(hWnd, WM_TIMER, 99, 0); }
    bool SelectPort(const std::wstring& name) const
    {
        const LRESULT i = ::SendMessageW(Item(IDC_COMBO_PORT), CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                         reinterpret_cast<LPARAM>(name.c_str()));
        if (i == CB_ERR)
            return false;
        ::SendMessageW(Item(IDC_COMBO_PORT), CB_SETCURSEL, i, 0);
        return true;
    }
    int Rows() const { return static_cast<int>(::SendMessageW(Item(IDC_LIST_MODULES), LVM_GETITEMCOUNT, 0, 0)); }
    std::wstring Cell(int row, int col) const
    {
        wchar_t text[256] = {};
        LVITEMW item = {};
        item.iSubItem = col;
        item.pszText = text;
        item.cchTextMax = 256;
        ::SendMessageW(Item(IDC_LIST_MODULES), LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
        return text;
    }
    uint32_t State() const
    {
        std::lock_guard<std::mutex> lock(dlg.m_engine.m_lock);
        return dlg.m_engine.m_nState;
    }
    std::vector<ModuleEntry> Modules() const
    {
        std::lock_guard<std::mutex> lock(dlg.m_engine.m_lock);
        return dlg.m_engine.m_modules;
    }
    // Every row shows its entry, as the labelling and ModuleRowTexts make it.
    bool TableShowsList() const
    {
        const std::vector<ModuleEntry> modules = Modules();
        if (Rows() != static_cast<int>(modules.size()))
            return false;
        for (std::size_t r = 0; r < modules.size(); ++r)
        {
            const auto texts = ModuleRowTexts(modules[r]);
            for (std::size_t c = 0; c < texts.size(); ++c)
                if (Cell(static_cast<int>(r), static_cast<int>(c)) != texts[c])
                    return false;
        }
        return true;
    }
    std::vector<int> SelectedRows() const
    {
        std::vector<int> rows;
        HWND hList = Item(IDC_LIST_MODULES);
        for (int r = -1; (r = static_cast<int>(::SendMessageW(hList, LVM_GETNEXTITEM, r, LVNI_SELECTED))) != -1;)
            rows.push_back(r);
        return rows;
    }
    // A click on a row (a double click: the second press comes as WM_LBUTTONDBLCLK), near its left end.
    void ClickRow(int row, bool twice = false) const
    {
        RECT rc = {};
        rc.left = LVIR_BOUNDS;
        ::SendMessageW(Item(IDC_LIST_MODULES), LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&rc));
        const LPARAM at = MAKELPARAM(rc.left + 10, (rc.top + rc.bottom) / 2);
        ::PostMessageW(Item(IDC_LIST_MODULES), WM_LBUTTONDOWN, MK_LBUTTON, at);
        ::PostMessageW(Item(IDC_LIST_MODULES), WM_LBUTTONUP, 0, at);
        if (twice)
        {
            ::PostMessageW(Item(IDC_LIST_MODULES), WM_LBUTTONDBLCLK, MK_LBUTTON, at);
            ::PostMessageW(Item(IDC_LIST_MODULES), WM_LBUTTONUP, 0, at);
        }
    }
    void DoubleClickRow(int row) const { ClickRow(row, true); }
    bool Enabled(int id) const { return ::IsWindowEnabled(Item(id)) != FALSE; }
    std::wstring Text(int id) const { return TextOf(Item(id)); }
    std::wstring Status() const { return Text(IDC_STATIC_STATUS); }
    bool ProgressShown() const { return ::IsWindowVisible(Item(IDC_PROGRESS)) != FALSE; }
    std::wstring Heading(int col) const
    {
        HWND hHeader = reinterpret_cast<HWND>(::SendMessageW(Item(IDC_LIST_MODULES), LVM_GETHEADER, 0, 0));
        wchar_t text[128] = {};
        HDITEMW hdi = {};
        hdi.mask = HDI_TEXT;
        hdi.pszText = text;
        hdi.cchTextMax = 128;
        ::SendMessageW(hHeader, HDM_GETITEMW, col, reinterpret_cast<LPARAM>(&hdi));
        return text;
    }
    // The headings and the given rows as the grid shows them.
    std::vector<std::vector<std::wstring>> Shown(const std::vector<int>& rows) const
    {
        std::vector<std::vector<std::wstring>> out(1);
        for (int c = 0; c < 11; ++c)
            out[0].push_back(Heading(c));
        for (int r : rows)
        {
            out.emplace_back();
            for (int c = 0; c < 11; ++c)
                out.back().push_back(Cell(r, c));
        }
        return out;
    }
};

// Joins rows of fields the way a spreadsheet reads them: fields holding the separator, a quote, a
// line break or an outer space go in quotes with inner quotes doubled; CR LF after every line.
std::wstring Joined(const std::vector<std::vector<std::wstring>>& rows, wchar_t sep)
{
    std::wstring out;
    for (const auto& row : rows)
    {
        for (std::size_t i = 0; i < row.size(); ++i)
        {
            const std::wstring& f = row[i];
            if (i)
                out += sep;
            const bool quote = f.find_first_of(std::wstring{sep, L'"', L'\r', L'\n'}) != std::wstring::npos ||
                               (!f.empty() && (f.front() == L' ' || f.back() == L' '));
            if (!quote)
            {
                out += f;
                continue;
            }
            out += L'"';
            for (wchar_t ch : f)
                out += ch == L'"' ? std::wstring(L"\"\"") : std::wstring(1, ch);
            out += L'"';
        }
        out += L"\r\n";
    }
    return out;
}

std::wstring ClipboardText()
{
    std::wstring text;
    for (int i = 0; i < 20 && !::OpenClipboard(nullptr); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (HANDLE h = ::GetClipboardData(CF_UNICODETEXT))
    {
        if (const wchar_t* p = static_cast<const wchar_t*>(::GlobalLock(h)))
        {
            text = p;
            ::GlobalUnlock(h);
        }
    }
    ::CloseClipboard();
    return text;
}

void EmptyTheClipboard()
{
    if (::OpenClipboard(nullptr))
    {
        ::EmptyClipboard();
        ::CloseClipboard();
    }
}

std::string FileBytes(const std::wstring& path)
{
    std::string bytes;
    if (FILE* f = _wfopen(path.c_str(), L"rb"))
    {
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
            bytes.append(buf, n);
        fclose(f);
    }
    return bytes;
}

std::string Utf8(const std::wstring& text)
{
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// The standard save dialog of the UI thread: a dialog with the file-name box.
// The status line after a Write names its backup last: "... Резервная копия: NAME". The name, or
// empty when the text names none.
std::wstring BackupNamed(const std::wstring& status)
{
    const std::wstring mark = L" Резервная копия: ";
    const std::size_t at = status.rfind(mark);
    return at == std::wstring::npos ? std::wstring() : status.substr(at + mark.size());
}

// The stack the window's engine holds now, as a backup would save it.
StackBackup StackNow(CKordexDlg& dlg)
{
    std::lock_guard<std::mutex> lock(dlg.m_engine.m_lock);
    return BackupOfStack(dlg.m_engine.m_nCpuSerial, dlg.m_engine.m_stackTable, dlg.m_engine.m_modules);
}

// The backup file `name` in the window's backups folder holds `expected` (the time aside), under
// the default name of kordex-cli.
void ExpectBackupFile(const CKordexDlg& dlg, const std::wstring& name, const StackBackup& expected)
{
    ASSERT_FALSE(name.empty()) << "the status line names no backup";
    const std::string text = FileBytes(dlg.m_strBackupFolder + L"\\" + name);
    StackBackup saved;
    BackupError error;
    ASSERT_TRUE(ParseBackup(text, saved, error)) << Utf8(name) << ": " << error.m_nLine << " " << Utf8(error.m_strText);
    EXPECT_EQ(Utf8(name), DefaultBackupName(expected.m_nCpuSerial, saved.m_strSavedUtc));
    saved.m_strSavedUtc = expected.m_strSavedUtc;
    EXPECT_EQ(saved, expected);
}

HWND FindSaveDialog(DWORD tid, HWND hMain)
{
    struct Search
    {
        HWND hMain;
        HWND hFound;
    } search{hMain, nullptr};
    ::EnumThreadWindows(
        tid,
        [](HWND hWnd, LPARAM lParam) -> BOOL {
            Search* s = reinterpret_cast<Search*>(lParam);
            if (hWnd == s->hMain || !::IsWindowVisible(hWnd) || ClassOf(hWnd) != L"#32770")
                return TRUE;
            if (::GetDlgItem(hWnd, 0x47c) || ::GetDlgItem(hWnd, 0x480)) // the file-name combo box or edit
            {
                s->hFound = hWnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.hFound;
}

// Saves the table through the system menu and the standard save dialog, typing `path` as the name.
// Gives `path` to the file dialog that the system-menu command opens; true once the dialog is gone.
bool ChooseFile(const Ui& ui, UINT command, const std::wstring& path)
{
    ::PostMessageW(ui.hWnd, WM_SYSCOMMAND, command, 0);
    HWND hSave = nullptr;
    if (!WaitFor([&] { return (hSave = FindSaveDialog(ui.tid, ui.hWnd)) != nullptr; }, 20000))
        return false;
    HWND hName = ::GetDlgItem(hSave, 0x47c) ? ::GetDlgItem(hSave, 0x47c) : ::GetDlgItem(hSave, 0x480);
    ::SendMessageW(hName, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
    ::PostMessageW(hSave, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(hSave, IDOK)));
    return WaitFor([&] { return !::IsWindow(hSave) || !::IsWindowVisible(hSave); }, 20000);
}

bool SaveTableAs(const Ui& ui, const std::wstring& path)
{
    return ChooseFile(ui, IDM_SAVETABLE, path);
}

// Answers a Yes/No message box of the UI thread; returns its text.
std::wstring AnswerQuestion(DWORD tid, HWND hMain, int answer, bool* pExclamation = nullptr)
{
    HWND hBox = nullptr;
    WaitFor([&] { return (hBox = FindThreadDialog(tid, hMain, L"")) != nullptr; }, 15000);
    if (!hBox)
        return L"<no message box>";
    wchar_t text[1024] = {};
    ::GetDlgItemTextW(hBox, 0xFFFF, text, 1024);
    if (pExclamation)
        *pExclamation = HasExclamationIcon(hBox);
    ::PostMessageW(hBox, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(hBox, answer)));
    WaitFor([&] { return !::IsWindow(hBox) || !::IsWindowVisible(hBox); }, 5000);
    return text;
}

// Runs the main window modally on this thread and the script on a driver thread; the script's end
// closes the window (and any message box left open).
void RunMainWindow(const std::function<void(const Ui&)>& script, CKordexDlg* pDlg = nullptr,
                   INT_PTR expected = IDCANCEL)
{
    CKordexDlg own;
    CKordexDlg& dlg = pDlg ? *pDlg : own;
    const DWORD tid = ::GetCurrentThreadId();
    {
        std::lock_guard<std::mutex> lock(g_textsLock);
        g_connectTexts.clear();
        g_statusTexts.clear();
        g_progress.clear();
    }
    HHOOK hHook = ::SetWindowsHookExW(WH_CALLWNDPROC, CallWndHook, nullptr, tid);
    std::thread driver([&] {
        WaitFor([&] { return dlg.m_hWnd && ::IsWindowVisible(dlg.m_hWnd); }, 20000);
        if (!dlg.m_hWnd)
        {
            ADD_FAILURE() << "the main window did not appear";
            return;
        }
        g_hConnect = ::GetDlgItem(dlg.m_hWnd, IDC_BUTTON_CONNECT);
        g_hStatus = ::GetDlgItem(dlg.m_hWnd, IDC_STATIC_STATUS);
        g_hProgress = ::GetDlgItem(dlg.m_hWnd, IDC_PROGRESS);
        Ui ui{dlg, tid, dlg.m_hWnd};
        script(ui);
        ::PostMessageW(ui.hWnd, WM_COMMAND, IDCANCEL, 0);
        // Boxes left open by a failed script would keep the window.
        for (int i = 0; i < 100 && ::IsWindow(ui.hWnd) && ::IsWindowVisible(ui.hWnd); ++i)
        {
            if (HWND hBox = FindThreadDialog(tid, ui.hWnd, L""))
                ::PostMessageW(hBox, WM_COMMAND, IDOK, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const INT_PTR result = dlg.DoModal();
    driver.join();
    g_hConnect = nullptr;
    g_hStatus = nullptr;
    g_hProgress = nullptr;
    ::UnhookWindowsHookEx(hHook);
    EXPECT_EQ(result, expected);
}

ModuleEntry Entry(uint32_t serial, uint32_t address, uint32_t oldAddress)
{
    ModuleEntry e;
    e.m_nIdentity = (address << 24) | serial;
    e.m_nOldAddress = static_cast<int32_t>(oldAddress);
    return e;
}

std::vector<std::wstring> ComboItems(HWND hCombo)
{
    std::vector<std::wstring> items;
    const int n = static_cast<int>(::SendMessageW(hCombo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i)
    {
        wchar_t text[64] = {};
        ::SendMessageW(hCombo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
        items.push_back(text);
    }
    return items;
}

// The edit dialog as a user works it: a double-click on the row opens it, `act` works it (picks an
// address, presses a button). Returns the address list it showed and the address it opened on.
std::pair<std::vector<std::wstring>, std::wstring> EditRow(const Ui& ui, int row, const std::function<void(HWND)>& act)
{
    ui.DoubleClickRow(row);
    HWND hEdit = nullptr;
    WaitFor([&] { return (hEdit = FindThreadDialog(ui.tid, ui.hWnd, L"Редактировать модуль")) != nullptr; }, 10000);
    std::vector<std::wstring> items;
    std::wstring selected;
    if (!hEdit)
    {
        ADD_FAILURE() << "no edit dialog for row " << row;
        return std::make_pair(items, selected);
    }
    HWND hCombo = ::GetDlgItem(hEdit, IDC_COMBO_ADDRESS);
    items = ComboItems(hCombo);
    selected = TextOf(hCombo);
    act(hEdit);
    EXPECT_TRUE(WaitFor([&] { return !::IsWindow(hEdit); }, 10000)) << "the edit dialog stays open";
    return std::make_pair(items, selected);
}

void ChooseAddress(HWND hEdit, const wchar_t* text)
{
    ::SendMessageW(::GetDlgItem(hEdit, IDC_COMBO_ADDRESS), CB_SELECTSTRING, static_cast<WPARAM>(-1),
                   reinterpret_cast<LPARAM>(text));
}

void PressButton(HWND hEdit, int id)
{
    ::PostMessageW(::GetDlgItem(hEdit, id), BM_CLICK, 0, 0);
}

// Serial number and bus address of every entry, in list order.
std::vector<std::pair<uint32_t, uint32_t>> SerialsAndAddresses(const std::vector<ModuleEntry>& modules)
{
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const ModuleEntry& e : modules)
        out.emplace_back(e.Serial(), e.Address());
    return out;
}

// The list as "serial address" lines, for run-gui.sh to compare with the simulator's final state.
void WriteStackFile(const std::wstring& path, const std::vector<ModuleEntry>& modules)
{
    if (path.empty())
        return;
    if (FILE* f = _wfopen(path.c_str(), L"w"))
    {
        for (const ModuleEntry& e : modules)
            fprintf(f, "%06x %02x\n", e.Serial(), e.Address());
        fclose(f);
    }
    else
    {
        ADD_FAILURE() << "cannot write the stack file";
    }
}

} // namespace

// --- Layout -------------------------------------------------------------------------------------------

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
        EXPECT_EQ(ui.Text(IDC_BUTTON_DISCONNECT), L"Отключить");
        EXPECT_EQ(ui.Text(IDC_BUTTON_WRITE), L"Записать");
        EXPECT_EQ(ui.Text(IDC_BUTTON_PNP), L"PlugAndPlay");
        HWND hList = ui.Item(IDC_LIST_MODULES);
        EXPECT_EQ(::SendMessageW(hList, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0), LVS_EX_FULLROWSELECT);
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
            EXPECT_EQ(::SendMessageW(hList, LVM_GETCOLUMNWIDTH, c, 0), widths[c]);
        }

        // The port list: the COM devices of the prefix (COM11 onwards are mapped by the test
        // prefix), sorted as text, the first selected, the number as item data.
        HWND hCombo = ui.Item(IDC_COMBO_PORT);
        const auto items = ComboItems(hCombo);
        ASSERT_FALSE(items.empty());
        EXPECT_EQ(::SendMessageW(hCombo, CB_GETCURSEL, 0, 0), 0);
        for (std::size_t i = 0; i < items.size(); ++i)
        {
            EXPECT_EQ(items[i].compare(0, 3, L"COM"), 0);
            EXPECT_EQ(static_cast<long>(::SendMessageW(hCombo, CB_GETITEMDATA, i, 0)), _wtol(items[i].c_str() + 3));
            if (i > 0)
            {
                EXPECT_LT(_wcsicmp(items[i - 1].c_str(), items[i].c_str()), 0);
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
        EXPECT_EQ(std::wstring(item), L"Сохранить таблицу…");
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

TEST(Link, ConnectReadPlugAndPlayWriteDisconnect)
{
    if (g_live.empty())
        GTEST_SKIP() << "no --live port";
    RunMainWindow([](const Ui& ui) {
        ASSERT_TRUE(ui.SelectPort(g_live));
        ui.Click(IDC_BUTTON_CONNECT);
        ASSERT_TRUE(WaitFor([&] { return ui.Text(IDC_BUTTON_CONNECT) == msg::kButtonConnected; }, 15000));
        const auto texts = ConnectTexts();
        ASSERT_GE(texts.size(), 2u);
        EXPECT_EQ(texts[texts.size() - 2], msg::kButtonConnecting);
        EXPECT_EQ(texts.back(), msg::kButtonConnected);
        EXPECT_FALSE(ui.Enabled(IDC_BUTTON_CONNECT));
        EXPECT_TRUE(ui.Enabled(IDC_BUTTON_PNP));

        // Reading the stack ends idle and the table shows the list (timer 2 refreshes it).
        ASSERT_TRUE(WaitFor([&] { return ui.State() == STATE_IDLE && !ui.Modules().empty(); }, 30000));
        EXPECT_TRUE(WaitFor([&] { return ui.TableShowsList(); }, 5000));
        EXPECT_TRUE(NoMessageBox(ui.tid, ui.hWnd)); // timer 1 ended itself silently

        // The status line went from the connect to the count of the read; no progress bar for a
        // read. (The steps of a read and a write are watched on a slower instrument, COM54.)
        EXPECT_TRUE(SawStatus(L"Подключение к " + g_live + L"…"));
        const std::wstring readDone = L"Прочитано модулей: " + std::to_wstring(ui.Modules().size());
        EXPECT_TRUE(WaitFor([&] { return ui.Status() == readDone; }, 5000)) << testing::PrintToString(ui.Status());
        EXPECT_TRUE(ProgressEvents().empty() || ProgressEvents().back().kind != 'S');
        EXPECT_FALSE(ui.ProgressShown());
        SaveShot(ui.hWnd, L"main-window-connected");
        ClearRecords();
        // What the Write's backup must hold: the stack as this read found it, not the plan.
        const StackBackup before = StackNow(ui.dlg);

        // PlugAndPlay ends in state 9 with the planned list and its labels.
        ui.Click(IDC_BUTTON_PNP);
        // While it polls, the status line counts the polls and the progress bar shows; one picture.
        EXPECT_TRUE(WaitFor([&] { return StartsWith(ui.Status(), L"Поиск модулей: опрос ") && ui.ProgressShown(); }, 30000))
            << testing::PrintToString(ui.Status());
        SaveShot(ui.hWnd, L"main-window-plugandplay");
        ASSERT_TRUE(WaitFor([&] { return ui.State() == STATE_PNP_DONE; }, 60000)) << "state " << ui.State();
        EXPECT_TRUE(WaitFor([&] { return ui.Status() == L"PlugAndPlay: найдено модулей: 4, изменятся адреса: 3"; }, 5000))
            << testing::PrintToString(ui.Status());
        EXPECT_FALSE(ui.ProgressShown());
        {
            // The poll number moved; the bar was shown, then hidden, and its range was the polling
            // limit (40 at first, more once modules were found late enough to move it).
            std::vector<std::wstring> polls;
            for (const std::wstring& t : StatusTexts())
                if (StartsWith(t, L"Поиск модулей: опрос ") && std::find(polls.begin(), polls.end(), t) == polls.end())
                    polls.push_back(t);
            EXPECT_GE(polls.size(), 3u) << testing::PrintToString(StatusTexts());
            const auto events = ProgressEvents();
            const auto shown = std::find_if(events.begin(), events.end(), [](const ProgressEvent& e) { return e.kind == 'S'; });
            ASSERT_NE(shown, events.end());
            EXPECT_EQ(events.back().kind, 'H');
            int maxRange = 0, maxPos = 0;
            for (const ProgressEvent& e : events)
            {
                if (e.kind == 'R')
                    maxRange = std::max(maxRange, e.value);
                if (e.kind == 'P')
                    maxPos = std::max(maxPos, e.value);
            }
            EXPECT_GE(maxRange, 40);
            EXPECT_GT(maxPos, 0);
            EXPECT_LE(maxPos, maxRange);
        }
        ClearRecords();
        EXPECT_TRUE(WaitFor([&] { return ui.TableShowsList(); }, 5000));
        std::vector<std::wstring> newAddresses;
        for (int r = 0; r < ui.Rows(); ++r)
            newAddresses.push_back(ui.Cell(r, 7));
        EXPECT_EQ(ui.Rows(), 4);
        EXPECT_NE(std::find(newAddresses.begin(), newAddresses.end(), L"05"), newAddresses.end());
        EXPECT_NE(std::find(newAddresses.begin(), newAddresses.end(), L"08"), newAddresses.end());
        EXPECT_NE(std::find(newAddresses.begin(), newAddresses.end(), L"40"), newAddresses.end());
        for (int r = 0; r < ui.Rows(); ++r)
            EXPECT_FALSE(ui.Cell(r, 9).empty()) << "row " << r << " has no label";
        SaveShot(ui.hWnd, L"main-window");

        // A double-click now only shows its message.
        ui.DoubleClickRow(0);
        EXPECT_EQ(TakeMessageBox(ui.tid, ui.hWnd, 5000), msg::kFinishPlugAndPlay);

        // The planned stack table, for the comparison with the simulator's dump after Write.
        const std::vector<ModuleEntry> plan = ui.Modules();
        WriteStackFile(g_plan, plan);
        // The Write enters state 10, whose step goes on to state 11 with the first address write:
        // the first module of the plan whose address changes (the write position counts from 1).
        std::size_t firstMove = 0;
        while (firstMove < plan.size() && static_cast<int32_t>(plan[firstMove].Address()) == plan[firstMove].m_nOldAddress)
            ++firstMove;
        ASSERT_LT(firstMove, plan.size());
        {
            std::lock_guard<std::mutex> lock(g_writeStepsLock);
            g_writeSteps.clear();
            g_pTracedEngine = &ui.dlg.m_engine;
        }
        SetDebugOutputSink(TraceWriteSteps);
        ui.Click(IDC_BUTTON_WRITE);
        const bool bStepped = WaitFor([&] { return WriteSteps().size() >= 2; }, 10000);
        SetDebugOutputSink(nullptr);
        const std::vector<WriteStep> steps = WriteSteps();
        ASSERT_TRUE(bStepped) << steps.size() << " steps, state " << ui.State();
        EXPECT_EQ(steps[0].text, L"\nPNP_Stage2_Start\n");
        EXPECT_EQ(steps[0].state, static_cast<uint32_t>(STATE_WRITE_AFTER_PNP));
        EXPECT_EQ(steps[1].text, L"\nPNP_WriteAddress\n");
        EXPECT_EQ(steps[1].state, static_cast<uint32_t>(STATE_WRITE_ADDRESSES));
        EXPECT_EQ(steps[1].writePos, firstMove + 1);
        // Every module of the old table was found again: no question. The write, then the read
        // back that confirms it.
        EXPECT_TRUE(WaitFor([&] { return StartsWith(ui.Status(), L"Записано и проверено. Резервная копия: "); }, 60000))
            << "state " << ui.State() << ", " << testing::PrintToString(StatusTexts());
        EXPECT_EQ(ui.State(), STATE_IDLE);
        // The backup went to the user's own folder before the write, as kordex-cli saves it.
        EXPECT_EQ(ui.dlg.m_strBackupFolder, BackupFolder());
        EXPECT_NE(ui.dlg.m_strBackupFolder.find(L"\\Kordex\\backups"), std::wstring::npos);
        ExpectBackupFile(ui.dlg, BackupNamed(ui.Status()), before);
        EXPECT_TRUE(NoMessageBox(ui.tid, ui.hWnd));
        EXPECT_FALSE(ui.ProgressShown());
        // The read-back is what the table shows now: every module at its written address.
        EXPECT_TRUE(WaitFor([&] { return ui.TableShowsList(); }, 5000));
        SaveShot(ui.hWnd, L"main-window-written");

        // Disconnect: link down, table cleared.
        ui.Click(IDC_BUTTON_DISCONNECT);
        EXPECT_TRUE(WaitFor([&] { return ui.Rows() == 0 && ui.Text(IDC_BUTTON_CONNECT) == msg::kButtonConnect; }, 15000));
        EXPECT_EQ(ui.Status(), L"Нет подключения");
        EXPECT_TRUE(ui.Enabled(IDC_BUTTON_CONNECT));
        EXPECT_FALSE(ui.Enabled(IDC_BUTTON_PNP));
        EXPECT_EQ(ui.dlg.m_worker.m_pThread, nullptr);
        EXPECT_EQ(ui.dlg.m_port.m_hPort, INVALID_HANDLE_VALUE);
    });
}

// A user's edit without PlugAndPlay: read the stack, move one module in the edit dialog, Write.
// Every entry's identity goes out, then the stack table; run-gui.sh compares the simulator's log
// and final state with the list written to --edited. A new connect reads the module back from its
// new address.
TEST(Link, EditAnAddressThenWriteWithoutPlugAndPlay)
{
    if (g_edit.empty())
        GTEST_SKIP() << "no --edit port";
    RunMainWindow([](const Ui& ui) {
        // The instrument of three-modules.json, as reading the stack finds it.
        const std::vector<std::pair<uint32_t, uint32_t>> read = {{0x010203, 0x04}, {0x020304, 0x08}, {0x030405, 0x40}};
        // Reading is done: idle with the whole list, the middle module found at `address`.
        auto readDone = [&](uint32_t address) {
            std::lock_guard<std::mutex> lock(ui.dlg.m_engine.m_lock);
            const auto& modules = ui.dlg.m_engine.m_modules;
            return ui.dlg.m_engine.m_nState == STATE_IDLE && modules.size() == read.size() &&
                   modules[1].m_nOldAddress == static_cast<int32_t>(address);
        };

        ASSERT_TRUE(ui.SelectPort(g_edit));
        ui.Click(IDC_BUTTON_CONNECT);
        ASSERT_TRUE(WaitFor([&] { return ui.Text(IDC_BUTTON_CONNECT) == msg::kButtonConnected; }, 15000));
        ASSERT_TRUE(WaitFor([&] { return readDone(0x08); }, 30000))
            << "state " << ui.State() << ", list " << testing::PrintToString(SerialsAndAddresses(ui.Modules()));
        ASSERT_EQ(SerialsAndAddresses(ui.Modules()), read);
        // The status line read out the steps of the read (this instrument answers slowly enough
        // for every step to be shown) and ended on the count.
        EXPECT_TRUE(WaitFor([&] { return ui.Status() == L"Прочитано модулей: 3"; }, 5000)) << testing::PrintToString(ui.Status());
        for (const wchar_t* step : {L"Подключение к ", L"Чтение таблицы стека: ячейка 1 из 16", L"Чтение стека: модуль 1 из 3",
                                    L"Чтение стека: модуль 2 из 3", L"Чтение стека: модуль 3 из 3"})
            EXPECT_TRUE(SawStatus(step)) << testing::PrintToString(step) << " in " << testing::PrintToString(StatusTexts());
        EXPECT_TRUE(ProgressEvents().empty() || ProgressEvents().back().kind != 'S');
        ASSERT_TRUE(WaitFor([&] { return ui.TableShowsList(); }, 10000));
        const StackBackup before = StackNow(ui.dlg);

        // The type-2 detector at 0x08 goes to 0x0a: its range, opened on '08'.
        const auto shown = EditRow(ui, 1, [](HWND h) {
            ChooseAddress(h, L"0a");
            PressButton(h, IDOK);
        });
        EXPECT_EQ(shown.first, (std::vector<std::wstring>{L"08", L"09", L"0a", L"0b"}));
        EXPECT_EQ(shown.second, L"08");
        const std::vector<ModuleEntry> edited = ui.Modules();
        ASSERT_EQ(SerialsAndAddresses(edited),
                  (std::vector<std::pair<uint32_t, uint32_t>>{{0x010203, 0x04}, {0x020304, 0x0A}, {0x030405, 0x40}}));
        EXPECT_EQ(edited[1].m_nOldAddress, 0x08);
        // The next tick of timer 2 shows the old and the new address.
        EXPECT_TRUE(WaitFor([&] { return ui.Cell(1, 6) == L"08" && ui.Cell(1, 7) == L"0a"; }, 10000));
        EXPECT_TRUE(WaitFor([&] { return ui.TableShowsList(); }, 10000));
        WriteStackFile(g_edited, edited);

        // Write, sent rather than posted: when it returns the engine has left idle (state 20), so
        // idle with all 16 stack slots written can only be this write's end.
        ::SendMessageW(ui.Item(IDC_BUTTON_WRITE), BM_CLICK, 0, 0);
        EXPECT_NE(ui.State(), STATE_IDLE);
        EXPECT_TRUE(WaitFor(
            [&] {
                std::lock_guard<std::mutex> lock(ui.dlg.m_engine.m_lock);
                return ui.dlg.m_engine.m_nState == STATE_IDLE && ui.dlg.m_engine.m_nStackPos == 16;
            },
            60000))
            << "state " << ui.State();
        // The read-back confirms the write; the list it read holds every entry where it was written.
        EXPECT_TRUE(WaitFor([&] { return StartsWith(ui.Status(), L"Записано и проверено. Резервная копия: "); }, 60000))
            << testing::PrintToString(StatusTexts());
        // The backup holds the stack as read, before the edit.
        ExpectBackupFile(ui.dlg, BackupNamed(ui.Status()), before);
        // On the way: the address writes, the stack table and the read-back, with the progress bar
        // over three addresses and sixteen slots while the write ran, hidden after it.
        for (const wchar_t* step : {L"Запись адреса: модуль ", L"Запись таблицы стека: ", L"Проверка записи: чтение модуля "})
            EXPECT_TRUE(SawStatus(step)) << testing::PrintToString(step) << " in " << testing::PrintToString(StatusTexts());
        {
            const auto events = ProgressEvents();
            EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const ProgressEvent& e) { return e.kind == 'S'; }));
            EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const ProgressEvent& e) { return e.kind == 'R' && e.value == 3 + 16; }));
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.back().kind, 'H');
        }
        EXPECT_FALSE(ui.ProgressShown());
        EXPECT_EQ(SerialsAndAddresses(ui.Modules()), SerialsAndAddresses(edited));
        EXPECT_TRUE(NoMessageBox(ui.tid, ui.hWnd));

        // Read back: after a new connect the module answers at 0x0a, which is now its old address.
        ui.Click(IDC_BUTTON_DISCONNECT);
        ASSERT_TRUE(WaitFor([&] { return ui.Rows() == 0 && ui.Enabled(IDC_BUTTON_CONNECT); }, 15000));
        ui.Click(IDC_BUTTON_CONNECT);
        ASSERT_TRUE(WaitFor([&] { return ui.Text(IDC_BUTTON_CONNECT) == msg::kButtonConnected; }, 15000));
        ASSERT_TRUE(WaitFor([&] { return readDone(0x0A); }, 30000))
            << "state " << ui.State() << ", list " << testing::PrintToString(SerialsAndAddresses(ui.Modules()));
        EXPECT_EQ(SerialsAndAddresses(ui.Modules()), SerialsAndAddresses(edited));
        EXPECT_TRUE(WaitFor([&] { return ui.TableShowsList() && ui.Cell(1, 6) == L"0a" && ui.Cell(1, 7).empty(); }, 10000));
        EXPECT_TRUE(NoMessageBox(ui.tid, ui.hWnd));
    });
}

TEST(Link, ClosingWhileConnectedStopsTheThreadAndClosesThePort)
{
    if (g_live.empty())
        GTEST_SKIP() << "no --live port";
    {
        CKordexDlg dlg;
        RunMainWindow(
            [](const Ui& ui) {
                ASSERT_TRUE(ui.SelectPort(g_live));
                ui.Click(IDC_BUTTON_CONNECT);
                ASSERT_TRUE(WaitFor([&] { return ui.Text(IDC_BUTTON_CONNECT) == msg::kButtonConnected; }, 15000));
            },
            &dlg);
        // The window has closed; the link is still up until the destructor.
        EXPECT_NE(dlg.m_worker.m_pThread, nullptr);
        EXPECT_NE(dlg.m_port.m_hPort, INVALID_HANDLE_VALUE);
    }
    // The port is free again: another connect on it works (the port is opened exclusively).
    RunMainWindow([](const Ui& ui) {
        ASSERT_TRUE(ui.SelectPort(g_live));
        ui.Click(IDC_BUTTON_CONNECT);
        EXPECT_TRUE(WaitFor([&] { return ui.Text(IDC_BUTTON_CONNECT) == msg::kButtonConnected; }, 15000));
        EXPECT_TRUE(NoMessageBox(ui.tid, ui.hWnd));
    });
}

TEST(Link, SilentInstrument)
{
    if (g_silent.empty())
        GTEST_SKIP() << "no --silent port";
    RunMainWindow([](const Ui& ui) {
        ASSERT_TRUE(ui.SelectPort(g_silent));
        ui.Click(IDC_BUTTON_CONNECT);
        HWND hBox = nullptr;
        EXPECT_EQ(TakeMessageBox(ui.tid, ui.hWnd, 15000, false, &hBox), msg::kNoData);
        EXPECT_TRUE(HasExclamationIcon(hBox));
        EXPECT_EQ(ui.Status(), L"Нет данных от прибора");
        EXPECT_TRUE(SawStatus(L"Подключение к " + g_silent + L"…"));
        // The message comes first; the link is torn down once it is closed.
        EXPECT_TRUE(ui.dlg.m_bPortOpen);
        EXPECT_EQ(ui.Text(IDC_BUTTON_CONNECT), msg::kButtonConnecting);
        ::PostMessageW(hBox, WM_COMMAND, IDOK, 0);
        EXPECT_TRUE(WaitFor([&] { return ui.Text(IDC_BUTTON_CONNECT) == msg::kButtonConnect; }, 15000));
        EXPECT_TRUE(ui.Enabled(IDC_BUTTON_CONNECT));
        EXPECT_EQ(ui.dlg.m_port.m_hPort, INVALID_HANDLE_VALUE);
        EXPECT_EQ(ui.dlg.m_worker.m_pThread, nullptr);
        // Timer 2 finds the port closed and ends itself, without a message.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        EXPECT_TRUE(NoMessageBox(ui.tid, ui.hWnd));

        // The timers tick under a message box: left open, the message of timer 1 gets the message
        // of timer 2 on top once 5 s have passed without a frame, with the link already down.
        ui.Click(IDC_BUTTON_CONNECT);
        HWND hFirst = nullptr;
        EXPECT_EQ(TakeMessageBox(ui.tid, ui.hWnd, 15000, false, &hFirst), msg::kNoData);
        HWND hSecond = nullptr;
        WaitFor([&] { return (hSecond = FindThreadDialog(ui.tid, ui.hWnd, L"", hFirst)) != nullptr; }, 15000);
        ASSERT_NE(hSecond, nullptr);
        wchar_t text[256] = {};
        ::GetDlgItemTextW(hSecond, 0xFFFF, text, 256);
        EXPECT_EQ(std::wstring(text), msg::kStoppedAnswering);
        EXPECT_FALSE(ui.dlg.m_bPortOpen);
        ::PostMessageW(hSecond, WM_COMMAND, IDOK, 0);
        EXPECT_TRUE(WaitFor([&] { return !::IsWindow(hSecond); }, 5000));
        ::PostMessageW(hFirst, WM_COMMAND, IDOK, 0);
        EXPECT_TRUE(WaitFor([&] { return !::IsWindow(hFirst); }, 5000));
        EXPECT_TRUE(WaitFor([&] { return ui.Enabled(IDC_BUTTON_CONNECT) && ui.Text(IDC_BUTTON_CONNECT) == msg::kButtonConnect; }, 5000));
        EXPECT_EQ(ui.dlg.m_port.m_hPort, INVALID_HANDLE_VALUE);
    });
}

TEST(Link, InstrumentFallsSilent)
{
    if (g_fading.empty())
        GTEST_SKIP() << "no --fading port";
    RunMainWindow([](const Ui& ui) {
        ASSERT_TRUE(ui.SelectPort(g_fading));
        ui.Click(IDC_BUTTON_CONNECT);
        ASSERT_TRUE(WaitFor([&] { return ui.Text(IDC_BUTTON_CONNECT) == msg::kButtonConnected; }, 15000));
        ASSERT_TRUE(WaitFor([&] { return ui.Rows() > 0; }, 30000));
        HWND hBox = nullptr;
        EXPECT_EQ(TakeMessageBox(ui.tid, ui.hWnd, 30000, false, &hBox), msg::kStoppedAnswering);
        EXPECT_EQ(ui.Status(), L"Прибор перестал отвечать");
        // Timer 2 has torn the link down before its message; the table stays.
        EXPECT_FALSE(ui.dlg.m_bPortOpen);
        EXPECT_EQ(ui.Text(IDC_BUTTON_CONNECT), msg::kButtonConnect);
        EXPECT_FALSE(ui.Enabled(IDC_BUTTON_PNP));
        EXPECT_GT(ui.Rows(), 0);
        ::PostMessageW(hBox, WM_COMMAND, IDOK, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_GT(ui.Rows(), 0);
        EXPECT_TRUE(NoMessageBox(ui.tid, ui.hWnd));
    });
}

// PlugAndPlay on an instrument whose old stack table names 0x05 while its only module answers at
// 0x04 (tests/cli/stale-stack.json): Write asks first. No writes nothing (run-gui.sh finds no
// stack-table write in the simulator's log and the old table in its dump); on a second instrument
// of the same kind Yes writes, and the read-back confirms it.
TEST(Link, PlanThatDropsAnOldTableModuleAsksFirst)
{
    if (g_stale.empty() || g_staleYes.empty())
        GTEST_SKIP() << "no --stale / --stale-yes port";
    const std::wstring question = L"Запись уберёт из таблицы стека модуль, которого PlugAndPlay не нашёл: не найден "
                                  L"модуль с адресом 05. Записать всё равно?";
    auto planOn = [](const Ui& ui, const std::wstring& port) {
        ASSERT_TRUE(ui.SelectPort(port));
        ui.Click(IDC_BUTTON_CONNECT);
        ASSERT_TRUE(WaitFor([&] { return ui.Text(IDC_BUTTON_CONNECT) == msg::kButtonConnected; }, 15000));
        ASSERT_TRUE(WaitFor([&] { return ui.State() == STATE_IDLE; }, 30000));
        ui.Click(IDC_BUTTON_PNP);
        ASSERT_TRUE(WaitFor([&] { return ui.State() == STATE_PNP_DONE; }, 60000)) << "state " << ui.State();
        ASSERT_EQ(ui.Modules().size(), 1u);
    };
    RunMainWindow([&](const Ui& ui) {
        planOn(ui, g_stale);
        if (testing::Test::HasFatalFailure())
            return;
        ui.Click(IDC_BUTTON_WRITE);
        bool bExclamation = false;
        EXPECT_EQ(AnswerQuestion(ui.tid, ui.hWnd, IDNO, &bExclamation), question);
        EXPECT_TRUE(bExclamation);
        // Nothing starts: the plan waits, as before the question.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_EQ(ui.State(), STATE_PNP_DONE);
        // The status line catches up on its next tick. Under Xvfb (no window manager) Wine was seen to
        // hold the window's thread for 2 s as the message box went away, so that tick may come late.
        EXPECT_TRUE(WaitFor([&] { return ui.Status() == L"PlugAndPlay: найдено модулей: 1, изменятся адреса: 0"; }, 5000))
            << ui.Status();
        EXPECT_EQ(ui.State(), STATE_PNP_DONE);
        EXPECT_TRUE(NoMessageBox(ui.tid, ui.hWnd));
        ui.Click(IDC_BUTTON_DISCONNECT);
        ASSERT_TRUE(WaitFor([&] { return ui.Enabled(IDC_BUTTON_CONNECT); }, 15000));

        planOn(ui, g_staleYes);
        if (testing::Test::HasFatalFailure())
            return;
        ui.Click(IDC_BUTTON_WRITE);
        EXPECT_EQ(AnswerQuestion(ui.tid, ui.hWnd, IDYES), question);
        EXPECT_TRUE(WaitFor([&] { return StartsWith(ui.Status(), L"Записано и проверено. Резервная копия: "); }, 60000))
            << testing::PrintToString(StatusTexts());
        EXPECT_TRUE(NoMessageBox(ui.tid, ui.hWnd));
        // The read-back found the detector where it is, now listed in the stack table.
        EXPECT_TRUE(WaitFor([&] { return ui.Rows() == 1 && ui.Cell(0, 6) == L"04" && ui.Cell(0, 7).empty(); }, 10000));
    });
}

// A write that the instrument does not keep: a module that is not on the bus is put into the list
// by hand (as if it had gone since the read), at the address of a module that is there, so its
// address write finds no one and the read-back, whole, cannot find it. The status line says the
// write was not confirmed and a message box names the module, meant and found. Then the same at an
// address where no module answers: the read-back cannot get past that slot, so the write is said
// to be unchecked, without a message box, and the table keeps what that read found.
TEST(Link, WriteThatDoesNotHoldIsReported)
{
    if (g_vanish.empty())
        GTEST_SKIP() << "no --vanish port";
    // The backups folder lies under a file at first: the backup cannot be saved, so nothing is
    // written; once the file is gone the folder is made and the Write goes ahead.
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    const std::wstring blocker = std::wstring(temp) + L"kordex-blocked-" + std::to_wstring(::GetCurrentProcessId());
    // The folder that the Write made under it, left by an earlier run of a process with the same
    // id (Wine hands out the same small ids run after run), would let the first Write through.
    auto removeFolder = [&] {
        const std::wstring backups = blocker + L"\\backups";
        WIN32_FIND_DATAW fd;
        HANDLE hFind = ::FindFirstFileW((backups + L"\\*").c_str(), &fd);
        if (hFind != INVALID_HANDLE_VALUE)
        {
            do
                ::DeleteFileW((backups + L"\\" + fd.cFileName).c_str());
            while (::FindNextFileW(hFind, &fd));
            ::FindClose(hFind);
        }
        ::RemoveDirectoryW(backups.c_str());
        ::RemoveDirectoryW(blocker.c_str());
    };
    removeFolder();
    if (FILE* f = _wfopen(blocker.c_str(), L"wb"))
        fclose(f);
    ASSERT_EQ(::GetFileAttributesW(blocker.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u) << "the blocker is no file";
    CKordexDlg dlg;
    dlg.m_strBackupFolder = blocker + L"\\backups";
    RunMainWindow([&](const Ui& ui) {
        ASSERT_TRUE(ui.SelectPort(g_vanish));
        ui.Click(IDC_BUTTON_CONNECT);
        ASSERT_TRUE(WaitFor([&] { return ui.Text(IDC_BUTTON_CONNECT) == msg::kButtonConnected; }, 15000));
        ASSERT_TRUE(WaitFor([&] { return ui.Status() == L"Прочитано модулей: 3"; }, 30000)) << testing::PrintToString(ui.Status());
        {
            std::lock_guard<std::mutex> lock(ui.dlg.m_engine.m_lock);
            ui.dlg.m_engine.m_modules.push_back(Entry(0x999999, 0x04, 0x04));
        }
        ui.Click(IDC_BUTTON_WRITE);
        const std::wstring refused = TakeMessageBox(ui.tid, ui.hWnd, 15000);
        EXPECT_TRUE(StartsWith(refused, L"Не удалось сохранить резервную копию стека в папку " + blocker +
                                            L"\\backups. В прибор ничего не записано.\n"))
            << testing::PrintToString(refused);
        EXPECT_GT(refused.size(), refused.find(L'\n') + 1) << "no reason of the system";
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_EQ(ui.State(), STATE_IDLE); // the write never began
        EXPECT_TRUE(StartsWith(ui.Status(), L"Прочитано модулей: ")) << testing::PrintToString(ui.Status());
        ::DeleteFileW(blocker.c_str());

        ui.Click(IDC_BUTTON_WRITE);
        HWND hBox = nullptr;
        EXPECT_EQ(TakeMessageBox(ui.tid, ui.hWnd, 60000, false, &hBox),
                  L"Запись не подтвердилась: прочитанный стек отличается от записанного.\n"
                  L"Модуль 999999: записан адрес 04, при чтении не найден");
        EXPECT_TRUE(hBox && HasExclamationIcon(hBox));
        const std::wstring verdict = L"Запись не подтвердилась: отличаются ячеек таблицы стека: 0, адресов модулей: 1";
        EXPECT_TRUE(StartsWith(ui.Status(), verdict + L" Резервная копия: kordex-backup-")) << testing::PrintToString(ui.Status());
        if (hBox)
            ::PostMessageW(hBox, WM_COMMAND, IDOK, 0);
        // One message for one write: the following ticks say nothing more.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        EXPECT_TRUE(NoMessageBox(ui.tid, ui.hWnd));
        EXPECT_TRUE(StartsWith(ui.Status(), verdict)) << testing::PrintToString(ui.Status());

        // The module that is not there at an address of its own: the read-back is cut short there.
        {
            std::lock_guard<std::mutex> lock(ui.dlg.m_engine.m_lock);
            // The read-back found the table as written, 04 08 40 04: the three modules first.
            std::vector<ModuleEntry>& list = ui.dlg.m_engine.m_modules;
            ASSERT_GE(list.size(), 3u);
            list.resize(3);
            list.push_back(Entry(0x999999, 0x0c, 0x0c));
        }
        ClearRecords();
        ui.Click(IDC_BUTTON_WRITE);
        const std::wstring unchecked = L"Записано, но не проверено: чтение стека после записи прервалось. "
                                       L"Прочитайте стек ещё раз: «Отключить», затем «Подключение». Резервная копия: kordex-backup-";
        EXPECT_TRUE(WaitFor([&] { return StartsWith(ui.Status(), unchecked); }, 60000)) << testing::PrintToString(ui.Status());
        // No mismatch: no message box, and never the words of a write that did not hold.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        EXPECT_TRUE(NoMessageBox(ui.tid, ui.hWnd));
        for (const std::wstring& t : StatusTexts())
            EXPECT_FALSE(StartsWith(t, L"Запись не подтвердилась")) << testing::PrintToString(t);
        // The read went as far as slot 4: the three modules it read, and the slot it waited on.
        EXPECT_TRUE(WaitFor([&] { return ui.TableShowsList(); }, 5000));
        const std::vector<ModuleEntry> found = ui.Modules();
        ASSERT_EQ(found.size(), 4u);
        EXPECT_EQ(found[0].Serial(), 0x010203u);
        EXPECT_EQ(found[1].Serial(), 0x020304u);
        EXPECT_EQ(found[2].Serial(), 0x030405u);
        EXPECT_EQ(found[3].m_nOldAddress, 0x0c);
        // A request went unanswered for good: the line's health follows the verdict.
        EXPECT_NE(ui.Status().find(L" Связь: "), std::wstring::npos) << testing::PrintToString(ui.Status());
    }, &dlg);
    ::DeleteFileW(blocker.c_str());
    removeFolder();
}

// A Write undone from the window: an address edited and written (its backup saved first), then
// the system menu's restore with that backup. The question names the module that moves back and
// the stack table's change; No writes nothing, Yes restores, the read-back confirms it and the table
// shows the instrument as it was (run-gui.sh checks the simulator holds its first stack again).
// Refused before any question: another instrument's file and a malformed one; after it: a module
// that is not on the bus.
TEST(Link, WriteUndoneFromTheBackup)
{
    if (g_restore.empty())
        GTEST_SKIP() << "no --restore port";
    RunMainWindow([](const Ui& ui) {
        const std::wstring folder = ui.dlg.m_strBackupFolder;
        ASSERT_TRUE(ui.SelectPort(g_restore));
        ui.Click(IDC_BUTTON_CONNECT);
        ASSERT_TRUE(WaitFor([&] { return ui.Status() == L"Прочитано модулей: 3"; }, 30000)) << testing::PrintToString(ui.Status());
        ASSERT_TRUE(WaitFor([&] { return ui.TableShowsList(); }, 10000));
        const StackBackup first = StackNow(ui.dlg);

        EditRow(ui, 1, [](HWND h) {
            ChooseAddress(h, L"0a");
            PressButton(h, IDOK);
        });
        ui.Click(IDC_BUTTON_WRITE);
        ASSERT_TRUE(WaitFor([&] { return StartsWith(ui.Status(), L"Записано и проверено. Резервная копия: "); }, 60000))
            << testing::PrintToString(ui.Status());
        const std::wstring name = BackupNamed(ui.Status());
        ExpectBackupFile(ui.dlg, name, first);
        const std::wstring path = folder + L"\\" + name;

        // The system menu holds the restore and the session log (one picture of it, opened with the keys).
        ::SetForegroundWindow(ui.hWnd);
        PressKey(VK_SPACE, {VK_MENU});
        HWND hMenu = nullptr;
        if (WaitFor([&] { return (hMenu = ::FindWindowW(L"#32768", nullptr)) != nullptr && ::IsWindowVisible(hMenu); }, 10000))
        {
            SaveShot(ui.hWnd, L"system-menu");
            PressKey(VK_ESCAPE);
            WaitFor([&] { return !::IsWindowVisible(hMenu); }, 5000);
        }
        {
            HMENU hSys = ::GetSystemMenu(ui.hWnd, FALSE);
            wchar_t item[128] = {};
            ::GetMenuStringW(hSys, IDM_RESTORE, item, 128, MF_BYCOMMAND);
            EXPECT_STREQ(item, L"Восстановить из резервной копии…");
            ::GetMenuStringW(hSys, IDM_SAVELOG, item, 128, MF_BYCOMMAND);
            EXPECT_STREQ(item, L"Сохранить журнал сеанса…");
        }

        // The question, answered No: nothing changes.
        const std::wstring question = L"Восстановление из резервной копии " + name +
                                      L" (центральный блок 00a001).\nМодуль 020304: адрес 0a → 08\n"
                                      L"Таблица стека: 04 0a 40 → 04 08 40\n\nВосстановить?";
        ASSERT_TRUE(ChooseFile(ui, IDM_RESTORE, path));
        HWND hBox = nullptr;
        ASSERT_TRUE(WaitFor([&] { return (hBox = FindThreadDialog(ui.tid, ui.hWnd, L"")) != nullptr; }, 15000));
        SaveShot(hBox, L"restore-question");
        EXPECT_EQ(AnswerQuestion(ui.tid, ui.hWnd, IDNO), question);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_EQ(SerialsAndAddresses(ui.Modules())[1], std::make_pair(0x020304u, 0x0Au));
        EXPECT_TRUE(ui.dlg.m_port.IsConnected());

        // Yes: the restore runs on its own link, the buttons held as during a Write.
        ClearRecords();
        ASSERT_TRUE(ChooseFile(ui, IDM_RESTORE, path));
        EXPECT_EQ(AnswerQuestion(ui.tid, ui.hWnd, IDYES), question);
        EXPECT_TRUE(WaitFor([&] { return !ui.Enabled(IDC_BUTTON_WRITE) && !ui.Enabled(IDC_BUTTON_PNP); }, 5000));
        EXPECT_TRUE(WaitFor([&] { return StartsWith(ui.Status(), L"Восстановлено и проверено. Резервная копия: kordex-backup-00a001-"); }, 90000))
            << testing::PrintToString(StatusTexts());
        EXPECT_TRUE(SawStatus(L"Восстановление: запись таблицы стека, ")) << testing::PrintToString(StatusTexts());
        {
            const auto events = ProgressEvents();
            EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const ProgressEvent& e) { return e.kind == 'R' && e.value == 3 + 16; }));
        }
        // The window reads the instrument again: back as it was, and the backup of the restore
        // holds the stack it replaced.
        EXPECT_TRUE(WaitFor([&] { return ui.State() == STATE_IDLE && ui.Modules().size() == 3 && ui.TableShowsList(); }, 30000));
        EXPECT_EQ(SerialsAndAddresses(ui.Modules())[1], std::make_pair(0x020304u, 0x08u));
        EXPECT_TRUE(ui.Enabled(IDC_BUTTON_WRITE));
        EXPECT_TRUE(ui.Enabled(IDC_BUTTON_PNP));
        EXPECT_TRUE(NoMessageBox(ui.tid, ui.hWnd));
        SaveShot(ui.hWnd, L"main-window-restored");

        // Refusals before the question, in the program's words.
        auto writeFile = [](const std::wstring& file, const std::string& text) {
            if (FILE* f = _wfopen(file.c_str(), L"wb"))
            {
                fwrite(text.data(), 1, text.size(), f);
                fclose(f);
            }
        };
        StackBackup other = first;
        other.m_nCpuSerial = 0x00b00b;
        const std::wstring otherPath = folder + L"\\other-instrument.json";
        writeFile(otherPath, FormatBackup(other));
        ASSERT_TRUE(ChooseFile(ui, IDM_RESTORE, otherPath));
        EXPECT_EQ(TakeMessageBox(ui.tid, ui.hWnd, 15000),
                  L"Резервная копия снята с другого прибора: серийный номер центрального блока 00a001, в файле 00b00b. "
                  L"В прибор ничего не записано.");
        const std::wstring badPath = folder + L"\\broken.json";
        writeFile(badPath, "{\n  \"format\": \"kordex-stack-backup\",\n  \"version\": 1,\n  oops\n}\n");
        ASSERT_TRUE(ChooseFile(ui, IDM_RESTORE, badPath));
        const std::wstring bad = TakeMessageBox(ui.tid, ui.hWnd, 15000);
        EXPECT_TRUE(StartsWith(bad, badPath + L", строка ")) << testing::PrintToString(bad);

        // A module the bus does not have: asked (PlugAndPlay is to find it), then refused.
        StackBackup gone = first;
        BackupModule ghost = gone.m_modules[0];
        ghost.m_nSerial = 0x999999;
        ghost.m_nAddress = 0x0c;
        gone.m_modules.push_back(ghost);
        gone.m_stackTable[3] = 0x0c;
        const std::wstring gonePath = folder + L"\\gone-module.json";
        writeFile(gonePath, FormatBackup(gone));
        ASSERT_TRUE(ChooseFile(ui, IDM_RESTORE, gonePath));
        EXPECT_EQ(AnswerQuestion(ui.tid, ui.hWnd, IDYES),
                  L"Восстановление из резервной копии gone-module.json (центральный блок 00a001).\n"
                  L"Модуль 999999: нет в таблице стека, его найдёт PlugAndPlay → 0c\n"
                  L"Таблица стека: 04 08 40 → 04 08 40 0c\n\nВосстановить?");
        EXPECT_EQ(TakeMessageBox(ui.tid, ui.hWnd, 120000),
                  L"Модули из резервной копии не найдены на шине: 999999 (адрес в файле 0c). В прибор ничего не записано.");
        EXPECT_TRUE(WaitFor([&] { return ui.Status() == L"Восстановление не выполнено: в прибор ничего не записано."; }, 30000))
            << testing::PrintToString(ui.Status());
        for (const std::wstring& f : {otherPath, badPath, gonePath})
            ::DeleteFileW(f.c_str());

        // The session since the Connect, as kordex-cli's --log writes it: the header, then every
        // frame of the window's link and of the restore's, and the status texts. run-gui.sh
        // compares its requests with the simulator's log.
        if (!g_session.empty())
        {
            ::DeleteFileW(g_session.c_str());
            ASSERT_TRUE(ChooseFile(ui, IDM_SAVELOG, g_session));
            std::string log;
            EXPECT_TRUE(WaitFor([&] { return !(log = FileBytes(g_session)).empty(); }, 10000));
            EXPECT_EQ(log.rfind("# kordex ", 0), 0u) << log.substr(0, 200);
            EXPECT_NE(log.find("\n# порт: " + Utf8(g_restore) + "\n"), std::string::npos);
            EXPECT_NE(log.find(" == " + Utf8(L"Восстановлено и проверено.")), std::string::npos);
            EXPECT_NE(log.find(" <- кадр 2 адрес=7c регистр=3fff "), std::string::npos);
            EXPECT_NE(log.find(" -> запрос запись адрес=7c регистр=00b0 "), std::string::npos);
            EXPECT_EQ(log.find("отброшены"), std::string::npos);
            // It ends with the line's counters, as kordex-cli's --log does: one line each, then the
            // health sentence.
            EXPECT_NE(log.find(" == link bytes_received: "), std::string::npos);
            const std::size_t last = log.rfind('\n', log.size() - 2);
            ASSERT_NE(last, std::string::npos);
            EXPECT_NE(log.find(" == " + Utf8(L"Связь: "), last), std::string::npos) << log.substr(last);
            EXPECT_LT(log.rfind(" == link port_errors: "), last);
        }
    });
}

// --- A poor line ------------------------------------------------------------------------------------

// The status line without the line's health sentence that may follow it.
std::wstring WithoutHealth(const std::wstring& status)
{
    const std::size_t at = status.find(L" Связь: ");
    return at == std::wstring::npos ? status : status.substr(0, at);
}

// The lines of a multi-line static control.
std::vector<std::wstring> TextLines(const std::wstring& text)
{
    std::vector<std::wstring> lines;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(L"\r\n", from)) != std::wstring::npos; from = at + 2)
        lines.push_back(text.substr(from, at - from));
    lines.push_back(text.substr(from));
    return lines;
}

// Connect, PlugAndPlay and Write on a line that drops, damages and litters replies (run-gui.sh
// gives the simulator its faults and a fixed seed): the window's retries carry every sequence
// through, and the Write ends written and checked; or, acceptable but reported here, written but
// not checked, when the read-back itself was cut short: a new read then must find the plan. The
// "Связь…" dialog shows the counters live and resets them. run-gui.sh checks afterwards that the
// instrument holds the plan.
TEST(Link, PlugAndPlayAndWriteOnAPoorLine)
{
    if (g_noisy.empty())
        GTEST_SKIP() << "no --noisy port";
    RunMainWindow([](const Ui& ui) {
        ASSERT_TRUE(ui.SelectPort(g_noisy));
        ui.Click(IDC_BUTTON_CONNECT);
        ASSERT_TRUE(WaitFor([&] { return ui.Text(IDC_BUTTON_CONNECT) == msg::kButtonConnected; }, 15000));
        EXPECT_EQ(ui.dlg.m_worker.m_retry.m_nRetries, 2u);
        ASSERT_TRUE(WaitFor([&] { return ui.State() == STATE_IDLE && !ui.Modules().empty(); }, 30000))
            << testing::PrintToString(ui.Status());

        // Three lost replies in a row can still cut PlugAndPlay short (some seeds do): the window
        // says so with the line's health, and the user runs it again.
        const std::wstring pnpCut = L"PlugAndPlay прерван";
        bool pnpDone = false;
        for (int attempt = 1; attempt <= 2 && !pnpDone; ++attempt)
        {
            ui.Click(IDC_BUTTON_PNP);
            WaitFor([&] { return !StartsWith(ui.Status(), pnpCut); }, 5000); // the click is taken
            ASSERT_TRUE(WaitFor([&] { return ui.State() == STATE_PNP_DONE || StartsWith(ui.Status(), pnpCut); }, 60000))
                << "state " << ui.State() << ", " << testing::PrintToString(ui.Status());
            pnpDone = ui.State() == STATE_PNP_DONE;
            if (!pnpDone)
            {
                std::printf("poor line: PlugAndPlay cut short (attempt %d): %s\n", attempt, Utf8(ui.Status()).c_str());
                EXPECT_NE(ui.Status().find(L" Связь: "), std::wstring::npos) << testing::PrintToString(ui.Status());
            }
        }
        ASSERT_TRUE(pnpDone) << testing::PrintToString(ui.Status());
        const std::vector<ModuleEntry> plan = ui.Modules();
        EXPECT_EQ(plan.size(), 4u) << testing::PrintToString(ui.Status());
        WriteStackFile(g_noisyPlan, plan);

        ui.Click(IDC_BUTTON_WRITE);
        // Every module of the old table is found again on this instrument: no question is expected;
        // one that comes all the same is answered as the user who wants the plan would.
        std::wstring verdict;
        const bool ended = WaitFor(
            [&] {
                if (HWND hBox = FindThreadDialog(ui.tid, ui.hWnd, L""))
                {
                    ADD_FAILURE() << "a message box during the Write: " << testing::PrintToString(TextOf(::GetDlgItem(hBox, 0xFFFF)));
                    ::PostMessageW(hBox, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(hBox, IDYES)));
                }
                verdict = WithoutHealth(ui.Status());
                return StartsWith(verdict, L"Записано и проверено.") || StartsWith(verdict, L"Записано, но не проверено:") ||
                       StartsWith(verdict, L"Запись не подтвердилась");
            },
            90000);
        ASSERT_TRUE(ended) << "state " << ui.State() << ", " << testing::PrintToString(ui.Status());
        const LinkCounters c = ui.dlg.m_worker.m_counters.Snapshot();
        std::printf("poor line: %s\n", Utf8(ui.Status()).c_str());
        std::printf("poor line: %llu requests, %llu sent again, %llu unanswered, %llu frames damaged, %llu bytes skipped; "
                    "%d finishing write(s)\n",
                    static_cast<unsigned long long>(c[LINK_REQUESTS_SENT]), static_cast<unsigned long long>(c[LINK_REQUESTS_RESENT]),
                    static_cast<unsigned long long>(c[LINK_REQUESTS_UNANSWERED]), static_cast<unsigned long long>(c.DamagedFrames()),
                    static_cast<unsigned long long>(c[LINK_BYTES_SKIPPED]), ui.dlg.m_nWriteFinishes);
        // The faults were there, and the retries met them.
        EXPECT_GT(c.DamagedFrames() + c[LINK_BYTES_SKIPPED], 0u);
        EXPECT_GT(c[LINK_REQUESTS_RESENT], 0u);
        EXPECT_FALSE(StartsWith(verdict, L"Запись не подтвердилась")) << testing::PrintToString(verdict);
        EXPECT_TRUE(NoMessageBox(ui.tid, ui.hWnd));
        if (StartsWith(verdict, L"Записано, но не проверено:"))
        {
            // Reported, then checked by hand as the status line asks: disconnect, connect, read.
            std::printf("poor line: the read-back was cut short; reading again\n");
            EXPECT_GT(ui.Rows(), 0) << "the table keeps what the cut-short read found";
            ui.Click(IDC_BUTTON_DISCONNECT);
            ASSERT_TRUE(WaitFor([&] { return ui.Text(IDC_BUTTON_CONNECT) == msg::kButtonConnect; }, 15000));
            ui.Click(IDC_BUTTON_CONNECT);
            ASSERT_TRUE(WaitFor([&] { return ui.Text(IDC_BUTTON_CONNECT) == msg::kButtonConnected; }, 15000));
            ASSERT_TRUE(WaitFor([&] { return StartsWith(ui.Status(), L"Прочитано модулей: "); }, 60000))
                << testing::PrintToString(ui.Status());
        }
        // What the table shows is the instrument after the Write: every module at its planned address.
        EXPECT_EQ(SerialsAndAddresses(ui.Modules()), SerialsAndAddresses(plan));
        EXPECT_TRUE(WaitFor([&] { return ui.TableShowsList(); }, 5000));

        // The "Связь…" dialog, the system menu's item after the session log's: a line per counter,
        // the numbers as the link counts them, live; "Сбросить" sets them to 0 and the counting
        // goes on from there.
        {
            HMENU hSys = ::GetSystemMenu(ui.hWnd, FALSE);
            wchar_t item[128] = {};
            ::GetMenuStringW(hSys, IDM_LINK, item, 128, MF_BYCOMMAND);
            EXPECT_STREQ(item, L"Связь…");
            const int n = ::GetMenuItemCount(hSys);
            ASSERT_GE(n, 2);
            EXPECT_EQ(::GetMenuItemID(hSys, n - 1), IDM_LINK);
            EXPECT_EQ(::GetMenuItemID(hSys, n - 2), IDM_SAVELOG);
        }
        ::PostMessageW(ui.hWnd, WM_SYSCOMMAND, IDM_LINK, 0);
        HWND hLink = nullptr;
        ASSERT_TRUE(WaitFor([&] { return (hLink = FindThreadDialog(ui.tid, ui.hWnd, L"Связь")) != nullptr; }, 10000));
        const std::vector<std::wstring> labels = TextLines(TextOf(::GetDlgItem(hLink, IDC_STATIC_LINK_LABELS)));
        ASSERT_EQ(labels.size(), static_cast<std::size_t>(LINK_COUNT_KINDS));
        EXPECT_EQ(labels[LINK_REQUESTS_SENT], L"Отправлено запросов:");
        auto shown = [&](LinkCount k) {
            const std::vector<std::wstring> values = TextLines(TextOf(::GetDlgItem(hLink, IDC_STATIC_LINK_VALUES)));
            return values.size() == labels.size() ? std::stoull(values[k]) : ~0ull;
        };
        // The instrument talks on: the bytes received grow while the dialog is open.
        const unsigned long long bytes = shown(LINK_BYTES_RECEIVED);
        EXPECT_GE(bytes, c[LINK_BYTES_RECEIVED]);
        EXPECT_TRUE(WaitFor([&] { return shown(LINK_BYTES_RECEIVED) > bytes; }, 5000));
        EXPECT_GE(shown(LINK_REQUESTS_SENT), c[LINK_REQUESTS_SENT]);
        EXPECT_NE(TextOf(::GetDlgItem(hLink, IDC_STATIC_LINK_HEALTH)).find(L"Связь: "), std::wstring::npos);
        SaveShot(hLink, L"link-counters");
        ::PostMessageW(::GetDlgItem(hLink, IDC_BUTTON_LINK_RESET), BM_CLICK, 0, 0);
        EXPECT_TRUE(WaitFor([&] { return shown(LINK_REQUESTS_SENT) == 0 && shown(LINK_BYTES_RECEIVED) < bytes; }, 5000));
        EXPECT_EQ(ui.dlg.m_worker.m_counters.Snapshot()[LINK_REQUESTS_SENT], 0u);
        ::PostMessageW(::GetDlgItem(hLink, IDCANCEL), BM_CLICK, 0, 0);
        EXPECT_TRUE(WaitFor([&] { return !::IsWindow(hLink); }, 5000));
    });
}

// After PlugAndPlay the first module to move does not confirm its new address, however often it is
// asked: the engine drops it from its list and writes the table without it. The Write finishes it
// by serial number and checks it, as kordex-cli's does; run-gui.sh compares the simulator's final
// state with the plan written to --unconfirmed-plan.
TEST(Link, AModuleThatDoesNotConfirmItsNewAddressIsFinishedBySerialNumber)
{
    if (g_unconfirmed.empty())
        GTEST_SKIP() << "no --unconfirmed port";
    RunMainWindow([](const Ui& ui) {
        ASSERT_TRUE(ui.SelectPort(g_unconfirmed));
        ui.Click(IDC_BUTTON_CONNECT);
        ASSERT_TRUE(WaitFor([&] { return ui.Text(IDC_BUTTON_CONNECT) == msg::kButtonConnected; }, 15000));
        ASSERT_TRUE(WaitFor([&] { return StartsWith(ui.Status(), L"Прочитано модулей: "); }, 30000))
            << testing::PrintToString(ui.Status());
        ui.Click(IDC_BUTTON_PNP);
        ASSERT_TRUE(WaitFor([&] { return ui.State() == STATE_PNP_DONE; }, 60000)) << "state " << ui.State();
        const std::vector<ModuleEntry> plan = ui.Modules();
        ASSERT_EQ(plan.size(), 4u);
        WriteStackFile(g_unconfirmedPlan, plan);

        ClearRecords();
        ui.Click(IDC_BUTTON_WRITE);
        EXPECT_TRUE(WaitFor([&] { return StartsWith(ui.Status(), L"Записано и проверено. Резервная копия: "); }, 90000))
            << "state " << ui.State() << ", " << testing::PrintToString(StatusTexts());
        EXPECT_EQ(ui.dlg.m_nWriteFinishes, 1u);
        EXPECT_TRUE(NoMessageBox(ui.tid, ui.hWnd));
        // On the way: the address writes, the table, the finishing write of every module, the check.
        EXPECT_TRUE(SawStatus(L"Запись адреса: модуль ")) << testing::PrintToString(StatusTexts());
        EXPECT_TRUE(SawStatus(L"Проверка записи: ")) << testing::PrintToString(StatusTexts());
        // The table shows the read-back: every module at its planned address.
        EXPECT_EQ(SerialsAndAddresses(ui.Modules()), SerialsAndAddresses(plan));
        EXPECT_TRUE(WaitFor([&] { return ui.TableShowsList(); }, 5000));
        // The window has its link back: PlugAndPlay may run again, and a Disconnect ends it.
        EXPECT_TRUE(ui.Enabled(IDC_BUTTON_PNP));
        EXPECT_TRUE(ui.Enabled(IDC_BUTTON_WRITE));
        EXPECT_TRUE(ui.dlg.m_bPortOpen);
        EXPECT_NE(ui.dlg.m_worker.m_pThread, nullptr);
        ui.Click(IDC_BUTTON_DISCONNECT);
        EXPECT_TRUE(WaitFor([&] { return ui.Text(IDC_BUTTON_CONNECT) == msg::kButtonConnect; }, 15000));
        EXPECT_EQ(ui.dlg.m_port.m_hPort, INVALID_HANDLE_VALUE);
    });
}

int wmain(int argc, wchar_t** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::wstring opt = argv[i];
        if (opt == L"--live")
            g_live = argv[i + 1];
        else if (opt == L"--silent")
            g_silent = argv[i + 1];
        else if (opt == L"--fading")
            g_fading = argv[i + 1];
        else if (opt == L"--edit")
            g_edit = argv[i + 1];
        else if (opt == L"--plan")
            g_plan = argv[i + 1];
        else if (opt == L"--edited")
            g_edited = argv[i + 1];
        else if (opt == L"--shots")
            g_shots = argv[i + 1];
        else if (opt == L"--stale")
            g_stale = argv[i + 1];
        else if (opt == L"--stale-yes")
            g_staleYes = argv[i + 1];
        else if (opt == L"--vanish")
            g_vanish = argv[i + 1];
        else if (opt == L"--restore")
            g_restore = argv[i + 1];
        else if (opt == L"--noisy")
            g_noisy = argv[i + 1];
        else if (opt == L"--noisy-plan")
            g_noisyPlan = argv[i + 1];
        else if (opt == L"--unconfirmed")
            g_unconfirmed = argv[i + 1];
        else if (opt == L"--unconfirmed-plan")
            g_unconfirmedPlan = argv[i + 1];
        else if (opt == L"--session")
        {
            g_session = argv[i + 1];
            std::replace(g_session.begin(), g_session.end(), L'/', L'\\'); // the file dialog's form
        }
    }
    INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&icc);
    return RUN_ALL_TESTS();
}
