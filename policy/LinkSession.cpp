/*
 * Runs each operation on the link synchronously: it sets a sequence going in the engine, lets the
 * worker thread exchange the frames, and polls the outcome under the engine's lock until the
 * sequence ends, the caller stops it or the link fails. Connect or Attach must succeed first,
 * otherwise the other operations return NotConnected. Received frames pass through OnFrame, which
 * feeds the supervision watch, and requests leave through TracingSink to the port that was opened.
 * A dead link is torn down inside the wait, so a new Connect or Attach is needed after it.
 */
#include "policy/LinkSession.h"

#include "platform/Platform.h"
#include "platform/TextFormat.h"
#include "res/Messages.h"

#include <algorithm>
#include <chrono>
#include <thread>

std::wstring LinkFailureText(SessionResult r, bool damaged)
{
    switch (r)
    {
    case SessionResult::NoData:
        return damaged ? msg::kNoDataDamaged : msg::kNoData;
    case SessionResult::StoppedAnswering:
        return damaged ? msg::kStoppedAnsweringDamaged : msg::kStoppedAnswering;
    case SessionResult::ConnectionClosed:
        return msg::kServerClosed;
    case SessionResult::DeviceGone:
        return msg::kDeviceGone;
    default:
        return {};
    }
}

std::wstring PortOpenFailedText(const std::string& device)
{
    return ComPortNumber(device) > 0 ? msg::kPortOpenFailed : msg::kDeviceOpenFailed;
}

void CLinkSession::TracingSink::Send(const uint8_t* buf, uint32_t len)
{
    // The observer sees the request before the port gets it. The port is looked up at each send,
    // so one sink serves both kinds.
    if (m_pOwner->m_onSend)
        m_pOwner->m_onSend(buf, len);
    m_pOwner->m_pPortSink->Send(buf, len);
}

// Only a reference to m_ownEngine is bound here; the member is declared before m_worker, so it is
// constructed by the time the worker gets its address.
CLinkSession::CLinkSession() : CLinkSession(m_ownEngine)
{
}

CLinkSession::CLinkSession(CStackEngine& engine)
    : m_sink(this), m_reader(&m_port), m_engine(engine), m_worker(&m_sink, &m_reader, &m_engine)
{
}

CLinkSession::~CLinkSession()
{
    // Needed explicitly: m_watch is declared after m_worker and so is destroyed before it, while a
    // running thread would still reach the watch through OnFrame.
    Disconnect();
}

void CLinkSession::OnFrame(const uint8_t* frame, uint32_t len)
{
    // An empty frame does not count as a sign of life for the watch.
    if (!frame || len == 0)
        return;
    m_watch.NoteFrame();
    if (m_onFrame)
        m_onFrame(frame, len);
}

SessionResult CLinkSession::Connect(const std::string& device)
{
    // Stops a link still running, since OpenPort changes the reader's and the sink's port, which
    // the worker thread uses.
    Disconnect();
    if (!OpenPort(device))
        return SessionResult::PortOpenFailed;

    m_watch.Start();
    return StartRead(true);
}

SessionResult CLinkSession::Attach(const std::string& device)
{
    Disconnect();
    if (!OpenPort(device))
        return SessionResult::PortOpenFailed;
    // Started after the port has opened, so a slow network connect does not use up the time
    // allowed for the first frame, and before the thread that notes frames in it.
    m_watch.Start();
    if (!m_worker.StartResting([this](const uint8_t* f, uint32_t len) { OnFrame(f, len); }))
    {
        // Closes both ports, so this path need not know which of them was opened.
        m_port.Close();
        m_net.Close();
        return SessionResult::ThreadFailed;
    }
    m_bRunning = true;
    return SessionResult::Ok;
}

bool CLinkSession::OpenPort(const std::string& device)
{
    bool isNet = false;
    const bool opened = OpenPortNamed(device, m_port, m_net, isNet, m_portFailure);
    // Set even when opening failed; the callers then return before the worker starts. Wait also
    // compares m_pPortSink with the two ports to know which one to ask about a lost link.
    m_reader.m_pPort = isNet ? static_cast<IByteSource*>(&m_net) : static_cast<IByteSource*>(&m_port);
    m_pPortSink = isNet ? static_cast<IByteSink*>(&m_net) : static_cast<IByteSink*>(&m_port);
    return opened;
}

std::wstring PortOpenFailureMessage(const std::string& device, const PortFailure& failure)
{
    const std::wstring detail = PortFailureText(device, failure);
    if (IsNetPortName(device))
        return detail;
    return PortOpenFailedText(device) + L" " + detail;
}

std::wstring CLinkSession::PortFailureMessage(const std::string& device) const
{
    return PortOpenFailureMessage(device, m_portFailure);
}

SessionResult CLinkSession::ReadStack()
{
    if (!m_bRunning)
        return SessionResult::NotConnected;
    return StartRead(false);
}

SessionResult CLinkSession::StartRead(bool first)
{
    MarkRunStart();
    {
        // Set the engine reading before the thread does, so that the wait never sees the outcome
        // of the sequence before.
        std::lock_guard<std::mutex> guard(m_engine.m_lock);
        m_engine.StartSequence(false);
    }
    // Connect has to create the thread, which can fail, and gives it the frame callback. A later
    // read finds the thread running and passes no callback.
    if (first)
    {
        if (!m_worker.Start([this](const uint8_t* f, uint32_t len) { OnFrame(f, len); }, false))
        {
            m_port.Close();
            m_net.Close();
            return SessionResult::ThreadFailed;
        }
        m_bRunning = true;
    }
    else
        m_worker.Start(nullptr, false); // re-arms the running engine
    return Wait();
}

