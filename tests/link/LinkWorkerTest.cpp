// The link worker on its own thread with a scripted fake port and the real engine.
#include "FrameBytes.h"

#include "engine/StackEngine.h"
#include "link/LinkWorker.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <system_error>

namespace
{
using namespace std::chrono_literals;

// A port in memory: hands out queued blocks one per receive (an empty receive, after a short
// wait, when none is queued), records every send and may answer it like an instrument.
class FakePort : public IByteSource, public IByteSink
{
public:
    using Responder = std::function<std::vector<Bytes>(const Bytes& request)>;

    void Push(const Bytes& block)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_blocks.push_back(block);
        m_idleAfterLast = 0;
    }

    uint32_t Receive(uint8_t* buf, uint32_t capacity) override
    {
        std::unique_lock<std::mutex> g(m_lock);
        if (m_blocks.empty() && !m_heartbeat.empty())
            m_blocks.push_back(m_heartbeat);
        if (m_blocks.empty())
        {
            ++m_idleAfterLast;
            m_cv.notify_all();
            m_cv.wait_for(g, 2ms);
            return 0;
        }
        const Bytes block = m_blocks.front();
        m_blocks.pop_front();
        m_idleAfterLast = 0;
        ++m_delivered;
        const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(block.size()), capacity);
        if (n != 0)
            std::memcpy(buf, block.data(), n);
        return n;
    }

    // Hands out a queued block without waiting, as a port hands out what its driver holds.
    uint32_t ReceiveQueued(uint8_t* buf, uint32_t capacity) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_blocks.empty())
            return 0;
        Bytes& block = m_blocks.front();
        const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(block.size()), capacity);
        std::memcpy(buf, block.data(), n);
        block.erase(block.begin(), block.begin() + n);
        if (block.empty())
            m_blocks.pop_front();
        ++m_nDrained;
        return n;
    }

    void Send(const uint8_t* buf, uint32_t len) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_sent.emplace_back(buf, buf + len);
        if (m_responder)
            for (const Bytes& reply : m_responder(m_sent.back()))
                m_blocks.push_back(reply);
    }

    // Queues one block at a time, each after the worker has taken the one before and gone idle: the
    // block comes after whatever that block let out (the link drops what is queued when it sends).
    bool PushEach(std::initializer_list<Bytes> blocks)
    {
        for (const Bytes& b : blocks)
        {
            Push(b);
            if (!WaitSettled())
                return false;
        }
        return true;
    }

    // Waits until every queued block has been received and the pass that took the last one has
    // ended (the worker came back for more and found nothing).
    bool WaitSettled()
    {
        std::unique_lock<std::mutex> g(m_lock);
        return m_cv.wait_for(g, 10s, [this] { return m_blocks.empty() && m_idleAfterLast >= 1; });
    }

    std::vector<Bytes> Sent()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_sent;
    }

    std::mutex m_lock;
    std::condition_variable m_cv;
    std::deque<Bytes> m_blocks;
    std::vector<Bytes> m_sent;
    int m_idleAfterLast = 0;
    int m_delivered = 0;
    int m_nDrained = 0; // takes of ReceiveQueued
    Bytes m_heartbeat; // when set, received whenever nothing else is queued
    Responder m_responder;
};

Bytes Request(bool write, uint8_t address, uint16_t reg, uint32_t value)
{
    Bytes out(REQUEST_FRAME_LEN);
    EncodeRequestFrame(write, address, reg, value, out.data());
    return out;
}

std::wstring TextOfState(uint32_t state)
{
    CStackEngine e;
    e.m_nState = state;
    return e.Describe();
}

// Body bytes 3..9 of a frame that read as the central unit's serial reply if anyone looked.
const Bytes kSerialLookalike = {0x7C, 0xFF, 0x3F, 0x01, 0x00, 0x00, 0x00};
const Bytes kHeartbeat = MakeFrame(0);
const Bytes kPnpStart = {0xDE, 0xDE, 0x28, 0xE0, 0xBF, 0x00, 0x00, 0x00, 0x00, 0x83};

