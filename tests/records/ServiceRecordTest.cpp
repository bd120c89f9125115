// The service record: SHA-256 against the standard's vectors, the record's text and its seal, the
// chain per instrument and what breaks it, two writers on one folder, and the comparison of a read
// with the last record. (The records the write policy makes: tests/policy/WriteRecordTest.cpp.)
#include "platform/Files.h"
#include "platform/TextFormat.h"
#include "records/RecordStore.h"
#include "records/Sha256.h"
#include "ScratchDir.h"
#include "StoredRecords.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace
{
// Binary mode writes the bytes as given. A text stream may translate line ends on some platforms,
// and then a record's hash would change without any tampering.
void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A small record of instrument `cpu` whose stack after holds `modules` (serial, address).
ServiceRecord SampleRecord(uint32_t cpu, const std::vector<std::pair<uint32_t, uint32_t>>& modules)
{
    ServiceRecord r;
    r.m_nCpuSerial = cpu;
    r.m_strEngineer = "Петров П. П.";
    r.m_strComputer = "lab-7";
    // Both times are fixed strings, not taken from the clock, so the record's text does not depend
    // on the time zone or the moment of the run.
    r.m_started = {"2026-12-17T18:30:00+03:00", "2026-12-17T15:30:00Z"};
    r.m_ended = {"2026-12-17T18:31:05+03:00", "2026-12-17T15:31:05Z"};
    r.m_strReason = "замена модуля \"ИМТ\"";
    r.m_strJob = "write";
    r.m_before.m_bRead = true;
    r.m_after.m_bRead = true;
    for (std::size_t i = 0; i < modules.size(); ++i)
    {
        r.m_after.m_modules.push_back(RecordModuleOf(modules[i].first, modules[i].second, 1, 0x0102));
        // Slot i of the table holds the address of module i, so the table and the module list
        // agree.
        r.m_after.m_table[i] = modules[i].second;
    }
    // The stack before is a copy of the stack after, so this line must follow the loop. The record
    // then tells of a job that changed nothing, and tests vary just the part they are about.
    r.m_before = r.m_after;
    r.m_strOutcome = "written";
    r.m_strVerdict = "Записано и проверено.";
    r.m_line = {{"requests_sent", 42}};
    r.m_strBackup = "b.json";
    r.m_strTool = "test";
    return r;
}

// The record is taken by value, so a caller can go on changing its own copy and save it again. A
// failed save is reported here but does not stop the test.
std::string Saved(const std::string& folder, ServiceRecord r)
{
    std::filesystem::path path;
    std::wstring error;
    EXPECT_TRUE(SaveRecord(folder, r, path, error)) << ToUtf8(error);
    return Utf8OfPath(path);
}

} // namespace

TEST(Sha256, MatchesTheStandardsVectors)
{
    // A null digest means there is no published value to compare with: such a text is only checked
    // for giving the same digest whole and in pieces.
    const struct
    {
        std::string text;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {std::string(55, 'x'), nullptr}, // padding edges: the length fits, just does not, a whole block
        {std::string(56, 'x'), nullptr},
        {std::string(64, 'x'), nullptr},
    };
    for (const auto& c : cases)
    {
        // Cases are traced by length, since one of the texts is a million characters long.
        SCOPED_TRACE(c.text.size());
        const std::string whole = Sha256Hex(c.text);
        if (c.digest)
        {
            EXPECT_EQ(whole, c.digest);
        }
        // Fed in uneven pieces, the same digest.
        CSha256 h;
        // The pieces are 1, 3, 7, 15, 31... bytes long and the last is cut to what is left. A text
        // of 56 bytes goes in as 1, 3, 7, 15 and 30. Longer texts have pieces that straddle the
        // 64-byte blocks, which tests the buffering between calls. For the empty text Add is not
        // called at all.
        for (std::size_t at = 0, step = 1; at < c.text.size(); at += step, step = step * 2 + 1)
            h.Add(c.text.data() + at, std::min(step, c.text.size() - at));
        EXPECT_EQ(h.HexDigest(), whole);
    }
    // With 55 bytes the padding byte and the 8-byte length just fill one block (55 + 1 + 8 = 64);
    // one byte more needs a second block.
    EXPECT_NE(Sha256Hex(std::string(55, 'x')), Sha256Hex(std::string(56, 'x')));
}

