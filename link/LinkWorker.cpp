#include "link/LinkWorker.h"

#include "engine/StackEngine.h"
#include "protocol/Frame.h"
#include "platform/Platform.h"

#include <chrono>
#include <mutex>
#include <system_error>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#ifdef _WIN32
#include <windows.h>
#include <timeapi.h>
#endif

namespace
{
constexpr auto kPassPause = std::chrono::milliseconds(10);

} // namespace

CLinkWorker::CLinkWorker(IByteSink* port, CFrameReader* reader, CStackEngine* engine)
    : m_pPort(port), m_pReader(reader), m_pEngine(engine)
{
    m_pReader->m_pCounters = &m_counters;
    m_retry.m_pCounters = &m_counters;
}

CLinkWorker::~CLinkWorker()
{
    // A thread left running would go on with pointers into a dead owner; join it instead.
    Stop();
}

bool CLinkWorker::Start(FrameListener listener, bool plugAndPlay)
{
    if (m_bRun.load())
    {
        std::lock_guard<std::mutex> guard(m_pEngine->m_lock);
        m_pEngine->StartSequence(plugAndPlay);
        m_retry.SequenceStarts();
        DebugOutput(m_pEngine->Describe());
        return true;
    }

    m_bPlugAndPlay = plugAndPlay;
    m_bResting = false;
    return StartThreadWith(std::move(listener));
}

bool CLinkWorker::StartResting(FrameListener listener)
{
    if (m_bRun.load())
        return true;
    m_bResting = true;
    return StartThreadWith(std::move(listener));
}

bool CLinkWorker::StartThreadWith(FrameListener listener)
{
    m_listener = std::move(listener);
    m_bRun.store(true);
    try
    {
        m_pThread = std::make_unique<std::thread>(StartThread());
    }
    catch (const std::system_error&)
    {
        m_bRun.store(false); // the listener stays installed
        return false;
    }
    return true;
}

void CLinkWorker::Stop()
{
    m_bRun.store(false);
    if (m_pThread)
    {
        if (m_pThread->joinable())
            m_pThread->join();
        m_pThread.reset();
    }
}

std::thread CLinkWorker::StartThread()
{
    return std::thread([this] { Run(); });
}

uint32_t CLinkWorker::Run()
{
#ifdef __linux__
    // The 10 ms pause is the link's pace; keep the kernel from stretching it by its default 50 us
    // of timer slack (measured in bench/: the median request period comes closer to 10 ms).
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
#ifdef _WIN32
    // Windows ends a sleep on its system tick, 15.6 ms unless a process asks for a finer one: the
    // 10 ms pause would become 15.6 ms and every exchange half as slow again. The finer tick is
    // asked for while the link runs and given back when it stops.
    const bool finerTick = timeBeginPeriod(1) == TIMERR_NOERROR;
#endif
    {
        std::lock_guard<std::mutex> guard(m_pEngine->m_lock);
        if (!m_bResting)
            m_pEngine->StartSequence(m_bPlugAndPlay);
        m_retry.LinkStarts();
        if (!m_bResting)
            DebugOutput(m_pEngine->Describe());
    }
    while (m_bRun.load())
    {
        Pass();
        std::this_thread::sleep_for(kPassPause);
    }
#ifdef _WIN32
    if (finerTick)
        timeEndPeriod(1);
#endif
    return 0;
}

void CLinkWorker::Pass()
{
    uint32_t len = 0;
    const uint8_t* frame = m_pReader->ReadFrame(len);
    if (frame == nullptr || len == 0 || !m_listener)
        return; // no frame: the engine does not move and nothing is sent

    // The listener sees the frame before the engine does.
    m_listener(frame, len);

    std::lock_guard<std::mutex> guard(m_pEngine->m_lock);
    CStackEngine& engine = *m_pEngine;
    RegisterFrameFields reply;
    if (engine.m_nState != STATE_IDLE && DecodeRegisterFrame(frame, len, reply))
    {
        m_retry.Seen(reply, engine);
        // When the request's wait ran out: the request again (the frame is not its reply), with
        // its whole wait anew.
        if (m_retry.Act(engine))
        {
            HandOver();
            return;
        }
        if (m_retry.Duplicate(reply))
        {
            // A late second answer to a request sent again: a step, but no reply.
            m_counters.Add(LINK_STALE_DRAINED);
            engine.Step(0, 0, 0);
        }
        else
            engine.Step(reply.m_nAddress, reply.m_nRegWord, reply.m_nValue);
    }

    if (HandOver())
        return;
    if (m_retry.Act(engine))
    {
        HandOver();
        return;
    }
    engine.Step(0, 0, 0);
}

bool CLinkWorker::HandOver()
{
    CStackEngine& engine = *m_pEngine;
    if (engine.m_nState == STATE_IDLE || engine.m_nReqKind == REQ_NONE)
        return false;
    // The slot is emptied before the send, so a failed send loses that request; the engine's
    // time-out by counted steps (or a try of m_retry) takes over.
    m_retry.Sent(engine);
    const uint32_t kind = engine.m_nReqKind;
    const uint32_t address = engine.m_nReqAddress;
    const uint32_t reg = engine.m_nReqRegister;
    const uint32_t value = engine.m_nReqValue;
    engine.m_nReqKind = REQ_NONE;
    uint8_t out[REQUEST_FRAME_LEN];
    EncodeRequestFrame(kind == REQ_WRITE, static_cast<uint8_t>(address), static_cast<uint16_t>(reg), value, out);
    // What is queued now was sent before this request: counted as the request's waiting steps
    // it would bring a time-out early, and a late reply to the previous request would be taken
    // for this one's answer. Dropped, so that every frame the engine sees next came after it.
    m_pReader->DiscardInput();
    m_pPort->Send(out, REQUEST_FRAME_LEN);
    return true;
}
