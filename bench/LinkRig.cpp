/*
 * Runs a port, frame reader, engine and worker as one connection and keeps timestamped records of
 * the traffic, from which a time window is measured afterwards. CRecordingPort sits between the
 * real port and its users: it passes every call on and logs it, while OnFrame logs the frames the
 * worker delivers. Connect sets the engine's sequence before it starts the worker thread, and
 * Disconnect stops that thread before it closes the port. Other threads look at the engine under
 * its lock and at the logs through their counts. Analyse combines the sends, the frames, the
 * receives and a replay of the received blocks into one RunBreakdown.
 */
#include "bench/LinkRig.h"

#include "bench/BenchReport.h"
#include "bench/PrototypePort.h"
#include "protocol/Frame.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace
{
constexpr std::size_t kRecordRoom = 1u << 16; // far more than any run here makes
// 4 MiB, which is 64 bytes for each of the 65536 receive records on average. An offset into it
// fits the 32-bit m_nOffset.
constexpr std::size_t kPoolBytes = 1u << 22;

// Feeds a second reader the blocks the real one received, in order.
class CReplaySource : public IByteSource
{
public:
    // The block count is taken once, so receives logged during the replay are not seen. Its
    // acquire load also makes the pool bytes of the counted blocks visible, because they are
    // copied in before the record is pushed.
    explicit CReplaySource(const CRecordingPort& shim) : m_shim(shim), m_nBlocks(shim.m_receives.Count()) {}
    uint32_t Receive(uint8_t* buf, uint32_t capacity) override
    {
        // Set even when no block is left; ReplayPasses clears it before each pass to learn whether
        // that pass called Receive.
        m_bReceived = true;
        if (m_nNext >= m_nBlocks)
        {
            m_nLastBytes = 0;
            return 0;
        }
        const ReceiveRecord& r = m_shim.m_receives[m_nNext++];
        const uint32_t n = std::min(r.m_nCount, capacity);
        std::memcpy(buf, m_shim.m_pool.data() + r.m_nOffset, n);
        m_nLastNs = r.m_nEndNs;
        m_nLastBytes = n;
        return n;
    }
    // True once the last block has been handed out, though the reader may still hold bytes of it.
    bool Exhausted() const { return m_nNext >= m_nBlocks; }

    const CRecordingPort& m_shim;
    std::size_t m_nBlocks;
    std::size_t m_nNext = 0;
    int64_t m_nLastNs = 0;
    uint32_t m_nLastBytes = 0;
    bool m_bReceived = false;
};

// Seconds shared by two spans of nanosecond times, 0 when they are apart or only touch. Spans of 2
// s to 5 s and 4 s to 9 s give lo = 4 s, hi = 5 s, so 1.0.
double Overlap(int64_t a0, int64_t a1, int64_t b0, int64_t b1)
{
    const int64_t lo = std::max(a0, b0);
    const int64_t hi = std::min(a1, b1);
    return hi > lo ? static_cast<double>(hi - lo) * 1e-9 : 0.0;
}
} // namespace

CRecordingPort::CRecordingPort(CComPort* port)
    : m_pPort(port), m_receives(kRecordRoom), m_sends(kRecordRoom), m_pool(kPoolBytes)
{
}

// Logs a receive of zero bytes as well, since Analyse counts empty passes from such records.
uint32_t CRecordingPort::Receive(uint8_t* buf, uint32_t capacity)
{
    ReceiveRecord r;
    r.m_nBeginNs = NowNs();
    const uint32_t n = m_pPort->Receive(buf, capacity);
    r.m_nEndNs = NowNs();
    r.m_nCount = n;
    // A block that does not fit gets neither bytes nor a record, so each stored record points at
    // complete data in the pool. The caller receives its bytes either way.
    if (m_nPoolUsed + n <= m_pool.size())
    {
        std::memcpy(m_pool.data() + m_nPoolUsed, buf, n);
        r.m_nOffset = static_cast<uint32_t>(m_nPoolUsed);
        m_nPoolUsed += n;
        m_receives.Push(r);
    }
    return n;
}

