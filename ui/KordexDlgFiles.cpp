// The main window's files: the table saved as CSV, the session log, the backups folder, and the
// helpers the other rooms use for files and times (ui/KordexDlgShared.h).
#include "ui/KordexDlg.h"
#include "ui/KordexDlgShared.h"

#include "framework/App.h"
#include "platform/Platform.h"
#include "res/AppIds.h"
#include "policy/SessionLines.h"
#include "res/StringIds.h"

#include <commdlg.h>
#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <iterator>

// Turns the window's table and session log into files on disk, and gives other rooms the same
// helpers. A save runs in one direction: AskSaveFile gets a path through RunFileDialog, the caller
// builds all the bytes in memory, and WriteFileWhole puts them in place. An empty path means
// nothing was chosen, and the save ends silently. A nonzero Windows error code means the write
// failed, and the user sees it as text.
std::wstring LocalTimeNow()
{
    SYSTEMTIME st;
    ::GetLocalTime(&st);
    return ReadTimeText(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
}

// Writes to a neighbouring ".tmp" file and renames it over the target only once everything has
// succeeded, so a failed write leaves the old file as it was. Returns 0 or the first error met.
// Empty bytes skip the loop and give an empty file.
DWORD WriteFileWhole(const std::wstring& path, const std::string& bytes)
{
    const std::wstring temp = path + L".tmp";
    HANDLE hFile = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return ::GetLastError();
    DWORD dwError = 0;
    std::size_t done = 0;
    while (done < bytes.size() && dwError == 0)
    {
        DWORD written = 0;
        // At most 1 MiB per call, which also keeps the size within a DWORD: 2.5 MiB goes out as 1,
        // 1 and 0.5.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        if (!::WriteFile(hFile, bytes.data() + done, chunk, &written, nullptr))
            dwError = ::GetLastError();
        else if (written == 0)
            dwError = ERROR_WRITE_FAULT;
        done += written;
    }
    // Flushed before the rename, so the final name does not come to stand for data still in the
    // cache.
    if (dwError == 0 && !::FlushFileBuffers(hFile))
        dwError = ::GetLastError();
    // The handle is closed even after an error, since the rename and the delete below need the
    // file released; an earlier error is kept.
    if (!::CloseHandle(hFile) && dwError == 0)
        dwError = ::GetLastError();
    if (dwError == 0 && !::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        dwError = ::GetLastError();
    if (dwError != 0)
        ::DeleteFileW(temp.c_str());
    return dwError;
}
bool RunFileDialog(HWND hOwner, bool bSave, std::wstring& path, unsigned nFilterId, const wchar_t* pattern,
                   const wchar_t* ext, const wchar_t* initialDir)
{
    wchar_t file[MAX_PATH * 4] = {};
    // Copies at most MAX_PATH characters into a zeroed buffer four times that size, so the text
    // stays terminated.
    wcsncpy(file, path.c_str(), MAX_PATH);
    // Label and pattern pairs, each part ended by a null; the null that c_str adds ends the whole
    // list.
    std::wstring filter = LoadText(nFilterId);
    filter += L'\0';
    filter += pattern;
    filter += L'\0';
    filter += LoadText(IDS_FILTER_ALL);
    filter += L'\0';
    filter += L"*.*";
    filter += L'\0';
    OPENFILENAMEW ofn = {};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = hOwner;
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = static_cast<DWORD>(std::size(file));
    ofn.lpstrDefExt = ext;
    ofn.lpstrInitialDir = initialDir;
    // No OFN_PATHMUSTEXIST on saving: a folder that is not there is reported with the system's reason.
    ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | (bSave ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
    if (!(bSave ? ::GetSaveFileNameW(&ofn) : ::GetOpenFileNameW(&ofn)))
        return false;
    // Reached only on acceptance: a cancelled dialog leaves the caller's path untouched.
    path = file;
    return true;
}

// Only builds the path, without creating the folder; empty when Windows cannot name the local data
// folder.
std::wstring BackupFolder()
{
    wchar_t base[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, base)))
        return {};
    return std::wstring(base) + L"\\Kordex\\backups";
}

std::wstring CKordexDlg::AskSaveFile(const std::wstring& name, unsigned nFilterId, const wchar_t* pattern, const wchar_t* ext)
{
    std::wstring path = name;
    return RunFileDialog(m_hWnd, true, path, nFilterId, pattern, ext, nullptr) ? path : std::wstring();
}

void CKordexDlg::SaveTable()
{
    // With no read time the serial may belong to an earlier read, so it stays out of the name;
    // otherwise 0x1a2b gives "kordex-stack-001a2b.csv".
    const std::wstring name = m_strReadTime.empty() ? std::wstring(L"kordex-stack.csv")
                                                    : FormatText(L"kordex-stack-%06x.csv", m_nReadCpuSerial);
    const std::wstring file = AskSaveFile(name, IDS_FILTER_CSV, L"*.csv", L"csv");
    if (file.empty())
        return;

    wchar_t sep[8] = {};
    ::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SLIST, sep, static_cast<int>(std::size(sep)));
    TableRows rows = TableTexts(false);
    const std::string bytes =
        CsvTableBytes(TableHeadings(), rows, CsvSeparator(sep), m_nReadCpuSerial, m_strReadTime);
    const DWORD dwError = WriteFileWhole(file, bytes);
    if (dwError != 0)
        AppMessageBox(FormatTextId(IDS_SAVE_FAILED, file) + L"\n" + SystemErrorText(dwError), MB_OK);
}

void CKordexDlg::SaveSessionLog()
{
    const std::wstring file = AskSaveFile(L"kordex-session.log", IDS_FILTER_LOG, L"*.log", L"log");
    if (file.empty())
        return;
    const DWORD dwError = WriteFileWhole(file, SessionLogWithCounters(m_sessionLog, m_worker.m_counters.Snapshot()));
    if (dwError != 0)
        AppMessageBox(FormatTextId(IDS_SAVE_LOG_FAILED, file) + L"\n" + SystemErrorText(dwError), MB_OK);
}