// One port, reader, engine and worker, with the status texts captured.
struct Rig
{
    Rig()
    {
        SetDebugOutputSink([this](const std::wstring& t) {
            std::lock_guard<std::mutex> g(m_textLock);
            m_texts.push_back(t);
        });
    }
    ~Rig()
    {
        m_worker.Stop();
        SetDebugOutputSink(nullptr);
    }

    FrameListener Counter(std::atomic<int>& calls)
    {
        return [&calls](const uint8_t*, uint32_t) { ++calls; };
    }

    template <typename F>
    auto Locked(F f)
    {
        std::lock_guard<std::mutex> g(m_engine.m_lock);
        return f(m_engine);
    }

    std::vector<std::wstring> Texts()
    {
        std::lock_guard<std::mutex> g(m_textLock);
        return m_texts;
    }

    FakePort m_port;
    CFrameReader m_reader{&m_port};
    CStackEngine m_engine;
    CLinkWorker m_worker{&m_port, &m_reader, &m_engine};
    std::mutex m_textLock;
    std::vector<std::wstring> m_texts;
};
} // namespace

TEST(LinkWorker, NoFrameMovesNothing)
{
    Rig rig;
    std::atomic<int> calls{0};
    ASSERT_TRUE(rig.m_worker.Start(rig.Counter(calls), false));
    // Nothing, a frame with a bad checksum, half a frame: no frame in any pass.
    Bytes bad = MakeFrame(0);
    bad.back() ^= 1;
    rig.m_port.Push(bad);
    rig.m_port.Push(Bytes(kHeartbeat.begin(), kHeartbeat.begin() + 60));
    ASSERT_TRUE(rig.m_port.WaitSettled());

    rig.Locked([](CStackEngine& e) {
        EXPECT_EQ(e.m_nState, STATE_READ_BEGIN);
        EXPECT_EQ(e.m_nSteps, 0);
    });
    EXPECT_TRUE(rig.m_port.Sent().empty());
    EXPECT_EQ(calls, 0);
    // The thread's start wrote the status text of the sequence it started.
    EXPECT_EQ(rig.Texts(), std::vector<std::wstring>{TextOfState(STATE_READ_BEGIN)});
}

TEST(LinkWorker, EachFrameLetsOneRequestOutOrStepsWithZeros)
{
    // Three frames of one kind after a start for reading the stack: the first steps the engine with
    // zeros (it asks for the central unit's serial), the second lets that request out, the third
    // finds no request and steps with zeros again. The frames' bodies look like the serial's reply,
    // which the engine would take if it were stepped with them.
    struct Row
    {
        uint8_t kind;
        std::vector<Bytes> sent;
        uint32_t state;
        int32_t steps;
    };
    const Bytes readSerial = Request(false, 0x7C, 0x3FFF, 0);
    const Row rows[] = {
        {0, {readSerial}, STATE_READ_CPU_SERIAL, 1},
        {1, {readSerial}, STATE_READ_CPU_SERIAL, 1},
        {3, {readSerial}, STATE_READ_CPU_SERIAL, 1},
        {4, {readSerial}, STATE_READ_CPU_SERIAL, 1},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE("kind " + std::to_string(row.kind));
        Rig rig;
        // The listener runs before the engine sees the frame, and without the engine's lock.
        std::vector<int> seenStates;
        auto listener = [&](const uint8_t* frame, uint32_t len) {
            EXPECT_EQ(len, kFrameLengths[frame[2]]);
            if (rig.m_engine.m_lock.try_lock())
            {
                seenStates.push_back(static_cast<int>(rig.m_engine.m_nState));
                rig.m_engine.m_lock.unlock();
            }
            else
                seenStates.push_back(-1);
        };
        ASSERT_TRUE(rig.m_worker.Start(listener, false));
        const Bytes frame = MakeFrame(row.kind, kSerialLookalike);
        ASSERT_TRUE(rig.m_port.PushEach({frame, frame, frame}));
        rig.m_worker.Stop();

        EXPECT_EQ(rig.m_port.Sent(), row.sent);
        EXPECT_EQ(rig.m_engine.m_nState, row.state);
        EXPECT_EQ(rig.m_engine.m_nSteps, row.steps);
        EXPECT_EQ(rig.m_engine.m_nReqKind, REQ_NONE);
        EXPECT_EQ(rig.m_engine.m_nCpuSerial, 0u);
        EXPECT_EQ(seenStates, (std::vector<int>{STATE_READ_BEGIN, STATE_READ_CPU_SERIAL, STATE_READ_CPU_SERIAL}));
    }
}

