// CKordexDlg: the program's main window. It owns the whole device link (port, frame reader, link
// worker) and the engine, shows the module table, and carries the commands Connect, Disconnect,
// PlugAndPlay and Write, the double-click that edits a module, and the two timers that watch the
// link and refresh the table. Its code lives in rooms: KordexDlg.cpp (making, settings, messages),
// KordexDlgLink.cpp (connection, link supervision, status line), KordexDlgPorts.cpp (the port list
// and its refresh, a port whose device went away), KordexDlgNet.cpp (the network ports of the port
// list), KordexDlgTable.cpp (the table), KordexDlgWrite.cpp (Write and restore over the write
// policy), KordexDlgFiles.cpp (files).
//
// Threads: every handler runs on the UI thread. The link thread enters only through the frame
// listener, which notes each frame in m_linkWatch (atomics) and posts WM_LINK_STATE; a Write's or a
// restore's thread only while the window's own link is down. Every UI access to the engine holds
// m_engine.m_lock, never while a modal dialog or message box is open.
#pragma once
#include "engine/StackEngine.h"
#include "framework/Controls.h"
#include "framework/Dialog.h"
#include "link/ComPort.h"
#include "link/FrameReader.h"
#include "link/LinkWatch.h"
#include "link/LinkWorker.h"
#include "link/NetPort.h"
#include "policy/StopToken.h"
#include "policy/WritePolicy.h"
#include "records/RecordJobs.h"
#include "records/RecordStore.h"
#include "ui/OffThread.h"
#include "ui/StatusLine.h"
#include "ui/TableExport.h"
#include "ui/SessionMemory.h"
#include "ui/WindowPort.h"
#include "ui/grid/GridCtrl.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CDlgEditModule;
class CHistoryDlg;

// Requests on their way to the port, each noted in the session log first (link thread).
class CLoggingSink : public IByteSink
{
public:
    CLoggingSink(IByteSink* pPort, CSessionMemory* pLog) : m_pPort(pPort), m_pLog(pLog) {}
    void Send(const uint8_t* buf, uint32_t len) override;

private:
    IByteSink* m_pPort;
    CSessionMemory* m_pLog;
};

// The user's backups folder, %LOCALAPPDATA%\Kordex\backups (not created here).
std::wstring BackupFolder();
// The service records' folder: the setting (RecordsFolder), else %LOCALAPPDATA%\Kordex\records.
std::filesystem::path RecordsFolderSetting();

// Posted by the connect listener at the first frame after a Connect; wParam 1 connected.
constexpr UINT WM_LINK_STATE = WM_USER + 100;
// Posted by the restore's thread: its progress changed (wParam 0), or it ended (wParam 1).
constexpr UINT WM_RESTORE = WM_USER + 101;
// Posted by the Write's thread when the Write has ended.
constexpr UINT WM_WRITE_ENDED = WM_USER + 102;
// Posted when a Connect's read has ended whole: the comparison with the last service record.
constexpr UINT WM_SINCE_RECORD = WM_USER + 110;
// Posted when the window is made: the jobs cut short that the records folder holds are said.
constexpr UINT WM_INTERRUPTED_JOBS = WM_USER + 130;
// Posted when the port list's selection changed: "Сетевой порт…" chosen asks for a server.
constexpr UINT WM_PORT_CHOSEN = WM_USER + 111;
// Posted by the thread that opens a network port: wParam 1 open, 0 failed.
constexpr UINT WM_PORT_OPENED = WM_USER + 112;
// Posted by the threads that read the records folder (COffThread): wParam the job's number. The
// comparison of a read with the last record, and the jobs cut short found at the start.
constexpr UINT WM_SINCE_RECORD_FOUND = WM_USER + 150;
constexpr UINT WM_INTERRUPTED_FOUND = WM_USER + 151;

// The stack that a Write would back up, taken when a read rests. Empty (m_bTaken false) until a
// read got the whole table: the write policy then saves nothing and writes nothing.
struct WindowSnapshot
{
    bool m_bTaken = false;
    StackBackup m_stack;
};