TEST(ServiceRecord, TextRoundTripsAndAnyChangedCharacterShows)
{
    ServiceRecord r = SampleRecord(0x2a0001, {{0x010203, 0x04}, {0x010204, 0x40}});
    // Nothing is saved in this test, so the number and the previous hash are set by hand. The hash
    // has 64 characters, as a SHA-256 in hex does.
    r.m_nSequence = 3;
    r.m_strPrevious = std::string(64, 'a');
    r.m_plan = {RecordModuleOf(0x010203, 0x05, 1, 0x0102)};
    // This overload of RecordModuleOf takes no old address, so the move from 04 to 05 is completed
    // here.
    r.m_plan[0].m_nOldAddress = 0x04;
    r.m_after.m_bComplete = false;
    const std::string text = FormatRecord(r);
    EXPECT_TRUE(RecordTextIntact(text));
    ServiceRecord back;
    std::wstring error;
    ASSERT_TRUE(ParseRecord(text, back, error)) << ToUtf8(error);
    // Comparing the two texts covers all that FormatRecord writes in one check. The reason is
    // compared again below because its quotes and Cyrillic letters depend on escaping.
    EXPECT_EQ(FormatRecord(back), text) << "everything written is read back";
    EXPECT_EQ(back.m_strReason, r.m_strReason);
    EXPECT_EQ(back.m_plan[0].m_nOldAddress, 0x04u);
    EXPECT_FALSE(back.m_after.m_bComplete);

    // Every seventh byte is tried. A space becomes a tab and anything else a space, so the text
    // differs each time, and even a change of white space that JSON would ignore has to break the
    // seal.
    for (std::size_t at = 0; at < text.size(); at += 7)
    {
        std::string changed = text;
        changed[at] = changed[at] == ' ' ? '\t' : ' ';
        EXPECT_FALSE(RecordTextIntact(changed)) << "character " << at;
    }
    // Apart from the first, these are valid JSON, so the parser must refuse them for their format
    // name, their version or the instrument they lack.
    const struct
    {
        const char* what;
        std::string text;
    } bad[] = {
        {"no JSON", "{"},
        {"another document", R"({"format": "kordex-stack-backup", "version": 1})"},
        {"a newer version", R"({"format": "kordex-service-record", "version": 99})"},
        {"no instrument", R"({"format": "kordex-service-record", "version": 1})"},
    };
    for (const auto& b : bad)
    {
        SCOPED_TRACE(b.what);
        EXPECT_FALSE(ParseRecord(b.text, back, error));
        // `error` is shared by all the cases, so this shows a reason was given at some point,
        // while the line above shows that this text was refused.
        EXPECT_FALSE(error.empty());
    }
}

