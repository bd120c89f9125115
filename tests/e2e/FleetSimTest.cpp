// Many simulated instruments in one process: the copies differ in their serial numbers, each is
// read through its pty and through its TCP port by the same session as one instrument, and a TCP
// port takes one host at a time.
#include "ScratchDir.h"
#include "SimRig.h"
#include "policy/LinkSession.h"
#include "sim/SimFleet.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
std::vector<uint32_t> Serials(const std::vector<ModuleEntry>& modules)
{
    std::vector<uint32_t> out;
    for (const ModuleEntry& m : modules)
        out.push_back(m.Serial());
    return out;
}

int ConnectLoopback(int port)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    {
        close(s);
        return -1;
    }
    return s;
}

// Whether the peer closed `s` within `ms` (rather than sending or staying open).
bool ClosedWithin(int s, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[256];
    while (std::chrono::steady_clock::now() < end)
    {
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, 10) > 0 && read(s, buf, sizeof buf) <= 0)
            return true;
    }
    return false;
}
// Connects, trying again for a second while the port is still taken by a host that just left.
SessionResult ConnectSoon(CLinkSession& session, const std::string& port)
{
    SessionResult r = SessionResult::PortOpenFailed;
    for (int i = 0; i < 100 && (r == SessionResult::PortOpenFailed || r == SessionResult::ConnectionClosed); ++i)
    {
        if (i > 0)
            usleep(10000);
        r = session.Connect(port);
    }
    return r;
}
} // namespace

TEST(FleetSim, CopiesDifferAndEachIsReadOnItsPtyAndItsTcpPort)
{
    const SimConfig base = LoadInstrument("three-modules.json");
    std::vector<SimConfig> configs;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < 3; ++i)
    {
        configs.push_back(CopySimInstrument(base, i));
        names.push_back("copy " + std::to_string(i));
    }
    CSimFleet fleet;
    ASSERT_TRUE(fleet.Start(configs, names, true)) << fleet.Error();
    ASSERT_EQ(fleet.Members().size(), 3u);

    std::set<uint32_t> cpus;
    std::set<uint32_t> modules;
    for (std::size_t i = 0; i < 3; ++i)
    {
        const SimFleetMember& m = fleet.Members()[i];
        SCOPED_TRACE(m.m_strName);
        EXPECT_EQ(m.m_nCpuSerial, base.m_nCpuSerial + i);
        ASSERT_GT(m.m_nTcpPort, 0);
        for (const std::string& port : {m.m_strPty, "tcp://127.0.0.1:" + std::to_string(m.m_nTcpPort)})
        {
            SCOPED_TRACE(port);
            CLinkSession session;
            session.SetReceiveWait(300);
            ASSERT_EQ(session.Connect(port), SessionResult::Ok);
            const std::vector<ModuleEntry> read = session.LabelledModules();
            const uint32_t cpu = session.WithEngine([](CStackEngine& e) { return e.m_nCpuSerial; });
            session.Disconnect();
            EXPECT_EQ(cpu, m.m_nCpuSerial);
            ASSERT_EQ(read.size(), base.m_modules.size());
            for (std::size_t k = 0; k < read.size(); ++k)
                EXPECT_EQ(read[k].Serial(), (base.m_modules[k].m_nSerial + i * 0x100) & SIM_MAX_SERIAL);
            cpus.insert(cpu);
            for (uint32_t s : Serials(read))
                modules.insert(s);
        }
    }
    EXPECT_EQ(cpus.size(), 3u);
    EXPECT_EQ(modules.size(), 3 * base.m_modules.size()) << "no serial number twice in the fleet";
}

TEST(FleetSim, ATcpPortTakesOneHostAtATime)
{
    CSimFleet fleet;
    ASSERT_TRUE(fleet.Start({LoadInstrument("empty.json")}, {"one"}, true)) << fleet.Error();
    const int port = fleet.Members()[0].m_nTcpPort;
    const int first = ConnectLoopback(port);
    ASSERT_GE(first, 0);
    // The first host gets frames; a second one while it is connected is closed at once.
    pollfd p{first, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 2000), 0);
    const int second = ConnectLoopback(port);
    ASSERT_GE(second, 0);
    EXPECT_TRUE(ClosedWithin(second, 1000));
    close(second);
    EXPECT_FALSE(ClosedWithin(first, 100));
    close(first);
    // Once the first is gone (the relay sees it a moment after) the port is free again.
    CLinkSession session;
    session.SetReceiveWait(300);
    EXPECT_EQ(ConnectSoon(session, "tcp://127.0.0.1:" + std::to_string(port)), SessionResult::Ok);
    // While a host holds the pty itself, the TCP port is busy.
    CLinkSession local;
    local.SetReceiveWait(300);
    session.Disconnect();
    ASSERT_EQ(ConnectSoon(local, fleet.Members()[0].m_strPty), SessionResult::Ok);
    const int third = ConnectLoopback(port);
    ASSERT_GE(third, 0);
    EXPECT_TRUE(ClosedWithin(third, 1000));
    close(third);
}

TEST(FleetSim, FolderOfInstrumentsIsReadInNameOrderOrRefused)
{
    const ScratchDir dir;
    std::vector<SimConfig> configs;
    std::vector<std::string> names;
    std::string error;
    EXPECT_FALSE(LoadSimFleetDir(dir.Path(), configs, names, error));
    EXPECT_NE(error.find("no instrument files"), std::string::npos) << error;

    std::ofstream(dir.Path() + "/b.json") << R"({"cpu_serial": "0x00b001"})";
    std::ofstream(dir.Path() + "/a.json") << R"({"cpu_serial": "0x00a001"})";
    ASSERT_TRUE(LoadSimFleetDir(dir.Path(), configs, names, error)) << error;
    EXPECT_EQ(names, (std::vector<std::string>{"a.json", "b.json"}));
    EXPECT_EQ(configs[0].m_nCpuSerial, 0x00a001u);
    EXPECT_EQ(configs[1].m_nCpuSerial, 0x00b001u);

    std::ofstream(dir.Path() + "/c.json") << R"({"modules": [{"serial": 1, "address": 200}]})";
    EXPECT_FALSE(LoadSimFleetDir(dir.Path(), configs, names, error));
    EXPECT_NE(error.find("c.json"), std::string::npos) << error;
}
