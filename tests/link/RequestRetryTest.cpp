// Requests sent again when their reply does not come: the real link worker, frame reader and engine,
// passed one by one (CLinkWorker::Pass) over a line in memory with a small instrument behind it that
// loses, delays or never gives the replies a case names.
#include "FrameBytes.h"

#include "engine/StackEngine.h"
#include "link/LinkWorker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <tuple>

namespace
{
struct Sent
{
    uint32_t pass; // the pass in which it went out
    RequestFrameFields f;
};

// What a request's n-th sending (0: the first) brings: the reply after `delay` passes, or nothing.
struct Fate
{
    bool lost = false;
    uint32_t delay = 1;
};

// A modular instrument as the engine sees it: a central unit with its stack table, modules at
// addresses, and PlugAndPlay in which each module offers itself to one poll number.
struct Instrument
{
    struct Module
    {
        uint32_t serial;
        uint32_t address;
        int32_t poll;
        bool stopped = false;
        uint32_t Identity() const { return address << 24 | serial; }
    };
    uint32_t cpuSerial = 0xA001;
    uint32_t table[STACK_SLOTS] = {};
    std::vector<Module> modules;
    bool answersPolls = true; // false: silent when no module offers itself

    // The reply to `r`, or false when there is none.
    bool Answer(const RequestFrameFields& r, RegisterFrameFields& reply)
    {
        const uint32_t reg = r.m_nRegister;
        if (r.m_nAddress == CPU_ADDR)
        {
            if (reg >= REG_STACK && reg < REG_STACK + STACK_SLOTS)
            {
                if (r.m_bWrite)
                    table[reg - REG_STACK] = r.m_nValue;
                reply = {CPU_ADDR, static_cast<uint16_t>(reg), table[reg - REG_STACK]};
                return true;
            }
            reply = {CPU_ADDR, static_cast<uint16_t>(reg), cpuSerial};
            return reg == REG_SERIAL;
        }
        if (r.m_nAddress == PNP_ADDR)
        {
            reply = {PNP_ADDR, static_cast<uint16_t>(reg), r.m_nValue};
            if (reg == REG_PNP_START)
            {
                for (Module& m : modules)
                    m.stopped = false;
                return true;
            }
            if (reg == REG_PNP_POLL)
            {
                reply.m_nValue = 0;
                for (const Module& m : modules)
                    if (!m.stopped && m.poll == static_cast<int32_t>(r.m_nValue))
                        reply.m_nValue = m.Identity();
                return reply.m_nValue != 0 || answersPolls;
            }
            for (Module& m : modules)
                if (m.serial == (r.m_nValue & 0xFFFFFF))
                {
                    if (reg == REG_IDENTITY)
                        m.address = r.m_nValue >> 24;
                    if (reg == REG_PNP_STOP)
                        m.stopped = true;
                    if (reg == REG_PNP_MODIFICATION || reg == REG_PNP_BOARD_SERIAL || reg == REG_PNP_ASSEMBLY_SERIAL)
                        reply.m_nValue = m.serial + reg;
                    return true;
                }
            return false;
        }
        for (const Module& m : modules)
            if (m.address == r.m_nAddress)
            {
                reply = {static_cast<uint8_t>(m.address), static_cast<uint16_t>(reg),
                         reg == REG_SERIAL ? m.Identity() : m.serial + reg};
                return !r.m_bWrite;
            }
        return false;
    }
};

// The line: a heartbeat frame in every pass that brings nothing else; replies come in the pass
// their delay names; a reply due but not yet taken is what the port holds queued.
class Line : public IByteSource, public IByteSink
{
public:
    explicit Line(Instrument& instrument) : m_instrument(instrument) {}