// Timers of the main window.
constexpr UINT_PTR TIMER_CONNECT = 1;     // judges a Connect: a frame must have come in time
constexpr UINT TIMER_CONNECT_MS = LINK_FIRST_FRAME_MS;
constexpr UINT_PTR TIMER_WATCH = 2;       // silence watch and table refresh
constexpr UINT TIMER_WATCH_MS = 1000;

constexpr UINT_PTR TIMER_STATUS = 3;      // status line and progress while a sequence runs
constexpr UINT TIMER_STATUS_MS = 100;
constexpr UINT_PTR TIMER_GONE = 4;        // while the port is open: its device went away
constexpr UINT TIMER_GONE_MS = 250;
constexpr UINT_PTR TIMER_PORTS = 5;       // once, after Windows said a device arrived or left
constexpr UINT TIMER_PORTS_MS = 500;

// The system-menu commands: the About box, saving the table.
constexpr UINT IDM_ABOUTBOX = 0x0010;
constexpr UINT IDM_SAVETABLE = 0x0020;
constexpr UINT IDM_RESTORE = 0x0030;
constexpr UINT IDM_SAVELOG = 0x0040;
constexpr UINT IDM_LINK = 0x0050;
constexpr UINT IDM_RECORDS = 0x0060;
// The background of a table row whose module changed since the instrument's last service record.
constexpr COLORREF COLOR_CHANGED_SINCE_RECORD = RGB(255, 236, 179);
// The grid's context-menu command.
constexpr UINT IDM_COPYTABLE = 0x8001;

// The largest size the main window may be dragged to, at 96 DPI.
constexpr int WINDOW_TRACK_MAX = 2000;

class CKordexDlg : public CDialog
{
public:
    explicit CKordexDlg(HWND hParent = nullptr);
    ~CKordexDlg() override;

    HICON m_hIcon;              // the big icon at the window's DPI (ours: freed with the window)
    HICON m_hIconSmall = nullptr; // the small one
    CComboBox m_comboPort;
    CButton m_btnConnect;
    CButton m_btnDisconnect;
    CButton m_btnPlugAndPlay;
    CGridCtrl m_grid;

    // The window's link runs on one port at a time, the serial or the network one, chosen by the
    // port's name; the reader and the worker take their bytes through m_activePort.
    CComPort m_port;
    CNetPort m_net;
    CWindowPort m_activePort;
    CFrameReader m_reader;
    // The session since the last Connect, as kordex-cli's --log writes it; the worker's requests
    // pass through m_logSink into it.
    CSessionMemory m_sessionLog;
    CLoggingSink m_logSink;
    CLinkWorker m_worker;
    CStackEngine m_engine;
    // The first frame after a Connect and the silence since the last one (the link's rules).
    CLinkWatch m_linkWatch;
    uint32_t m_nConnectTick = 0; // UI thread only: the watch's silence before any frame counts from it
    bool m_bConnecting = false;
    // The port is open as far as this window knows: set by a successful open, cleared by every
    // teardown. CComPort::IsConnected is also false for one call after a line error, which must not
    // be taken for a closed port.
    bool m_bPortOpen = false;

    CDlgEditModule* m_pEditDlg = nullptr;
    SIZE m_sizeMinTrack = {0, 0};
    SIZE m_sizeMaxTrack = {WINDOW_TRACK_MAX, WINDOW_TRACK_MAX};

