// The status line's texts and progress, the question before a risky Write and the read-back report.
#include "ui/StatusLine.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace
{
// The identity holds the planned address above the serial, and m_nOldAddress holds where the
// module was found. Entry(0x200001, 0x05, 0x04) is thus a module at 04 that is to move to 05;
// equal addresses mean that it stays.
ModuleEntry Entry(uint32_t serial, uint32_t address, uint32_t oldAddress)
{
    ModuleEntry e;
    e.m_nIdentity = (address << 24) | serial;
    e.m_nOldAddress = static_cast<int32_t>(oldAddress);
    return e;
}

// An engine in `state` with six modules (four of them moved by a plan: rows 0, 2, 3 and 5) and the
// stack table listing six.
void SixModules(CStackEngine& e, uint32_t state)
{
    // Sets the state directly and does not run a sequence, so a test can put the engine into any
    // step without a link.
    e.m_nState = state;
    e.m_modules = {Entry(0x200001, 0x05, 0x04), Entry(0x200002, 0x04, 0x04), Entry(0x200003, 0x08, 0x0a),
                   Entry(0x200004, 0x40, 0x41), Entry(0x200005, 0x0c, 0x0c), Entry(0x200006, 0x10, 0x11)};
    // These are the old addresses of the six modules in list order. 04 stands twice because two
    // modules were found at one address, which is why the plan moves the first of them to 05.
    const uint32_t table[] = {0x04, 0x04, 0x0a, 0x41, 0x0c, 0x11};
    // Clears the slots beyond the six, so the number of filled slots, the "6" in the read texts,
    // depends on this table alone.
    std::fill(std::begin(e.m_stackTable), std::end(e.m_stackTable), 0u);
    std::copy(std::begin(table), std::end(table), e.m_stackTable);
}

// One row of the table below: the window's side (link, task, kind of write), the engine's side
// (state, then tune) and the text and bar expected from the two together.
struct Case
{
    const char* name;
    LinkPhase link;
    WindowTask task;
    uint32_t state;
    // A plain function pointer, so the lambdas in the table cannot capture; what they change must
    // be written out in their bodies.
    void (*tune)(CStackEngine&);
    bool afterPnp;
    const wchar_t* text;
    // Empty braces mean no bar; otherwise the values are shown, position and range.
    StatusProgress progress;
};

// For rows where the engine stays as SixModules left it.
void Nothing(CStackEngine&) {}

// A clean line's counters: every request answered, no frame damaged.
LinkCounters CleanLine()
{
    // 900 + 100 give the 1000 frames of the sentence defined below. No damaged, unanswered or
    // resent count is set, so these stay 0 in it.
    LinkCounters c;
    c.m_counts[LINK_FRAMES_KIND2] = 900;
    c.m_counts[LINK_FRAMES_KIND0] = 100;
    c.m_counts[LINK_REQUESTS_SENT] = 200;
    c.m_counts[LINK_REPLIES_MATCHED] = 200;
    return c;
}
// What the status line adds after a sequence that failed on that line.
#define CLEAN_LINE_HEALTH L". Связь: 1000 кадров, 0 с ошибкой (0,0 %), 0 запросов без ответа, 0 повторов."
} // namespace

