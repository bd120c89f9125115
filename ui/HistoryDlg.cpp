/*
 * Lists the service records of a folder and saves a report on the selected one, with the file work
 * kept off the window's thread. OnInitDialog starts a reader that fills a shared load object and
 * posts a message; WindowProc then calls FillList, which takes the records over and shows them.
 * MakeReport starts a job whose posted number leads OnReportSaved to the result, which is then
 * opened. m_records has the order of the list's rows, so a row index picks its record.
 */
#include "ui/HistoryDlg.h"

#include "framework/App.h"
#include "framework/Dpi.h"
#include "platform/Files.h"
#include "platform/Platform.h"
#include "platform/TextFormat.h"
#include "records/RecordList.h"
#include "res/AppIds.h"
#include "res/StringIds.h"

#include <objbase.h>
#include <shellapi.h>

#include <thread>

namespace
{
std::wstring TempFolder()
{
    wchar_t path[MAX_PATH + 1] = {};
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, path);
    // GetTempPathW returns the length written, 0 on failure, or the size needed when the buffer is
    // too small. The last two both give an empty folder.
    std::wstring folder(path, n > 0 && n <= MAX_PATH ? n : 0);
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    return folder;
}
} // namespace

CHistoryDlg::CHistoryDlg(const std::filesystem::path& folder, std::optional<uint32_t> cpuSerial, HWND hParent)
    : CDialog(IDD_HISTORY, hParent), m_strFolder(folder), m_cpuSerial(cpuSerial)
{
    m_open = [](const std::wstring& path) {
        // The program the system has for the file may take its time to start: not on the
        // window's thread.
        std::thread([path] {
            // COM is initialized per thread, and the shell may hand the opening to extensions that
            // need it, so this new thread sets it up itself.
            const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
            ::ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
            // Only a successful CoInitializeEx is paired with CoUninitialize.
            if (SUCCEEDED(hr))
                ::CoUninitialize();
        }).detach();
    };
}

void CHistoryDlg::OnDpiChanged(UINT nOldDpi, UINT nNewDpi)
{
    RescaleListColumns(m_list.m_hWnd, nOldDpi, nNewDpi);
}

void CHistoryDlg::DoDataExchange(CDataExchange* pDX)
{
    DDX_Control(pDX, IDC_LIST_RECORDS, m_list);
}

BOOL CHistoryDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    GrowWithDialog(IDC_LIST_RECORDS);
    AnchorToDialog(IDC_STATIC_RECORDS, 0, 0, 100, 0);
    AnchorToDialog(IDC_BUTTON_REPORT, 100, 100, 0, 0);
    AnchorToDialog(IDCANCEL, 100, 100, 0, 0);
    m_list.SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_LABELTIP);
    // The loop below indexes this array by heading, so every column of RecordListHeadings needs a
    // width here.
    const int widths[] = {95, 55, 110, 75, 330, 110}; // at 96 DPI
    const std::vector<std::wstring> headings = RecordListHeadings();
    for (std::size_t i = 0; i < headings.size(); ++i)
        m_list.InsertColumn(static_cast<int>(i), headings[i].c_str(), LVCFMT_LEFT, ScaleForDpi(widths[i], m_nDpi));

    ::EnableWindow(GetDlgItem(IDC_BUTTON_REPORT), FALSE);
    // The folder may lie on a share that is slow or gone: it is read on a thread of its own, and
    // the dialog answers meanwhile (Escape closes it; the thread's result is then dropped).
    auto pLoad = std::make_shared<RecordsLoad>();
    m_pLoad = pLoad;
    // The thread gets copies of the window handle and the folder and never touches the dialog
    // object, which may be gone before the read ends.
    HWND hWnd = m_hWnd;
    const std::filesystem::path folder = m_strFolder;
    std::thread([pLoad, hWnd, folder] {
        std::vector<StoredRecord> records;
        std::wstring error;
        LoadRecords(folder, records, error); // a folder that cannot be read lists nothing, and says why
        {
            // The lock covers only the handover, not the slow read before it. The message is
            // posted after the result is in place, so FillList finds it complete.
            std::lock_guard<std::mutex> lock(pLoad->m_lock);
            pLoad->m_records = std::move(records);
            pLoad->m_strError = std::move(error);
        }
        ::PostMessageW(hWnd, WM_RECORDS_LOADED, 0, 0);
    }).detach();
    return TRUE;
}

