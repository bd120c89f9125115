// CRequestRetry with the real engine, stepped by hand as the link worker steps it: the frame step,
// then the hand-over or the step with zeros, with Act consulted before each step.
#include "engine/StackEngine.h"
#include "link/RequestRetry.h"
#include "protocol/Frame.h"

#include <gtest/gtest.h>

namespace
{
struct Rig
{
    CStackEngine engine;
    CLinkCounters counters;
    CRequestRetry retry;
    std::vector<std::vector<uint32_t>> sent; // kind, address, register, value

    explicit Rig(uint32_t retries)
    {
        retry.m_nRetries = retries;
        retry.m_pCounters = &counters;
    }
    bool HandOver()
    {
        if (engine.m_nState == STATE_IDLE || engine.m_nReqKind == REQ_NONE)
            return false;
        retry.Sent(engine);
        sent.push_back({engine.m_nReqKind, engine.m_nReqAddress, engine.m_nReqRegister, engine.m_nReqValue});
        engine.m_nReqKind = REQ_NONE;
        return true;
    }
    // One pass with a register frame (or an unasked frame of another kind when `frame` is null).
    void Pass(const RegisterFrameFields* frame)
    {
        if (frame != nullptr && engine.m_nState != STATE_IDLE)
        {
            retry.Seen(*frame);
            if (retry.Act(engine))
            {
                HandOver();
                return;
            }
            engine.Step(frame->m_nAddress, frame->m_nRegWord, frame->m_nValue);
        }
        if (HandOver())
            return;
        if (retry.Act(engine))
        {
            HandOver();
            return;
        }
        engine.Step(0, 0, 0);
    }
    // Passes with heartbeat frames (no reply) until the engine's state changes or n passes.
    void Silence(int n)
    {
        const RegisterFrameFields heartbeat{0x01, 0x0000, 0};
        for (int i = 0; i < n && engine.m_nState != STATE_IDLE; ++i)
            Pass(&heartbeat);
    }
};
} // namespace

TEST(RequestRetry, AnUnansweredReadGoesAgainUpToNTimesThenTheEngineTimesOut)
{
    struct Case
    {
        uint32_t retries;
    } cases[] = {{0}, {1}, {2}};
    for (const Case& c : cases)
    {
        Rig rig(c.retries);
        rig.engine.StartSequence(false);
        rig.retry.SequenceStarts();
        rig.Silence(1); // the start acts at once: the central unit's serial is asked for
        rig.Silence(200);
        EXPECT_EQ(rig.engine.m_nOutcome, OUTCOME_TIMED_OUT) << c.retries;
        EXPECT_EQ(rig.engine.m_nOutcomeState, STATE_READ_CPU_SERIAL) << c.retries;
        ASSERT_EQ(rig.sent.size(), 1u + c.retries) << c.retries;
        for (const auto& s : rig.sent)
            EXPECT_EQ(s, (std::vector<uint32_t>{REQ_READ, CPU_ADDR, REG_SERIAL, 0})) << c.retries;
        const LinkCounters n = rig.counters.Snapshot();
        EXPECT_EQ(n[LINK_REQUESTS_SENT], 1u + c.retries);
        EXPECT_EQ(n[LINK_REQUESTS_RESENT], c.retries);
        EXPECT_EQ(n[LINK_REQUESTS_UNANSWERED], 1u);
    }
}

TEST(RequestRetry, AReplyAfterTheRetryCarriesTheSequenceOn)
{
    Rig rig(2);
    rig.engine.StartSequence(false);
    rig.retry.SequenceStarts();
    rig.Silence(1);
    while (rig.sent.size() < 2)
        rig.Silence(1);
    const RegisterFrameFields reply{CPU_ADDR, REG_SERIAL, 0xA001};
    rig.Pass(&reply);
    EXPECT_EQ(rig.engine.m_nState, STATE_READ_STACK);
    EXPECT_EQ(rig.engine.m_nCpuSerial, 0xA001u);
    EXPECT_EQ(rig.counters.Snapshot()[LINK_REPLIES_MATCHED], 1u);
}

TEST(RequestRetry, APollThatBringsNoOfferIsNeverSentAgain)
{
    Rig rig(2);
    rig.engine.m_nState = STATE_PNP_POLL;
    rig.engine.m_nLastFoundPoll = 0;
    rig.engine.m_nPollCount = 0;
    rig.engine.m_nReqKind = REQ_WRITE;
    rig.engine.m_nReqAddress = PNP_ADDR;
    rig.engine.m_nReqRegister = REG_PNP_POLL;
    rig.engine.m_nReqValue = 0;
    rig.HandOver();
    rig.Silence(40);
    // Each poll once, in order: silence moves on to the next poll number.
    ASSERT_GE(rig.sent.size(), 3u);
    for (std::size_t i = 0; i < rig.sent.size(); ++i)
        EXPECT_EQ(rig.sent[i][3], i) << i;
    EXPECT_EQ(rig.counters.Snapshot()[LINK_REQUESTS_RESENT], 0u);
}

TEST(RequestRetry, PollsAgainForAModuleOfTheOldTableNotFound)
{
    for (uint32_t retries : {0u, 2u})
    {
        Rig rig(retries);
        rig.engine.StartSequence(true);
        rig.retry.SequenceStarts();
        rig.engine.m_stackTable[0] = 0x04; // a module nobody offers
        rig.engine.m_nState = STATE_PNP_POLL;
        rig.engine.m_nReqKind = REQ_WRITE;
        rig.engine.m_nReqAddress = PNP_ADDR;
        rig.engine.m_nReqRegister = REG_PNP_POLL;
        rig.HandOver();
        rig.Silence(100000);
        EXPECT_EQ(rig.engine.m_nState, STATE_PNP_DONE) << retries;
        int firstPolls = 0;
        for (const auto& s : rig.sent)
            firstPolls += s[2] == REG_PNP_POLL && s[3] == 0 ? 1 : 0;
        EXPECT_EQ(firstPolls, static_cast<int>(1 + retries)) << retries;
    }
}
