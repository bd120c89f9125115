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
//                    [--unconfirmed-plan FILE] [--gone COMn] [--gone-write COMn] [--gone-restore COMn]
//                    [--appearing COMn] [--ports DIR] [--shots DIR]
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
// to --unconfirmed-plan; --gone, --gone-write and --gone-restore: instruments whose line goes away
// (an adapter pulled out) while reading, and back after a while, during a Write, and during a
// restore's write, with their links in --ports (the folder of the prefix's port links);
// --appearing: a port that no mapping of the prefix names, made present while the window runs
// (AppPortsTest.cpp).
// Cases whose port is not given are skipped. --shots: screenshots of the
// windows (BMP) into DIR.
//
// The status line's texts and the progress bar's changes are recorded by the same hook, so that
// short-lived texts are seen however loaded the machine is. Keys go through SendInput (the test
// harness beside this file), so Ctrl+C arrives as a user's keys would.
#include "AppHarness.h"

#include <cwchar>
#include <filesystem>

std::wstring g_noisy, g_noisyPlan, g_unconfirmed, g_unconfirmedPlan;
std::wstring g_gone, g_goneWrite, g_goneRestore, g_appearing, g_ports;
std::wstring g_records, g_recordsDir;
std::wstring g_kill, g_killLog;
std::wstring g_net, g_netPlan;
unsigned g_dpi = 0;
std::wstring g_full;
std::wstring g_session, g_restore, g_live, g_silent, g_fading, g_edit, g_plan, g_edited, g_shots, g_stale, g_staleYes, g_vanish;

// --- What the UI thread did, seen by a hook -------------------------------------------------------

std::mutex g_textsLock;
std::vector<std::wstring> g_connectTexts; // every text set on the connect button
HWND g_hConnect = nullptr;
std::vector<std::wstring> g_statusTexts; // every text set on the status line
HWND g_hStatus = nullptr;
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

HWND FindThreadDialog(DWORD tid, HWND hExclude, const std::wstring& caption, HWND hExclude2)
{
    Found f{tid, hExclude, caption, hExclude2};
    ::EnumThreadWindows(tid, FindDialog, reinterpret_cast<LPARAM>(&f));
    return f.hFound;
}

bool HasExclamationIcon(HWND hBox)
{
    const HICON hWanted = ::LoadIconW(nullptr, IDI_EXCLAMATION);
    for (int id : {0x14, 0x440}) // the icon's control: Windows and Wine number it differently
        if (HWND hIcon = ::GetDlgItem(hBox, id))
            return reinterpret_cast<HICON>(::SendMessageW(hIcon, STM_GETICON, 0, 0)) == hWanted;
    return false;
}

std::wstring TakeMessageBox(DWORD tid, HWND hMain, int timeoutMs, bool bClose, HWND* phBox)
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

std::wstring BackupNamed(const std::wstring& status)
{
    const std::wstring mark = L" Резервная копия: ";
    const std::size_t at = status.rfind(mark);
    return at == std::wstring::npos ? std::wstring() : status.substr(at + mark.size());
}

StackBackup StackNow(CKordexDlg& dlg)
{
    std::lock_guard<std::mutex> lock(dlg.m_engine.m_lock);
    return BackupOfStack(dlg.m_engine.m_nCpuSerial, dlg.m_engine.m_stackTable, dlg.m_engine.m_modules);
}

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

std::wstring AnswerQuestion(DWORD tid, HWND hMain, int answer, bool* pExclamation)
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

ScratchFolder::ScratchFolder()
{
    static unsigned s_nNext = 0;
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    m_strWide = std::wstring(temp) + L"kordex-gui-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                std::to_wstring(++s_nNext);
    ::CreateDirectoryW(m_strWide.c_str(), nullptr);
    m_strPath = ToUtf8(m_strWide);
}

ScratchFolder::~ScratchFolder()
{
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(m_strWide), ec);
}

bool AnswerReason(const Ui& ui, const std::wstring& reason, int answer, const std::wstring* engineer,
                  std::wstring* shownEngineer)
{
    HWND hDlg = nullptr;
    WaitFor([&] { return (hDlg = FindThreadDialog(ui.tid, ui.hWnd, L"Запись обслуживания")) != nullptr; }, 15000);
    if (!hDlg)
        return false;
    if (shownEngineer)
        *shownEngineer = TextOf(::GetDlgItem(hDlg, IDC_EDIT_ENGINEER));
    ::SetWindowTextW(::GetDlgItem(hDlg, IDC_EDIT_REASON), reason.c_str());
    if (engineer)
        ::SetWindowTextW(::GetDlgItem(hDlg, IDC_EDIT_ENGINEER), engineer->c_str());
    ::PostMessageW(hDlg, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(hDlg, answer)));
    return WaitFor([&] { return !::IsWindow(hDlg) || !::IsWindowVisible(hDlg); }, 5000);
}

void RunMainWindow(const std::function<void(const Ui&)>& script, CKordexDlg* pDlg,
                   INT_PTR expected)
{
    CKordexDlg own;
    CKordexDlg& dlg = pDlg ? *pDlg : own;
    // Each window keeps its service records apart, unless its test chose their folder: a record an
    // earlier case's Write left would add its sentence to a later Connect's status line.
    const ScratchFolder records;
    if (dlg.m_strRecordsFolder == RecordsFolderSetting())
        dlg.m_strRecordsFolder = std::filesystem::path(records.m_strWide);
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

std::vector<std::pair<uint32_t, uint32_t>> SerialsAndAddresses(const std::vector<ModuleEntry>& modules)
{
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const ModuleEntry& e : modules)
        out.emplace_back(e.Serial(), e.Address());
    return out;
}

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
        else if (opt == L"--records")
            g_records = argv[i + 1];
        else if (opt == L"--records-dir")
            g_recordsDir = argv[i + 1];
        else if (opt == L"--kill")
            g_kill = argv[i + 1];
        else if (opt == L"--kill-log")
            g_killLog = argv[i + 1];
        else if (opt == L"--noisy")
            g_noisy = argv[i + 1];
        else if (opt == L"--noisy-plan")
            g_noisyPlan = argv[i + 1];
        else if (opt == L"--unconfirmed")
            g_unconfirmed = argv[i + 1];
        else if (opt == L"--unconfirmed-plan")
            g_unconfirmedPlan = argv[i + 1];
        else if (opt == L"--gone")
            g_gone = argv[i + 1];
        else if (opt == L"--gone-write")
            g_goneWrite = argv[i + 1];
        else if (opt == L"--gone-restore")
            g_goneRestore = argv[i + 1];
        else if (opt == L"--appearing")
            g_appearing = argv[i + 1];
        else if (opt == L"--ports")
            g_ports = argv[i + 1];
        else if (opt == L"--net")
            g_net = argv[i + 1];
        else if (opt == L"--net-plan")
            g_netPlan = argv[i + 1];
        else if (opt == L"--dpi")
            g_dpi = static_cast<unsigned>(std::wcstoul(argv[i + 1], nullptr, 10));
        else if (opt == L"--full")
            g_full = argv[i + 1];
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
