// Backups and service records in folders whose names are no ASCII (a Cyrillic user name, a folder
// the engineer named): built natively and for Windows, where the names are wide, under Wine.
#include "platform/Files.h"
#include "platform/TextFormat.h"
#include "policy/BackupFile.h"
#include "records/RecordStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// A folder of its own under the system's temporary one, its name given as UTF-8; removed after.
class CyrillicFolder
{
public:
    explicit CyrillicFolder(const std::string& utf8Name)
    {
        std::random_device random;
        const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
        m_path = PathInFolder(fs::temp_directory_path(),
                              PathFromUtf8(utf8Name + "-" + std::to_string(random()) + "-" + std::to_string(tick % 1000000)));
        m_strUtf8 = Utf8OfPath(m_path);
        std::error_code ec;
        fs::create_directories(m_path, ec);
        EXPECT_FALSE(ec) << ec.message();
    }
    ~CyrillicFolder()
    {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    fs::path m_path;
    std::string m_strUtf8; // the same folder as the user typed it

    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(m_path, ec), end; !ec && it != end; it.increment(ec))
            names.push_back(Utf8OfPath(it->path().filename()));
        std::sort(names.begin(), names.end());
        return names;
    }
};

ServiceRecord Record(const std::string& engineer)
{
    ServiceRecord r;
    r.m_nCpuSerial = 0xa002;
    r.m_strEngineer = engineer;
    r.m_strComputer = "лаборатория-7";
    r.m_started = {"2026-12-17T18:30:00+03:00", "2026-12-17T15:30:00Z"};
    r.m_ended = {"2026-12-17T18:31:05+03:00", "2026-12-17T15:31:05Z"};
    r.m_strJob = "write";
    r.m_strOutcome = "written";
    r.m_strVerdict = "Записано и проверено.";
    r.m_strBackup = "резервная копия.json";
    r.m_strTool = "test";
    r.m_before.m_bRead = true;
    r.m_after.m_bRead = true;
    return r;
}
} // namespace

TEST(NonAsciiPaths, TextAndPathRoundTripUnchanged)
{
    for (const std::string utf8 : {"записи", "C:\\Пользователи\\Иванов\\копия.json", "/home/инженер/стек-2.json", "𝄞.json"})
    {
        EXPECT_EQ(Utf8OfPath(PathFromUtf8(utf8)), utf8);
        EXPECT_EQ(PathText(PathFromUtf8(utf8)), FromUtf8(utf8)) << utf8; // messages show paths as before
        EXPECT_EQ(Utf8OfPath(PathFromWide(FromUtf8(utf8))), utf8);
    }
}

TEST(NonAsciiPaths, ABackupIsSavedNumberedAndReadInACyrillicFolder)
{
    const CyrillicFolder folder("резервные копии");
    const fs::path path = PathInFolder(folder.m_path, PathFromUtf8("стек прибора.json"));
    fs::path saved;
    std::wstring error;
    ASSERT_TRUE(CheckBackupFolder(path, true, error)) << ToUtf8(error);
    ASSERT_TRUE(SaveBackupFile(path, "первая\n", true, saved, error)) << ToUtf8(error);
    EXPECT_EQ(Utf8OfPath(saved), Utf8OfPath(path));
    ASSERT_TRUE(SaveBackupFile(path, "вторая\n", true, saved, error)) << ToUtf8(error);
    EXPECT_EQ(Utf8OfPath(saved), Utf8OfPath(PathInFolder(folder.m_path, PathFromUtf8("стек прибора-2.json"))));
    std::string text;
    ASSERT_TRUE(ReadTextFile(saved, text, error)) << ToUtf8(error);
    EXPECT_EQ(text, "вторая\n");
    ASSERT_TRUE(ReadTextFile(PathFromUtf8(Utf8OfPath(path)), text, error)) << ToUtf8(error);
    EXPECT_EQ(text, "первая\n");
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"стек прибора-2.json", "стек прибора.json"}))
        << "the names as given, and no temporary file left";
    EXPECT_TRUE(FileExists(saved));
    EXPECT_TRUE(RemoveFile(saved));
    EXPECT_FALSE(FileExists(saved));

    // A failure names the file as the user gave it.
    const std::string missing = folder.m_strUtf8 + "/нет такой/стек.json";
    EXPECT_FALSE(ReadTextFile(PathFromUtf8(missing), text, error));
    EXPECT_NE(error.find(FromUtf8(missing)), std::wstring::npos) << ToUtf8(error);
}

TEST(NonAsciiPaths, RecordsAreSavedChainedFoundAndHeldInACyrillicFolder)
{
    const CyrillicFolder parent("записи обслуживания");
    const fs::path folder = parent.m_path / PathFromUtf8("прибор №7");
    std::wstring error;
    ASSERT_TRUE(CheckRecordsFolder(folder, error)) << ToUtf8(error);
    fs::path first, second;
    ServiceRecord a = Record("Иванов И. И."), b = Record("Петров П. П.");
    ASSERT_TRUE(SaveRecord(folder, a, first, error)) << ToUtf8(error);
    ASSERT_TRUE(SaveRecord(folder, b, second, error)) << ToUtf8(error);
    EXPECT_EQ(Utf8OfPath(second), Utf8OfPath(folder / RecordFileName(0xa002, 2)));
    EXPECT_EQ(b.m_strPreviousName, RecordFileName(0xa002, 1));

    std::vector<StoredRecord> records;
    ASSERT_TRUE(LoadRecords(folder, records, error)) << ToUtf8(error);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(Utf8OfPath(records[0].m_path), Utf8OfPath(first));
    EXPECT_EQ(records[1].m_strName, RecordFileName(0xa002, 2));
    EXPECT_EQ(records[1].m_record.m_strEngineer, "Петров П. П.");
    EXPECT_TRUE(VerifyRecords(records).empty());

    // By its bare name in the folder, and by the whole path as a user types it.
    StoredRecord found;
    ASSERT_TRUE(FindRecord(folder, "00a002-000002", found, error)) << ToUtf8(error);
    EXPECT_EQ(Utf8OfPath(found.m_path), Utf8OfPath(second));
    ASSERT_TRUE(FindRecord(fs::path(), Utf8OfPath(first), found, error)) << ToUtf8(error);
    EXPECT_EQ(found.m_record.m_strEngineer, "Иванов И. И.");

    // The room a running job holds beside its records.
    HeldFile room;
    ASSERT_TRUE(CreateHeldFile(RoomFilePath(folder, "0123abcd"), 4096, room));
    EXPECT_TRUE(FileExists(RoomFilePath(folder, "0123abcd")));
    ReleaseHeldFile(room);
    EXPECT_FALSE(FileExists(RoomFilePath(folder, "0123abcd")));

    // A folder that cannot be made is named as the user gave it.
    const std::string blocked = Utf8OfPath(first) + "/записи";
    ServiceRecord c = Record("Сидоров");
    fs::path none;
    EXPECT_FALSE(SaveRecord(PathFromUtf8(blocked), c, none, error));
    EXPECT_NE(error.find(FromUtf8(blocked)), std::wstring::npos) << ToUtf8(error);
}
