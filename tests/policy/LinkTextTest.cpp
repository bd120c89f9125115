// What a failed link is called: the program's own texts, chosen by what happened on the line (the
// session tells a damaged reply from a lost one) and by the kind of port.
#include "policy/LinkSession.h"
#include "platform/TextFormat.h"
#include "res/Messages.h"

#include "e2e/SimRig.h"

#include <gtest/gtest.h>

#include <functional>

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

TEST(LinkText, TheSessionTellsADamagedReplyFromALostOne)
{
    // Every reply damaged, every reply lost, and a clean line: only the first saw damage.
    struct Case
    {
        const char* what;
        std::function<void(SimFaults&)> fault;
        SessionResult read;
        bool damaged;
    } cases[] = {
        {"damaged", [](SimFaults& f) { f.m_badChecksum.m_nEvery = 1; }, SessionResult::Incomplete, true},
        {"lost", [](SimFaults& f) { f.m_drop.m_nEvery = 1; }, SessionResult::Incomplete, false},
        {"clean", [](SimFaults&) {}, SessionResult::Ok, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        SimConfig config = LoadInstrument("three-modules.json");
        c.fault(config.m_faults);
        SimRig rig(config);
        rig.session.SetRetries(1);
        EXPECT_EQ(rig.session.Connect(rig.server.SlavePath()), c.read);
        EXPECT_EQ(rig.session.LastRunSawDamage(), c.damaged);
        EXPECT_EQ(rig.session.Counters().DamagedFrames() > 0, c.damaged);
    }
}