    // The status line: what the window last started and how its link stands (UI thread only).
    WindowActivity m_activity;
    // The name of the port of the last Connect ("COM5", "tcp://HOST:PORT"): where the window's link
    // comes back after a Write.
    std::wstring m_strPortName;
    // The central unit and the local time of the read that the table shows (for a saved table).
    uint32_t m_nReadCpuSerial = 0;
    std::wstring m_strReadTime;
    // The stack as the last whole read found it: what the next Write saves first (UI thread only).
    WindowSnapshot m_snapshot;
    // Where the backups go: the user's own folder (BackupFolder), made when the first one is saved.
    std::wstring m_strBackupFolder;
    // The service records (KordexDlgRecords.cpp): their folder (the setting, else the default),
    // the engineer's name kept (empty: the system's user), whether a reason is required, and the
    // modules the last read found added or moved since the last record (rows marked in the table).
    std::filesystem::path m_strRecordsFolder;
    std::wstring m_strEngineer;
    bool m_bRequireReason = false;
    std::vector<uint32_t> m_changedSinceRecord;
    // Told of the history dialog once it is open (the window tests work it and replace its opener).
    std::function<void(CHistoryDlg&)> m_onHistoryOpen;

    // A restore from a backup runs the write policy (as kordex-cli does) on a thread of its own,
    // over a link session on the window's port, which the window hands over for that time: the
    // window's worker is stopped and its port closed, so the two links never share the line, and
    // the window's engine is never touched by that thread.
    std::thread m_restoreThread;
    CStopToken m_restoreStop;
    std::mutex m_restoreLock; // m_restoreProgress and m_bRestoreSearching, set by the restore's thread
    SessionProgress m_restoreProgress;
    bool m_bRestoreSearching = false;
    WriteResult m_restoreResult; // written by the restore's thread, read after it has ended
    bool m_bRestoreDamaged = false; // the restore's link saw damaged frames (same)
    bool m_bRestoring = false;   // UI thread
    std::size_t m_nRestoreModules = 0;

    // A Write runs the write policy (as kordex-cli's does: backup, write, finishing by serial
    // number, read-back) on a thread of its own, over a link session on the window's port and the
    // window's own engine, both of which the window hands over for that time: its worker is
    // stopped and its port closed, so the two links never share the line; the status line and the
    // table go on showing the engine, under its lock, as the Write's link moves it. When the thread
    // has ended the window opens its port again with the engine at rest (no read: the read-back
    // was the last word).
    std::thread m_writeThread;
    CStopToken m_writeStop;
    std::mutex m_writeLock;      // m_writeCounters, set by the Write's thread
    LinkCounters m_writeCounters; // the Write's link counts apart; added to the window's at its end
    LinkCounters m_writeCountersReset; // the Write's counts when the user last reset the counters
    WriteResult m_writeResult;   // written by the Write's thread, read after it has ended
    bool m_bWriteDamaged = false; // the Write's link saw damaged frames (same)
    bool m_bWriting = false;     // UI thread
    WindowTask m_writeTaskBefore = WindowTask::None; // what the status line said before the Write
    uint32_t m_nWriteFinishes = 0; // how often the last Write was finished by serial number

    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnDpiChanged(UINT nOldDpi, UINT nNewDpi) override;
    BOOL PreTranslateMessage(MSG* pMsg) override;
    void OnCancel() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    bool OnCommand(UINT nID, UINT nCode, HWND hSender) override;
    bool OnNotify(UINT_PTR nIDFrom, UINT nCode, NMHDR* pHdr, LRESULT* pResult) override;

    // Fills the port list anew and selects the port to keep (PortToKeep) when it is still there,
    // else the first: at start, when the list is dropped down, when Windows says a device arrived
    // or left, and when the connected port's device went away.
    void FillPortList();
    // The serial ports alone, in natural order, each shown with its device's name when Windows
    // gives one ("COM5 (USB Serial Port)"), the number as item data; no selection.
    void FillSerialPorts();
    // The port name ("COM5") of the selected entry; empty when none is selected.
    std::wstring SelectedPortName() const;
    // The connected port while a link is up (the window's, a Write's, a restore's), else the
    // selected one.
    std::wstring PortToKeep() const;
    // Selects the entry of port `name`, else the first; true when `name` was found.
    bool SelectPortNamed(const std::wstring& name);
    void OnDeviceChange(WPARAM event);
    // While connected: the port's device went away (an adapter pulled out): the link is torn down
    // and the window says so at once.
    void CheckPortGone();
    // The network ports at the end of the port list: the servers used, most recent first, then
    // "Сетевой порт…". Ours only: an earlier call's are replaced, the serial ports stay as they are.
    void AppendNetworkEntries();
    bool NetEntrySelected() const;
    // The settings of the last run (port, size, place and state, column widths), each only when
    // it is usable; and their saving when the window goes.
    void LoadSettings();
    void SaveSettings();
    void FillModuleTable();

