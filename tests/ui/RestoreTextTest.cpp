// The window's words for a restore: the question before it, its progress, and every way it ends.
#include "ui/RestoreText.h"

#include "platform/TextFormat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Packs the address into the top byte above the 24-bit serial: At(0x010203, 0x04) has the identity
// 0x04010203. The old address is set to the same value, so the entry stands for a module that no
// plan has moved.
ModuleEntry At(uint32_t serial, uint32_t address)
{
    ModuleEntry e;
    e.m_nIdentity = (address << 24) | serial;
    e.m_nOldAddress = static_cast<int32_t>(address);
    return e;
}

// Only the serial and the address are filled in, the two values the expected texts take from a
// saved module.
BackupModule Saved(uint32_t serial, uint32_t address)
{
    BackupModule m;
    m.m_nSerial = serial;
    m.m_nAddress = address;
    return m;
}
} // namespace

TEST(RestoreText, TheQuestionSaysWhichModulesMoveAndHowTheTableChanges)
{
    // The file lists three modules and a table with the same three addresses; the slots not set
    // here stay empty and do not appear in the question.
    StackBackup file;
    file.m_nCpuSerial = 0x00a001;
    file.m_modules = {Saved(0x010203, 0x04), Saved(0x020304, 0x08), Saved(0x030405, 0x40)};
    file.m_stackTable[0] = 0x04;
    file.m_stackTable[1] = 0x08;
    file.m_stackTable[2] = 0x40;
    // The initializer zeroes the remaining slots, and the text lists just 04 0a: empty slots are
    // left out of the printed table.
    const uint32_t tableNow[STACK_SLOTS] = {0x04, 0x0a};

    // Modules are matched by serial. 010203 is at 04 both now and in the file, so it gets no line;
    // 020304 moves from 0a to 08; 030405 is not among the current modules, so in place of an old
    // address the text says that PlugAndPlay will find it.
    EXPECT_EQ(RestoreQuestion(L"b.json", file, {At(0x010203, 0x04), At(0x020304, 0x0a)}, tableNow),
              L"Восстановление из резервной копии b.json (центральный блок 00a001).\n"
              L"Модуль 020304: адрес 0a → 08\n"
              L"Модуль 030405: нет в таблице стека, его найдёт PlugAndPlay → 40\n"
              L"Таблица стека: 04 0a → 04 08 40\n\nВосстановить?");

    // With addresses and table equal to the file's, one sentence replaces the list of moves and
    // the table is printed once, without an arrow. The closing question is still asked.
    const uint32_t same[STACK_SLOTS] = {0x04, 0x08, 0x40};
    EXPECT_EQ(RestoreQuestion(L"b.json", file, {At(0x010203, 0x04), At(0x020304, 0x08), At(0x030405, 0x40)}, same),
              L"Восстановление из резервной копии b.json (центральный блок 00a001).\n"
              L"Адреса модулей не изменятся.\n"
              L"Таблица стека не изменится: 04 08 40\n\nВосстановить?");

    // A table without a filled slot is shown as a dash, so the left side of the arrow is not
    // blank.
    const uint32_t empty[STACK_SLOTS] = {};
    const std::wstring fromEmpty = RestoreQuestion(L"b.json", file, {At(0x010203, 0x04), At(0x020304, 0x08), At(0x030405, 0x40)}, empty);
    EXPECT_NE(fromEmpty.find(L"Таблица стека: — → 04 08 40"), std::wstring::npos) << fromEmpty.size();
}

TEST(RestoreText, ProgressFollowsTheSession)
{
    // The text and the bar come from separate functions, so a row states both; an empty bar means
    // that no progress is shown for that step.
    struct Case
    {
        const char* name;
        SessionProgress p;
        bool searching;
        std::wstring text;
        StatusProgress bar;
    };
    // The bar of a write covers the modules and then the 16 table slots: 3 + 16 = 19. Module 2 of
    // 3 stands at 1, the number of modules already behind it; slot position 4 reads as "5 из 16"
    // and stands at 3 + 4 = 7. A search uses its own poll count and limit, 7 of 40. The stack
    // reads before and after the write have text but no bar.
    const Case cases[] = {
        {"first read", {STATE_READ_STACK, 0, 0, 0, 3, 0}, false, L"Восстановление: чтение стека", {}},
        {"search", {STATE_PNP_POLL, 7, 40, 2, 0, 0}, true, L"Восстановление: поиск модулей, опрос 7", {true, 7, 40}},
        {"second module", {STATE_WRITE_ALL, 0, 0, 3, 0, 2}, false, L"Восстановление: запись адреса, модуль 2 из 3", {true, 1, 19}},
        {"table", {STATE_WRITE_STACK, 0, 0, 3, 4, 3}, false, L"Восстановление: запись таблицы стека, 5 из 16", {true, 7, 19}},
        {"read-back", {STATE_READ_IDENTITY, 0, 0, 3, 16, 0}, true, L"Восстановление: чтение стека", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RestoreProgressText(c.p, c.searching), c.text);
        // The 3 is the number of modules to restore. The search row has found 2 so far, yet its
        // bar does not depend on that.
        EXPECT_EQ(RestoreProgressOf(c.p, 3), c.bar);
    }
}