    uint32_t Receive(uint8_t* buf, uint32_t capacity) override
    {
        ++m_nPass;
        Bytes frame = TakeDue();
        if (frame.empty())
            frame = RegisterFrame(0x01, 0x0000, 0); // unasked
        std::copy(frame.begin(), frame.end(), buf);
        return std::min<uint32_t>(static_cast<uint32_t>(frame.size()), capacity);
    }
    uint32_t ReceiveQueued(uint8_t* buf, uint32_t capacity) override
    {
        const Bytes frame = TakeDue();
        std::copy(frame.begin(), frame.end(), buf);
        return std::min<uint32_t>(static_cast<uint32_t>(frame.size()), capacity);
    }
    void Send(const uint8_t* buf, uint32_t len) override
    {
        RequestFrameFields r;
        ASSERT_TRUE(DecodeRequestFrame(buf, len, r));
        m_sent.push_back({m_nPass, r});
        const auto key = std::make_tuple(r.m_bWrite, r.m_nAddress, r.m_nRegister, r.m_nValue);
        const uint32_t n = m_times[key]++;
        Fate fate;
        if (m_fate)
            fate = m_fate(r, n);
        RegisterFrameFields reply;
        if (!fate.lost && m_instrument.Answer(r, reply))
            m_due.push_back({m_nPass + fate.delay, EncodeRegisterFrame(reply)});
    }

    std::function<Fate(const RequestFrameFields&, uint32_t sending)> m_fate;
    std::vector<Sent> m_sent;

private:
    Bytes TakeDue()
    {
        auto it = std::find_if(m_due.begin(), m_due.end(), [this](const auto& d) { return d.first <= m_nPass; });
        if (it == m_due.end())
            return {};
        Bytes frame = it->second;
        m_due.erase(it);
        return frame;
    }

    Instrument& m_instrument;
    uint32_t m_nPass = 0;
    std::deque<std::pair<uint32_t, Bytes>> m_due;
    std::map<std::tuple<bool, uint8_t, uint16_t, uint32_t>, uint32_t> m_times;
};

struct RetryRig
{
    Instrument instrument;
    Line line{instrument};
    CFrameReader reader{&line};
    CStackEngine engine;
    CLinkWorker worker{&line, &reader, &engine};

    explicit RetryRig(uint32_t retries)
    {
        instrument.table[0] = 0x04;
        instrument.table[1] = 0x40;
        instrument.table[2] = 0x05;
        instrument.modules = {{0x000101, 0x04, 3}, {0x000202, 0x40, 9}, {0x000303, 0x05, 17}};
        worker.m_retry.m_nRetries = retries;
        worker.m_listener = [](const uint8_t*, uint32_t) {};
    }
    // Runs a sequence to its end, as the link thread would.
    void Run(bool plugAndPlay)
    {
        engine.StartSequence(plugAndPlay);
        worker.m_retry.LinkStarts();
        for (int i = 0; i < 20000 && engine.m_nOutcome == OUTCOME_NONE && engine.m_nState != STATE_PNP_DONE; ++i)
            worker.Pass();
    }
    LinkCounters Counts() const { return worker.m_counters.Snapshot(); }
    std::vector<std::tuple<bool, uint8_t, uint16_t, uint32_t>> Requests() const
    {
        std::vector<std::tuple<bool, uint8_t, uint16_t, uint32_t>> out;
        for (const Sent& s : line.m_sent)
            out.emplace_back(s.f.m_bWrite, s.f.m_nAddress, s.f.m_nRegister, s.f.m_nValue);
        return out;
    }
    bool ReadRight() const
    {
        if (engine.m_nOutcome != OUTCOME_DONE || engine.m_modules.size() != 3)
            return false;
        for (int i = 0; i < STACK_SLOTS; ++i)
            if (engine.m_stackTable[i] != instrument.table[i])
                return false;
        for (std::size_t i = 0; i < 3; ++i)
            if (engine.m_modules[i].m_nIdentity != instrument.modules[i].Identity() ||
                engine.m_modules[i].m_nFirmware != instrument.modules[i].serial + REG_FIRMWARE)
                return false;
        return true;
    }
};

bool Is(const RequestFrameFields& r, uint8_t address, uint16_t reg)
{
    return r.m_nAddress == address && r.m_nRegister == reg;
}
} // namespace

TEST(RequestRetry, OnACleanLineTheRequestsAreTheEngineAlones)
{
    RetryRig alone(0), retrying(2);
    for (bool pnp : {false, true})
    {
        alone.Run(pnp);
        retrying.Run(pnp);
    }
    EXPECT_EQ(retrying.Requests(), alone.Requests());
    EXPECT_EQ(retrying.engine.m_nState, STATE_PNP_DONE);
    EXPECT_EQ(retrying.engine.m_modules.size(), 3u);
    EXPECT_EQ(retrying.Counts()[LINK_REQUESTS_RESENT], 0u);
    EXPECT_EQ(retrying.Counts()[LINK_REQUESTS_UNANSWERED], 0u);
}