TEST(LinkWorker, RequestForAReplyGoesOutInTheSamePass)
{
    Rig rig;
    std::vector<int> seenStates; // read on the link thread, checked after Stop
    auto listener = [&](const uint8_t*, uint32_t) {
        std::lock_guard<std::mutex> g(rig.m_engine.m_lock);
        seenStates.push_back(static_cast<int>(rig.m_engine.m_nState));
    };
    ASSERT_TRUE(rig.m_worker.Start(listener, false));
    rig.m_port.Push(kHeartbeat);
    rig.m_port.Push(kHeartbeat);
    ASSERT_TRUE(rig.m_port.WaitSettled());
    ASSERT_EQ(rig.m_port.Sent().size(), 1u); // the request for the central unit's serial

    // The reply is the last frame to come: the next request can only go out in its own pass.
    rig.m_port.Push(RegisterFrame(0x7C, 0x3FFF, 0x1234));
    ASSERT_TRUE(rig.m_port.WaitSettled());
    rig.m_worker.Stop();
    EXPECT_EQ(rig.m_port.Sent(), (std::vector<Bytes>{Request(false, 0x7C, 0x3FFF, 0),
                                                     Request(false, 0x7C, REG_STACK, 0)}));
    EXPECT_EQ(rig.m_engine.m_nCpuSerial, 0x1234u);
    EXPECT_EQ(rig.m_engine.m_nState, STATE_READ_STACK);
    // The listener saw the reply before the engine took it.
    EXPECT_EQ(seenStates, (std::vector<int>{STATE_READ_BEGIN, STATE_READ_CPU_SERIAL, STATE_READ_CPU_SERIAL}));
}

TEST(LinkWorker, IdleEngineIsSteppedWithZerosOnly)
{
    Rig rig;
    std::atomic<int> calls{0};
    ASSERT_TRUE(rig.m_worker.Start(rig.Counter(calls), false));
    ASSERT_TRUE(rig.m_port.WaitSettled()); // the thread has started its sequence
    rig.Locked([](CStackEngine& e) {
        e.m_nState = STATE_IDLE;
        e.m_nSteps = 0;
        e.m_nReqKind = REQ_READ; // a request left over: an idle engine lets nothing out
        e.m_nReqAddress = 0x10;
        e.m_nReqRegister = REG_SERIAL;
    });
    rig.m_port.Push(RegisterFrame(0x7C, 0x3FFF, 5));
    ASSERT_TRUE(rig.m_port.WaitSettled());
    rig.m_worker.Stop();

    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(rig.m_port.Sent().empty());
    EXPECT_EQ(rig.m_engine.m_nSteps, 1); // one step with zeros, none with the register frame
    EXPECT_EQ(rig.m_engine.m_nReqKind, REQ_READ);
    EXPECT_EQ(rig.m_engine.m_nCpuSerial, 0u);
}