LRESULT CHistoryDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_RECORDS_LOADED)
    {
        // FillList clears m_pLoad, so a repeated message does not fill the list twice.
        if (m_pLoad)
            FillList();
        return 0;
    }
    if (message == WM_REPORT_SAVED)
    {
        OnReportSaved(wParam);
        return 0;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}

void CHistoryDlg::FillList()
{
    std::vector<StoredRecord> records;
    std::wstring error;
    {
        // The records are moved out inside this inner scope so that the lock is released before
        // m_pLoad.reset(), which may destroy the mutex along with the load object.
        std::lock_guard<std::mutex> lock(m_pLoad->m_lock);
        records = std::move(m_pLoad->m_records);
        error = std::move(m_pLoad->m_strError);
    }
    m_pLoad.reset();
    m_records = RecordsNewestFirst(std::move(records), m_cpuSerial);
    for (std::size_t r = 0; r < m_records.size(); ++r)
    {
        const std::vector<std::wstring> row = RecordListRow(m_records[r]);
        // The first column's text creates the row; the other columns can only be set once it
        // exists.
        const int item = m_list.InsertItem(static_cast<int>(r), row[0].c_str());
        for (std::size_t c = 1; c < row.size(); ++c)
            m_list.SetItemText(item, static_cast<int>(c), row[c].c_str());
    }
    const std::wstring folder = PathText(m_strFolder);
    std::wstring head = m_records.empty() ? FormatTextId(IDS_HISTORY_NONE, folder)
                        : m_cpuSerial     ? FormatTextId(IDS_HISTORY_OF, *m_cpuSerial, folder)
                                          : FormatTextId(IDS_HISTORY_ALL, folder);
    // An error takes the place of the heading, even when some records were listed.
    if (!error.empty())
        head = error;
    CWnd(GetDlgItem(IDC_STATIC_RECORDS)).SetWindowText(head);
    // The newest record is selected at once, so the report button has something to work on when it
    // is enabled.
    if (!m_records.empty())
        m_list.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    ::EnableWindow(GetDlgItem(IDC_BUTTON_REPORT), m_records.empty() ? FALSE : TRUE);
    if (m_onOpen)
        m_onOpen(*this);
}

bool CHistoryDlg::MakeReport()
{
    // The search starts before the first row and gives -1 when nothing is selected.
    const int sel = static_cast<int>(::SendMessageW(m_list.m_hWnd, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    if (sel < 0 || sel >= static_cast<int>(m_records.size()) || m_report.Pending())
        return false;
    const std::filesystem::path folder = PathFromWide(m_strReportFolder.empty() ? TempFolder() : m_strReportFolder);
    // The worker gets its own copy of the record, so it does not depend on m_records or on the
    // dialog's lifetime.
    const StoredRecord record = m_records[static_cast<std::size_t>(sel)];
    HWND hWnd = m_hWnd;
    // One report at a time: a press meanwhile does nothing (the button keeps the keyboard's focus).
    m_report.Start(
        [folder, record] {
            ReportSaved done;
            done.m_bSaved = SaveReportFile(folder, record, done.m_path, done.m_strError);
            return done;
        },
        [hWnd](uint32_t job) { ::PostMessageW(hWnd, WM_REPORT_SAVED, job, 0); });
    return true;
}

void CHistoryDlg::OnReportSaved(WPARAM job)
{
    // The job number from the message selects the result; when there is none to take for it,
    // nothing is shown or opened.
    const std::optional<ReportSaved> done = m_report.Take(job);
    if (!done)
        return;
    if (!done->m_bSaved)
    {
        AppMessageBox(done->m_strError, MB_OK);
        return;
    }
    // The path is noted before m_open runs, so it is already there for whatever m_open calls, and
    // it is kept even when no opener is set.
    m_strLastReport = Utf8OfPath(done->m_path);
    if (m_open)
        m_open(PathText(done->m_path));
}

bool CHistoryDlg::OnCommand(UINT nID, UINT nCode, HWND hSender)
{
    if (nID == IDC_BUTTON_REPORT && nCode == BN_CLICKED)
    {
        // The result is ignored: a press that starts no report still counts as handled.
        MakeReport();
        return true;
    }
    return CDialog::OnCommand(nID, nCode, hSender);
}
