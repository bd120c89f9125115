// The network port dialog's check of what the user typed: the host and the TCP port as kordex-cli
// takes them in a tcp://HOST:PORT name, each field judged on its own so the dialog names the wrong
// one.
#include "ui/NetPortInput.h"

#include <gtest/gtest.h>

TEST(NetPortInput, HostAndPortAreCheckedAsTheToolChecksThem)
{
    struct Case
    {
        const wchar_t* host;
        const wchar_t* port;
        NetPortInput verdict;
        const wchar_t* name; // when Ok
    };
    const Case cases[] = {
        {L"192.168.1.20", L"4001", NetPortInput::Ok, L"tcp://192.168.1.20:4001"},
        {L"lab-server.local", L"1", NetPortInput::Ok, L"tcp://lab-server.local:1"},
        {L"[fd00::20]", L"65535", NetPortInput::Ok, L"tcp://[fd00::20]:65535"},
        {L"  lab \t", L" 4001 ", NetPortInput::Ok, L"tcp://lab:4001"}, // blanks around dropped
        {L"lab", L"04001", NetPortInput::Ok, L"tcp://lab:4001"},       // the number as a number
        {L"", L"4001", NetPortInput::BadHost, nullptr},
        {L"   ", L"4001", NetPortInput::BadHost, nullptr},
        {L"fd00::20", L"4001", NetPortInput::BadHost, nullptr}, // IPv6 goes in brackets
        {L"[fd00::20", L"4001", NetPortInput::BadHost, nullptr},
        {L"[]", L"4001", NetPortInput::BadHost, nullptr},
        {L"lab:4001", L"4001", NetPortInput::BadHost, nullptr},
        {L"", L"0", NetPortInput::BadHost, nullptr}, // the host is said first
        {L"lab", L"", NetPortInput::BadPort, nullptr},
        {L"lab", L"0", NetPortInput::BadPort, nullptr},
        {L"lab", L"65536", NetPortInput::BadPort, nullptr},
        {L"lab", L"-1", NetPortInput::BadPort, nullptr},
        {L"lab", L"40a1", NetPortInput::BadPort, nullptr},
        {L"lab", L"4 001", NetPortInput::BadPort, nullptr},
        {L"lab", L"999999", NetPortInput::BadPort, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.host)) + " " + testing::PrintToString(std::wstring(c.port)));
        std::wstring name = L"unchanged";
        EXPECT_EQ(CheckNetPortInput(c.host, c.port, name), c.verdict);
        EXPECT_EQ(name, c.name ? c.name : L"unchanged");
    }
}