TEST(LinkWorker, WritesGoOutWithBit15)
{
    Rig rig;
    std::atomic<int> calls{0};
    ASSERT_TRUE(rig.m_worker.Start(rig.Counter(calls), true));
    rig.m_port.Push(kHeartbeat);
    rig.m_port.Push(kHeartbeat);
    ASSERT_TRUE(rig.m_port.WaitSettled());
    rig.m_worker.Stop();

    EXPECT_EQ(rig.m_port.Sent(), std::vector<Bytes>{kPnpStart});
    EXPECT_EQ(rig.m_engine.m_nState, STATE_PNP_SETTLE);
    EXPECT_EQ(rig.Texts().front(), TextOfState(STATE_PNP_BEGIN));
}

TEST(LinkWorker, StartWhileRunningOnlyRearmsTheEngine)
{
    Rig rig;
    std::atomic<int> first{0};
    std::atomic<int> second{0};
    ASSERT_TRUE(rig.m_worker.Start(rig.Counter(first), false));
    ASSERT_TRUE(rig.m_port.PushEach({kHeartbeat, kHeartbeat, RegisterFrame(0x7C, 0x3FFF, 9)}));
    rig.Locked([](CStackEngine& e) { EXPECT_EQ(e.m_nState, STATE_READ_STACK); });
    const std::thread* thread = rig.m_worker.m_pThread.get();
    const std::thread::id id = thread->get_id();

    ASSERT_TRUE(rig.m_worker.Start(rig.Counter(second), true));
    rig.Locked([](CStackEngine& e) {
        EXPECT_EQ(e.m_nState, STATE_PNP_BEGIN);
        EXPECT_EQ(e.m_nSteps, 0);
    });
    EXPECT_EQ(rig.m_worker.m_pThread.get(), thread);
    EXPECT_EQ(rig.m_worker.m_pThread->get_id(), id);
    EXPECT_EQ(rig.Texts().back(), TextOfState(STATE_PNP_BEGIN));

    // PlugAndPlay begins at the next step and its start request goes out with the frame after it.
    ASSERT_TRUE(rig.m_port.PushEach({kHeartbeat, kHeartbeat}));
    rig.m_worker.Stop();
    EXPECT_EQ(first, 5);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(rig.m_port.Sent().back(), kPnpStart);
}

TEST(LinkWorker, RestartsAfterStopWithTheNewListener)
{
    Rig rig;
    std::atomic<int> first{0};
    std::atomic<int> second{0};
    ASSERT_TRUE(rig.m_worker.Start(rig.Counter(first), true));
    rig.m_port.Push(kHeartbeat);
    rig.m_port.Push(kHeartbeat);
    ASSERT_TRUE(rig.m_port.WaitSettled());
    rig.m_worker.Stop();
    EXPECT_EQ(rig.m_worker.m_pThread, nullptr);
    EXPECT_FALSE(rig.m_worker.m_bRun);
    EXPECT_EQ(rig.m_engine.m_nState, STATE_PNP_SETTLE); // stopping leaves the engine as it is

    ASSERT_TRUE(rig.m_worker.Start(rig.Counter(second), false));
    rig.m_port.Push(kHeartbeat);
    ASSERT_TRUE(rig.m_port.WaitSettled());
    rig.m_worker.Stop();
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(rig.m_engine.m_nState, STATE_READ_CPU_SERIAL); // the new thread started reading
}

