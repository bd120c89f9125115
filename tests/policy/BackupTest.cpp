// The backup file: its text both ways, the line of every problem, the list a restore writes, and
// saving without ever replacing a file.
#include "policy/Backup.h"
#include "policy/BackupFile.h"
#include "platform/Files.h"
#include "platform/TextFormat.h"

#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include <sys/resource.h>

namespace
{
// The modules stand in the order 04, 05, 41 while the table says 05, 04, 41. Tests rely on that
// difference to tell the file's order from the table's, and on these exact values to find and
// replace text.
StackBackup Sample()
{
    StackBackup b;
    b.m_nCpuSerial = 0xa002;
    b.m_stackTable[0] = 0x05;
    b.m_stackTable[1] = 0x04;
    b.m_stackTable[2] = 0x41;
    // The values are serial number, address, modification, firmware, board serial and assembly
    // serial. -7 and 0x80000001 are there to exercise negative numbers.
    b.m_modules = {{0x200002, 0x04, -7, 0x0101, 4202, 0x80000001u},
                   {0x200001, 0x05, 2001, 0x0204, 0, 0},
                   {0x200004, 0x41, 15001, 0x0300, 4204, 5204}};
    b.m_strSavedUtc = "20261215T101337Z";
    return b;
}

// The sample's text with one line replaced: `from` must occur once.
std::string SampleWith(const std::string& from, const std::string& to)
{
    // When `from` is missing the text comes back unchanged and the failure is only recorded:
    // gtest's ASSERT macros need a function returning void, so EXPECT is used here.
    std::string text = FormatBackup(Sample());
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// Gives the 1-based line of the first occurrence by counting the line breaks before it, or -1 when
// it is absent. In "a\nb", "b" is at offset 2 with one break before it, so the result is 2.
int LineOf(const std::string& text, const std::string& what)
{
    const std::size_t at = text.find(what);
    return at == std::string::npos ? -1 : 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
}
} // namespace

TEST(Backup, TextRoundTripsAndReadsAsTheTableShowsIt)
{
    const StackBackup b = Sample();
    const std::string text = FormatBackup(b);
    StackBackup back;
    BackupError error;
    // Fatal on failure, since comparing a backup that was not parsed would tell nothing; the
    // message carries the parser's own line and text.
    ASSERT_TRUE(ParseBackup(text, back, error)) << error.m_nLine << ": " << ToUtf8(error.m_strText);
    EXPECT_EQ(back, b);
    // Serial numbers and addresses in hex as the table shows them; serials of boards signed.
    EXPECT_NE(text.find("\"serial\": \"200002\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"address\": \"41\""), std::string::npos) << text;
    // The serial number a002 is padded with zeros to six hex digits.
    EXPECT_NE(text.find("\"cpu_serial\": \"00a002\""), std::string::npos) << text;
    // 0x80000001 is 2147483649 unsigned; less 2^32 that is -2147483647, the form expected in the
    // file.
    EXPECT_NE(text.find("\"assembly_serial\": -2147483647"), std::string::npos) << text;
}

TEST(Backup, OfAStackLeavesOutEntriesWithoutIdentity)
{
    ModuleEntry read;
    // The top byte is the address and the low 24 bits the serial number: 05200001 is module 200001
    // at 05.
    read.m_nIdentity = 0x05200001;
    read.m_nModification = 3;
    read.m_nFirmware = 0x0101;
    ModuleEntry unanswered; // the read stopped at it: no serial number to put back
    unanswered.m_nOldAddress = 0x0a;
    // The slots not given here are zero, which means empty.
    const uint32_t table[STACK_SLOTS] = {0x05, 0x0a};
    const StackBackup b = BackupOfStack(0xa001, table, {read, unanswered});
    ASSERT_EQ(b.m_modules.size(), 1u);
    EXPECT_EQ(b.m_modules[0], (BackupModule{0x200001, 0x05, 3, 0x0101, 0, 0}));
    // The slot of the module that did not answer stays in the table though the module itself is
    // left out, so the backup still shows that something stood at 0a.
    EXPECT_EQ(b.m_stackTable[1], 0x0au);
    EXPECT_EQ(b.m_nCpuSerial, 0xa001u);
}

TEST(Backup, EveryProblemNamesItsLine)
{
    // Most cases break one place of a good text, so that the problem found is the intended one.
    // The shortened stack has 15 slots and is reported at its key. A serial number used twice is
    // refused here because the addresses differ, 05 and 41; the same pair repeated is allowed, as
    // the restore tests show.
    const std::string good = FormatBackup(Sample());
    // Where the problem is: the line of `at` in the text plus `offset`; an empty `at` is line 1
    // plus `offset`, a null one the text's last line.
    struct Case
    {
        std::string text;
        const char* at;
        int offset;
        // A part of the expected message, enough to tell which rule refused the text without
        // fixing the whole wording.
        const wchar_t* says;
    } cases[] = {
        {SampleWith("\"address\": \"41\"", "\"address\": \"80\""), "\"80\"", 0, L"больше 7f"},
        {SampleWith("\"address\": \"41\"", "\"address\": 65"), "65", 0, L"шестнадцатеричное"},
        {SampleWith("\"serial\": \"200001\"", "\"serial\": \"0\""), "\"0\"", 0, L"серийный номер 0"},
        {SampleWith("\"serial\": \"200001\"", "\"serial\": \"20000g\""), "20000g", 0, L"шестнадцатеричное"},
        {SampleWith("\"modification\": 2001", "\"modification\": 2147483648"), "2147483648", 0, L"целое число"},
        {SampleWith("\"modification\": 2001", "\"modification\": 1.5"), "1.5", 0, L"целое число"},
        // The last value of an object: the line break after the number is not its line.
        {SampleWith("\"assembly_serial\": 5204", "\"assembly_serial\": 2147483648"), "2147483648", 0, L"целое число"},
        // A missing field: the line where its module begins.
        {SampleWith("\"firmware\": \"0204\",\n", ""), "\"serial\": \"200001\"", -1, L"нет поля \"firmware\""},
        {SampleWith("\"format\": \"kordex-stack-backup\"", "\"format\": \"other\""), "", 1, L"не резервная копия"},
        {SampleWith("\"version\": 1", "\"version\": 2"), "", 2, L"версия"},
        {SampleWith("\"04\",\n    \"41\",\n", "\"04\",\n"), "\"stack\"", 0, L"16 слотов"},
        {SampleWith("\"41\",\n    \"00\"", "\"41\",\n    \"100\""), "\"100\"", 0, L"stack[3]"},
        {SampleWith("\"board_serial\": 4202,", "\"board_serial\": 4202, \"board_serial\": 1,"), "\"board_serial\": 1", 0,
         L"повторяется"},
        {SampleWith("\"serial\": \"200004\"", "\"serial\": \"200001\""), "\"address\": \"41\"", 0, L"с другим адресом"},
        {SampleWith("\"assembly_serial\": 5204", "\"assembly_serial\": 5204 5205"), "5205", 0, L"ошибка в записи JSON"},
        {SampleWith("\"modification\": 15001", "\"modification\": +15001"), "+15001", 0, L"ошибка в записи JSON"},
        {good.substr(0, good.find("\"modules\"")), nullptr, 0, L"обрывается"},
        {"", "", 0, L"файл пуст"},
        {"[1, 2]", "", 0, L"объект"},
        {"{\n\"a\":" + std::string(40, '[') + std::string(40, ']') + "}", "", 1, L"вложенность"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        StackBackup b;
        BackupError error;
        ASSERT_FALSE(ParseBackup(c.text, b, error));
        const int line = c.at == nullptr ? 1 + static_cast<int>(std::count(c.text.begin(), c.text.end(), '\n'))
                         : *c.at == 0    ? 1 + c.offset
                                         : LineOf(c.text, c.at) + c.offset;
        EXPECT_EQ(error.m_nLine, line) << ToUtf8(error.m_strText);
        EXPECT_NE(error.m_strText.find(c.says), std::wstring::npos) << ToUtf8(error.m_strText);
    }
}

TEST(Backup, RestoreListFollowsTheSavedTableOrRefuses)
{
    // The saved table's order, not the file's.
    std::vector<ModuleEntry> list;
    // Both `list` and `error` are used again by the calls below, so these also show that a new
    // call does not add to an old result.
    std::wstring error;
    ASSERT_TRUE(RestoreList(Sample(), list, error)) << ToUtf8(error);
    ASSERT_EQ(list.size(), 3u);
    // The table starts 05, 04, 41, so module 200001 comes first although the file lists it second.
    // Its identity is put together again as address 05 in the top byte and 200001 below.
    EXPECT_EQ(list[0].m_nIdentity, 0x05200001u);
    EXPECT_EQ(list[1].m_nIdentity, 0x04200002u);
    EXPECT_EQ(list[2].m_nIdentity, 0x41200004u);
    // The modification moved with its module: -7 belongs to 200002, which is now second.
    EXPECT_EQ(list[1].m_nModification, -7);

    // One module named by two slots (a read lists it twice): both slots come back.
    StackBackup twice;
    // Two slots with 04 need two entries in the module list; each entry answers for one slot.
    twice.m_stackTable[0] = twice.m_stackTable[1] = 0x04;
    twice.m_modules = {{0x200001, 0x04}, {0x200001, 0x04}};
    ASSERT_TRUE(RestoreList(twice, list, error)) << ToUtf8(error);
    // Two, not five: the three entries of the call before were replaced.
    EXPECT_EQ(list.size(), 2u);

    // Each case breaks the match between table and modules in one way. Slot index 5 filled after
    // empty 3 and 4 is a gap. Clearing index 2 leaves module 200004 without a slot. A second 41 at
    // index 3 is refused because the file has one entry at 41, unlike the doubled module above,
    // which has two.
    struct Case
    {
        std::function<void(StackBackup&)> change;
        const wchar_t* says;
    } cases[] = {
        {[](StackBackup& b) { b.m_stackTable[5] = 0x08; }, L"пропуск"},
        {[](StackBackup& b) { b.m_stackTable[1] = 0x06; }, L"не называет ни одного модуля"},
        {[](StackBackup& b) { b.m_stackTable[2] = 0; }, L"не указан в сохранённой таблице"},
        {[](StackBackup& b) { b.m_stackTable[3] = 0x41; }, L"не называет ни одного модуля"},
        {[](StackBackup& b) {
             b.m_modules.clear();
             std::fill(std::begin(b.m_stackTable), std::end(b.m_stackTable), 0u);
         },
         L"нет ни одного модуля"},
    };
    for (const Case& c : cases)
    {
        // A fresh sample for each case, so that changes do not add up.
        StackBackup b = Sample();
        c.change(b);
        EXPECT_FALSE(RestoreList(b, list, error));
        EXPECT_NE(error.find(c.says), std::wstring::npos) << ToUtf8(error);
    }
}

TEST(Backup, RestoreRefusesAFileWithAddressesNoModuleMayHave)
{
    // Each rule once, on the sample (modules 200002 at 04, 200001 at 05, 200004 at 41; table 05 04 41).
    struct Case
    {
        // Where a module gets a forbidden address, its slot is changed too. Otherwise the table
        // and the module would disagree, and the refusal could come from that rule instead of the
        // one under test.
        const char* rule;
        std::function<void(StackBackup&)> change;
        const wchar_t* says;
    } cases[] = {
        {"the central unit's address", [](StackBackup& b) { b.m_modules[0].m_nAddress = 0x7C; b.m_stackTable[1] = 0x7C; },
         L"Модуль 200002: адрес 7c — адрес центрального блока"},
        {"PlugAndPlay's address", [](StackBackup& b) { b.m_modules[0].m_nAddress = 0x28; b.m_stackTable[1] = 0x28; },
         L"Модуль 200002: адрес 28 — адрес PlugAndPlay"},
        {"two modules at one address", [](StackBackup& b) { b.m_modules[1].m_nAddress = 0x04; b.m_stackTable[0] = 0x04; },
         L"Модули 200002 и 200001: оба на адресе 04"},
        {"a slot no module can have", [](StackBackup& b) { b.m_stackTable[3] = 0x7C; }, L"Слот 4 сохранённой таблицы стека: 7c"},
        {"address 0 for a module, which no slot can name", [](StackBackup& b) { b.m_modules[2].m_nAddress = 0; },
         L"Слот 3 сохранённой таблицы стека (41) не называет ни одного модуля"},
    };
    // The messages count slots from 1: index 3 is reported as slot 4, and the 41 at index 2 as
    // slot 3. The parser's message differs, naming the same place stack[3].
    for (const Case& c : cases)
    {
        StackBackup b = Sample();
        c.change(b);
        std::vector<ModuleEntry> list;
        std::wstring error;
        EXPECT_FALSE(RestoreList(b, list, error)) << c.rule;
        // A refusal must hand back no partial list, which a caller could otherwise take for
        // something to write.
        EXPECT_TRUE(list.empty()) << c.rule;
        EXPECT_NE(error.find(c.says), std::wstring::npos) << c.rule << ": " << ToUtf8(error);
    }
    // The sample itself passes, and so does one module named by two slots (a read lists it twice).
    std::wstring error;
    // Calls the address check by itself, without the matching of slots to modules that RestoreList
    // adds.
    EXPECT_TRUE(CheckBackupAddresses(Sample(), error)) << ToUtf8(error);
    StackBackup twice;
    twice.m_stackTable[0] = twice.m_stackTable[1] = 0x04;
    // Same serial number and same address, so this is one module seen twice. The refused case
    // above had two different serial numbers at 04.
    twice.m_modules = {{0x200001, 0x04}, {0x200001, 0x04}};
    EXPECT_TRUE(CheckBackupAddresses(twice, error)) << ToUtf8(error);
    // A module of a kind without an address range (60) and its slot: whether it may be there
    // depends on where it is now, which the file alone does not tell.
    StackBackup full = Sample();
    // The fields not given keep their defaults; only serial number and address matter here.
    full.m_modules.push_back({0x200009, 0x60});
    full.m_stackTable[3] = 0x60;
    std::vector<ModuleEntry> list;
    EXPECT_TRUE(RestoreList(full, list, error)) << ToUtf8(error);
    EXPECT_EQ(list.size(), 4u);
}

TEST(Backup, ARestoreMovesAModuleOnlyWithinItsKindsRange)
{
    // The sample (200002 at 04, 200001 at 05, 200004 at 41) and a module of a kind without a
    // range, 200009 at 60; the bus shows each module where it answers now.
    StackBackup file = Sample();
    file.m_modules.push_back({0x200009, 0x60});
    // Builds an entry as a completed read would leave it, with the present address both in the top
    // byte of the identity and as the old address: 200002 at 04 gives 04200002.
    auto at = [](uint32_t serial, uint32_t now) {
        ModuleEntry e;
        e.m_nIdentity = (now << 24) | serial;
        e.m_nOldAddress = static_cast<int32_t>(now);
        return e;
    };
    // In the same order as the file's modules, so an index in the cases below means the same
    // module on both sides.
    const std::vector<ModuleEntry> asSaved = {at(0x200002, 0x04), at(0x200001, 0x05), at(0x200004, 0x41),
                                              at(0x200009, 0x60)};
    // The range is taken from where the module answers now, not from where the file puts it:
    // 200009 found at 06 is held to 04..07, and its saved 60 is refused. Several cases change a
    // module's address but not its slot, and still pass where the move is allowed, because
    // matching the table is the work of RestoreList.
    struct Case
    {
        const char* what;
        std::function<void(StackBackup&, std::vector<ModuleEntry>&)> change;
        bool ok;
        // Serial number, present address, address in the file, whether there is a range, then its
        // first and last address. Without a range the last two are 0.
        RestoreMove bad;
        std::wstring says;
    } cases[] = {
        {"every module where the file has it, 60 too", [](StackBackup&, std::vector<ModuleEntry>&) {}, true, {}, {}},
        {"a detector moved within 04..07", [&](StackBackup&, std::vector<ModuleEntry>& bus) { bus[0] = at(0x200002, 0x07); },
         true, {}, {}},
        {"a gas controller moved within 40..47", [&](StackBackup& f, std::vector<ModuleEntry>&) { f.m_modules[2].m_nAddress = 0x47; },
         true, {}, {}},
        {"a module the bus does not show is not judged", [](StackBackup& f, std::vector<ModuleEntry>& bus) {
             f.m_modules[0].m_nAddress = 0x50;
             bus.erase(bus.begin());
         },
         true, {}, {}},
        {"an entry of a read cut short (no identity) is no module",
         [&](StackBackup& f, std::vector<ModuleEntry>& bus) {
             f.m_modules[0].m_nAddress = 0x50;
             bus[0] = ModuleEntry();
             bus[0].m_nOldAddress = 0x04;
         },
         true, {}, {}},
        {"a detector into the gas controllers' range", [](StackBackup& f, std::vector<ModuleEntry>&) { f.m_modules[0].m_nAddress = 0x41; },
         false, {0x200002, 0x04, 0x41, true, 0x04, 0x07},
         L"Модуль 200002: адрес 41 вне диапазона адресов модулей его типа (04..07), а сейчас модуль на адресе 04."},
        {"a gas controller one past its range", [](StackBackup& f, std::vector<ModuleEntry>&) { f.m_modules[2].m_nAddress = 0x48; },
         false, {0x200004, 0x41, 0x48, true, 0x40, 0x47}, L"(40..47)"},
        {"a detector to an address of a kind without a range", [](StackBackup& f, std::vector<ModuleEntry>&) { f.m_modules[1].m_nAddress = 0x60; },
         false, {0x200001, 0x05, 0x60, true, 0x04, 0x07}, L"адрес 60 вне диапазона"},
        {"a module of a kind without a range moved", [](StackBackup& f, std::vector<ModuleEntry>&) { f.m_modules[3].m_nAddress = 0x61; },
         false, {0x200009, 0x60, 0x61, false, 0, 0},
         L"Модуль 200009: в файле адрес 61, а сейчас модуль на адресе 60; у модулей его типа нет диапазона адресов"},
        {"a module found at a detector's address that the file puts at 60",
         [&](StackBackup&, std::vector<ModuleEntry>& bus) { bus[3] = at(0x200009, 0x06); },
         false, {0x200009, 0x06, 0x60, true, 0x04, 0x07}, L"(04..07)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Both sides are copied, since a case may change the file, the bus or both.
        StackBackup f = file;
        std::vector<ModuleEntry> bus = asSaved;
        c.change(f, bus);
        RestoreMove bad;
        EXPECT_EQ(CheckRestoreMoves(f, bus, bad), c.ok);
        // An allowed restore has no refused move to describe, so what follows applies to refusals
        // alone.
        if (c.ok)
            continue;
        EXPECT_EQ(bad, c.bad);
        // The message is made from the refused move alone, so its fields must be enough to name
        // the module, both addresses and the range.
        EXPECT_NE(RestoreMoveText(bad).find(c.says), std::wstring::npos) << ToUtf8(RestoreMoveText(bad));
    }
}

TEST(Backup, SavingNeverReplacesAFileAndLeavesNoTemporaryOne)
{
    const ScratchDir dir;
    const std::string path = dir.File("stack.json");
    std::filesystem::path saved;
    std::wstring error;
    // The flag false means the name was given by the user and must be kept exactly; true allows
    // another name when this one is taken. The path really used comes back in `saved`.
    ASSERT_TRUE(SaveBackupFile(path, "first\n", false, saved, error)) << ToUtf8(error);
    EXPECT_EQ(Utf8OfPath(saved), path);
    EXPECT_EQ(ReadFile(path), "first\n");

    // A name given by the user: refused, the file stays as it was.
    EXPECT_FALSE(SaveBackupFile(path, "second\n", false, saved, error));
    EXPECT_NE(error.find(L"уже есть"), std::wstring::npos) << ToUtf8(error);
    EXPECT_EQ(ReadFile(path), "first\n");

    // The default name: the next free one.
    ASSERT_TRUE(SaveBackupFile(path, "second\n", true, saved, error)) << ToUtf8(error);
    // The number goes before the extension, so the file is still a .json.
    EXPECT_EQ(Utf8OfPath(saved), dir.File("stack-2.json"));
    ASSERT_TRUE(SaveBackupFile(path, "third\n", true, saved, error)) << ToUtf8(error);
    // Both stack.json and stack-2.json are taken by now, so the search goes on to 3.
    EXPECT_EQ(Utf8OfPath(saved), dir.File("stack-3.json"));
    EXPECT_EQ(ReadFile(path), "first\n");
    EXPECT_EQ(ReadFile(dir.File("stack-3.json")), "third\n");

    // A folder that is not there: a clear failure, nothing left.
    EXPECT_FALSE(SaveBackupFile(dir.File("no-such-folder/stack.json"), "x", true, saved, error));
    EXPECT_NE(error.find(L"no-such-folder"), std::wstring::npos) << ToUtf8(error);
    // A leftover temporary file would show up here as an extra name. The comparison depends on
    // order, and "-" sorts before ".", which puts stack.json last.
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"stack-2.json", "stack-3.json", "stack.json"}));
}

