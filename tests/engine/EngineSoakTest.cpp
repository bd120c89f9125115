// A seeded random soak: a scripted instrument whose replies are randomly dropped, garbled or
// replaced, mixed with heartbeats and the user's commands. Invariants are checked after every frame,
// and on every request that went out.
#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

namespace
{
void CheckInvariants(const CStackEngine& e, uint64_t frame)
{
    ASSERT_LE(e.m_nState, 20u) << "frame " << frame;
    ASSERT_LE(e.m_nReqKind, 2u) << "frame " << frame;
    if (e.m_nReqKind != REQ_NONE)
    {
        ASSERT_LT(e.m_nReqAddress, 0x80u) << "frame " << frame;
        ASSERT_LE(e.m_nReqRegister, 0x3FFFu) << "frame " << frame;
        if (e.m_nReqKind == REQ_READ)
        {
            ASSERT_EQ(e.m_nReqValue, 0u) << "frame " << frame;
        }
    }
    ASSERT_GE(e.m_nStackPos, 0);
    ASSERT_LE(e.m_nStackPos, STACK_SLOTS);
    if (e.m_nState <= STATE_PNP_DONE)
    {
        // During and after discovery a serial number is listed once.
        std::set<uint32_t> serials;
        for (const ModuleEntry& m : e.m_modules)
            ASSERT_TRUE(serials.insert(m.Serial()).second) << "frame " << frame << " state " << e.m_nState;
    }
}
// A request as it left: a bus address (below 0x80), a register number, no value with a read. The
// one exception is a stack slot's value, which the read asks as it stands (the low 8 bits of the
// instrument's reply): a garbled table can name 0x80..0xFF, and the request then simply finds no
// module.
void CheckSent(const Req& r, const CStackEngine& e, uint64_t frame)
{
    ASSERT_TRUE(r.kind == REQ_READ || r.kind == REQ_WRITE) << "frame " << frame;
    ASSERT_LE(r.reg, 0x3FFFu) << "frame " << frame;
    if (r.kind == REQ_READ)
    {
        ASSERT_EQ(r.value, 0u) << "frame " << frame;
    }
    if (r.address >= 0x80)
    {
        ASSERT_LE(r.address, 0xFFu) << "frame " << frame;
        ASSERT_NE(std::find(std::begin(e.m_stackTable), std::end(e.m_stackTable), r.address), std::end(e.m_stackTable))
            << "frame " << frame << ": address " << r.address << " is no stack slot's value";
    }
}
} // namespace

TEST(EngineSoak, RandomRepliesHeartbeatsAndCommandsKeepTheEngineSound)
{
    for (uint32_t seed : {1u, 2u, 3u, 4u})
    {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        auto chance = [&rng](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
        auto pick = [&rng](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); };

        EngineHarness h;
        SetDebugOutputSink(nullptr); // texts are not the subject here
        for (uint32_t i = 0; i < 12; ++i)
        {
            const uint32_t address = 0x04 + pick(0x70);
            FakeModule m;
            m.identity = (address << 24) | (0x100 + pick(8)); // serials repeat on purpose
            m.modification = static_cast<int32_t>(pick(3) == 0 ? 10000 + pick(30000) : pick(3000));
            m.poll = static_cast<int>(pick(50));
            h.inst.modules.push_back(m);
            if (i < 10)
                h.inst.stack[i] = address;
        }
        const uint32_t registers[] = {REG_SERIAL, REG_MODIFICATION, REG_FIRMWARE, REG_PNP_POLL, REG_IDENTITY,
                                      REG_PNP_MODIFICATION, REG_PNP_BOARD_SERIAL, REG_PNP_ASSEMBLY_SERIAL,
                                      REG_STACK + pick(16), REG_PNP_START, REG_PNP_STOP};
        h.inst.fault = [&](const Req&, std::optional<Reply> a) -> std::optional<Reply> {
            if (chance(0.05))
                return std::nullopt;
            if (a && chance(0.05))
                a->regWord |= REG_FLAG_NO_VALUE;
            if (a && chance(0.03))
                a->value = chance(0.5) ? 0xFFFFFFFFu : static_cast<uint32_t>(rng());
            if (a && chance(0.03))
                a->address = pick(256);
            return a;
        };

        std::set<uint32_t> visited;
        h.Start(chance(0.5));
        for (uint64_t frame = 0; frame < 150000; ++frame)
        {
            // Commands come soon after a sequence rests, and now and then into a running one.
            const bool resting = h.engine.m_nState == STATE_IDLE || h.engine.m_nState == STATE_PNP_DONE;
            if (chance(resting ? 0.02 : 0.0005))
            {
                const uint32_t command = pick(3);
                if (command == 0)
                    h.Start(false);
                else if (command == 1)
                    h.Start(true);
                else
                    h.engine.StartWrite();
            }

            std::optional<Reply> next = h.pending;
            h.pending.reset();
            if (chance(0.05)) // an unasked register frame from somewhere
                next = Reply{pick(256), registers[pick(11)] | (chance(0.2) ? 0x4000u : 0u) | (chance(0.1) ? 0x8000u : 0u),
                             chance(0.5) ? pick(4) : static_cast<uint32_t>(rng())};
            const std::size_t sentBefore = h.sent.size();
            h.Frame(next);
            CheckInvariants(h.engine, frame);
            for (std::size_t k = sentBefore; k < h.sent.size(); ++k)
                CheckSent(h.sent[k], h.engine, frame);
            visited.insert(h.engine.m_nState);
            if (testing::Test::HasFatalFailure())
                return;
        }
        EXPECT_GT(h.sent.size(), 1000u); // the conversation really moved
        // Every waiting state was reached (0, 10 and 14 act on their first step, so a frame ends
        // in them only when it let out a request left from before).
        std::set<uint32_t> waiting;
        for (uint32_t st = 0; st <= 20; ++st)
            if (st != STATE_PNP_BEGIN && st != STATE_WRITE_AFTER_PNP && st != STATE_READ_BEGIN)
                waiting.insert(st);
        EXPECT_TRUE(std::includes(visited.begin(), visited.end(), waiting.begin(), waiting.end()));
    }
}
