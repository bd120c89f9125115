// What the end-to-end tests share: a ready instrument of the simulator at the light cadence, and a
// running simulator with a session beside it.
#pragma once

#include "policy/LinkSession.h"
#include "sim/SimConfig.h"
#include "sim/SimServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

// The simulator's instrument files.
inline const std::filesystem::path kInstruments = KORDEX_SIM_INSTRUMENTS_DIR;

// A ready instrument of sim/instruments by its file name, sending frames of its own every 20 ms in
// the light rotation.
inline SimConfig LoadInstrument(const std::string& name)
{
    SimConfig config;
    std::string error;
    EXPECT_TRUE(LoadSimConfig((kInstruments / name).string(), config, error))
        << error;
    config.m_nHeartbeatMs = 20;
    config.m_heartbeatKinds = kSimLightHeartbeatKinds;
    return config;
}

// The instrument holds what a write of `planned` was to leave: its addresses in the stack table,
// zeros after, and every module of it at its planned address.
inline void ExpectInstrumentHolds(const SimState& state, const std::vector<ModuleEntry>& planned)
{
    for (std::size_t i = 0; i < STACK_SLOTS; ++i)
        EXPECT_EQ(state.m_stackTable[i], i < planned.size() ? planned[i].Address() : 0u) << "slot " << i;
    for (const ModuleEntry& e : planned)
        for (const SimModuleState& m : state.m_modules)
            if (m.m_nSerial == e.Serial())
            {
                EXPECT_EQ(m.m_nAddress, e.Address()) << "serial " << e.Serial();
            }
}

// The simulated instrument's module addresses by serial number, and its stack table.
inline std::map<uint32_t, uint32_t> SimAddresses(const SimState& s)
{
    std::map<uint32_t, uint32_t> out;
    for (const SimModuleState& m : s.m_modules)
        out[m.m_nSerial] = m.m_nAddress;
    return out;
}

inline std::vector<uint32_t> SimTable(const SimState& s)
{
    return {std::begin(s.m_stackTable), std::end(s.m_stackTable)};
}

// A running simulator and a session (not yet connected) beside it.
struct SimRig
{
    explicit SimRig(const SimConfig& config) : server(config)
    {
        EXPECT_TRUE(server.Start()) << server.Error();
        session.SetReceiveWait(300); // stopping a silent link stays quick
    }
    ~SimRig()
    {
        session.Disconnect();
        server.Stop();
    }
    std::vector<ModuleEntry> Modules()
    {
        return session.WithEngine([](CStackEngine& e) { return e.m_modules; });
    }
    CSimServer server;
    CLinkSession session;
};
