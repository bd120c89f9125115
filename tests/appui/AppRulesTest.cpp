// The main window's and its dialogs' rules that need no window: the version line, the port list,
// the address choices of the edit dialog and the silence watch.
#include "ui/AddressChoice.h"
#include "ui/LinkRules.h"
#include "ui/PortList.h"
#include "ui/VersionString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(VersionString, FourthPartNamesPreReleases)
{
    struct Case
    {
        uint32_t ms, ls;
        const wchar_t* text;
    } cases[] = {
        {0x00020005, 0x00070000, L"2.5.7.0"},       {0x00020005, 0x00070001, L"2.5.7.1 beta"},
        {0x00020005, 0x00070002, L"2.5.7.2 alpha"}, {0x00020005, 0x00070003, L"2.5.7.3"},
        {0xFFFF0001, 0x00000000, L"65535.1.0.0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatFileVersion(c.ms, c.ls), c.text);
}

namespace
{
std::vector<PortName> Parse(const std::wstring& names)
{
    // names separated by '|'; the list ends with an empty name.
    std::wstring list = names;
    for (wchar_t& ch : list)
        if (ch == L'|')
            ch = L'\0';
    list.push_back(L'\0');
    list.push_back(L'\0');
    return ParsePortNames(list.data(), list.size());
}
} // namespace

TEST(PortList, KeepsComNamesWithANonZeroNumberInListOrder)
{
    const auto ports = Parse(L"COM1|AUX|COM10|NUL|COM2|LPT1|COM0|COMX|XCOM3|com4|COM 5|COM7a|COM-3");
    std::vector<std::wstring> names;
    std::vector<long> numbers;
    for (const PortName& p : ports)
    {
        names.push_back(p.m_strName);
        numbers.push_back(p.m_nNumber);
    }
    EXPECT_EQ(names, (std::vector<std::wstring>{L"COM1", L"COM10", L"COM2", L"COM 5", L"COM7a", L"COM-3"}));
    EXPECT_EQ(numbers, (std::vector<long>{1, 10, 2, 5, 7, -3}));
}

TEST(PortList, EmptyListAndLengthBound)
{
    EXPECT_TRUE(Parse(L"").empty());
    const wchar_t list[] = L"COM3\0COM4\0"; // only the first five characters are looked at
    const auto ports = ParsePortNames(list, 5);
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].m_strName, L"COM3");
}

TEST(AddressChoice, RangeOfTheOldAddress)
{
    EXPECT_EQ(AddressChoices(0x45), (std::vector<std::wstring>{L"40", L"41", L"42", L"43", L"44", L"45", L"46", L"47"}));
    EXPECT_EQ(AddressChoices(0x06), (std::vector<std::wstring>{L"04", L"05", L"06", L"07"}));
    EXPECT_EQ(AddressChoices(0x4D), (std::vector<std::wstring>{L"4c", L"4d", L"4e", L"4f"}));
    EXPECT_TRUE(AddressChoices(0x62).empty());
    EXPECT_TRUE(AddressChoices(0x00).empty());
    EXPECT_TRUE(AddressChoices(0x10).empty());
}

TEST(AddressChoice, ChoiceReplacesOnlyTheAddressByte)
{
    EXPECT_EQ(IdentityWithAddress(0x45ABCDEFu, L"41"), 0x41ABCDEFu);
    EXPECT_EQ(IdentityWithAddress(0x4E000012u, L"4d"), 0x4D000012u);
    EXPECT_EQ(IdentityWithAddress(0x00123456u, L"5f"), 0x5F123456u);
}

TEST(LinkRules, SilenceIsMoreThanFiveSeconds)
{
    EXPECT_FALSE(IsLinkSilent(1000, 1000));
    EXPECT_FALSE(IsLinkSilent(6000, 1000));
    EXPECT_TRUE(IsLinkSilent(6001, 1000));
    // Across the wrap of the tick count.
    EXPECT_FALSE(IsLinkSilent(5000 - 1 - 1000, 0xFFFFFFFFu - 1000));
    EXPECT_TRUE(IsLinkSilent(4000, 0xFFFFFFFFu - 1000));
}

TEST(LinkRules, WatchTickEndsOnlyOnAClosedPort)
{
    // A line error: IsConnected false once while the window still has the port open.
    EXPECT_EQ(JudgeWatchTick(false, true, 2000, 1000), WatchTick::Refresh);
    EXPECT_EQ(JudgeWatchTick(false, true, 6001, 1000), WatchTick::Silence);
    EXPECT_EQ(JudgeWatchTick(false, false, 2000, 1000), WatchTick::Stop);
    EXPECT_EQ(JudgeWatchTick(true, true, 6000, 1000), WatchTick::Refresh);
    EXPECT_EQ(JudgeWatchTick(true, true, 6001, 1000), WatchTick::Silence);
}