// The link is judged before the task: a link that is offline, connecting, without data or lost
// hides the engine's step and its bar, as the row that fell silent in the middle of a search
// shows. Once connected, the task chooses the wording and the engine's state chooses the step.
TEST(StatusLine, TextsAndProgressFollowTheEngine)
{
    // Positions count from 0 and texts from 1: stack position 4 is "5 из 16". A write's bar runs
    // over its modules and then 16 slots. After PlugAndPlay the 4 moved modules count, 4 + 16 =
    // 20, and table position 5 stands at 4 + 5 = 9; a write of all has 6 + 16 = 22, and position
    // 15 stands at 21. m_nWritePos is already one past the row being written: 3 means row 2, the
    // second moved module after row 0, hence "2 из 4" at bar position 1.
    const Case cases[] = {
        {"offline", LinkPhase::Offline, WindowTask::Read, STATE_READ_STACK, Nothing, false, L"Нет подключения", {}},
        {"connecting", LinkPhase::Connecting, WindowTask::Read, STATE_READ_BEGIN, Nothing, false, L"Подключение к COM3…", {}},
        {"no data", LinkPhase::NoData, WindowTask::Read, STATE_READ_BEGIN, Nothing, false, L"Нет данных от прибора", {}},
        {"fell silent", LinkPhase::Lost, WindowTask::PlugAndPlay, STATE_PNP_POLL, Nothing, false, L"Прибор перестал отвечать", {}},
        {"connected, nothing started", LinkPhase::Connected, WindowTask::None, STATE_IDLE, Nothing, false, L"Подключено", {}},
        {"read: central unit", LinkPhase::Connected, WindowTask::Read, STATE_READ_CPU_SERIAL, Nothing, false,
         L"Чтение стека: центральный блок", {}},
        {"read: table", LinkPhase::Connected, WindowTask::Read, STATE_READ_STACK, [](CStackEngine& e) { e.m_nStackPos = 4; },
         false, L"Чтение таблицы стека: ячейка 5 из 16", {}},
        {"read: module", LinkPhase::Connected, WindowTask::Read, STATE_READ_MODIFICATION,
         [](CStackEngine& e) { e.m_nReadSlot = 2; }, false, L"Чтение стека: модуль 3 из 6", {}},
        {"read: done", LinkPhase::Connected, WindowTask::Read, STATE_IDLE,
         [](CStackEngine& e) { e.m_nOutcome = OUTCOME_DONE; e.m_nReadSlot = 6; }, false, L"Прочитано модулей: 6", {}},
        {"read: cut short at a module", LinkPhase::Connected, WindowTask::Read, STATE_IDLE,
         [](CStackEngine& e) { e.m_nOutcome = OUTCOME_TIMED_OUT; e.m_nOutcomeState = STATE_READ_IDENTITY; e.m_nReadSlot = 2; }, false,
         L"Чтение стека прервано: прочитано модулей 2 из 6" CLEAN_LINE_HEALTH, {}},
        {"read: no central unit", LinkPhase::Connected, WindowTask::Read, STATE_IDLE,
         [](CStackEngine& e) { e.m_nOutcome = OUTCOME_TIMED_OUT; e.m_nOutcomeState = STATE_READ_STACK; }, false,
         L"Чтение стека прервано: центральный блок не ответил" CLEAN_LINE_HEALTH, {}},
        {"pnp: start", LinkPhase::Connected, WindowTask::PlugAndPlay, STATE_PNP_SETTLE, Nothing, false,
         L"PlugAndPlay: запуск", {true, 0, 40}},
        {"pnp: old table", LinkPhase::Connected, WindowTask::PlugAndPlay, STATE_PNP_OLD_STACK, Nothing, false,
         L"PlugAndPlay: чтение прежней таблицы стека", {true, 0, 40}},
        {"pnp: polling", LinkPhase::Connected, WindowTask::PlugAndPlay, STATE_PNP_POLL,
         [](CStackEngine& e) { e.m_nPollCount = 17; e.m_nLastFoundPoll = 12; e.m_modules.resize(4); }, false,
         L"Поиск модулей: опрос 17, найдено 4", {true, 17, 48}},
        {"pnp: nothing found yet", LinkPhase::Connected, WindowTask::PlugAndPlay, STATE_PNP_POLL,
         [](CStackEngine& e) { e.m_nPollCount = 3; e.m_nLastFoundPoll = 0; e.m_modules.clear(); }, false,
         L"Поиск модулей: опрос 3, найдено 0", {true, 3, 40}},
        {"pnp: details", LinkPhase::Connected, WindowTask::PlugAndPlay, STATE_PNP_BOARD_SERIAL,
         [](CStackEngine& e) { e.m_modules.resize(4); e.m_nPollCount = 9; e.m_nLastFoundPoll = 9; }, false,
         L"Чтение сведений о модуле 200004", {true, 9, 48}},
        {"pnp: done", LinkPhase::Connected, WindowTask::PlugAndPlay, STATE_PNP_DONE, Nothing, false,
         L"PlugAndPlay: найдено модулей: 6, изменятся адреса: 4", {}},
        {"pnp: cut short", LinkPhase::Connected, WindowTask::PlugAndPlay, STATE_IDLE, Nothing, false,
         L"PlugAndPlay прерван: прибор не ответил", {}},
        {"write after pnp: begins", LinkPhase::Connected, WindowTask::Write, STATE_WRITE_AFTER_PNP, Nothing, true,
         L"Запись: начало", {true, 0, 20}},
        {"write after pnp: second moved module", LinkPhase::Connected, WindowTask::Write, STATE_WRITE_ADDRESSES,
         [](CStackEngine& e) { e.m_nWritePos = 3; }, true, L"Запись адреса: модуль 2 из 4", {true, 1, 20}},
        {"write after pnp: table", LinkPhase::Connected, WindowTask::Write, STATE_WRITE_STACK,
         [](CStackEngine& e) { e.m_nStackPos = 5; }, true, L"Запись таблицы стека: 6 из 16", {true, 9, 20}},
        {"write all: second module", LinkPhase::Connected, WindowTask::Write, STATE_WRITE_ALL,
         [](CStackEngine& e) { e.m_nWritePos = 2; }, false, L"Запись адреса: модуль 2 из 6", {true, 1, 22}},
        {"write all: table", LinkPhase::Connected, WindowTask::Write, STATE_WRITE_STACK,
         [](CStackEngine& e) { e.m_nStackPos = 15; }, false, L"Запись таблицы стека: 16 из 16", {true, 21, 22}},
        {"write ended, read-back next", LinkPhase::Connected, WindowTask::Write, STATE_IDLE, Nothing, false,
         L"Проверка записи: чтение таблицы стека", {}},
        {"read-back: module", LinkPhase::Connected, WindowTask::ReadBack, STATE_READ_IDENTITY,
         [](CStackEngine& e) { e.m_nReadSlot = 0; }, false, L"Проверка записи: чтение модуля 1 из 6", {}},
        {"verified", LinkPhase::Connected, WindowTask::Verified, STATE_IDLE, Nothing, false, L"Записано и проверено.", {}},
        {"empty list", LinkPhase::Connected, WindowTask::NothingToWrite, STATE_IDLE, Nothing, false,
         L"Нечего записывать: список модулей пуст.", {}},
    };
    // Reads have no bar, while a search shows its poll count against a range that grows from 40 to
    // 48 in the rows where a module was found at poll 9 or 12. A read that timed out is worded by
    // the state it stopped in: at a module it tells how many were read, at the stack table it says
    // that the central unit did not answer.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CStackEngine engine;
        // Must come before tune, which adjusts this setup: resize(4), for instance, cuts the six
        // modules to four and makes 200004 the last one, the module named in the row about
        // details.
        SixModules(engine, c.state);
        c.tune(engine);
        WindowActivity activity;
        activity.m_link = c.link;
        activity.m_strPort = L"COM3";
        activity.m_task = c.task;
        // Decides which modules the write goes through: with it just the moved ones are counted,
        // without it the whole list.
        activity.m_bWriteAfterPnp = c.afterPnp;
        // The line is clean in every row, so a health sentence in the expected text comes from the
        // failed read and not from the counters.
        activity.m_counters = CleanLine();
        EXPECT_EQ(StatusText(activity, engine), c.text);
        EXPECT_EQ(ProgressOf(activity, engine), c.progress)
            << ProgressOf(activity, engine).m_nPos << "/" << ProgressOf(activity, engine).m_nRange;
    }
}