void CRecordingPort::Send(const uint8_t* buf, uint32_t len)
{
    // Only the first REQUEST_FRAME_LEN bytes are decoded; anything shorter is sent without a
    // record.
    if (len >= REQUEST_FRAME_LEN)
    {
        SendRecord s;
        // Taken before the bytes leave, so a reply cannot carry an earlier time than its request.
        // Analyse relies on this when it looks for later frames.
        s.m_nNs = NowNs();
        RequestFrameFields fields;
        DecodeRequestFrame(buf, REQUEST_FRAME_LEN, fields);
        s.m_nAddress = fields.m_nAddress;
        // Register number and direction share one word: register 5 is stored as 0x0005 when read
        // and as 0x8005 when written.
        s.m_nRegWord = static_cast<uint16_t>(fields.m_nRegister | (fields.m_bWrite ? 0x8000 : 0));
        s.m_nValue = fields.m_nValue;
        m_pPort->Send(buf, len);
        s.m_nEndNs = NowNs();
        m_sends.Push(s);
        return;
    }
    m_pPort->Send(buf, len);
}

namespace
{
std::unique_ptr<CComPort> MakePort(bool gapReceive)
{
#ifdef _WIN32
    (void)gapReceive; // the prototype is of the POSIX port
    return std::make_unique<CComPort>();
#else
    return gapReceive ? std::make_unique<CGapReceivePort>() : std::make_unique<CComPort>();
#endif
}

bool OpenPort(CComPort& port, const std::string& device)
{
#ifdef _WIN32
    // "COMn": the Windows port opens by number.
    if (device.size() < 4 || device.compare(0, 3, "COM") != 0)
        return false;
    char* end = nullptr;
    const long n = std::strtol(device.c_str() + 3, &end, 10);
    // The whole rest of the name must be a number: "COM12" opens 12, while "COM12x" is refused
    // because end stops at the x.
    return end && *end == '\0' && n >= 1 && n <= 99999999 && port.Open(static_cast<int>(n));
#else
    return port.OpenDevice(device);
#endif
}
} // namespace

CLinkRig::CLinkRig(bool gapReceive, uint64_t timerSlackNs)
    : m_pPort(MakePort(gapReceive)),
      m_shim(m_pPort.get()), m_reader(&m_shim), m_worker(&m_shim, &m_reader, &m_engine), m_frames(kRecordRoom),
      m_nTimerSlackNs(timerSlackNs)
{
}

CLinkRig::~CLinkRig()
{
    // The thread must be gone before members are destroyed: m_frames is declared after m_worker,
    // so it is destroyed first, and OnFrame writes to it.
    Disconnect();
}

bool CLinkRig::Connect(const std::string& device, bool plugAndPlay)
{
    if (!OpenPort(*m_pPort, device))
        return false;
    {
        std::lock_guard<std::mutex> guard(m_engine.m_lock);
        m_engine.StartSequence(plugAndPlay); // so that a wait never sees the idle state of before
    }
#ifndef _WIN32
    // A new thread takes its creator's timer slack: set it around the start, then put it back.
    const int oldSlack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    if (m_nTimerSlackNs > 0)
        prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(m_nTimerSlackNs), 0, 0, 0);
#endif
    const bool started =
        m_worker.Start([this](const uint8_t* frame, uint32_t len) { OnFrame(frame, len); }, plugAndPlay);
#ifndef _WIN32
    // prctl returns -1 on failure, so only a slack that was really read is put back.
    if (m_nTimerSlackNs > 0 && oldSlack > 0)
        prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(oldSlack), 0, 0, 0);
#endif
    if (!started)
        m_pPort->Close();
    return started;
}

// Runs on the link thread, which makes it the only writer of m_frames. It reads frame[2]
// unchecked, so a frame must have at least 3 bytes.
void CLinkRig::OnFrame(const uint8_t* frame, uint32_t len)
{
    FrameRecord f;
    f.m_nNs = NowNs();
#ifndef _WIN32
    if (m_nLinkTid.load(std::memory_order_relaxed) == 0)
        m_nLinkTid.store(static_cast<int>(syscall(SYS_gettid)), std::memory_order_relaxed);
#endif
    f.m_nKind = frame[2];
    f.m_nLen = len;
    // Bytes 3..9 of every kind, not of register frames alone: the latency runs number their frames
    // of the long kinds there too.
    RegisterFrameFields fields;
    if (ReadRegisterFields(frame, len, fields))
    {
        f.m_nAddress = fields.m_nAddress;
        f.m_nRegWord = fields.m_nRegWord;
        f.m_nValue = fields.m_nValue;
    }
    m_frames.Push(f);

#ifndef _WIN32
    if (m_bUsageWanted.load(std::memory_order_acquire))
    {
        rusage u{};
        // RUSAGE_THREAD reports the calling thread, so the sample has to be taken here and not by
        // the thread that asks for it.
        getrusage(RUSAGE_THREAD, &u);
        m_nUsageUserNs = static_cast<int64_t>(u.ru_utime.tv_sec) * 1000000000 + u.ru_utime.tv_usec * 1000;
        m_nUsageSystemNs = static_cast<int64_t>(u.ru_stime.tv_sec) * 1000000000 + u.ru_stime.tv_usec * 1000;
        // The release store publishes the two plain integers above; LinkThreadUsage reads them
        // only after its acquire load sees false.
        m_bUsageWanted.store(false, std::memory_order_release);
    }
#endif
}

