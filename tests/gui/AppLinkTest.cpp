// The main window's link under Wine: connect, read, PlugAndPlay, Write and disconnect on an answering
// instrument, an edit written without PlugAndPlay, a silent instrument and one that falls silent,
// closing while connected, and a poor line.
#include "AppHarness.h"
#include "ui/Help.h"
#include "../TextLines.h"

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
        EXPECT_TRUE(AnswerReason(ui));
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
        // As kordex-cli's backup, it also holds the board and assembly serial numbers that
        // discovery read (a read does not ask for them).
        StackBackup withSerials = before;
        for (BackupModule& m : withSerials.m_modules)
            for (const ModuleEntry& e : plan)
                if (e.Serial() == m.m_nSerial)
                {
                    m.m_nBoardSerial = e.m_nBoardSerial;
                    m.m_nAssemblySerial = e.m_nAssemblySerial;
                }
        ExpectBackupFile(ui.dlg, BackupNamed(ui.Status()), withSerials);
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

        // Write: the Write's own link takes the engine out of idle first (state 20), so idle with
        // all 16 stack slots written after that can only be this write's end.
        ui.Click(IDC_BUTTON_WRITE);
        EXPECT_TRUE(AnswerReason(ui));
        EXPECT_TRUE(WaitFor([&] { return ui.State() != STATE_IDLE; }, 10000)) << "state " << ui.State();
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

// The status line without the line's health sentence that may follow it.
std::wstring WithoutHealth(const std::wstring& status)
{
    const std::size_t at = status.find(L" Связь: ");
    return at == std::wstring::npos ? status : status.substr(0, at);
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
        EXPECT_TRUE(AnswerReason(ui));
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

        // The "Связь…" dialog, the system menu's item after the session log's (the service records'
        // history follows it): a line per counter,
        // the numbers as the link counts them, live; "Сбросить" sets them to 0 and the counting
        // goes on from there.
        {
            HMENU hSys = ::GetSystemMenu(ui.hWnd, FALSE);
            wchar_t item[128] = {};
            ::GetMenuStringW(hSys, IDM_LINK, item, 128, MF_BYCOMMAND);
            EXPECT_STREQ(item, L"Связь…");
            const int n = ::GetMenuItemCount(hSys);
            ASSERT_GE(n, 4);
            EXPECT_EQ(::GetMenuItemID(hSys, n - 1), IDM_HELP);
            EXPECT_EQ(::GetMenuItemID(hSys, n - 2), IDM_RECORDS);
            EXPECT_EQ(::GetMenuItemID(hSys, n - 3), IDM_LINK);
            EXPECT_EQ(::GetMenuItemID(hSys, n - 4), IDM_SAVELOG);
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