    void OnConnect();
    void OnDisconnect();
    void OnPlugAndPlay();
    void OnWrite();
    LRESULT OnLinkState(WPARAM wParam, LPARAM lParam);
    void OnModuleDblClk(NMGRIDDBLCLK* pNotify);
    // False when the tick ends at once, without the table refresh and the base's handling.
    bool OnTimer(UINT_PTR nIDEvent);

    // Shows the status line and the progress bar from the engine's state; starts the read-back
    // when a Write has ended and judges it when that read rests.
    void UpdateStatus();
    // The selected rows of the table (all rows when none is selected), with the headings, onto the
    // clipboard as tab-separated Unicode text. False when the clipboard could not be had.
    bool CopyTable();
    // Asks for a file with the standard save dialog and writes the table there as CSV.
    void SaveTable();
    // Asks for a file and saves the session log there, the line's counters at its end.
    void SaveSessionLog();
    // The "Связь…" dialog: the line's counters, live, with their reset.
    void ShowLinkCounters();
    // The line's counts as the window shows them: its own link's, and a running Write's; their reset.
    LinkCounters LinkCountersNow();
    void ResetLinkCounters();
    // Asks for a backup in the backups folder, shows what it would change, and restores it.
    void OnRestore();
    // The service records' settings from the registry (LoadSettings; the folder is read when the
    // window is made, as the backups folder is).
    void LoadRecordSettings();
    // Asks for the reason (and the engineer) before a job writes; fills the record's settings.
    // False when the user cancelled or a required reason is missing (said): nothing is written.
    bool AskReason(RecordSettings& record);
    // The "Журнал обслуживания…" dialog.
    void ShowHistory();
    // After a whole read: asks for the comparison with the instrument's last record, for the status
    // line and the table's rows (caller holds the engine's lock); OnSinceLastRecord makes it.
    void NoteSinceLastRecord();
    void OnSinceLastRecord();
    // The comparison's answer from its thread (job number `job`), shown if the read still rests.
    void OnSinceRecordFound(WPARAM job);
    // At the window's start: says of every job cut short in the records folder that it was (the
    // folder read on a thread of its own, OnInterruptedFound saying it).
    void OnInterruptedJobs();
    void OnInterruptedFound(WPARAM job);
    // Windows ends the session: while a Write or restore runs it is asked to wait (the reason is
    // set when the job starts); when it ends anyway, the write goes on to its end and its record
    // while Windows allows (its begun record is on the disk already).
    LRESULT OnEndSession(UINT message, WPARAM wParam);

private:
    // The network ports (KordexDlgNet.cpp): the servers used as the settings keep them; a server
    // connected to goes first there and in the list, and is selected.
    std::vector<std::wstring> NetPortsUsed() const;
    void NoteNetPortUsed(const std::wstring& name);
    // Asks for a server in the network port dialog: true with its name; on Cancel the list goes
    // back to the port selected before.
    bool AskNetworkPort(std::wstring& name);
    void OnPortListNotify(UINT nCode);
    void OnPortChosen();
    std::wstring m_strLastChosen; // the port selected before "Сетевой порт…" (UI thread)
    bool m_bAskingNet = false;
    // Stops the link thread, then closes the port.
    void TearDownLink();
    // The link went (silence, a connection the server closed, the port's device gone): torn down,
    // the window offline and saying so in its status line; the caller says why.
    void DropLostLink();
    FrameListener ConnectListener();
    void SetLinkPhase(LinkPhase phase);
    void StartStatusTimer();
    void OnGridContextMenu(int x, int y);
    std::vector<std::wstring> TableHeadings() const;
    TableRows TableTexts(bool bSelectedOnly) const;
    void ResetConnectButton();
    // The standard save dialog with `name` proposed: the chosen path, or empty when cancelled.
    std::wstring AskSaveFile(const std::wstring& name, unsigned nFilterId, const wchar_t* pattern, const wchar_t* ext);
    bool m_bKeepLog = false; // the next Connect goes on with the session log (after a restore)
    // A network port opens on a thread of its own (its server may take the whole connect wait), and
    // so does the window's port after a Write (ReattachLink); m_bOpening while it runs and the user
    // has not given it up (UI thread).
    std::thread m_openThread;
    bool m_bOpening = false;
    bool m_bOpenCancelled = false;
    std::wstring m_strOpening;
    void OnPortOpened(bool bOk);
    void CancelOpening();
    void EndOpenThread();
    // The link thread on the port just opened, and the rest of a Connect.
    void StartConnectedLink(const std::wstring& name);
    // Takes the snapshot of a read that rests unnoted yet; caller holds the engine's lock.
    void SnapshotIfReadRests();
    void StartPolicyWrite(bool bAfterPnp, bool bForce, const RecordSettings& record);
    void OnWriteEnded();
    void EndWriteThread();
    // Opens the port again after a Write, on the open thread (a network port's server may take
    // its whole connect wait); OnReattached then starts the link thread with the engine at rest and
    // says `message`, the Write's own. A port that cannot be had is said instead, link offline.
    void ReattachLink(const std::wstring& message);
    void OnReattached(bool bOk);
    bool m_bReattaching = false;       // the open thread opens the port again after a Write
    std::wstring m_strAfterReattach;   // what the Write says once its link is back (UI thread)
    void TakeSnapshot();
    // Damaged frames since the last Connect, PlugAndPlay or Write: a failed link is then said as a
    // poor line (the device speaks, the line spoils it), in kordex-cli's words.
    void MarkRunStart();
    bool LinkSawDamage() const;
    uint64_t m_nDamagedAtStart = 0;
    void StartRestore(const StackBackup& file, const std::vector<ModuleEntry>& list, const RecordSettings& record);
    void OnRestoreEnded();
    void EndRestoreThread();
    void OnPaint();
    void LoadIcons(UINT dpi);
    void FreeIcons();
    // The table's widths at the first start: the described ones at the window's DPI, each widened
    // to its heading where that would be cut.
    void SetFirstStartColumnWidths();
    // Widens the columns whose longest text is cut, while m_bWidthsChosen is false: the widths
    // neither remembered from an earlier run nor set by the user in this one.
    void FitColumnsToText();
    bool m_bWidthsChosen = false;
    // The port box sized to its longest entry (a network port's name is long): the controls to its
    // right move along, never past the table's right edge (m_nPortRowRight). Their places as the
    // template made them are noted once (NotePortRow).
    struct PortRowControl
    {
        HWND hWnd;
        RECT rect; // in the client area, as made, at m_nDpi
    };
    void NotePortRow();
    void FitPortBox();
    std::vector<PortRowControl> m_portRow; // the port box first
    LONG m_nPortRowRight = 0;
    // The records folder may lie on a share that is slow or gone: read off the window's thread.
    struct SinceRecordFound
    {
        uint32_t m_nCpu = 0;
        std::vector<ClosedJob> m_closed; // jobs cut short that this read completed
        SinceLastRecord m_since;         // else the comparison with the last record
    };
    COffThread<SinceRecordFound> m_sinceJob;
    // The read the comparison is for still rests whole on the window's link (caller holds the
    // engine's lock).
    bool ReadRestsForRecord() const;
    COffThread<std::vector<StoredRecord>> m_interruptedJob;
};
