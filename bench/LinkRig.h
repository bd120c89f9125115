// The link as the program runs it (CComPort on a pseudo-terminal, CFrameReader, CStackEngine with
// its lock, CLinkWorker with its thread), with a recording shim between the port and the rest: every
// receive (when it began and ended, what it brought), every request sent and every frame the
// listener saw, each with a steady-clock time. From those records a run is taken apart afterwards:
// how many passes the worker made, how long it waited for bytes, how much of the line the unasked
// frames took.
#pragma once

#include "engine/StackEngine.h"
#include "link/ComPort.h"
#include "link/FrameReader.h"
#include "link/LinkWorker.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Records written by the link thread only and read by any thread: an entry is complete once the
// count, read with acquire, covers it. The room is fixed, so entries never move; what does not fit
// is counted as lost.
template <typename T>
class CRecordLog
{
public:
    explicit CRecordLog(std::size_t room) : m_items(room) {}
    void Push(const T& item)
    {
        const std::size_t n = m_nCount.load(std::memory_order_relaxed);
        if (n >= m_items.size())
        {
            m_nLost.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        m_items[n] = item;
        m_nCount.store(n + 1, std::memory_order_release);
    }
    std::size_t Count() const { return m_nCount.load(std::memory_order_acquire); }
    const T& operator[](std::size_t i) const { return m_items[i]; }
    uint64_t Lost() const { return m_nLost.load(std::memory_order_relaxed); }

private:
    std::vector<T> m_items;
    std::atomic<std::size_t> m_nCount{0};
    std::atomic<uint64_t> m_nLost{0};
};

struct ReceiveRecord
{
    int64_t m_nBeginNs = 0;
    int64_t m_nEndNs = 0;
    uint32_t m_nOffset = 0; // where its bytes start in the byte pool
    uint32_t m_nCount = 0;
};

struct SendRecord
{
    int64_t m_nNs = 0;    // just before the bytes go to the port
    int64_t m_nEndNs = 0; // when the port's Send returned
    uint8_t m_nAddress = 0;
    uint16_t m_nRegWord = 0; // bit 15: write
    uint32_t m_nValue = 0;
};

struct FrameRecord
{
    int64_t m_nNs = 0; // when the listener was called
    uint8_t m_nKind = 0;
    uint32_t m_nLen = 0;
    uint8_t m_nAddress = 0;   // bytes 3..9 as a register frame has them (any kind)
    uint16_t m_nRegWord = 0;
    uint32_t m_nValue = 0;
};

// The port with the recording shim; the reader and the worker use it in the port's place.
class CRecordingPort : public IByteSource, public IByteSink
{
public:
    explicit CRecordingPort(CComPort* port);
    uint32_t Receive(uint8_t* buf, uint32_t capacity) override;
    void Send(const uint8_t* buf, uint32_t len) override;

    CComPort* m_pPort;
    CRecordLog<ReceiveRecord> m_receives;
    CRecordLog<SendRecord> m_sends;
    std::vector<uint8_t> m_pool; // received bytes, in order
    std::size_t m_nPoolUsed = 0; // link thread only
};

// One connection: port, shim, reader, engine, worker, and the listener's records.
class CLinkRig
{
public:
    // `gapReceive`: the prototype port of bench/PrototypePort.h in place of CComPort.
    // `timerSlackNs` > 0: the link thread is started with that timer slack (a thread inherits its
    // creator's), the prototype of a finer pause; 0 leaves the system's default.
    explicit CLinkRig(bool gapReceive = false, uint64_t timerSlackNs = 0);
    ~CLinkRig(); // stops the worker, closes the port
    CLinkRig(const CLinkRig&) = delete;
    CLinkRig& operator=(const CLinkRig&) = delete;

    // Opens the device and starts the link thread in PlugAndPlay or in reading the stack.
    bool Connect(const std::string& device, bool plugAndPlay);
    void Disconnect();

