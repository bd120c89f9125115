// The real engine against the instrument model, in process and without a line: each frame the
// instrument sends gives the engine its turn, the way the link worker does it. Shows that the
// model answers the sequences as the engine expects them.
#include "engine/StackEngine.h"
#include "protocol/Frame.h"
#include "sim/SimInstrument.h"

#include <gtest/gtest.h>

#include <deque>

namespace
{
SimConfig LoadInstrument(const char* name)
{
    SimConfig config;
    std::string error;
    EXPECT_TRUE(LoadSimConfig(std::string(KORDEX_SIM_INSTRUMENTS_DIR) + "/" + name, config, error)) << error;
    return config;
}

// Runs the worker's pass for each frame until the engine is in `state` (or frames run out).
bool RunUntil(CStackEngine& engine, CSimInstrument& sim, uint32_t state, int maxFrames = 20000)
{
    std::deque<std::vector<uint8_t>> replies;
    for (int i = 0; i < maxFrames; ++i)
    {
        if (engine.m_nState == state)
            return true;
        std::vector<uint8_t> f = replies.empty() ? sim.Heartbeat(0) : replies.front();
        if (!replies.empty())
            replies.pop_front();
        if (f[2] == FRAME_KIND_REGISTER && engine.m_nState != STATE_IDLE)
            engine.Step(f[3], static_cast<uint32_t>(f[4] | (f[5] << 8)),
                        static_cast<uint32_t>(f[6] | (f[7] << 8) | (f[8] << 16)) |
                            (static_cast<uint32_t>(f[9]) << 24));
        if (engine.m_nState != STATE_IDLE && engine.m_nReqKind != REQ_NONE)
        {
            uint8_t req[REQUEST_FRAME_LEN];
            EncodeRequestFrame(engine.m_nReqKind == REQ_WRITE, static_cast<uint8_t>(engine.m_nReqAddress),
                               static_cast<uint16_t>(engine.m_nReqRegister), engine.m_nReqValue, req);
            engine.m_nReqKind = REQ_NONE;
            for (auto& r : sim.Receive(req, sizeof req, 0))
                replies.push_back(std::move(r));
        }
        else
            engine.Step(0, 0, 0);
    }
    return engine.m_nState == state;
}

TEST(SimWithEngine, ReadingTheStackFindsEveryModule)
{
    const SimConfig config = LoadInstrument("three-modules.json");
    CSimInstrument sim(config);
    CStackEngine engine;
    engine.StartSequence(false);
    ASSERT_TRUE(RunUntil(engine, sim, STATE_IDLE));
    EXPECT_EQ(engine.m_nCpuSerial, config.m_nCpuSerial);
    ASSERT_EQ(engine.m_modules.size(), config.m_modules.size());
    for (std::size_t i = 0; i < config.m_modules.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(engine.m_modules[i].m_nIdentity, config.m_modules[i].Identity());
        EXPECT_EQ(static_cast<uint32_t>(engine.m_modules[i].m_nModification), config.m_modules[i].m_nModification);
        EXPECT_EQ(engine.m_modules[i].m_nFirmware, config.m_modules[i].m_nFirmware);
    }
}

TEST(SimWithEngine, PlugAndPlayThenWriteMovesTheModulesAndWritesTheStack)
{
    const SimConfig config = LoadInstrument("pnp-replan.json");
    CSimInstrument sim(config);
    CStackEngine engine;
    engine.StartSequence(true);
    ASSERT_TRUE(RunUntil(engine, sim, STATE_PNP_DONE));
    ASSERT_EQ(engine.m_modules.size(), 4u);
    for (const ModuleEntry& e : engine.m_modules)
        EXPECT_NE(e.m_nBoardSerial, 0u) << "details were read by serial number";

    engine.StartWrite();
    ASSERT_TRUE(RunUntil(engine, sim, STATE_IDLE));

    // The plan described in the file: first detector to 0x05, the type-2 detector to 0x08, the
    // gas controller to 0x40; the second detector stays at 0x04.
    const SimState state = sim.Snapshot();
    const uint32_t expected[] = {0x05, 0x04, 0x08, 0x40};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(state.m_modules[i].m_nAddress, expected[i]) << state.m_modules[i].m_strName;
    for (int slot = 0; slot < STACK_SLOTS; ++slot)
    {
        const uint32_t want = slot < 4 ? engine.m_modules[slot].Address() : 0;
        EXPECT_EQ(state.m_stackTable[slot], want) << "slot " << slot;
    }
}
} // namespace
