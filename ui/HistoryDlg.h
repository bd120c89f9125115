// CHistoryDlg: "Журнал обслуживания…" of the system menu: the service records of the connected
// instrument (all of them when none is connected), newest first, in the columns of kordex-cli
// history (records/RecordList.h); "Отчёт" saves the selected record's service report in the user's
// temporary folder (never over a file) and opens it.
#pragma once
#include "framework/Controls.h"
#include "framework/Dialog.h"
#include "records/RecordStore.h"
#include "ui/OffThread.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Posted by the thread that reads the records folder when it is done.
constexpr UINT WM_RECORDS_LOADED = WM_USER + 120;
// Posted by the thread that saves a report when it is done: wParam the job's number (COffThread).
constexpr UINT WM_REPORT_SAVED = WM_USER + 121;

class CHistoryDlg : public CDialog
{
public:
    // `folder`: the records folder; `cpuSerial`: the instrument the window has read, if any.
    CHistoryDlg(const std::filesystem::path& folder, std::optional<uint32_t> cpuSerial, HWND hParent = nullptr);

    BOOL OnInitDialog() override;
    bool OnCommand(UINT nID, UINT nCode, HWND hSender) override;
    void DoDataExchange(CDataExchange* pDX) override;
    void OnDpiChanged(UINT nOldDpi, UINT nNewDpi) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // Saves the selected record's report on a thread of its own (the folder may lie on a share) and
    // opens it once saved; a failure is said then. False when no record is selected or a report
    // is being saved already.
    bool MakeReport();

    // Opens a saved report; by default with the program the system has for it (ShellExecuteW
    // "open"). The window tests note the path instead, so that no browser starts.
    std::function<void(const std::wstring&)> m_open;
    // Where the reports go; empty: the user's temporary folder.
    std::wstring m_strReportFolder;
    std::string m_strLastReport; // the last report saved
    // Told when the dialog has filled its list, once the folder has been read (the window tests
    // replace m_open there).
    std::function<void(CHistoryDlg&)> m_onOpen;

    CListCtrl m_list;
    std::vector<StoredRecord> m_records; // as listed

private:
    // What the reading thread found, handed over under its lock; shared, so that a thread still
    // waiting on a share when the dialog has gone writes into it harmlessly.
    struct RecordsLoad
    {
        std::mutex m_lock;
        std::vector<StoredRecord> m_records;
        std::wstring m_strError;
    };
    std::shared_ptr<RecordsLoad> m_pLoad;
    void FillList();
    struct ReportSaved
    {
        bool m_bSaved = false;
        std::filesystem::path m_path;
        std::wstring m_strError;
    };
    COffThread<ReportSaved> m_report;
    void OnReportSaved(WPARAM job);
    std::filesystem::path m_strFolder;
    std::optional<uint32_t> m_cpuSerial;
};