TEST(StatusLine, NamesTheBackupAfterTheWrite)
{
    // An engine and counters left at their defaults keep the health sentence out, so the text is
    // the verdict and the backup alone.
    CStackEngine engine;
    WindowActivity activity;
    activity.m_link = LinkPhase::Connected;
    activity.m_strBackup = L"C:\\Users\\x\\AppData\\Local\\Kordex\\backups\\kordex-backup-00a002-20261215T120000Z.json";
    activity.m_task = WindowTask::Verified;
    // The status line has room for the name and not the folders, so the path is cut after its last
    // separator.
    EXPECT_EQ(StatusText(activity, engine), L"Записано и проверено. Резервная копия: kordex-backup-00a002-20261215T120000Z.json");
    activity.m_task = WindowTask::NotVerified;
    // The verdict follows the task and not the numbers: with a default m_check both counts are 0,
    // and the text still says that the write did not hold.
    EXPECT_EQ(StatusText(activity, engine), L"Запись не подтвердилась: отличаются ячеек таблицы стека: 0, адресов модулей: 0. "
                                            L"Резервная копия: kordex-backup-00a002-20261215T120000Z.json");
}

TEST(StatusLine, TheLinesHealthFollowsWhileWorthTelling)
{
    // The leading space belongs to this constant because the verdict it is joined to further down
    // already ends with a full stop.
    const std::wstring poorSentence = L" Связь: 1204 кадра, 31 с ошибкой (2,6 %), 4 запроса без ответа, 12 повторов.";
    struct HealthCase
    {
        const char* name;
        LinkPhase link;
        WindowTask task;
        uint32_t state;
        uint32_t outcome;
        // 10 damaged beside 1000 good ones is 10 of 1010, just under 1 %, and is not told; 31 is
        // about 3 % and is.
        uint64_t damaged;    // of 1000 good frames, checksum errors added
        // 3 of 200 is 1.5 % and is told. 1 of 200 is 0.5 %, which is told after a sequence that
        // failed but not while one is still running.
        uint64_t unanswered; // of 200 requests
        const wchar_t* text; // the status line without the sentence
        bool told;
        // Given apart from the plain text because the join depends on its end: a text without a
        // full stop, such as one ending in a file name, gets one before the sentence.
        const wchar_t* joined = nullptr; // told: the status line before the sentence, its own ended
    };
    // The last two rows have a poor line's counters and still no sentence. With the link lost
    // there is no line to describe, and during a restore the window's counters are not those of
    // the link in use.
    const HealthCase cases[] = {
        {"clean line, read done", LinkPhase::Connected, WindowTask::Read, STATE_IDLE, OUTCOME_DONE, 0, 0,
         L"Прочитано модулей: 6", false},
        {"1 % damaged is not yet worth telling", LinkPhase::Connected, WindowTask::Read, STATE_IDLE, OUTCOME_DONE, 10, 0,
         L"Прочитано модулей: 6", false},
        {"damaged above 1 %", LinkPhase::Connected, WindowTask::Read, STATE_IDLE, OUTCOME_DONE, 31, 0,
         L"Прочитано модулей: 6", true, L"Прочитано модулей: 6. "},
        {"unanswered above 1 %", LinkPhase::Connected, WindowTask::Read, STATE_IDLE, OUTCOME_DONE, 0, 3,
         L"Прочитано модулей: 6", true, L"Прочитано модулей: 6. "},
        {"a read that failed on a clean line", LinkPhase::Connected, WindowTask::Read, STATE_IDLE, OUTCOME_TIMED_OUT, 0, 1,
         L"Чтение стека прервано: центральный блок не ответил", true,
         L"Чтение стека прервано: центральный блок не ответил. "},
        {"while a sequence runs, only the shares count", LinkPhase::Connected, WindowTask::Read, STATE_READ_CPU_SERIAL,
         OUTCOME_NONE, 0, 1, L"Чтение стека: центральный блок", false},
        {"running on a poor line", LinkPhase::Connected, WindowTask::Write, STATE_WRITE_STACK, OUTCOME_NONE, 31, 0,
         L"Запись таблицы стека: 1 из 16", true, L"Запись таблицы стека: 1 из 16. "},
        {"written and checked on a poor line", LinkPhase::Connected, WindowTask::Verified, STATE_IDLE, OUTCOME_DONE, 31, 4,
         L"Записано и проверено. Резервная копия: b.json", true, L"Записано и проверено. Резервная копия: b.json. "},
        {"read-back cut short", LinkPhase::Connected, WindowTask::NotChecked, STATE_IDLE, OUTCOME_TIMED_OUT, 0, 1,
         L"Записано, но не проверено: чтение стека после записи прервалось. Прочитайте стек ещё раз: «Отключить», "
         L"затем «Подключение». Резервная копия: b.json",
         true,
         L"Записано, но не проверено: чтение стека после записи прервалось. Прочитайте стек ещё раз: «Отключить», "
         L"затем «Подключение». Резервная копия: b.json. "},
        {"no link: no sentence", LinkPhase::Lost, WindowTask::None, STATE_IDLE, OUTCOME_TIMED_OUT, 31, 4,
         L"Прибор перестал отвечать", false},
        {"a restore counts on its own link", LinkPhase::Connected, WindowTask::Restore, STATE_IDLE, OUTCOME_DONE, 31, 4,
         L"Восстановление: чтение стека", false},
    };
    for (const HealthCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CStackEngine engine;
        SixModules(engine, c.state);
        // Set after SixModules, which leaves the outcome alone. Together with the state below, a
        // timed-out read is worded as a central unit that did not answer.
        engine.m_nOutcome = c.outcome;
        engine.m_nOutcomeState = STATE_READ_CPU_SERIAL;
        WindowActivity activity;
        activity.m_link = c.link;
        activity.m_task = c.task;
        // Present in each row, but the expected texts name it only for a finished write, so it
        // must not slip into the text of a read or of a running write.
        activity.m_strBackup = L"C:\\backups\\b.json";
        // Shown as it stands in the restore row; the other rows check that a verdict left over
        // from a restore is not shown under another task.
        activity.m_strVerdict = L"Восстановление: чтение стека";
        activity.m_counters = CleanLine();
        // Added on top of the clean counters, so the 1000 good frames and the 200 requests sent
        // remain the base of both shares.
        activity.m_counters.m_counts[LINK_DAMAGED_CHECKSUM] = c.damaged;
        activity.m_counters.m_counts[LINK_REQUESTS_UNANSWERED] = c.unanswered;
        const std::wstring text = StatusText(activity, engine);
        // LinkHealthText supplies the expected sentence here, so the loop checks when it appears
        // and how it is joined. Its wording is pinned by the literal text below.
        EXPECT_EQ(text, c.told ? c.joined + LinkHealthText(activity.m_counters) : std::wstring(c.text));
    }
    // The sentence itself is the link's, as kordex-cli prints it.
    CStackEngine engine;
    WindowActivity activity;
    activity.m_link = LinkPhase::Connected;
    activity.m_task = WindowTask::Verified;
    // 1173 + 31 makes 1204 frames, of which 31 are 2.6 %. The 4 unanswered of 400 are exactly 1 %,
    // so it is the damaged share that brings the sentence out.
    activity.m_counters.m_counts[LINK_FRAMES_KIND2] = 1173;
    activity.m_counters.m_counts[LINK_DAMAGED_CHECKSUM] = 31;
    activity.m_counters.m_counts[LINK_REQUESTS_SENT] = 400;
    activity.m_counters.m_counts[LINK_REQUESTS_UNANSWERED] = 4;
    activity.m_counters.m_counts[LINK_REQUESTS_RESENT] = 12;
    // The verdict ends with its own full stop, and no second one may be added before the sentence.
    EXPECT_EQ(StatusText(activity, engine), L"Записано и проверено." + poorSentence);
}