TEST(Backup, DefaultNameCarriesTheCentralUnitAndUtcTime)
{
    EXPECT_EQ(UtcStamp(0), "19700101T000000Z");
    // A second, nonzero time, so that date and time of day are both checked; the result is UTC
    // whatever the time zone of the machine.
    EXPECT_EQ(UtcStamp(1797333217), "20261215T111337Z");
    EXPECT_EQ(DefaultBackupName(0xa002, "20261215T101337Z"), "kordex-backup-00a002-20261215T101337Z.json");
#ifdef _WIN32
    // The separator expected when the folder has none at its end and one must be added.
    const std::string sep = "\\";
#else
    const std::string sep = "/";
#endif
    const struct
    {
        // An empty folder gives the bare name. A folder that already ends in a slash or backslash
        // gets no second separator, and the backslash case is expected to hold on POSIX systems
        // too.
        std::string folder, path;
    } cases[] = {
        {"", "kordex-backup-00a002-20261215T101337Z.json"},
        {"backups", "backups" + sep + "kordex-backup-00a002-20261215T101337Z.json"},
        {"backups/", "backups/kordex-backup-00a002-20261215T101337Z.json"},
        {"C:\\backups\\", "C:\\backups\\kordex-backup-00a002-20261215T101337Z.json"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf8OfPath(DefaultBackupPath(c.folder, 0xa002, "20261215T101337Z")), c.path) << c.folder;
}

TEST(Backup, FailuresGiveTheSystemsReasonAfterTheSentence)
{
    const ScratchDir dir;
    const std::string cwd = std::filesystem::current_path().string();
    const std::string missing = dir.File("no-such-folder/stack.json");
    // Taken from the system at run time, because the wording of the reason depends on the
    // platform.
    const std::wstring noEntry = FromUtf8(std::strerror(ENOENT));
    struct Case
    {
        const char* what;
        // Each call puts its message in the argument and returns false on failure. The flag
        // decides what the sentence names: the file for a name the user gave, the folder for a
        // default name.
        std::function<bool(std::wstring&)> run;
        std::wstring says;
    } cases[] = {
        {"a name the user gave, its folder missing",
         [&](std::wstring& e) { std::filesystem::path s; return SaveBackupFile(missing, "x", false, s, e); },
         L"Не удалось создать файл резервной копии рядом с " + FromUtf8(missing) + L". (" + noEntry + L")"},
        {"the default name: the folder is named",
         [&](std::wstring& e) { std::filesystem::path s; return SaveBackupFile(missing, "x", true, s, e); },
         L"Не удалось создать резервную копию в папке " + FromUtf8(dir.File("no-such-folder")) + L". (" + noEntry + L")"},
        {"the check before a write says the same as the save",
         [&](std::wstring& e) { return CheckBackupFolder(missing, true, e); },
         L"Не удалось создать резервную копию в папке " + FromUtf8(dir.File("no-such-folder")) + L". (" + noEntry + L")"},
        {"a file that cannot be read",
         [&](std::wstring& e) { std::string t; return ReadTextFile(missing, t, e); },
         L"Не удалось открыть файл " + FromUtf8(missing) + L". (" + noEntry + L")"},
        {"a folder given as the file",
         [&](std::wstring& e) { std::string t; return ReadTextFile(dir.Path(), t, e); },
         L"Не удалось прочитать файл " + FromUtf8(dir.Path()) + L". (" + FromUtf8(std::strerror(EISDIR)) + L")"},
    };
    // A folder opens for reading on POSIX systems and fails at the first read with EISDIR, hence
    // the expected "could not read" rather than "could not open".
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::wstring error;
        EXPECT_FALSE(c.run(error));
        // The whole message is compared, so sentence, path and the reason in brackets must all
        // match.
        EXPECT_EQ(error, c.says);
    }
    // A bare name is in the current folder, named whole.
    EXPECT_EQ(Utf8OfPath(BackupFolderOf("kordex-backup-00a002-20261215T101337Z.json")), cwd);
    // The root is its own folder; the result must not become empty.
    EXPECT_EQ(Utf8OfPath(BackupFolderOf("/b.json")), "/");
    EXPECT_EQ(Utf8OfPath(BackupFolderOf(missing)), dir.File("no-such-folder"));
}