namespace
{
// A worker whose thread start fails a given number of times, as std::thread reports it.
class FailingStartWorker : public CLinkWorker
{
public:
    using CLinkWorker::CLinkWorker;
    int m_nFailures = 1;

protected:
    std::thread StartThread() override
    {
        if (m_nFailures > 0)
        {
            --m_nFailures;
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        return CLinkWorker::StartThread();
    }
};
} // namespace

TEST(LinkWorker, FailedThreadStartLeavesTheWorkerStopped)
{
    Rig rig;
    FailingStartWorker worker(&rig.m_port, &rig.m_reader, &rig.m_engine);
    std::atomic<int> calls{0};
    EXPECT_FALSE(worker.Start(rig.Counter(calls), false));
    EXPECT_FALSE(worker.m_bRun);
    EXPECT_EQ(worker.m_pThread, nullptr);
    EXPECT_TRUE(static_cast<bool>(worker.m_listener)); // stays installed
    EXPECT_EQ(rig.m_engine.m_nState, STATE_IDLE);

    worker.Stop(); // no thread: only the flag
    EXPECT_FALSE(worker.m_bRun);

    // The next start is a fresh start, not a re-arm.
    ASSERT_TRUE(worker.Start(rig.Counter(calls), false));
    EXPECT_NE(worker.m_pThread, nullptr);
    rig.m_port.Push(kHeartbeat);
    ASSERT_TRUE(rig.m_port.WaitSettled());
    worker.Stop();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(rig.m_engine.m_nState, STATE_READ_CPU_SERIAL);
}

TEST(LinkWorker, StopWithoutThreadOnlyClearsTheFlag)
{
    Rig rig;
    rig.m_worker.m_bRun = true;
    rig.m_worker.Stop();
    EXPECT_FALSE(rig.m_worker.m_bRun);
    EXPECT_EQ(rig.m_worker.m_pThread, nullptr);
    EXPECT_EQ(rig.m_engine.m_nState, STATE_IDLE);
    EXPECT_TRUE(rig.Texts().empty());
}

namespace
{
// A small instrument: the central unit with its serial and stack table, and modules that answer
// their identity, modification and firmware registers.
struct Module
{
    uint8_t address;
    uint32_t serial;
    uint32_t modification;
    uint32_t firmware;
};

std::vector<Bytes> Answer(const std::vector<Module>& modules, uint32_t cpuSerial, const Bytes& req)
{
    EXPECT_EQ(req.size(), REQUEST_FRAME_LEN);
    EXPECT_EQ(req[9], FrameChecksum(req.data(), 9));
    const uint8_t address = req[2];
    const uint16_t word = static_cast<uint16_t>(req[3] | req[4] << 8);
    const uint16_t reg = word & 0x3FFF;
    EXPECT_EQ(word & 0x8000, 0) << "the stack read only reads";
    if (address == CPU_ADDR && reg == REG_SERIAL)
        return {RegisterFrame(address, word, cpuSerial)};
    if (address == CPU_ADDR && reg >= REG_STACK && reg < REG_STACK + STACK_SLOTS)
    {
        const std::size_t slot = reg - REG_STACK;
        return {RegisterFrame(address, word, slot < modules.size() ? modules[slot].address : 0)};
    }
    for (const Module& m : modules)
    {
        if (m.address != address)
            continue;
        if (reg == REG_SERIAL)
            return {RegisterFrame(address, word, uint32_t(m.address) << 24 | m.serial)};
        if (reg == REG_MODIFICATION)
            return {RegisterFrame(address, word, m.modification)};
        if (reg == REG_FIRMWARE)
            return {RegisterFrame(address, word, m.firmware)};
    }
    ADD_FAILURE() << "unexpected request";
    return {};
}
} // namespace

TEST(LinkWorker, ReadsAWholeStack)
{
    const std::vector<Module> modules = {
        {0x10, 0x000101, 3, 0x0102}, {0x44, 0x000202, 5, 0x0203}, {0x08, 0x000303, 7, 0x0304}};
    const uint32_t cpuSerial = 0x00ABCDEF;

    Rig rig;
    rig.m_port.m_heartbeat = kHeartbeat; // the instrument talks unasked while nobody asks
    rig.m_port.m_responder = [&](const Bytes& req) { return Answer(modules, cpuSerial, req); };
    std::atomic<int> calls{0};
    ASSERT_TRUE(rig.m_worker.Start(rig.Counter(calls), false));

    // The engine is idle before the link thread has set it reading (a thread may take a while to
    // start, under Wine above all): done is idle after having been seen reading. The read takes at
    // least 26 passes of 10 ms, so a look every 10 ms cannot miss it.
    bool started = false;
    bool done = false;
    for (int i = 0; i < 1000 && !done; ++i)
    {
        std::this_thread::sleep_for(10ms);
        rig.Locked([&](CStackEngine& e) {
            started = started || e.m_nState != STATE_IDLE;
            done = started && e.m_nState == STATE_IDLE;
        });
    }
    rig.m_worker.Stop();
    ASSERT_TRUE(done);

    // The central unit's serial, 16 slots, three registers of each module: one request each.
    EXPECT_EQ(rig.m_port.Sent().size(), 1u + 16u + 3u * modules.size());
    EXPECT_EQ(rig.m_engine.m_nCpuSerial, cpuSerial);
    ASSERT_EQ(rig.m_engine.m_modules.size(), modules.size());
    for (std::size_t i = 0; i < modules.size(); ++i)
    {
        const ModuleEntry& e = rig.m_engine.m_modules[i];
        EXPECT_EQ(e.m_nIdentity, uint32_t(modules[i].address) << 24 | modules[i].serial);
        EXPECT_EQ(e.m_nModification, int32_t(modules[i].modification));
        EXPECT_EQ(e.m_nFirmware, modules[i].firmware);
        EXPECT_EQ(e.m_nOldAddress, modules[i].address);
    }
    EXPECT_EQ(calls, rig.m_port.m_delivered); // every frame went to the listener
    EXPECT_EQ(rig.Texts().back(), TextOfState(STATE_IDLE));
}

TEST(LinkWorker, FramesQueuedBeforeARequestDoNotCountAgainstIt)
{
    // A stalled host finds a backlog of unasked frames when it sends its next request. Counted as
    // the request's waiting steps, eleven of them would end the read before the reply is looked at.
    // The backlog sits either in the port's queue or behind the current frame in the reader's block.
    // Unasked register frames (address 0, register 0: they match no request); 15 of them and one
    // more fit one 200-byte block of the reader.
    const Bytes backlog = [] {
        Bytes b;
        for (uint8_t i = 0; i < 15; ++i)
            b = Join({b, RegisterFrame(0, 0, i)});
        return b;
    }();
    const Bytes unasked = RegisterFrame(0, 0, 0x99);
    struct Case
    {
        const char* where;
        std::vector<Bytes> blocks; // the request for the serial goes out on the second frame
    };
    const Case cases[] = {
        {"port queue", {kHeartbeat, kHeartbeat, backlog}},
        {"reader block", {kHeartbeat, Join({unasked, backlog})}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.where);
        Rig rig;
        rig.m_port.m_responder = [](const Bytes& req) {
            return req == Request(false, 0x7C, 0x3FFF, 0) ? std::vector<Bytes>{RegisterFrame(0x7C, 0x3FFF, 0x4321)}
                                                          : std::vector<Bytes>{};
        };
        std::atomic<int> calls{0};
        {
            // All blocks are queued before the worker runs, as after a stall.
            std::lock_guard<std::mutex> g(rig.m_port.m_lock);
            for (const Bytes& b : c.blocks)
                rig.m_port.m_blocks.push_back(b);
        }
        ASSERT_TRUE(rig.m_worker.Start(rig.Counter(calls), false));
        ASSERT_TRUE(rig.m_port.WaitSettled());
        rig.m_worker.Stop();

        EXPECT_EQ(rig.m_engine.m_nCpuSerial, 0x4321u);
        EXPECT_EQ(rig.m_engine.m_nState, STATE_READ_STACK);
        EXPECT_EQ(rig.m_port.Sent(), (std::vector<Bytes>{Request(false, 0x7C, 0x3FFF, 0),
                                                         Request(false, 0x7C, REG_STACK, 0)}));
        EXPECT_EQ(calls, 3); // two heartbeats and the reply: what was dropped never reached the listener
    }
}
