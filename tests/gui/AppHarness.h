// The shared harness of the program's window tests (AppWindowTest.cpp, AppLinkTest.cpp,
// AppWriteTest.cpp): the options that name the simulated instruments' ports and the files the
// driver script compares, the hook that records what the UI thread did, and the helpers that work
// the main window like a user (see AppHarness.cpp for how).
#pragma once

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

// --- The options (wmain), what the UI thread did, and the records' types --------------------------

// The progress bar's changes: 'S' shown, 'H' hidden, 'R' range, 'P' position.
struct ProgressEvent
{
    char kind;
    int value;
};

// The engine's entries into the first two states of a Write after PlugAndPlay, as its debugger
// output announces them. The engine writes that text under its lock, on the thread that changed the
// state, so the sink may read the state and the write position there.
struct WriteStep
{
    std::wstring text;
    uint32_t state;
    uint32_t writePos;
};

struct Ui;

extern std::wstring g_net, g_netPlan; // a serial device server's tcp:// name, and its plan's file
// The screen's DPI the run was started at (run-gui-dpi.sh; 0: not said) and the port of a full
// instrument (sixteen modules) for the screenshots at that scale.
extern unsigned g_dpi;
extern std::wstring g_full;
extern std::wstring g_noisy, g_noisyPlan, g_unconfirmed, g_unconfirmedPlan;
extern std::wstring g_gone, g_goneWrite, g_goneRestore, g_appearing, g_ports;
extern std::wstring g_records, g_recordsDir;
extern std::wstring g_kill, g_killLog; // kordex.exe ended in a Write: its port, and its simulator's log
extern std::wstring g_session, g_restore, g_live, g_silent, g_fading, g_edit, g_plan, g_edited, g_shots, g_stale, g_staleYes, g_vanish;
extern std::mutex g_textsLock;
extern std::vector<std::wstring> g_connectTexts;
extern HWND g_hConnect;
extern std::vector<std::wstring> g_statusTexts;
extern HWND g_hStatus;
extern std::vector<ProgressEvent> g_progress;
extern HWND g_hProgress;
LRESULT CALLBACK CallWndHook(int nCode, WPARAM wParam, LPARAM lParam);

extern std::mutex g_writeStepsLock;
extern std::vector<WriteStep> g_writeSteps;
extern const CStackEngine* g_pTracedEngine;
void TraceWriteSteps(const std::wstring& text);

std::vector<WriteStep> WriteSteps();

std::vector<std::wstring> StatusTexts();

std::vector<ProgressEvent> ProgressEvents();

// Forgets what was recorded so far: the next checks see only what follows.
void ClearRecords();

bool StartsWith(const std::wstring& text, const std::wstring& prefix);

// Whether a recorded status text begins with the prefix.
bool SawStatus(const std::wstring& prefix);

std::vector<std::wstring> ConnectTexts();

// A folder of its own under the temporary folder, removed with what is in it.
struct ScratchFolder
{
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::wstring m_strWide;
    std::string m_strPath; // UTF-8, as the policy names files
};

// --- Waiting and looking ----------------------------------------------------------------------------
bool WaitFor(const std::function<bool()>& cond, int timeoutMs);

std::wstring ClassOf(HWND hWnd);

std::wstring TextOf(HWND hWnd);

BOOL CALLBACK FindDialog(HWND hWnd, LPARAM lParam);

HWND FindThreadDialog(DWORD tid, HWND hExclude, const std::wstring& caption, HWND hExclude2 = nullptr);

// Whether a message box shows the exclamation-mark icon.
bool HasExclamationIcon(HWND hBox);

// A message box of the UI thread: waits for it, returns its text and closes it with OK.
std::wstring TakeMessageBox(DWORD tid, HWND hMain, int timeoutMs, bool bClose = true, HWND* phBox = nullptr);

bool NoMessageBox(DWORD tid, HWND hMain);

// Saves a window's picture from the screen as a 24-bit BMP.
void SaveShot(HWND hWnd, const std::wstring& name);

// Joins rows of fields the way a spreadsheet reads them: fields holding the separator, a quote, a
// line break or an outer space go in quotes with inner quotes doubled; CR LF after every line.
std::wstring Joined(const std::vector<std::vector<std::wstring>>& rows, wchar_t sep);

std::wstring ClipboardText();

void EmptyTheClipboard();

std::string FileBytes(const std::wstring& path);

std::string Utf8(const std::wstring& text);

// The standard save dialog of the UI thread: a dialog with the file-name box.
// The status line after a Write names its backup last: "... Резервная копия: NAME". The name, or
// empty when the text names none.
std::wstring BackupNamed(const std::wstring& status);

// The stack the window's engine holds now, as a backup would save it.
StackBackup StackNow(CKordexDlg& dlg);

// The backup file `name` in the window's backups folder holds `expected` (the time aside), under
// the default name of kordex-cli.
void ExpectBackupFile(const CKordexDlg& dlg, const std::wstring& name, const StackBackup& expected);

HWND FindSaveDialog(DWORD tid, HWND hMain);

// Saves the table through the system menu and the standard save dialog, typing `path` as the name.
// Gives `path` to the file dialog that the system-menu command opens; true once the dialog is gone.
bool ChooseFile(const Ui& ui, UINT command, const std::wstring& path);

bool SaveTableAs(const Ui& ui, const std::wstring& path);

// The reason dialog a Write or a restore asks before it writes: waits for it, types `reason` (and
// the engineer's name, unless null), and presses `answer`. `shownEngineer`: the name it showed.
// False when no such dialog came.
bool AnswerReason(const Ui& ui, const std::wstring& reason = L"", int answer = IDOK, const std::wstring* engineer = nullptr,
                  std::wstring* shownEngineer = nullptr);

// Answers a Yes/No message box of the UI thread; returns its text.
std::wstring AnswerQuestion(DWORD tid, HWND hMain, int answer, bool* pExclamation = nullptr);

// Runs the main window modally on this thread and the script on a driver thread; the script's end
// closes the window (and any message box left open).
void RunMainWindow(const std::function<void(const Ui&)>& script, CKordexDlg* pDlg = nullptr,
                   INT_PTR expected = IDCANCEL);

ModuleEntry Entry(uint32_t serial, uint32_t address, uint32_t oldAddress);

std::vector<std::wstring> ComboItems(HWND hCombo);

// The edit dialog as a user works it: a double-click on the row opens it, `act` works it (picks an
// address, presses a button). Returns the address list it showed and the address it opened on.
std::pair<std::vector<std::wstring>, std::wstring> EditRow(const Ui& ui, int row, const std::function<void(HWND)>& act);

void ChooseAddress(HWND hEdit, const wchar_t* text);

void PressButton(HWND hEdit, int id);

// Serial number and bus address of every entry, in list order.
std::vector<std::pair<uint32_t, uint32_t>> SerialsAndAddresses(const std::vector<ModuleEntry>& modules);

// The list as "serial address" lines, for run-gui.sh to compare with the simulator's final state.
void WriteStackFile(const std::wstring& path, const std::vector<ModuleEntry>& modules);

// --- The window under test ---------------------------------------------------------------------------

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