TEST(RestoreText, EveryEndHasItsWords)
{
    // Every refusal in the table shares this status line; what differs is the message, which gives
    // the reason.
    const std::wstring refused = L"Восстановление не выполнено: в прибор ничего не записано.";
    struct Case
    {
        const char* name;
        WriteResult r;
        std::wstring status;
        std::wstring message;
        bool damaged = false; // the restore's link saw damaged frames
    };
    // Each result carries a backup path, even one that ends in a refusal. The refused rows
    // therefore also check that the status does not name a backup when nothing was written.
    auto result = [](WriteOutcome o, SessionResult s = SessionResult::Ok) {
        WriteResult r;
        r.m_nOutcome = o;
        r.m_nSession = s;
        r.m_strBackup = "C:\\b\\kordex-backup-00a001-20261215T120000Z.json";
        return r;
    };
    WriteResult other = result(WriteOutcome::OtherInstrument);
    other.m_nCpuSerial = 0x00a001;
    other.m_nFileCpuSerial = 0x00b00b;
    WriteResult missing = result(WriteOutcome::ModulesNotFound);
    // Two modules, so that the expected message also pins the comma between them and their order,
    // which is that of the list and not of the serials.
    missing.m_missingModules = {Saved(0x999999, 0x0c), Saved(0x888888, 0x10)};
    WriteResult failed = result(WriteOutcome::BackupFailed);
    failed.m_strError = L"Permission denied";
    WriteResult moved = result(WriteOutcome::MoveOutOfRange);
    // Serial 001001 is to go from address 04 to 41 while the range given is 04..07. The message
    // quotes all four values.
    moved.m_badMove = {0x001001, 0x04, 0x41, true, 0x04, 0x07};
    const std::wstring backup = L" Резервная копия: kordex-backup-00a001-20261215T120000Z.json";
    // The rows fall into three groups: a success has a status and an empty message, a refusal says
    // that nothing was written, and an end during or after the write names the backup in the
    // status. The session result matters where the link itself failed: SearchFailed words NoData
    // and DeviceGone differently.
    const Case cases[] = {
        {"written", result(WriteOutcome::Written), L"Восстановлено и проверено." + backup, L""},
        {"another instrument", other, refused,
         L"Резервная копия снята с другого прибора: серийный номер центрального блока 00a001, в файле 00b00b. В прибор ничего не записано."},
        {"not on the bus", missing, refused,
         L"Модули из резервной копии не найдены на шине: 999999 (адрес в файле 0c), 888888 (адрес в файле 10). В прибор ничего не записано."},
        {"a module out of its kind's range", moved, refused,
         L"Модуль 001001: адрес 41 вне диапазона адресов модулей его типа (04..07), а сейчас модуль на адресе 04. "
         L"Тип модуля запись не меняет: модуль с чужим адресом все будут принимать за модуль другого типа."},
        {"table not read", result(WriteOutcome::TableNotRead), refused,
         L"Таблица стека не прочитана: резервную копию сделать нельзя, поэтому запись не выполняется."},
        {"backup failed", failed, refused,
         L"Не удалось сохранить резервную копию стека в папку C:\\b. В прибор ничего не записано.\nPermission denied"},
        {"no data", result(WriteOutcome::SearchFailed, SessionResult::NoData), refused,
         L"Устройство не отвечает. Нет данных от устройства. В прибор ничего не записано."},
        {"no data on a poor line", result(WriteOutcome::SearchFailed, SessionResult::NoData), refused,
         L"От устройства приходят только искажённые кадры: линия связи плохая. В прибор ничего "
         L"не записано.", true},
        {"device gone before the write", result(WriteOutcome::SearchFailed, SessionResult::DeviceGone), refused,
         L"Порт пропал: устройство отключено от компьютера (например, вынут USB-адаптер). В прибор ничего не записано."},
        {"device gone during the write", result(WriteOutcome::WriteFailed, SessionResult::DeviceGone),
         L"Восстановление прервано: прибор может остаться записанным наполовину." + backup,
         L"Восстановление прервано: Порт пропал: устройство отключено от компьютера (например, вынут USB-адаптер). Прибор "
         L"может остаться записанным наполовину; резервная копия перед восстановлением: "
         L"kordex-backup-00a001-20261215T120000Z.json"},
        {"write failed", result(WriteOutcome::WriteFailed, SessionResult::StoppedAnswering),
         L"Восстановление прервано: прибор может остаться записанным наполовину." + backup,
         L"Восстановление прервано: Устройство перестало отвечать. Прибор может остаться записанным наполовину; резервная "
         L"копия перед восстановлением: kordex-backup-00a001-20261215T120000Z.json"},
        {"not checked", result(WriteOutcome::CheckTableNotRead),
         L"Восстановление записано, но не проверено: Прибор не ответил на запрос." + backup,
         L"Восстановление записано, но не проверено: Прибор не ответил на запрос."},
        {"read-back cut short", result(WriteOutcome::CheckCutShort, SessionResult::Incomplete),
         L"Восстановление записано, но не проверено: Прибор не ответил на запрос." + backup,
         L"Восстановление записано, но не проверено: Прибор не ответил на запрос."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The folder argument shows up in the message for BackupFailed, where there is no saved
        // file to point to. The damaged flag changes the NoData text from a device that does not
        // answer to a line that delivers only damaged frames.
        const RestoreVerdict v = RestoreVerdictOf(c.r, L"C:\\b", c.damaged);
        EXPECT_EQ(v.m_strStatus, c.status);
        EXPECT_EQ(v.m_strMessage, c.message);
    }
}

// The port's device went away during the restore (an adapter pulled out): said as during a Write,
// naming the port, then by the policy's own judgement what may be half written and how to finish
// it, with the backup taken before the restore; the window then does not take its link back. Any
// other end of the link leaves the window to connect again as ever.
TEST(RestoreText, ADeviceGoneDuringTheRestoreIsSaidWithTheRestoresAdvice)
{
    // The text with the port's name opens each message below for a device that went away; the
    // advice that follows depends on how far the write had come.
    const std::wstring gone = L"Порт COM42 пропал: адаптер отключён?";
    const std::wstring file = L"kordex-backup-00a001-20261218T031500Z.json";
    // Used when the write was cut short. Repeating the restore from the same file is the way to
    // finish it, so the steps are spelled out along with the backup's name.
    const std::wstring half = L"Восстановление не было доведено до конца: прибор может остаться записанным наполовину. "
                              L"Повторить его: подключите адаптер, нажмите «Подключение», затем «Восстановить из "
                              L"резервной копии…» в системном меню окна и выберите тот же файл. Стек перед "
                              L"восстановлением сохранён в резервной копии " + file + L".";
    // Used when the whole write was acknowledged and just the check is lacking: the advice is to
    // read the stack again, not to repeat the restore.
    const std::wstring whole = L"Восстановление отправлено целиком, прибор его подтвердил, но проверить его не удалось. "
                               L"Подключите адаптер и прочитайте стек ещё раз («Подключение»). Стек перед "
                               L"восстановлением сохранён в резервной копии " + file + L".";
    const struct
    {
        const char* name;
        WriteOutcome outcome;
        SessionResult session;
        // Tells apart two rows with the same outcome and session: after CheckReadFailed with
        // DeviceGone, false leads to the half-written advice and true to the advice to read again.
        bool writtenWhole;
        bool deviceGone;
        std::wstring message; // empty: the message without a port
    } cases[] = {
        {"before the write", WriteOutcome::SearchFailed, SessionResult::DeviceGone, false, true,
         gone + L" В прибор ничего не записано."},
        {"during the write", WriteOutcome::WriteFailed, SessionResult::DeviceGone, false, true, gone + L"\n" + half},
        {"during the read-back of a write cut short", WriteOutcome::CheckReadFailed, SessionResult::DeviceGone, false,
         true, gone + L"\n" + half},
        {"during the read-back of a whole write", WriteOutcome::CheckReadFailed, SessionResult::DeviceGone, true, true,
         gone + L"\n" + whole},
        {"a silence during the write", WriteOutcome::WriteFailed, SessionResult::StoppedAnswering, false, false, L""},
        {"a server that closed", WriteOutcome::WriteFailed, SessionResult::ConnectionClosed, false, false, L""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteResult r;
        r.m_nOutcome = c.outcome;
        r.m_nSession = c.session;
        r.m_bWrittenWhole = c.writtenWhole;
        // The path mixes separators, with a slash before the file name after backslashes earlier
        // on. The expected message holds the bare name, so both kinds must be taken as the end of
        // a folder.
        r.m_strBackup = "C:\\Users\\e\\AppData\\Local\\Kordex\\backups/" + ToUtf8(file);
        // A noisy line must not alter the advice for a lost device, so both values of the flag
        // expect the same message. In the other rows the comparison is with the portless verdict
        // for the same flag.
        for (const bool damaged : {false, true})
        {
            const RestoreVerdict plain = RestoreVerdictOf(r, L"C:\\b", damaged);
            // The fourth argument is what brings in the port's name and the longer advice; without
            // it the verdict is the plain one tested above.
            const RestoreVerdict v = RestoreVerdictOf(r, L"C:\\b", damaged, L"COM42");
            EXPECT_EQ(v.m_bDeviceGone, c.deviceGone);
            EXPECT_EQ(v.m_strMessage, c.message.empty() ? plain.m_strMessage : c.message);
            EXPECT_EQ(v.m_strStatus, plain.m_strStatus) << "the status line and the record say the restore's end as ever";
            // The search is case-sensitive: "не записано" in the refusal passes, while a sentence
            // that opens by claiming success would fail.
            EXPECT_EQ(v.m_strMessage.find(L"Записано"), std::wstring::npos);
        }
    }
}
