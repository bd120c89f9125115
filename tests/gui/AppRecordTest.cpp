// The window and the service records, against the simulated instrument of three-modules.json on
// the records' own COM port (--records): a Write asks for its reason first and leaves a record with
// it (run-gui.sh lists that record with kordex-cli.exe from the same Wine prefix), the history
// dialog lists it and makes its report, a required reason left empty writes nothing, and a Connect
// of an instrument the records hold says what changed since and marks the rows.
#include "AppHarness.h"
#include "ui/Help.h"

#include "records/RecordList.h"
#include "records/RecordStore.h"
#include "ui/HistoryDlg.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace
{
std::vector<StoredRecord> Records(const std::filesystem::path& folder)
{
    std::vector<StoredRecord> records;
    std::wstring error;
    LoadRecords(folder, records, error);
    return records;
}

void ConnectRecords(const Ui& ui)
{
    ASSERT_TRUE(ui.SelectPort(g_records));
    ui.Click(IDC_BUTTON_CONNECT);
    ASSERT_TRUE(WaitFor([&] { return ui.Text(IDC_BUTTON_CONNECT) == msg::kButtonConnected; }, 15000));
    ASSERT_TRUE(WaitFor([&] { return StartsWith(ui.Status(), L"Прочитано модулей: 3"); }, 30000))
        << testing::PrintToString(ui.Status());
}

COLORREF RowBack(const Ui& ui, int row)
{
    LVITEMW item = {};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    ::SendMessageW(ui.Item(IDC_LIST_MODULES), LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    const GridRowColors* colors = reinterpret_cast<const GridRowColors*>(item.lParam);
    return colors ? colors->m_crBack : CLR_DEFAULT;
}
} // namespace

// With the reason required (by the laboratory's policy for the computer), OK on an empty reason
// refuses the Write in the window's words and nothing is written: no backup, no record. Then a reason typed with another
// engineer's name: the record holds both, the tool and the window's own verdict, and the name is
// kept for the next Write. The history dialog lists the record and makes its report.
TEST(Records, AWriteAsksItsReasonAndTheHistoryDialogReportsTheRecord)
{
    ASSERT_FALSE(g_records.empty()) << "--records COMn";
    CWinApp app;
    app.SetRegistryKey(L"Kordex");
    const std::wstring key = app.ProfileKey(SETTINGS_SECTION);
    // Gone again however the case ends: every later Write of the run would need a reason.
    struct PolicyValue
    {
        PolicyValue()
        {
            const DWORD one = 1;
            m_bSet = ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, SETTINGS_POLICY_KEY, SETTING_REQUIRE_REASON, REG_DWORD, &one,
                                       sizeof(one)) == ERROR_SUCCESS;
        }
        ~PolicyValue() { Remove(); }
        void Remove() { ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, SETTINGS_POLICY_KEY, SETTING_REQUIRE_REASON); }
        bool m_bSet = false;
    } required;
    ASSERT_TRUE(required.m_bSet);
    app.WriteProfileString(SETTINGS_SECTION, SETTING_ENGINEER, L"");
    const ScratchFolder backups;
    const std::filesystem::path folder = g_recordsDir.empty() ? std::filesystem::path(ScratchFolder().m_strWide)
                                                              : std::filesystem::path(g_recordsDir);
    {
        CKordexDlg dlg;
        dlg.m_strRecordsFolder = folder;
        dlg.m_strBackupFolder = backups.m_strWide;
        RunMainWindow([&](const Ui& ui) {
            ConnectRecords(ui);
            ui.Click(IDC_BUTTON_WRITE);
            EXPECT_TRUE(AnswerReason(ui, L"  "));
            EXPECT_EQ(TakeMessageBox(ui.tid, ui.hWnd, 10000), LoadText(IDS_REASON_REQUIRED));
            EXPECT_EQ(ui.State(), STATE_IDLE);
            EXPECT_TRUE(StartsWith(ui.Status(), L"Прочитано модулей: 3")) << testing::PrintToString(ui.Status());
        }, &dlg);
        EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(backups.m_strWide))) << "a backup was saved";
        EXPECT_TRUE(Records(folder).empty());
    }
    required.Remove();

    const std::wstring engineer = L"Петров П. П.";
    const std::wstring reason = L"плановое обслуживание, акт 17";
    CKordexDlg dlg;
    dlg.m_strRecordsFolder = folder;
    dlg.m_strBackupFolder = backups.m_strWide;
    std::wstring opened;
    std::vector<std::vector<std::wstring>> listed;
    dlg.m_onHistoryOpen = [&](CHistoryDlg& h) {
        h.m_strReportFolder = backups.m_strWide;
        h.m_open = [&](const std::wstring& path) { opened = path; };
        for (int r = 0; r < h.m_list.GetItemCount(); ++r)
        {
            listed.emplace_back();
            for (int c = 0; c < 6; ++c)
                listed.back().push_back(h.m_list.GetItemText(r, c));
        }
    };
    RunMainWindow([&](const Ui& ui) {
        ConnectRecords(ui);
        ui.Click(IDC_BUTTON_WRITE);
        std::wstring shown;
        if (!g_shots.empty())
        {
            HWND hReason = nullptr;
            WaitFor([&] { return (hReason = FindThreadDialog(ui.tid, ui.hWnd, L"Запись обслуживания")) != nullptr; }, 15000);
            ::SetWindowTextW(::GetDlgItem(hReason, IDC_EDIT_REASON), reason.c_str());
            ::SetWindowTextW(::GetDlgItem(hReason, IDC_EDIT_ENGINEER), engineer.c_str());
            SaveShot(hReason, L"reason-dialog");
        }
        EXPECT_TRUE(AnswerReason(ui, reason, IDOK, &engineer, &shown));
        if (g_shots.empty())
        {
            EXPECT_EQ(shown, UserDisplayName()) << "no name kept yet: the system's user";
        }
        EXPECT_TRUE(WaitFor([&] { return StartsWith(ui.Status(), L"Записано и проверено. Резервная копия: "); }, 60000))
            << testing::PrintToString(ui.Status());
        EXPECT_EQ(app.GetProfileString(SETTINGS_SECTION, SETTING_ENGINEER), engineer) << "kept for the next Write";

        // The history dialog of the connected instrument, the system menu's last item before
        // "Справка", lists the record; "Отчёт" makes its report.
        HMENU hSys = ::GetSystemMenu(ui.hWnd, FALSE);
        wchar_t item[128] = {};
        ::GetMenuStringW(hSys, IDM_RECORDS, item, 128, MF_BYCOMMAND);
        EXPECT_STREQ(item, L"Журнал обслуживания…");
        EXPECT_EQ(::GetMenuItemID(hSys, ::GetMenuItemCount(hSys) - 2), IDM_RECORDS);
        EXPECT_EQ(::GetMenuItemID(hSys, ::GetMenuItemCount(hSys) - 1), IDM_HELP);
        ::PostMessageW(ui.hWnd, WM_SYSCOMMAND, IDM_RECORDS, 0);
        HWND hHistory = nullptr;
        ASSERT_TRUE(WaitFor([&] { return (hHistory = FindThreadDialog(ui.tid, ui.hWnd, L"Журнал обслуживания")) != nullptr; },
                            15000));
        if (!g_shots.empty())
            SaveShot(hHistory, L"history-dialog");
        ::PostMessageW(hHistory, WM_COMMAND, MAKEWPARAM(IDC_BUTTON_REPORT, BN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(hHistory, IDC_BUTTON_REPORT)));
        EXPECT_TRUE(WaitFor([&] { return !opened.empty(); }, 15000));
        ::PostMessageW(hHistory, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        EXPECT_TRUE(WaitFor([&] { return !::IsWindow(hHistory); }, 5000));
    }, &dlg);

    const std::vector<StoredRecord> records = Records(folder);
    ASSERT_EQ(records.size(), 2u) << "the Write begun, and ended";
    EXPECT_EQ(records[0].m_record.m_strStage, RECORD_STAGE_BEGUN);
    EXPECT_EQ(records[1].m_record.m_strBegun, records[0].m_strName);
    const ServiceRecord& r = records[1].m_record;
    EXPECT_EQ(FromUtf8(r.m_strReason), reason);
    EXPECT_EQ(FromUtf8(r.m_strEngineer), engineer);
    EXPECT_EQ(r.m_strTool, "kordex");
    EXPECT_EQ(r.m_strJob, "write");
    EXPECT_EQ(FromUtf8(r.m_strVerdict), LoadText(IDS_VERIFIED)) << "the window's own words";
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], RecordListRow(records[1]));
    EXPECT_EQ(listed[0][2], engineer);
    // The report: a new file beside the backups, holding the record's SHA-256.
    ASSERT_FALSE(opened.empty());
    std::ifstream in(std::filesystem::path(opened), std::ios::binary);
    const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(html.find(records[1].m_strSha256), std::string::npos) << Utf8(opened);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
}

