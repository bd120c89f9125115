// The main window's Write under Wine, over the write policy: a plan that drops a module asks first,
// a write that does not hold is reported, a Write undone from its backup, and a module that does
// not confirm its new address finished by serial number.
#include "AppHarness.h"
#include "records/RecordStore.h"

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
        EXPECT_TRUE(AnswerReason(ui));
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
        EXPECT_TRUE(AnswerReason(ui));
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
        EXPECT_TRUE(AnswerReason(ui));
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
        EXPECT_TRUE(AnswerReason(ui));
        HWND hBox = nullptr;
        EXPECT_EQ(TakeMessageBox(ui.tid, ui.hWnd, 60000, false, &hBox),
                  L"Запись не подтвердилась: прочитанный стек отличается от записанного.\n"
                  L"Модуль 999999: записан адрес 04, при чтении не найден");
        EXPECT_TRUE(hBox && HasExclamationIcon(hBox));
        const std::wstring verdict = L"Запись не подтвердилась: отличаются ячеек таблицы стека: 0, адресов модулей: 1";
        EXPECT_TRUE(StartsWith(ui.Status(), verdict + L". Резервная копия: kordex-backup-")) << testing::PrintToString(ui.Status());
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
        EXPECT_TRUE(AnswerReason(ui));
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
    // The message boxes carry the program's name, as the program shows them (the question's
    // screenshot goes into docs/); without an application object they would name the test.
    CWinApp app;
    app.m_strAppName = L"kordex";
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
        EXPECT_TRUE(AnswerReason(ui));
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
        EXPECT_TRUE(AnswerReason(ui));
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
        EXPECT_TRUE(AnswerReason(ui, L"возврат прежних адресов"));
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
        // The restore's service record, newest of the Write's and its own, with the reason typed
        // before it and the window's verdict.
        {
            std::vector<StoredRecord> records;
            std::wstring error;
            ASSERT_TRUE(LoadRecords(ui.dlg.m_strRecordsFolder, records, error)) << Utf8(error);
            ASSERT_EQ(records.size(), 4u) << "each job begun, and ended";
            const ServiceRecord& r = records.back().m_record;
            EXPECT_EQ(r.m_strStage, RECORD_STAGE_ENDED);
            EXPECT_EQ(r.m_strJob, "restore");
            EXPECT_EQ(FromUtf8(r.m_strReason), L"возврат прежних адресов");
            EXPECT_TRUE(StartsWith(FromUtf8(r.m_strVerdict), L"Восстановлено и проверено.")) << r.m_strVerdict;
        }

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
        EXPECT_TRUE(AnswerReason(ui));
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
        EXPECT_TRUE(AnswerReason(ui));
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