// After a Write the read-back decides the verdict; one cut short says the write is not checked and
// never that it did not hold, whatever the table it found.
TEST(StatusLine, AReadBackCutShortIsNotCheckedNeverAMismatch)
{
    CStackEngine engine;
    SixModules(engine, STATE_IDLE);
    // The read-back stopped at a module, after the table. Even with that much read, the task
    // NotChecked must keep the wording from becoming a mismatch.
    engine.m_nOutcome = OUTCOME_TIMED_OUT;
    engine.m_nOutcomeState = STATE_READ_IDENTITY;
    WindowActivity activity;
    activity.m_link = LinkPhase::Connected;
    activity.m_task = WindowTask::NotChecked;
    const std::wstring text = StatusText(activity, engine);
    // rfind from position 0 can match only at the start, so this tests the prefix and leaves room
    // for the advice and the health sentence after it.
    EXPECT_EQ(text.rfind(L"Записано, но не проверено: ", 0), 0u) << testing::PrintToString(text);
    EXPECT_EQ(text.find(L"не подтвердилась"), std::wstring::npos);
    EXPECT_NE(text.find(L"Прочитайте стек ещё раз"), std::wstring::npos);
    EXPECT_EQ(ProgressOf(activity, engine), StatusProgress{});
}

TEST(WriteGuard, AsksBeforeDroppingOldTableModulesOrWritingAnEmptyTable)
{
    // The guard compares the old table, still in the engine after a search, with the old addresses
    // of the modules found. Addresses in the table at which no module was found are the ones the
    // write would drop.
    CStackEngine engine;
    engine.m_nState = STATE_PNP_DONE;
    engine.m_stackTable[0] = 0x04;
    engine.m_stackTable[1] = 0x0a;
    engine.m_stackTable[2] = 0x41;
    // Accounts for 04 alone, which leaves 0a and 41 and so the plural wording.
    engine.m_modules = {Entry(0x200001, 0x04, 0x04)};
    EXPECT_EQ(WriteGuardQuestion(engine),
              L"Запись уберёт из таблицы стека модули, которых PlugAndPlay не нашёл: не найдены модули с "
              L"адресами 0a, 41. Записать всё равно?");

    // Planned for 08 but found at 0a, and it is the old address that counts. Only 41 is left, and
    // the question changes to the singular.
    engine.m_modules.push_back(Entry(0x200003, 0x08, 0x0a));
    EXPECT_EQ(WriteGuardQuestion(engine),
              L"Запись уберёт из таблицы стека модуль, которого PlugAndPlay не нашёл: не найден модуль с "
              L"адресом 41. Записать всё равно?");

    // Found again where the old table had them (planned elsewhere since): nothing to ask.
    engine.m_modules.push_back(Entry(0x200004, 0x40, 0x41));
    // An empty string means that the write may go ahead without a question.
    EXPECT_EQ(WriteGuardQuestion(engine), L"");

    // Nothing found: the question names every address of the old table, as kordex-cli does; with
    // an empty old table there is none to name.
    engine.m_modules.clear();
    // This wording wins over the one for missing modules: the list is empty, so the write would
    // clear the table as a whole, though all three old addresses are still named.
    EXPECT_EQ(WriteGuardQuestion(engine),
              L"PlugAndPlay не нашёл ни одного модуля, и модулей с адресами 04, 0a, 41 из прежней таблицы стека "
              L"тоже: будет записана пустая таблица стека, и прибор потеряет все модули. Записать всё равно?");
    // The question remains even with an empty old table, since an empty result is a reason to ask
    // by itself.
    std::fill(std::begin(engine.m_stackTable), std::end(engine.m_stackTable), 0u);
    EXPECT_EQ(WriteGuardQuestion(engine),
              L"PlugAndPlay не нашёл ни одного модуля: будет записана пустая таблица стека, и прибор потеряет "
              L"все модули. Записать всё равно?");

    // Only a Write after PlugAndPlay is asked about.
    engine.m_nState = STATE_IDLE;
    // The modules and the table are as empty as before; the state alone silences the question.
    EXPECT_EQ(WriteGuardQuestion(engine), L"");
}

