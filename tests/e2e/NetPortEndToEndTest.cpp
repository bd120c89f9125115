// The whole chain through a serial device server: the session talks tcp://127.0.0.1:PORT to
// ser2net, which bridges to the simulator's pseudo-terminal. The session is given only the
// network name, so every frame of these tests crossed the TCP connection.
#include "SimRig.h"
#include "policy/LinkSession.h"
#include "e2e/Ser2net.h"
#include "sim/SimConfig.h"
#include "sim/SimServer.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
struct NetRig
{
    explicit NetRig(const SimConfig& config) : server(config), bridge(StartServer(server))
    {
        session.SetReceiveWait(300);
    }
    ~NetRig()
    {
        session.Disconnect();
        bridge.Stop();
        server.Stop();
    }
    static std::string StartServer(CSimServer& s)
    {
        EXPECT_TRUE(s.Start()) << s.Error();
        return s.SlavePath();
    }
    CSimServer server;
    Ser2net bridge;
    CLinkSession session;
};
} // namespace

TEST(NetPortEndToEnd, ReadsTheStackThroughADeviceServer)
{
    const SimConfig config = LoadInstrument("full-stack.json");
    NetRig rig(config);
    ASSERT_GT(rig.bridge.Port(), 0);
    ASSERT_EQ(rig.session.Connect(rig.bridge.Url()), SessionResult::Ok);
    const std::vector<ModuleEntry> got = rig.session.LabelledModules();

    std::vector<uint32_t> want;
    for (uint32_t slot : config.m_stackTable)
    {
        if (slot == 0)
            break;
        want.push_back(slot);
    }
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
    {
        EXPECT_EQ(got[i].m_nOldAddress, static_cast<int32_t>(want[i])) << i;
        for (const SimModule& m : config.m_modules)
            if (m.m_nAddress == want[i])
            {
                EXPECT_EQ(got[i].m_nIdentity, m.Identity()) << i;
                EXPECT_EQ(got[i].m_nFirmware, m.m_nFirmware) << i;
                break;
            }
    }
    EXPECT_EQ(rig.session.WithEngine([](CStackEngine& e) { return e.m_nCpuSerial; }), rig.server.Snapshot().m_nCpuSerial);
}

TEST(NetPortEndToEnd, PlugAndPlayWritesThroughADeviceServer)
{
    const SimConfig config = LoadInstrument("pnp-replan.json");
    NetRig rig(config);
    ASSERT_GT(rig.bridge.Port(), 0);
    ASSERT_EQ(rig.session.Connect(rig.bridge.Url()), SessionResult::Ok);
    ASSERT_EQ(rig.session.PlugAndPlay(), SessionResult::Ok);
    const std::vector<ModuleEntry> planned = rig.session.LabelledModules();
    ASSERT_EQ(planned.size(), config.m_modules.size());
    ASSERT_EQ(rig.session.Write(), SessionResult::Ok);

    const SimState state = rig.server.Snapshot();
    ExpectInstrumentHolds(state, planned);
    EXPECT_GT(state.m_nRequests, 0u);
}

TEST(NetPortEndToEnd, ADroppedConnectionEndsAtOnceAsClosed)
{
    const SimConfig config = LoadInstrument("three-modules.json");
    NetRig rig(config);
    ASSERT_GT(rig.bridge.Port(), 0);
    ASSERT_EQ(rig.session.Connect(rig.bridge.Url()), SessionResult::Ok);
    rig.bridge.Stop(); // the device server goes away: the connection is closed under the session
    // Told as the closed connection it is, not as the silence that would follow after 5 s.
    EXPECT_EQ(rig.session.ReadStack(), SessionResult::ConnectionClosed);
    EXPECT_FALSE(rig.session.Connected());

    // And with no server at all, a connect is refused with its reason.
    EXPECT_EQ(rig.session.Connect(rig.bridge.Url()), SessionResult::PortOpenFailed);
    EXPECT_EQ(rig.session.PortFailureInfo().m_kind, PortFailureKind::Refused);
}
