// The window's port list: the system's lists merged, natural order, the devices' names beside the
// ports, and the entry that stays selected across a refresh.
#include "ui/PortList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::vector<PortName> Dos(const std::vector<std::wstring>& names)
{
    std::wstring list;
    for (const std::wstring& n : names)
        list += n + L'\0';
    list += L'\0';
    return ParsePortNames(list.data(), list.size());
}

std::vector<std::wstring> Texts(const std::vector<PortEntry>& entries)
{
    std::vector<std::wstring> out;
    for (const PortEntry& e : entries)
        out.push_back(PortEntryText(e));
    return out;
}
} // namespace

TEST(PortList, NaturalOrderByNumber)
{
    const auto entries = MergePorts(Dos({L"COM10", L"COM2", L"COM1", L"COM100", L"COM11", L"COM3"}), {}, {});
    EXPECT_EQ(Texts(entries), (std::vector<std::wstring>{L"COM1", L"COM2", L"COM3", L"COM10", L"COM11", L"COM100"}));
    std::vector<long> numbers;
    for (const PortEntry& e : entries)
        numbers.push_back(e.m_nNumber);
    EXPECT_EQ(numbers, (std::vector<long>{1, 2, 3, 10, 11, 100}));
    // One number under two names (the laxer rule reads "COM 5" as 5 too): both, by name.
    EXPECT_EQ(Texts(MergePorts(Dos({L"COM5", L"COM 5", L"COM4"}), {}, {})),
              (std::vector<std::wstring>{L"COM4", L"COM 5", L"COM5"}));
}

TEST(PortList, DeviceListAndRegistryMergedOnce)
{
    // A port only the registry names as present (just plugged in, its device name not made yet)
    // is listed; one both name is listed once; registry values that name no port are passed over.
    const auto entries =
        MergePorts(Dos({L"COM3", L"LPT1", L"COM12"}), {L"COM12", L"COM4", L"COM4", L"LPT2", L"COMX", L"COM0"}, {});
    EXPECT_EQ(Texts(entries), (std::vector<std::wstring>{L"COM3", L"COM4", L"COM12"}));
    EXPECT_TRUE(MergePorts({}, {}, {}).empty());
}

TEST(PortList, DeviceNamesBesideTheirPorts)
{
    struct Case
    {
        const wchar_t* friendly;
        const wchar_t* port; // the device's PortName, "" when not known
        const wchar_t* shownForCom5;
    } cases[] = {
        {L"USB Serial Port (COM5)", L"COM5", L"COM5 (USB Serial Port)"},
        {L"USB Serial Port (COM5)", L"", L"COM5 (USB Serial Port)"}, // found by its "(COM5)"
        {L"  Prolific USB-to-Serial Comm Port ( COM5 ) ", L"COM5", L"COM5 (Prolific USB-to-Serial Comm Port)"},
        {L"Адаптер RS-232", L"COM5", L"COM5 (Адаптер RS-232)"},                 // no port in it: whole
        {L"Silicon Labs CP210x (COM15)", L"COM5", L"COM5 (Silicon Labs CP210x (COM15))"}, // another port: whole
        {L"USB Serial Port (COM15)", L"", L"COM5"},  // names another port
        {L"USB Serial Port (COM5", L"", L"COM5"},    // no closing bracket: names no port
        {L"(COM5)", L"COM5", L"COM5"},               // nothing left of the name
        {L"", L"COM5", L"COM5"},
    };
    for (const Case& c : cases)
    {
        const auto entries = MergePorts(Dos({L"COM5"}), {}, {{c.port, c.friendly}});
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(PortEntryText(entries[0]), c.shownForCom5) << testing::PrintToString(std::wstring(c.friendly));
        EXPECT_EQ(entries[0].m_strName, L"COM5");
        EXPECT_EQ(PortNameOfEntryText(PortEntryText(entries[0])), L"COM5");
    }
    // Two devices, each beside its own port; the first that names a port wins.
    const auto two = MergePorts(Dos({L"COM7", L"COM3"}), {},
                                {{L"COM3", L"A (COM3)"}, {L"", L"B (COM7)"}, {L"COM3", L"C (COM3)"}});
    EXPECT_EQ(Texts(two), (std::vector<std::wstring>{L"COM3 (A)", L"COM7 (B)"}));
}

TEST(PortList, PortOfAFriendlyName)
{
    EXPECT_EQ(PortInFriendlyName(L"USB Serial Port (COM5)"), L"COM5");
    EXPECT_EQ(PortInFriendlyName(L"Port (COM123) "), L"COM123");
    EXPECT_EQ(PortInFriendlyName(L"Port (LPT1)"), L"");
    EXPECT_EQ(PortInFriendlyName(L"Port (COM)"), L"");
    EXPECT_EQ(PortInFriendlyName(L"Port (COM5a)"), L"");
    EXPECT_EQ(PortInFriendlyName(L"Port COM5"), L"");
    EXPECT_EQ(PortNameOfEntryText(L"COM12"), L"COM12");
    EXPECT_EQ(PortNameOfEntryText(L"COM12 (USB Serial Port (COM12))"), L"COM12");
}

TEST(PortList, SelectionKeptByName)
{
    const std::vector<std::wstring> names = {L"COM2", L"COM5", L"COM10"};
    struct Case
    {
        std::vector<std::wstring> names;
        const wchar_t* wanted;
        int index;
    } cases[] = {
        {names, L"COM5", 1},
        {names, L"COM10", 2},
        {names, L"COM1", 0},  // gone: the first
        {names, L"", 0},      // nothing wanted: the first
        {names, L"com5", 0},  // names match exactly, as the device list gives them
        {{}, L"COM5", -1},    // nothing to select
        // A port that came before the selected one moves it down the list: still found by name.
        {{L"COM1", L"COM2", L"COM5", L"COM10"}, L"COM5", 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChoosePortIndex(c.names, c.wanted), c.index) << testing::PrintToString(std::wstring(c.wanted));
}
