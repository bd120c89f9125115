// How the window's Write ends, for every way the write policy can end it: the status line's task,
// the link afterwards, and the message box.
#include "policy/WriteVerdict.h"
#include "res/Messages.h"
#include "platform/Platform.h"
#include "policy/WriteVerdict.h"
#include "res/StringIds.h"
#include "ui/WriteText.h"

#include <gtest/gtest.h>

TEST(WriteText, EveryEndOfTheWriteHasItsTaskLinkAndMessage)
{
    WriteCheck differs;
    differs.m_slots = {{0, 0x05, 0x04}};
    const std::wstring noTable =
        L"Таблица стека не прочитана: резервную копию сделать нельзя, поэтому запись не выполняется.";
    const std::wstring folderFailed =
        L"Не удалось сохранить резервную копию стека в папку C:\\b. В прибор ничего не записано.\nнет места";
    struct Case
    {
        const char* name;
        WriteOutcome outcome;
        SessionResult session;
        bool damaged;
        LinkPhase link;
        bool written;
        WindowTask task;
        std::wstring message;
    };
    const Case cases[] = {
        {"written and checked", WriteOutcome::Written, SessionResult::Ok, false, LinkPhase::Connected, true,
         WindowTask::Verified, L""},
        {"read back and differs", WriteOutcome::CheckDiffers, SessionResult::Ok, false, LinkPhase::Connected, true,
         WindowTask::NotVerified, WriteCheckReport(differs)},
        {"read-back cut short", WriteOutcome::CheckCutShort, SessionResult::Incomplete, false, LinkPhase::Connected,
         true, WindowTask::NotChecked, L""},
        {"table of the read-back not read", WriteOutcome::CheckTableNotRead, SessionResult::Incomplete, false,
         LinkPhase::Connected, true, WindowTask::NotChecked, L""},
        {"no whole read to back up", WriteOutcome::TableNotRead, SessionResult::Ok, false, LinkPhase::Connected, false,
         WindowTask::None, noTable},
        {"backup not saved", WriteOutcome::BackupFailed, SessionResult::Ok, false, LinkPhase::Connected, false,
         WindowTask::None, folderFailed},
        {"silence during the write", WriteOutcome::WriteFailed, SessionResult::StoppedAnswering, false,
         LinkPhase::Lost, false, WindowTask::NotChecked, msg::kStoppedAnswering},
        {"silence on a poor line", WriteOutcome::WriteFailed, SessionResult::StoppedAnswering, true, LinkPhase::Lost,
         false, WindowTask::NotChecked, msg::kStoppedAnsweringDamaged},
        {"server closed during the read-back", WriteOutcome::CheckReadFailed, SessionResult::ConnectionClosed, false,
         LinkPhase::Lost, true, WindowTask::NotChecked, msg::kServerClosed},
        {"no frame after the port opened again", WriteOutcome::WriteFailed, SessionResult::NoData, false,
         LinkPhase::NoData, false, WindowTask::NotChecked, msg::kNoData},
        {"port not had again", WriteOutcome::WriteFailed, SessionResult::PortOpenFailed, false, LinkPhase::Offline,
         false, WindowTask::NotChecked, msg::kPortOpenFailed},
        {"stopped before the write (the window closes)", WriteOutcome::StoppedBeforeWrite, SessionResult::Ok, false,
         LinkPhase::Connected, false, WindowTask::None, L""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteResult r;
        r.m_nOutcome = c.outcome;
        r.m_nSession = c.session;
        r.m_check = differs;
        r.m_strError = L"нет места";
        const WriteEnd end = WriteEndOf(r, L"C:\\b", c.damaged);
        EXPECT_EQ(end.m_link, c.link);
        EXPECT_EQ(end.m_bWritten, c.written);
        if (c.written)
        {
            EXPECT_EQ(end.m_task, c.task);
        }
        EXPECT_EQ(end.m_strMessage, c.message);
    }
}

// The port's device went away during the Write (an adapter pulled out): the message names the port,
// and by the policy's own judgement says either that the write went through whole, or that the
// instrument may be half written, with the backup's name and the way to put it back; never that it
// was written when the write itself was cut.
TEST(WriteText, ADeviceGoneDuringTheWriteSaysWhatMayBeHalfWrittenAndTheBackup)
{
    const std::wstring gone = L"Порт COM42 пропал: адаптер отключён?\n";
    const std::wstring half = L"Запись не была доведена до конца: прибор может остаться записанным наполовину. Прежний "
                              L"стек сохранён в резервной копии kordex-backup-00a001-20261218T031500Z.json. Вернуть "
                              L"его: подключите адаптер, нажмите «Подключение», затем «Восстановить из резервной "
                              L"копии…» в системном меню окна.";
    const std::wstring whole = L"Запись отправлена целиком, прибор её подтвердил, но проверить её не удалось. "
                               L"Подключите адаптер и прочитайте стек ещё раз («Подключение»). Прежний стек сохранён "
                               L"в резервной копии kordex-backup-00a001-20261218T031500Z.json.";
    const struct
    {
        const char* name;
        WriteOutcome outcome;
        bool writtenWhole;
        bool written; // the status line takes the Write's task
        std::wstring message;
    } cases[] = {
        {"during the write", WriteOutcome::WriteFailed, false, false, gone + half},
        {"during the read-back of a write cut short", WriteOutcome::CheckReadFailed, false, true, gone + half},
        {"during the read-back of a whole write", WriteOutcome::CheckReadFailed, true, true, gone + whole},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteResult r;
        r.m_nOutcome = c.outcome;
        r.m_nSession = SessionResult::DeviceGone;
        r.m_bWrittenWhole = c.writtenWhole;
        r.m_strBackup = "C:\\Users\\e\\AppData\\Local\\Kordex\\backups/kordex-backup-00a001-20261218T031500Z.json";
        for (const bool damaged : {false, true})
        {
            const WriteEnd end = WriteEndOf(r, L"C:\\b", damaged, L"COM42");
            EXPECT_EQ(end.m_link, LinkPhase::Lost);
            EXPECT_EQ(end.m_bWritten, c.written);
            EXPECT_EQ(end.m_strMessage, c.message);
            if (c.written)
            {
                EXPECT_EQ(end.m_task, WindowTask::NotChecked);
            }
        }
    }
}

// The service record's verdict is what the window said of the result: the status line's sentence
// (without the backup's name) after a Write that kept the link, else the message box's text (a
// link that failed), and the policy's own sentence only where the window says nothing (a stop
// when the window closes).
TEST(WriteText, TheRecordsVerdictIsWhatTheWindowSaid)
{
    WriteCheck differs;
    differs.m_slots = {{0, 0x05, 0x04}};
    const WriteOutcome outcomes[] = {WriteOutcome::Written,       WriteOutcome::CheckDiffers,    WriteOutcome::CheckCutShort,
                                     WriteOutcome::CheckTableNotRead, WriteOutcome::CheckStopped, WriteOutcome::WriteFailed,
                                     WriteOutcome::CheckReadFailed, WriteOutcome::WriteStopped};
    for (WriteOutcome outcome : outcomes)
    {
        SCOPED_TRACE(static_cast<int>(outcome));
        WriteResult r;
        r.m_nOutcome = outcome;
        r.m_nSession = SessionResult::StoppedAnswering;
        r.m_check = differs;
        r.m_strBackup = "C:\\b\\kordex-backup-00a001-20261218T000000Z.json";
        const WriteEnd end = WriteEndOf(r, L"C:\\b", false);
        ASSERT_FALSE(end.m_strVerdict.empty());
        if (end.m_bWritten && end.m_link == LinkPhase::Connected)
        {
            WindowActivity shown;
            shown.m_link = LinkPhase::Connected;
            shown.m_task = end.m_task;
            shown.m_check = r.m_check;
            CStackEngine engine;
            EXPECT_EQ(end.m_strVerdict, StatusText(shown, engine));
        }
        else if (!end.m_strMessage.empty())
            EXPECT_EQ(end.m_strVerdict, end.m_strMessage);
        else
            EXPECT_EQ(end.m_strVerdict, WriteVerdictText(r));
    }
}