TEST(RequestRetry, ALostReplyIsAskedForAgainUpToNTimes)
{
    // Which request loses its replies, how many sendings lose it, the retries, and whether the read
    // still ends with the whole stack.
    struct Case
    {
        const char* what;
        uint8_t address;
        uint16_t reg;
        uint32_t lostSendings;
        uint32_t retries;
        bool whole;
    } cases[] = {
        {"central unit's serial, no retries", CPU_ADDR, REG_SERIAL, 1, 0, false},
        {"central unit's serial, once", CPU_ADDR, REG_SERIAL, 1, 2, true},
        {"a stack slot, twice", CPU_ADDR, REG_STACK + 1, 2, 2, true},
        {"a stack slot, three times", CPU_ADDR, REG_STACK + 1, 3, 2, false},
        {"a module's firmware, once", 0x40, REG_FIRMWARE, 1, 1, true},
        {"a module's identity, twice with one retry", 0x05, REG_SERIAL, 2, 1, false},
    };
    for (const Case& c : cases)
    {
        RetryRig rig(c.retries);
        rig.line.m_fate = [&c](const RequestFrameFields& r, uint32_t n) {
            return Fate{Is(r, c.address, c.reg) && n < c.lostSendings, 1};
        };
        rig.Run(false);
        EXPECT_EQ(rig.ReadRight(), c.whole) << c.what;
        const auto sendings = std::count_if(rig.line.m_sent.begin(), rig.line.m_sent.end(),
                                            [&c](const Sent& s) { return Is(s.f, c.address, c.reg); });
        EXPECT_EQ(sendings, c.whole ? c.lostSendings + 1 : c.retries + 1)
            << c.what;
        EXPECT_EQ(rig.Counts()[LINK_REQUESTS_RESENT], std::min(c.lostSendings, c.retries)) << c.what;
        EXPECT_EQ(rig.Counts()[LINK_REQUESTS_UNANSWERED], c.whole ? 0u : 1u) << c.what;
        EXPECT_EQ(rig.engine.m_nOutcome, c.whole ? OUTCOME_DONE : OUTCOME_TIMED_OUT) << c.what;
    }
}

TEST(RequestRetry, OnceTheLineShowedItsPaceALostReplyCostsAFewStepsNotTheEnginesTen)
{
    RetryRig rig(2);
    // The third module's identity read is lost once; every reply before it came in the next pass.
    rig.line.m_fate = [](const RequestFrameFields& r, uint32_t n) { return Fate{Is(r, 0x05, REG_SERIAL) && n == 0, 1}; };
    rig.Run(false);
    ASSERT_TRUE(rig.ReadRight());
    std::vector<uint32_t> passes;
    for (const Sent& s : rig.line.m_sent)
        if (Is(s.f, 0x05, REG_SERIAL))
            passes.push_back(s.pass);
    ASSERT_EQ(passes.size(), 2u);
    // Every pass here brings a register frame: stepped, then followed by the step with zeros, two
    // steps a pass. Replies took one step each: the wait is 1 + 1 = 2 steps, and the request goes
    // again in the second pass after it, instead of the sixth.
    EXPECT_EQ(rig.worker.m_retry.WaitSteps(), 2);
    EXPECT_EQ(passes[1] - passes[0], 2u);

    // Before any reply was seen the engine's own wait holds: the first request goes again after ten
    // steps, in the sixth pass, instead of the one that would bring the engine's time-out.
    RetryRig fresh(2);
    fresh.line.m_fate = [](const RequestFrameFields& r, uint32_t n) { return Fate{Is(r, CPU_ADDR, REG_SERIAL) && n == 0, 1}; };
    fresh.Run(false);
    ASSERT_TRUE(fresh.ReadRight());
    ASSERT_GE(fresh.line.m_sent.size(), 2u);
    EXPECT_TRUE(Is(fresh.line.m_sent[1].f, CPU_ADDR, REG_SERIAL));
    EXPECT_EQ(fresh.line.m_sent[1].pass - fresh.line.m_sent[0].pass, 6u);
}