// The records hold this instrument with module 010203 at 05; the instrument has it at 04. The
// Connect's read says so in the status line, in kordex-cli's sentence, and marks that row alone.
TEST(Records, AConnectSaysWhatChangedSinceTheLastRecordAndMarksTheRow)
{
    ASSERT_FALSE(g_records.empty()) << "--records COMn";
    const ScratchFolder folder;
    ServiceRecord earlier;
    earlier.m_nCpuSerial = 0x00a001;
    earlier.m_strEngineer = "Иванов И. И.";
    earlier.m_started = earlier.m_ended = RecordTimeOf(std::time(nullptr) - 3600);
    earlier.m_strJob = "write";
    earlier.m_strOutcome = "written";
    earlier.m_after.m_bRead = true;
    const uint32_t table[] = {0x05, 0x08, 0x40};
    std::copy(std::begin(table), std::end(table), earlier.m_after.m_table);
    earlier.m_after.m_modules = {RecordModuleOf(0x010203, 0x05, 0, 0x0100), RecordModuleOf(0x020304, 0x08, 0, 0x0100),
                                 RecordModuleOf(0x030405, 0x40, 0, 0x0100)};
    earlier.m_before = earlier.m_after;
    std::filesystem::path saved;
    std::wstring error;
    ASSERT_TRUE(SaveRecord(std::filesystem::path(folder.m_strWide), earlier, saved, error)) << Utf8(error);

    CKordexDlg dlg;
    dlg.m_strRecordsFolder = std::filesystem::path(folder.m_strWide);
    RunMainWindow([&](const Ui& ui) {
        ConnectRecords(ui);
        const std::wstring since = L"Прочитано модулей: 3. С " + RecordDateText(earlier.m_ended.m_strLocal) + L" изменилось: ";
        EXPECT_TRUE(WaitFor([&] { return StartsWith(ui.Status(), since); }, 10000)) << testing::PrintToString(ui.Status());
        ui.Refresh();
        ASSERT_TRUE(ui.TableShowsList());
        const std::vector<ModuleEntry> modules = ui.Modules();
        ASSERT_EQ(modules.size(), 3u);
        for (int row = 0; row < 3; ++row)
            EXPECT_EQ(RowBack(ui, row), modules[row].Serial() == 0x010203 ? COLOR_CHANGED_SINCE_RECORD : CLR_DEFAULT)
                << "row " << row << " " << Utf8(ui.Cell(row, 0));
        if (!g_shots.empty())
            SaveShot(ui.hWnd, L"status-since-record");
    }, &dlg);
}
