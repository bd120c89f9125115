/*
 * Checks the platform text helpers against literal expected values: formatting, UTF-8 conversion,
 * lookup of strings by id and the guess at a mistyped name. The helpers are called directly, with
 * no set-up between tests. Most checks are EXPECTs, so one wrong value does not hide the next.
 */
#include "platform/Platform.h"
#include "platform/StringTable.h"
#include "platform/TextFormat.h"

#include <gtest/gtest.h>

TEST(TextFormat, ConversionsBehaveLikePrintfOnEveryPlatform)
{
    // The calls run while the array is built. A width is a minimum: abcde keeps five digits under
    // %04x, and the sign counts in it, so -42 under %05d gives -0042.
    struct Case
    {
        std::wstring got;
        std::wstring want;
    } cases[] = {
        {FormatText(L"%04x", 0x12u), L"0012"},
        {FormatText(L"%04x", 0xabcdeu), L"abcde"},
        {FormatText(L"%02x", 0x4Du), L"4d"},
        {FormatText(L"%x.%02x", 1u, 2u), L"1.02"},
        {FormatText(L"%d", -5), L"-5"},
        {FormatText(L"%d", INT32_MIN), L"-2147483648"},
        {FormatText(L"%05d", -42), L"-0042"},
        {FormatText(L"%-4d|", 7), L"7   |"},
        {FormatText(L"%x", -1), L"ffffffff"},
        {FormatText(L"%X", 255u), L"FF"},
        {FormatText(L"Неизвестный %s", L""), L"Неизвестный "},
        {FormatText(L"%s, %s, %s", L"2А", std::wstring(L"b"), L"c"), L"2А, b, c"},
        {FormatText(L"100%% %d", 3), L"100% 3"},
        {FormatText(L"%d and %d", 1), L"1 and "}, // missing argument: left out
        {FormatText(L"%q%d", 1, 2), L"2"},          // unknown conversion consumes its argument
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want);
}

TEST(TextFormat, Utf8RoundTripIncludingCyrillicAndAstralCharacters)
{
    const std::wstring text = L"Газ-носитель 1..2 \U0001F600 end";
    const std::string utf8 = ToUtf8(text);
    EXPECT_EQ(utf8, "Газ-носитель 1..2 \xF0\x9F\x98\x80 end");
    EXPECT_EQ(FromUtf8(utf8), text);
    // The literal is split after \xFF because b is a hex digit and would be read as part of the
    // escape.
    EXPECT_EQ(FromUtf8("a\xFF" "b\xD0"), L"a\uFFFDb\uFFFD"); // bad and cut-short sequences
}

TEST(StringTable, HoldsIds101To177ExactlyOnceAndLoadsThem)
{
    std::size_t count = 0;
    const StringTableEntry* entries = StringTableEntries(&count);
    // 101 to 291 without a gap; ranges of their own after that, each id once, ascending.
    ASSERT_GE(count, 291u - 101u + 1u);
    // 291 - 101 is 190, so indexes 0 to 190 must hold 101 + i. The comparison with the entry
    // before starts at index 191, so i - 1 cannot wrap.
    for (std::size_t i = 0; i < count; ++i)
        if (i <= 291 - 101)
            EXPECT_EQ(entries[i].id, 101 + i);
        else
            EXPECT_GT(entries[i].id, entries[i - 1].id);
    EXPECT_EQ(LoadText(101), L"&Сведения о Кордекс...");
    EXPECT_EQ(LoadText(177), L"Прошивка");
    EXPECT_EQ(FormatTextId(104, 3, 4), L"Газ-носитель 3..4");
    EXPECT_EQ(LoadText(100), L"");
    // 292 is just past the gapless run; an id that is not in the table gives empty text.
    EXPECT_EQ(LoadText(292), L"");
}

TEST(TextFormat, ClosestNameTakesFewEditsOrAStartAndOtherwiseNothing)
{
    const std::vector<std::string> names = {"--port", "--demo", "--json", "--heartbeat-kinds", "read", "restore"};
    struct Case
    {
        const char* typed;
        const char* expected;
    } cases[] = {
        {"--prot", "--port"}, {"--jsno", "--json"}, {"raed", "read"}, {"resto", "restore"}, // few edits
        {"--heartbeat", "--heartbeat-kinds"},                                              // a start
        {"--frobnicate", ""}, {"x", ""},                                                   // nothing near
    };
    // An empty result means no suggestion.
    for (const Case& c : cases)
        EXPECT_EQ(ClosestName(c.typed, names), c.expected) << c.typed;
}