    // Waits until `done` holds for the engine (looked at under its lock every millisecond) or
    // `timeoutMs` has passed. The time it was seen, or -1 on time-out.
    int64_t WaitFor(bool (*done)(const CStackEngine&), uint32_t timeoutMs);

    // Runs `f` with the engine under its lock (the link thread may be stepping it).
    template <typename F>
    auto WithEngine(F&& f)
    {
        std::lock_guard<std::mutex> guard(m_engine.m_lock);
        return f(m_engine);
    }

    // CPU time the link thread has used so far (its thread clock), or -1 when there is no thread.
    int64_t LinkThreadCpuNs() const;
    // Voluntary context switches of the link thread so far (how often it slept), or -1.
    int64_t LinkThreadSwitches() const;
    // The link thread's own getrusage(RUSAGE_THREAD), taken inside the listener at the next frame:
    // user and system CPU time in nanoseconds. False when no frame came within `timeoutMs`.
    bool LinkThreadUsage(int64_t& userNs, int64_t& systemNs, uint32_t timeoutMs);

    std::unique_ptr<CComPort> m_pPort;
    CRecordingPort m_shim;
    CFrameReader m_reader;
    CStackEngine m_engine;
    CLinkWorker m_worker;
    CRecordLog<FrameRecord> m_frames;
    std::atomic<int> m_nLinkTid{0}; // the link thread's id, from the listener's first call
    uint64_t m_nTimerSlackNs = 0;

private:
    void OnFrame(const uint8_t* frame, uint32_t len);

    std::atomic<bool> m_bUsageWanted{false}; // the listener takes a sample and clears it
    int64_t m_nUsageUserNs = 0;              // written by the listener before it clears the flag
    int64_t m_nUsageSystemNs = 0;
};

// The passes the worker made over the recorded receives: the frame reader is deterministic, so a
// second reader fed the same blocks in the same order makes the same calls.
struct PassRecord
{
    int64_t m_nNs = 0;     // end of the receive it made, or of the last one before it
    bool m_bReceived = false; // the pass received a block
    uint32_t m_nBytes = 0;    // bytes that block brought
    bool m_bFrame = false;    // the pass returned a frame
};
std::vector<PassRecord> ReplayPasses(const CRecordingPort& shim);

// Requests that the engine sends and does not wait a reply for: the starts and stops of PlugAndPlay
// discovery (their echoes are dropped, and counted steps follow instead).
bool AwaitsReply(const SendRecord& request);

// An unasked frame of the instrument: any kind but 2, or the all-zero register frame.
bool IsUnasked(const FrameRecord& frame);

// Where the time of one run went, between two instants.
struct RunBreakdown
{
    double m_dSeconds = 0;        // measured
    uint64_t m_nRequests = 0;     // sent
    uint64_t m_nAwaited = 0;      // replies the engine waits for
    double m_dWireSeconds = 0;    // those bytes at 10 bits each, 19200 baud
    uint64_t m_nFrames = 0;       // frames the listener saw
    uint64_t m_nUnasked = 0;      // of which unasked frames
    uint64_t m_nUnaskedBytes = 0;
    uint64_t m_nEchoes = 0;       // replies the engine drops (start and stop echoes)
    uint64_t m_nPasses = 0;       // passes of the worker
    uint64_t m_nPartialPasses = 0; // passes that received bytes but completed no frame
    uint64_t m_nEmptyPasses = 0;   // passes whose receive brought nothing (the wait ran out)
    double m_dBlockedSeconds = 0; // inside Receive, waiting for bytes
    double m_dExchangeSeconds = 0; // mean time from a request to the frame that answered it
};
RunBreakdown Analyse(const CLinkRig& rig, int64_t fromNs, int64_t toNs);

// Line time of `bytes` at 19200 baud, 10 bits a byte.
inline double WireSeconds(uint64_t bytes)
{
    return static_cast<double>(bytes) * 10.0 / 19200.0;
}