TEST(Backup, TheCheckBeforeAWriteLeavesNothingBehind)
{
    const ScratchDir dir;
    std::wstring error;
    // Both kinds of name are tried, the user's and the default, as the flag selects different
    // handling of a name already taken.
    EXPECT_TRUE(CheckBackupFolder(dir.File("stack.json"), false, error)) << ToUtf8(error);
    EXPECT_TRUE(CheckBackupFolder(dir.File("stack.json"), true, error)) << ToUtf8(error);
    EXPECT_TRUE(dir.Files().empty());
}

TEST(Backup, TheCheckBeforeAWriteTakesTheRoomOfTheBackup)
{
    // The room the probe takes is that of the longest backup: sixteen modules at their widest.
    StackBackup widest;
    // The values are chosen for their length as text: FFFFFFFF takes eight hex digits, and
    // INT32_MIN, like 0x80000000 written signed, takes eleven characters.
    widest.m_nCpuSerial = 0xFFFFFFFF;
    widest.m_strSavedUtc = "20261215T101337Z";
    for (int i = 0; i < STACK_SLOTS; ++i)
    {
        // Addresses 40 to 4f, a different one for each slot, so the table is full and has no empty
        // entry.
        widest.m_stackTable[i] = 0x40 + static_cast<uint32_t>(i);
        widest.m_modules.push_back({0xFFFFFF, 0x40 + static_cast<uint32_t>(i), INT32_MIN, 0xFFFFFFFF, 0x80000000u,
                                    0x80000000u});
    }
    // If the format grows, for example by a field, this fails until the reserve grows with it.
    EXPECT_GE(BackupReserveBytes(), FormatBackup(widest).size());

    // A disk with less room than that (a file size limit stands in for a full disk) is found by the
    // check, with the system's reason, and nothing is left behind; with room enough it passes.
    const ScratchDir dir;
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with EFBIG, which the check can then report.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN); // the write fails instead of ending the test
    struct Case
    {
        rlim_t limit;
        // Half the reserve must be refused and exactly the reserve must pass, so the probe may not
        // take more than BackupReserveBytes().
        bool ok;
    } cases[] = {{BackupReserveBytes() / 2, false}, {BackupReserveBytes(), true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.limit);
        rlimit small = old;
        // The soft limit may not be above the hard one. The hard limit is left as it is, so that
        // the soft one can be raised again afterwards without special rights.
        small.rlim_cur = std::min<rlim_t>(c.limit, old.rlim_max);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        std::wstring error;
        // The result is kept and the limit put back before anything is checked, because the limit
        // holds for the whole process and would also affect files written by the test run.
        const bool ok = CheckBackupFolder(dir.File("stack.json"), true, error);
        ::setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_EQ(ok, c.ok) << ToUtf8(error);
        if (!c.ok)
        {
            // EFBIG comes from the file size limit. The sentence speaks of writing, not creating:
            // the folder is there and the failure comes when the room is taken.
            EXPECT_EQ(error, L"Не удалось записать резервную копию в папку " + FromUtf8(dir.Path()) + L". (" +
                                 FromUtf8(std::strerror(EFBIG)) + L")");
        }
        // Holds for both cases: the probe is removed after a failed write as well as after a
        // successful one.
        EXPECT_TRUE(dir.Files().empty());
    }
    // The handling of the signal is process-wide, so the earlier one is put back for the tests
    // that run later.
    std::signal(SIGXFSZ, previous);
}