bool CLinkRig::LinkThreadUsage(int64_t& userNs, int64_t& systemNs, uint32_t timeoutMs)
{
#ifdef _WIN32
    (void)userNs;
    (void)systemNs;
    (void)timeoutMs;
    return false; // the thread's times are LinkThreadCpuNs there
#else
    m_bUsageWanted.store(true, std::memory_order_release);
    const int64_t deadline = NowNs() + static_cast<int64_t>(timeoutMs) * 1000000;
    while (m_bUsageWanted.load(std::memory_order_acquire))
    {
        if (NowNs() > deadline)
        {
            m_bUsageWanted.store(false);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    userNs = m_nUsageUserNs;
    systemNs = m_nUsageSystemNs;
    return true;
#endif
}

void CLinkRig::Disconnect()
{
    // The link thread uses the port through the shim, so it is stopped before the port is closed.
    m_worker.Stop();
    m_pPort->Close();
}

int64_t CLinkRig::WaitFor(bool (*done)(const CStackEngine&), uint32_t timeoutMs)
{
    const int64_t deadline = NowNs() + static_cast<int64_t>(timeoutMs) * 1000000;
    for (;;)
    {
        {
            std::lock_guard<std::mutex> guard(m_engine.m_lock);
            // Tested before the deadline, so the condition is looked at once even with a timeout
            // of 0. The lock is released before the sleep, which lets the link thread step the
            // engine.
            if (done(m_engine))
                return NowNs();
        }
        if (NowNs() > deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int64_t CLinkRig::LinkThreadCpuNs() const
{
    if (!m_worker.m_pThread)
        return -1;
#ifdef _WIN32
    // The thread library's handle of the thread; its times come in 100 ns units.
    const HANDLE thread = pthread_gethandle(const_cast<std::thread&>(*m_worker.m_pThread).native_handle());
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!thread || !GetThreadTimes(thread, &created, &exited, &kernel, &user))
        return -1;
    const auto ticks = [](const FILETIME& t) {
        return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    };
    return (ticks(kernel) + ticks(user)) * 100;
#else
    clockid_t clock;
    if (pthread_getcpuclockid(const_cast<std::thread&>(*m_worker.m_pThread).native_handle(), &clock) != 0)
        return -1;
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0)
        return -1;
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
#endif
}

int64_t CLinkRig::LinkThreadSwitches() const
{
#ifdef _WIN32
    return -1; // counted by the kernel per thread on Linux only
#else
    // Still 0 until the first frame has reached OnFrame, and the answer is -1 until then.
    const int tid = m_nLinkTid.load();
    if (tid == 0)
        return -1;
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    // Compared from the start of the line, so the "nonvoluntary_ctxt_switches:" line does not
    // match.
    const std::string key = "voluntary_ctxt_switches:";
    while (std::getline(status, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::stoll(line.substr(key.size()));
    return -1;
#endif
}

// Each ReadFrame call becomes one PassRecord. A pass served from bytes already held makes no
// receive and takes the time of the last one; before any receive that time is 0.
std::vector<PassRecord> ReplayPasses(const CRecordingPort& shim)
{
    std::vector<PassRecord> passes;
    CReplaySource source(shim);
    CFrameReader reader(&source);
    int64_t lastNs = 0;
    // The loop goes on after the last block while m_rxPos is not negative, so frames that arrived
    // together in that block still get their passes.
    while (!source.Exhausted() || reader.m_rxPos >= 0)
    {
        source.m_bReceived = false;
        uint32_t len = 0;
        const uint8_t* frame = reader.ReadFrame(len);
        PassRecord p;
        p.m_bReceived = source.m_bReceived;
        if (p.m_bReceived)
        {
            lastNs = source.m_nLastNs;
            p.m_nBytes = source.m_nLastBytes;
        }
        p.m_nNs = lastNs;
        p.m_bFrame = frame != nullptr && len != 0;
        passes.push_back(p);
    }
    return passes;
}

bool AwaitsReply(const SendRecord& request)
{
    const uint32_t reg = request.m_nRegWord & REG_NUMBER_MASK;
    const bool write = (request.m_nRegWord & REG_FLAG_WRITE) != 0;
    // A read of the same two registers does await a reply; only writes to PNP_ADDR are excepted.
    return !(write && request.m_nAddress == PNP_ADDR && (reg == REG_PNP_START || reg == REG_PNP_STOP));
}

bool IsUnasked(const FrameRecord& frame)
{
    return frame.m_nKind != FRAME_KIND_REGISTER ||
           (frame.m_nAddress == 0 && frame.m_nRegWord == 0 && frame.m_nValue == 0);
}

RunBreakdown Analyse(const CLinkRig& rig, int64_t fromNs, int64_t toNs)
{
    RunBreakdown b;
    b.m_dSeconds = static_cast<double>(toNs - fromNs) * 1e-9;

    const auto& sends = rig.m_shim.m_sends;
    const auto& frames = rig.m_frames;
    // Counts the requests and the replies expected for them, not the unasked frames, which are
    // summed in m_nUnaskedBytes.
    uint64_t wireBytes = 0;
    double exchangeSum = 0;
    uint64_t exchanges = 0;
    // Kept from one request to the next: sends and frames are both logged in time order, so frames
    // older than this request are older than later ones too.
    std::size_t nextFrame = 0;
    for (std::size_t i = 0; i < sends.Count(); ++i)
    {
        const SendRecord& s = sends[i];
        if (s.m_nNs < fromNs || s.m_nNs > toNs)
            continue;
        ++b.m_nRequests;
        wireBytes += REQUEST_FRAME_LEN;
        if (!AwaitsReply(s))
            continue;
        ++b.m_nAwaited;
        wireBytes += REGISTER_FRAME_LEN;
        // The answer: the first register frame after the request that is not an unasked one.
        while (nextFrame < frames.Count() && frames[nextFrame].m_nNs <= s.m_nNs)
            ++nextFrame;
        // Not limited by toNs, so a request sent just before the end of the window is still timed
        // against an answer that came after it.
        for (std::size_t k = nextFrame; k < frames.Count(); ++k)
            if (!IsUnasked(frames[k]))
            {
                exchangeSum += static_cast<double>(frames[k].m_nNs - s.m_nNs) * 1e-9;
                ++exchanges;
                break;
            }
    }
    b.m_dWireSeconds = WireSeconds(wireBytes);
    // The mean covers only requests for which an answer was found, and is 0 when there were none.
    b.m_dExchangeSeconds = exchanges ? exchangeSum / static_cast<double>(exchanges) : 0.0;

    for (std::size_t i = 0; i < frames.Count(); ++i)
    {
        const FrameRecord& f = frames[i];
        if (f.m_nNs < fromNs || f.m_nNs > toNs)
            continue;
        ++b.m_nFrames;
        if (IsUnasked(f))
        {
            ++b.m_nUnasked;
            b.m_nUnaskedBytes += f.m_nLen;
        }
        else
        {
            const uint32_t reg = f.m_nRegWord & REG_NUMBER_MASK;
            if (reg == REG_PNP_START || reg == REG_PNP_STOP)
                ++b.m_nEchoes;
        }
    }

    for (const PassRecord& p : ReplayPasses(rig.m_shim))
    {
        // A pass belongs to the window by the end of its receive, even if that receive began
        // before fromNs.
        if (p.m_nNs < fromNs || p.m_nNs > toNs)
            continue;
        ++b.m_nPasses;
        if (!p.m_bFrame)
        {
            // Empty means a receive that brought nothing. Any other pass without a frame counts as
            // partial, including one that made no receive.
            if (p.m_bReceived && p.m_nBytes == 0)
                ++b.m_nEmptyPasses;
            else
                ++b.m_nPartialPasses;
        }
    }

    const auto& receives = rig.m_shim.m_receives;
    // Receives are clipped to the window, not dropped: one that runs from 1 s before fromNs to 2 s
    // after it adds 2 s, provided toNs is later still.
    for (std::size_t i = 0; i < receives.Count(); ++i)
        b.m_dBlockedSeconds += Overlap(receives[i].m_nBeginNs, receives[i].m_nEndNs, fromNs, toNs);
    return b;
}