TEST(RequestRetry, ALateSecondAnswerIsNotTakenForTheNextSlot)
{
    // Slot 9's reply comes late, four passes on: the request went again meanwhile (the line showed
    // one-step replies), and both answers come, the second one after slot 10 was asked for (one
    // that came before would be dropped as the request goes out).
    // The engine takes any frame of the central unit as a slot's reply; taken, it would read slot
    // 10 as empty.
    RetryRig rig(2);
    rig.instrument.table[10] = 0x41;
    rig.line.m_fate = [](const RequestFrameFields& r, uint32_t n) {
        if (!Is(r, CPU_ADDR, REG_STACK + 9))
            return Fate{false, 1};
        return Fate{false, n == 0 ? 4u : 3u};
    };
    rig.Run(false);
    EXPECT_TRUE(rig.ReadRight());
    EXPECT_EQ(rig.engine.m_stackTable[10], 0x41u);
    EXPECT_EQ(rig.Counts()[LINK_REQUESTS_RESENT], 1u);
    EXPECT_GE(rig.Counts()[LINK_STALE_DRAINED], 1u);
}

TEST(RequestRetry, APollsLostReply)
{
    // An offer is lost once. To an instrument that answers every poll, silence is a loss: the poll
    // goes again with the same number, or, when the instrument had not yet been seen answering a
    // poll with 0, the polls go round once more. To one that is silent when nobody offers, a poll
    // never goes twice: the module is looked for in one more round of polls when the old table
    // misses it, and is not found when nothing shows the loss.
    struct Case
    {
        const char* what;
        bool answersPolls;
        uint32_t retries;
        bool tableNamesIt;
        uint32_t lostPoll; // the module at 0x40 offers itself to this poll
        std::size_t found;
        int lostPollSendings;
        bool secondRound;
    } cases[] = {
        {"answering, retries", true, 2, false, 9, 3, 2, false},
        {"answering, retries, lost before any poll was answered with 0", true, 2, false, 0, 3, 2, true},
        {"answering, no retries", true, 0, false, 9, 2, 1, false},
        {"silent, retries, the table names it", false, 2, true, 9, 3, 2, true},
        {"silent, retries, no trace", false, 2, false, 9, 2, 1, false},
    };
    for (const Case& c : cases)
    {
        RetryRig rig(c.retries);
        rig.instrument.answersPolls = c.answersPolls;
        rig.instrument.modules[1].poll = static_cast<int32_t>(c.lostPoll);
        if (!c.tableNamesIt)
            rig.instrument.table[1] = 0x04; // two at one address: the table misses nobody
        rig.line.m_fate = [&c](const RequestFrameFields& r, uint32_t n) {
            return Fate{r.m_nRegister == REG_PNP_POLL && r.m_nValue == c.lostPoll && n == 0, 1};
        };
        rig.Run(true);
        EXPECT_EQ(rig.engine.m_nState, STATE_PNP_DONE) << c.what;
        EXPECT_EQ(rig.engine.m_modules.size(), c.found) << c.what;
        std::map<uint32_t, int> polls;
        for (const Sent& s : rig.line.m_sent)
            if (s.f.m_nRegister == REG_PNP_POLL)
                ++polls[s.f.m_nValue];
        EXPECT_EQ(polls[c.lostPoll], c.lostPollSendings) << c.what;
        EXPECT_EQ(polls[1] > 1, c.secondRound) << c.what;
    }
}

TEST(RequestRetry, PollsAgainForAModuleOfTheOldTableNotFound)
{
    for (uint32_t retries : {0u, 2u})
    {
        RetryRig rig(retries);
        rig.instrument.table[3] = 0x08; // a module nobody offers
        rig.Run(true);
        EXPECT_EQ(rig.engine.m_nState, STATE_PNP_DONE) << retries;
        int firstPolls = 0;
        for (const Sent& s : rig.line.m_sent)
            firstPolls += s.f.m_nRegister == REG_PNP_POLL && s.f.m_nValue == 0 ? 1 : 0;
        EXPECT_EQ(firstPolls, static_cast<int>(1 + retries)) << retries;
    }
}