TEST(WriteGuard, ReportNamesSlotsAndModulesMeantAndFound)
{
    const std::vector<ModuleEntry> written = {Entry(0x200001, 0x05, 0x04), Entry(0x200003, 0x08, 0x0a),
                                              Entry(0x200004, 0x40, 0x41)};
    // The target takes the planned addresses, not the old ones: slots 05, 08, 40 in list order and
    // the same address for each serial.
    const WriteTarget target = WriteTargetOf(written);
    // The read finds the second module still at 0x0a and the third not at all.
    const uint32_t table[STACK_SLOTS] = {0x05, 0x0a};
    // Old and present address are equal, as after a plain read that plans nothing.
    const std::vector<ModuleEntry> read = {Entry(0x200001, 0x05, 0x05), Entry(0x200003, 0x0a, 0x0a)};
    const WriteCheck check = CheckWrite(target, table, read);
    // Stops here on a match, since the report below would have no difference to describe.
    ASSERT_FALSE(check.Matches());
    // Slots are numbered from 1 and come before the modules. Slot 1 and module 200001 agree and
    // get no line. Slot 3 was read as empty and is printed as 00, while a module whose serial is
    // absent from the read is called not found, without an address.
    EXPECT_EQ(WriteCheckReport(check),
              L"Запись не подтвердилась: прочитанный стек отличается от записанного.\n"
              L"Ячейка 2 таблицы стека: записано 08, прочитано 0a\n"
              L"Ячейка 3 таблицы стека: записано 40, прочитано 00\n"
              L"Модуль 200003: записан адрес 08, прочитан 0a\n"
              L"Модуль 200004: записан адрес 40, при чтении не найден");

    WindowActivity activity;
    activity.m_link = LinkPhase::Connected;
    activity.m_task = WindowTask::NotVerified;
    activity.m_check = check;
    // The status line gives just the two counts. Module 200004, which was not found, counts among
    // the differing addresses: 200003 and 200004 make 2, beside slots 2 and 3.
    EXPECT_EQ(StatusText(activity, CStackEngine()),
              L"Запись не подтвердилась: отличаются ячеек таблицы стека: 2, адресов модулей: 2");
}