SessionResult CLinkSession::PlugAndPlay()
{
    if (!m_bRunning)
        return SessionResult::NotConnected;
    MarkRunStart();
    m_worker.Start(nullptr, true); // re-arms the running engine: state 0 at once
    return Wait();
}

SessionResult CLinkSession::SearchFor(const std::vector<uint32_t>& serials)
{
    if (!m_bRunning)
        return SessionResult::NotConnected;
    MarkRunStart();
    m_worker.Start(nullptr, true);
    return Wait([&serials](const CStackEngine& e) {
        // Between two polls: the last module found has its details, and no offer waits for its
        // confirmation (an echo then would meet the next sequence's first request).
        if (e.m_nState != STATE_PNP_POLL || e.m_bConfirming)
            return false;
        // With serials {7, 9}, a list of 7, 9 and 12 ends the search, while 7 alone lets it go on.
        // An empty `serials` is satisfied at the first poll state without a pending confirmation.
        return std::all_of(serials.begin(), serials.end(), [&e](uint32_t serial) {
            return std::any_of(e.m_modules.begin(), e.m_modules.end(),
                               [serial](const ModuleEntry& m) { return m.Serial() == serial; });
        });
    });
}

SessionResult CLinkSession::Write()
{
    if (!m_bRunning)
        return SessionResult::NotConnected;
    MarkRunStart();
    WithEngine([](CStackEngine& e) { e.StartWrite(); });
    return Wait();
}

SessionResult CLinkSession::WriteList(const std::vector<ModuleEntry>& list)
{
    if (!m_bRunning)
        return SessionResult::NotConnected;
    MarkRunStart();
    // The list is replaced and the write started under one hold of the lock, so the link thread
    // cannot act on the new list before the write is set up.
    WithEngine([&](CStackEngine& e) {
        e.m_modules = list;
        e.StartWriteAll();
    });
    return Wait();
}

void CLinkSession::Disconnect()
{
    // The thread stops before the ports close, because it reads and sends through them.
    m_worker.Stop();
    m_port.Close();
    m_net.Close();
    m_bRunning = false;
}

bool CLinkSession::LastRunSawDamage() const
{
    // A reset of the counters meanwhile leaves fewer than at the start: all of them are new.
    const uint64_t now = m_worker.m_counters.Snapshot().DamagedFrames();
    // With 5 at the start and 7 now, 7 > 5 reports damage. After a reset, 2 now is compared with 0
    // and reports it too, while 0 now does not.
    return now > (now < m_nDamagedAtStart ? 0 : m_nDamagedAtStart);
}

std::vector<ModuleEntry> CLinkSession::LabelledModules()
{
    return WithEngine([](CStackEngine& e) {
        e.LabelForTable();
        return e.m_modules;
    });
}

SessionResult CLinkSession::Wait(const std::function<bool(const CStackEngine&)>& enough)
{
    // Read as unsigned ticks, so the difference below survives the counter's wrap: from 0xFFFFFFF0
    // to 0x60 is 112 ms, and progress is due.
    uint32_t lastProgress = TickCount();
    for (;;)
    {
        SessionProgress progress;
        bool finished = false;
        bool completed = false;
        {
            std::lock_guard<std::mutex> guard(m_engine.m_lock);
            const CStackEngine& e = m_engine;
            // Every start clears the outcome; the engine sets it as the sequence ends.
            finished = e.m_nOutcome != OUTCOME_NONE;
            completed = e.m_nOutcome == OUTCOME_DONE;
            progress = {e.m_nState, e.m_nPollCount, e.PollLimit(), e.m_modules.size(), e.m_nStackPos, e.m_nWritePos};
            if (!finished && enough && enough(e))
            {
                // Cancelled under the same lock that `enough` was judged under, so the engine
                // cannot move on in between. The flags are set by hand because the outcome was
                // read before the cancel.
                m_engine.CancelSequence();
                finished = completed = true;
            }
        }
        // Judged before the stop request and the link checks, so a sequence that ended just as the
        // port went away still gives its own result. The lock is released by now, so the observer
        // may call WithEngine without deadlocking.
        if (finished)
        {
            if (m_onProgress)
                m_onProgress(progress);
            return completed ? SessionResult::Ok : SessionResult::Incomplete;
        }
        if (m_stopRequested && m_stopRequested())
        {
            WithEngine([](CStackEngine& e) { e.CancelSequence(); });
            return SessionResult::Stopped;
        }
        // A server that closed the connection sends nothing more: no use waiting out the silence.
        if (m_pPortSink == &m_net && !m_net.IsConnected())
        {
            Disconnect();
            return SessionResult::ConnectionClosed;
        }
        // A device that went away (unplugged) sends nothing more either.
        if (m_pPortSink == &m_port && m_port.DeviceGone())
        {
            Disconnect();
            return SessionResult::DeviceGone;
        }
        switch (m_watch.Judge())
        {
        case LinkVerdict::NoData:
            Disconnect();
            return SessionResult::NoData;
        case LinkVerdict::Silent:
            Disconnect();
            return SessionResult::StoppedAnswering;
        case LinkVerdict::Alive:
            break;
        }
        const uint32_t now = TickCount();
        if (m_onProgress && now - lastProgress >= 100)
        {
            m_onProgress(progress);
            lastProgress = now;
        }
        // Sleeps without the lock, leaving the engine to the link thread between polls.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
