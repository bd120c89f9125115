// The main window's and its dialogs' rules that need no window: the version line, the port list,
// the address choices of the edit dialog and the watch timer's tick.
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

TEST(AddressChoice, OkPutsBackOnlyTheAddressOntoTheSameModule)
{
    // The list as a read left it while the dialog was open: newer firmware and serials, a label.
    ModuleEntry now;
    now.m_nIdentity = 0x08020304u;
    now.m_nOldAddress = 0x08;
    now.m_nFirmware = 0x0203;
    now.m_nBoardSerial = 77;
    now.m_strNow = L"B2";
    // The dialog's copy, taken before that read, with the address the user chose.
    ModuleEntry edited;
    edited.m_nIdentity = 0x0A020304u;
    edited.m_nOldAddress = 0x08;
    edited.m_nFirmware = 0x0101;

    struct Case
    {
        std::vector<ModuleEntry> list;
        std::size_t row;
        bool applied;
        uint32_t identity; // of the entry at `row` afterwards
    };
    ModuleEntry other = now;
    other.m_nIdentity = 0x08111111u;
    const Case cases[] = {
        {{now}, 0, true, 0x0A020304u},
        {{other, now}, 0, false, 0x08111111u}, // another module moved into the row
        {{other}, 3, false, 0},                // the row is gone
    };
    for (const Case& c : cases)
    {
        std::vector<ModuleEntry> list = c.list;
        EXPECT_EQ(ApplyEditedAddress(list, c.row, edited), c.applied) << c.row;
        if (c.row < list.size())
        {
            EXPECT_EQ(list[c.row].m_nIdentity, c.identity);
        }
        for (std::size_t i = 0; i < list.size(); ++i)
        {
            // Nothing else of any entry changes.
            EXPECT_EQ(list[i].m_nFirmware, c.list[i].m_nFirmware);
            EXPECT_EQ(list[i].m_nBoardSerial, c.list[i].m_nBoardSerial);
            EXPECT_EQ(list[i].m_nOldAddress, c.list[i].m_nOldAddress);
            EXPECT_EQ(list[i].m_strNow, c.list[i].m_strNow);
            if (i != c.row || !c.applied)
            {
                EXPECT_EQ(list[i].m_nIdentity, c.list[i].m_nIdentity);
            }
        }
    }
}

TEST(LinkRules, WatchTickEndsOnlyOnAClosedPort)
{
    struct Case
    {
        bool connected, portOpen;
        LinkVerdict verdict;
        uint32_t now; // the Connect was at 1000
        WatchTick tick;
    };
    const Case cases[] = {
        // A line error: IsConnected false once while the window still has the port open.
        {false, true, LinkVerdict::Alive, 2000, WatchTick::Refresh},
        {false, true, LinkVerdict::Silent, 9000, WatchTick::Silence},
        {false, false, LinkVerdict::Alive, 2000, WatchTick::Stop},
        {false, false, LinkVerdict::Silent, 9000, WatchTick::Stop},
        {true, true, LinkVerdict::Alive, 9000, WatchTick::Refresh},
        {true, true, LinkVerdict::Silent, 9000, WatchTick::Silence},
        // No frame since the Connect: the connect timer says so first; more than 5 s is silence.
        {true, true, LinkVerdict::NoData, 6000, WatchTick::Refresh},
        {true, true, LinkVerdict::NoData, 6001, WatchTick::Silence},
        {false, true, LinkVerdict::NoData, 6001, WatchTick::Silence},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JudgeWatchTick(c.connected, c.portOpen, c.verdict, c.now, 1000), c.tick)
            << c.connected << c.portOpen << static_cast<int>(c.verdict) << " " << c.now;
}