TEST(ServiceRecord, LocalTimeCarriesItsOffset)
{
    const std::time_t when = 1797681600; // 2026-12-19T12:00:00Z
    const char* old = std::getenv("TZ");
    // The value is copied because setenv below may invalidate the string that getenv returned.
    // After that, `old` only tells whether the variable was set.
    const std::string saved = old ? old : "";
    // POSIX zone strings count westward, so MSK-3 lies three hours ahead of UTC and is written
    // +03:00. The last zone has an offset with minutes and passes midnight: 12:00 plus 12:45 is
    // 00:45 of the next day.
    const struct
    {
        const char* zone;
        const char* local;
    } cases[] = {
        {"UTC0", "2026-12-19T12:00:00+00:00"},
        {"MSK-3", "2026-12-19T15:00:00+03:00"},
        {"XXX+11", "2026-12-19T01:00:00-11:00"},
        {"YYY-12:45", "2026-12-20T00:45:00+12:45"},
    };
    for (const auto& c : cases)
    {
        ::setenv("TZ", c.zone, 1);
        ::tzset();
        // Converted only after tzset, which makes the C library take up the changed variable. The
        // UTC text must be the same in all the zones.
        const RecordTime t = RecordTimeOf(when);
        EXPECT_EQ(t.m_strUtc, "2026-12-19T12:00:00Z");
        EXPECT_EQ(t.m_strLocal, c.local);
    }
    // The zone belongs to the whole process, so it is put back for the tests that follow. A
    // variable that was unset is removed again, since an empty TZ is not the same as none. The
    // checks in the loop are EXPECT, so a failure still gets here.
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST(ServiceRecord, TheChainShowsAnEditedMissingOrReorderedRecord)
{
    const uint32_t cpu = 0x2a0001;
    // Cases point to these strings and the lambdas capture them by reference, so they must outlive
    // the table.
    const std::string a = RecordFileName(cpu, 1), b = RecordFileName(cpu, 2), c = RecordFileName(cpu, 3),
                      d = RecordFileName(cpu, 4);
    struct Case
    {
        const char* name;
        std::function<void(const ScratchDir&)> tamper;
        const std::string* record; // the first broken record; null: the chains hold
        // Not compared when `record` is null, so the value in the untouched case has no effect.
        ChainBreakKind kind;
    } cases[] = {
        {"untouched", [](const ScratchDir&) {}, nullptr, ChainBreakKind::Edited},
        {"one character of a record changed",
         [&](const ScratchDir& dir) {
             std::string text = ReadFile(dir.File("r/" + b));
             // Only the first byte of a two-byte letter is replaced, so the length stays as it
             // was.
             text[text.find("Петров")] = 'X';
             WriteFile(dir.File("r/" + b), text);
         },
         &b, ChainBreakKind::Edited},
        {"one character of the newest record changed",
         [&](const ScratchDir& dir) {
             std::string text = ReadFile(dir.File("r/" + d));
             // The offset skips the quote and the first 0, turning "040" into "050". No later
             // record holds a hash of the newest one, so its own seal alone must give the change
             // away.
             text[text.find("\"040\"") + 2] = '5';
             WriteFile(dir.File("r/" + d), text);
         },
         &d, ChainBreakKind::Edited},
        {"a record edited and sealed again",
         [&](const ScratchDir& dir) {
             ServiceRecord r;
             std::wstring error;
             // A failed ASSERT in a lambda leaves only the lambda; the test itself would go on and
             // fail at its later checks.
             ASSERT_TRUE(ParseRecord(ReadFile(dir.File("r/" + b)), r, error));
             r.m_strReason = "другая причина";
             // FormatRecord seals the new text, so the record is intact by itself. What shows the
             // edit is the hash that the third record keeps of the old text, yet the break is put
             // on the second.
             WriteFile(dir.File("r/" + b), FormatRecord(r));
         },
         &b, ChainBreakKind::Edited},
        {"a record in the middle removed", [&](const ScratchDir& dir) { std::filesystem::remove(dir.File("r/" + b)); },
         &c, ChainBreakKind::MissingBefore},
        {"the first record removed", [&](const ScratchDir& dir) { std::filesystem::remove(dir.File("r/" + a)); }, &b,
         ChainBreakKind::MissingBefore},
        {"two records swapped",
         [&](const ScratchDir& dir) {
             // The temporary name is needed because renaming straight onto the other record would
             // replace it. It is gone again before the folder is checked. Both texts stay intact,
             // but neither holds the number in its file name.
             std::filesystem::rename(dir.File("r/" + b), dir.File("r/tmp"));
             std::filesystem::rename(dir.File("r/" + c), dir.File("r/" + b));
             std::filesystem::rename(dir.File("r/tmp"), dir.File("r/" + c));
         },
         &b, ChainBreakKind::OutOfOrder},
        {"a record renumbered and sealed again",
         [&](const ScratchDir& dir) {
             // The third record made the second: its number and name changed, its seal renewed.
             ServiceRecord r;
             std::wstring error;
             ASSERT_TRUE(ParseRecord(ReadFile(dir.File("r/" + c)), r, error));
             // The number now fits the name and the new seal fits the text, but the previous hash
             // is still that of the removed second record, not of the first.
             r.m_nSequence = 2;
             std::filesystem::remove(dir.File("r/" + b));
             std::filesystem::remove(dir.File("r/" + c));
             WriteFile(dir.File("r/" + b), FormatRecord(r));
         },
         &b, ChainBreakKind::OutOfOrder},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        // A new folder for each case, so no tampering carries over to the next.
        ScratchDir dir;
        // Four saves, numbered 1 to 4, give the files a to d. The address differs in each, so no
        // two of them describe the same stack.
        for (uint32_t address : {0x04u, 0x05u, 0x06u, 0x07u})
            Saved(dir.File("r"), SampleRecord(cpu, {{0x010203, address}, {0x010204, 0x40}}));
        // Another instrument's chain in the same folder is its own and stays whole.
        Saved(dir.File("r"), SampleRecord(0x2a0002, {{0x020304, 0x04}}));
        k.tamper(dir);
        const std::vector<ChainBreak> breaks = VerifyRecords(Load(dir.File("r")));
        if (!k.record)
        {
            EXPECT_TRUE(breaks.empty());
            continue;
        }
        // One break per damaged chain: after two records are swapped more than one is out of
        // place, but only the first is reported.
        ASSERT_EQ(breaks.size(), 1u);
        EXPECT_EQ(breaks[0].m_strRecord, *k.record);
        EXPECT_EQ(breaks[0].m_nKind, k.kind);
        EXPECT_NE(breaks[0].m_strText.find(FromUtf8(*k.record)), std::wstring::npos) << ToUtf8(breaks[0].m_strText);
    }
}

TEST(ServiceRecord, TwoWritersOnOneFolderChainAfterEachOther)
{
    ScratchDir dir;
    // The folder does not exist yet, so the two writers may also meet while creating it.
    const std::string folder = dir.File("shared");
    std::atomic<bool> go{false};
    std::atomic<int> failures{0};
    // Both threads run this one lambda, which captures the locals by reference, so they have to be
    // joined before the test returns. The flag holds them back until both have been created, which
    // makes their saves overlap.
    auto writer = [&](const char* engineer) {
        while (!go)
            std::this_thread::yield();
        for (int i = 0; i < 25; ++i)
        {
            ServiceRecord r = SampleRecord(0x2a0001, {{0x010203, 0x04}});
            r.m_strEngineer = engineer;
            std::filesystem::path path;
            std::wstring error;
            // Failures are counted in an atomic and checked after the threads have ended.
            if (!SaveRecord(folder, r, path, error))
                ++failures;
        }
    };
    std::thread one(writer, "one"), two(writer, "two");
    go = true;
    one.join();
    two.join();
    EXPECT_EQ(failures, 0);
    const std::vector<StoredRecord> records = Load(folder);
    // Two writers with 25 saves each. Had both picked the same number, one file would have
    // replaced the other and the count would fall short.
    ASSERT_EQ(records.size(), 50u) << "none overwrote another";
    // The numbers run from 1 to 50 without a gap or a repeat, whichever writer came first each
    // time.
    for (std::size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(records[i].m_nSequence, i + 1);
    EXPECT_TRUE(VerifyRecords(records).empty()) << "one chain, no fork";
    for (const auto& e : std::filesystem::directory_iterator(folder))
        EXPECT_EQ(e.path().extension(), ".json") << "no temporary file left: " << e.path();
}

TEST(ServiceRecord, AReadIsComparedWithTheLastRecordOfItsInstrument)
{
    ScratchDir dir;
    const std::string folder = dir.File("r");
    ServiceRecord older = SampleRecord(0x2a0001, {{0x010203, 0x04}, {0x010204, 0x05}});
    Saved(folder, older);
    ServiceRecord last = SampleRecord(0x2a0001, {{0x010203, 0x04}, {0x010204, 0x06}, {0x010205, 0x40}});
    last.m_strEngineer = "Сидоров";
    // Only the local time of the end is changed, as it is the one the comparison's text prints, as
    // 18.12.2026 09:05.
    last.m_ended.m_strLocal = "2026-12-18T09:05:00+03:00";
    Saved(folder, last);
    ServiceRecord cut = last; // a job broken off before its read-back: no stack after, not compared with
    // Saved as number 3, this is the newest record, yet the comparison has to pass over it and use
    // number 2, the last one with a stack after the job.
    cut.m_after = RecordStack();
    Saved(folder, cut);

    // Only the stack is wanted here, so the instrument number 0 does not matter.
    auto stack = [](const std::vector<std::pair<uint32_t, uint32_t>>& modules) {
        return SampleRecord(0, modules).m_after;
    };
    const SinceLastRecord same = CompareWithLastRecord(folder, 0x2a0001, stack({{0x010203, 0x04}, {0x010204, 0x06}, {0x010205, 0x40}}));
    EXPECT_TRUE(same.m_bFound);
    EXPECT_FALSE(same.Changed());
    EXPECT_EQ(same.m_strRecord, RecordFileName(0x2a0001, 2));
    EXPECT_EQ(SinceLastRecordText(same), L"Стек не менялся с 18.12.2026 09:05 (Сидоров).");

    // Against record 2, module 010204 moved from 06 to 07, 010206 is new, 010205 is gone and
    // 010203 is unchanged.
    const SinceLastRecord changed =
        CompareWithLastRecord(folder, 0x2a0001, stack({{0x010203, 0x04}, {0x010204, 0x07}, {0x010206, 0x41}}));
    ASSERT_TRUE(changed.Changed());
    const std::wstring text = SinceLastRecordText(changed);
    EXPECT_EQ(text.rfind(L"С 18.12.2026 09:05 изменилось: ", 0), 0u) << ToUtf8(text);
    // The parts are searched one by one, so the order in which the text lists the changes is left
    // open.
    for (const wchar_t* part : {L"010204", L"перенесён с 06 на 07", L"добавлен 010206", L"нет 010205"})
        EXPECT_NE(text.find(part), std::wstring::npos) << ToUtf8(part) << " in " << ToUtf8(text);
    EXPECT_EQ(text.find(L"010203"), std::wstring::npos) << "an unchanged module is not named";

    EXPECT_FALSE(CompareWithLastRecord(folder, 0x2a0002, stack({})).m_bFound) << "another instrument";
    // With no record to compare with, the text is empty, not a claim that nothing changed.
    EXPECT_TRUE(SinceLastRecordText(CompareWithLastRecord(folder, 0x2a0002, stack({}))).empty());
    // A folder that does not exist counts as one without records.
    EXPECT_FALSE(CompareWithLastRecord(dir.File("none"), 0x2a0001, stack({})).m_bFound) << "no folder";
}
