// What a failed link is called: the program's own texts, chosen by what happened on the line and by
// the kind of port.
#include "policy/LinkSession.h"
#include "platform/TextFormat.h"
#include "res/Messages.h"

#include <gtest/gtest.h>

TEST(LinkText, AFailureSaysWhetherTheLineSpoiltTheReplies)
{
    struct Case
    {
        SessionResult result;
        bool damaged;
        std::wstring says;
    } cases[] = {
        {SessionResult::NoData, false, msg::kNoData},
        {SessionResult::NoData, true, msg::kNoDataDamaged},
        {SessionResult::StoppedAnswering, false, msg::kStoppedAnswering},
        {SessionResult::StoppedAnswering, true, msg::kStoppedAnsweringDamaged},
        {SessionResult::ConnectionClosed, false, msg::kServerClosed},
        {SessionResult::ConnectionClosed, true, msg::kServerClosed}, // closed is closed, whatever came before
        {SessionResult::Ok, false, L""},
        {SessionResult::Incomplete, true, L""}, // the front-end says what was cut short
    };
    for (const Case& c : cases)
        EXPECT_EQ(LinkFailureText(c.result, c.damaged), c.says) << static_cast<int>(c.result) << " " << c.damaged;
    // The damaged wordings are a poor line, never an instrument that did not answer.
    for (const wchar_t* t : {msg::kNoDataDamaged, msg::kStoppedAnsweringDamaged})
        EXPECT_NE(std::wstring(t).find(L"линия связи плохая"), std::wstring::npos) << ToUtf8(t);
}

TEST(LinkText, OnlyComNIsCalledAComPort)
{
    struct Case
    {
        const char* device;
        const wchar_t* says;
    } cases[] = {
        {"COM3", msg::kPortOpenFailed},
        {"COM45", msg::kPortOpenFailed},
        {"/dev/ttyUSB0", msg::kDeviceOpenFailed},
        {"/dev/pts/7", msg::kDeviceOpenFailed},
        {"/dev/serial/by-id/usb-FTDI-if00-port0", msg::kDeviceOpenFailed},
        {"COM", msg::kDeviceOpenFailed},
        {"tcp://192.168.1.20:4001", msg::kDeviceOpenFailed},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PortOpenFailedText(c.device), c.says) << c.device;
    EXPECT_EQ(std::wstring(msg::kDeviceOpenFailed).find(L"COM"), std::wstring::npos);
}
