// The window's backup before a Write: taken only from a whole read, saved under kordex-cli's
// default name and format in the backups folder, never over an earlier one, refused with the
// reason. (A scratch folder of the POSIX file system: native only.)
#include "../ScratchDir.h"
#include "platform/TextFormat.h"
#include "policy/Backup.h"
#include "ui/WindowBackup.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// An engine after a whole read of two modules at 0x04 and 0x40.
void ReadTwo(CStackEngine& e)
{
    e.m_nState = STATE_IDLE;
    e.m_nOutcome = OUTCOME_DONE;
    e.m_nCpuSerial = 0x00a002;
    e.m_nStackPos = STACK_SLOTS;
    e.m_stackTable[0] = 0x04;
    e.m_stackTable[1] = 0x40;
    ModuleEntry a, b;
    a.m_nIdentity = (0x04u << 24) | 0x010203;
    a.m_nOldAddress = 0x04;
    b.m_nIdentity = (0x40u << 24) | 0x030405;
    b.m_nOldAddress = 0x40;
    e.m_modules = {a, b};
}

constexpr std::time_t kNoon = 1797336000; // 2026-12-15 12:00:00 UTC
} // namespace

TEST(WindowBackup, SavesTheWholeReadUnderTheToolsNameAndNeverOverAnEarlierOne)
{
    CStackEngine engine;
    ReadTwo(engine);
    WindowSnapshot snapshot;
    TakeSnapshot(snapshot, engine);
    ASSERT_TRUE(snapshot.m_bTaken);
    // A later edit of the engine's list does not change what was taken.
    engine.m_modules[0].m_nIdentity = (0x05u << 24) | 0x010203;

    ScratchDir dir;
    const std::string name = DefaultBackupName(0x00a002, UtcStamp(kNoon));
    std::wstring saved, error;
    ASSERT_TRUE(SaveWindowBackup(snapshot, FromUtf8(dir.Path()), kNoon, saved, error)) << ToUtf8(error);
    EXPECT_EQ(saved, FromUtf8(dir.File(name)));
    StackBackup back;
    BackupError bad;
    ASSERT_TRUE(ParseBackup(ReadFile(dir.File(name)), back, bad)) << ToUtf8(bad.m_strText);
    EXPECT_EQ(back.m_nCpuSerial, 0x00a002u);
    ASSERT_EQ(back.m_modules.size(), 2u);
    EXPECT_EQ(back.m_modules[0].m_nAddress, 0x04u);
    EXPECT_EQ(back.m_modules[1].m_nSerial, 0x030405u);
    EXPECT_EQ(back.m_stackTable[1], 0x40u);
    EXPECT_EQ(back.m_strSavedUtc, UtcStamp(kNoon));

    // The same second again: the next free name; the first file stays as it was.
    const std::string first = ReadFile(dir.File(name));
    ASSERT_TRUE(SaveWindowBackup(snapshot, FromUtf8(dir.Path()), kNoon, saved, error)) << ToUtf8(error);
    EXPECT_EQ(saved, FromUtf8(dir.File(name.substr(0, name.size() - 5) + "-2.json")));
    EXPECT_EQ(ReadFile(dir.File(name)), first);
}

TEST(WindowBackup, RefusesWithoutAWholeReadOrAFolderAndSaysWhy)
{
    ScratchDir dir;
    struct Refusal
    {
        const char* name;
        bool readWhole;
        std::string folder;
        std::wstring start;
    };
    const std::wstring noTable =
        L"Таблица стека не прочитана: резервную копию сделать нельзя, поэтому запись не выполняется.";
    const Refusal cases[] = {
        {"no read yet", false, dir.Path(), noTable},
        {"folder not there", true, dir.File("missing"),
         L"Не удалось сохранить резервную копию стека в папку " + FromUtf8(dir.File("missing")) +
             L". В прибор ничего не записано.\n"},
    };
    for (const Refusal& c : cases)
    {
        SCOPED_TRACE(c.name);
        CStackEngine engine;
        ReadTwo(engine);
        if (!c.readWhole)
        {
            engine.m_nOutcome = OUTCOME_TIMED_OUT;
            engine.m_nOutcomeState = STATE_READ_STACK;
            engine.m_nStackPos = 3;
        }
        WindowSnapshot snapshot;
        TakeSnapshot(snapshot, engine);
        EXPECT_EQ(snapshot.m_bTaken, c.readWhole);
        std::wstring saved, error;
        EXPECT_FALSE(SaveWindowBackup(snapshot, FromUtf8(c.folder), kNoon, saved, error));
        EXPECT_EQ(error.substr(0, c.start.size()), c.start);
        if (c.readWhole)
        {
            EXPECT_GT(error.size(), c.start.size()) << "the system's reason is missing";
        }
        EXPECT_TRUE(dir.Files().empty());
    }
}
