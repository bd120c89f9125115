// CLinkWorker runs the conversation with the instrument on the link thread: it takes frames from
// the reader, hands each to the listener, feeds register frames to the engine and sends the request
// that the engine leaves in its request slot, one pass at a time with a 10 ms pause after each.
//
// The engine moves only as frames arrive: with no frame in a pass nothing is stepped or sent, and
// each frame lets at most one request out (the one the engine left, or the same request again when
// m_retry says its wait ran out).
//
// Threads: Start and Stop run on the UI thread, Run on the link thread. m_bRun is the only signal
// between them. The engine's lock (CStackEngine::m_lock) is held from the Step call to the end of the
// request hand-over (the send included) or of the step with zeros; never while waiting for bytes,
// in the listener or during the pause.
#pragma once

#include "link/ByteSource.h"
#include "link/FrameReader.h"
#include "link/LinkCounters.h"
#include "link/RequestRetry.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

class CStackEngine;

// Called on the link thread for every received frame; the frame is valid only during the call.
using FrameListener = std::function<void(const uint8_t* frame, uint32_t len)>;

class CLinkWorker
{
public:
    // None of the three is owned; all must outlive the link thread.
    CLinkWorker(IByteSink* port, CFrameReader* reader, CStackEngine* engine);
    // Stops the link thread if the owner has not (it should have).
    virtual ~CLinkWorker();
    CLinkWorker(const CLinkWorker&) = delete;
    CLinkWorker& operator=(const CLinkWorker&) = delete;

    // Not running: installs the listener and starts the link thread, which sets the engine to
    // PlugAndPlay (state 0) or to reading the stack (state 14). Running: only re-arms the engine
    // the same way at once; the thread and the installed listener stay, the one passed is dropped.
    // False when the thread cannot be started; the worker then stays stopped.
    bool Start(FrameListener listener, bool plugAndPlay);
    // Not running: installs the listener and starts the link thread with the engine as it rests (a
    // read or PlugAndPlay that another link ran on the same port left it so): nothing is sent until
    // a sequence is started. Running: changes nothing and returns true.
    bool StartResting(FrameListener listener);

    // Clears the run flag and waits for the link thread to end (up to one receive wait, one send and
    // one pause). Does not close the port.
    void Stop();

    // The link thread's procedure; returns the thread's exit code, 0.
    uint32_t Run();
    // One pass of Run's loop, without the pause: a frame taken, stepped and answered. Tests call it
    // to drive the worker without its thread (the engine armed by hand, m_bRun left clear).
    void Pass();

    IByteSink* m_pPort;          // request frames go out here; not owned
    CFrameReader* m_pReader;     // not owned
    CStackEngine* m_pEngine;     // not owned
    FrameListener m_listener;    // empty at first
    std::unique_ptr<std::thread> m_pThread; // the running link thread, or null
    std::atomic<bool> m_bRun{false};
    bool m_bPlugAndPlay = false; // the sequence the link thread starts: PlugAndPlay or reading
    bool m_bResting = false;     // the link thread starts no sequence (StartResting)
    // The line's counters: the reader given to the constructor counts into them too. Any thread
    // may take a snapshot or reset them.
    CLinkCounters m_counters;
    // Requests sent again when their wait runs out (RequestRetry.h). Set m_retry.m_nRetries before
    // Start (or under the engine's lock); 0, the default, is the engine alone as described.
    CRequestRetry m_retry;

protected:
    // Starts a thread that runs Run. A failure to start comes as std::system_error, which Start
    // catches. Tests override this to make the start fail.
    virtual std::thread StartThread();

private:
    bool StartThreadWith(FrameListener listener);
    // Sends the request in the engine's slot, if any; false when the slot is empty.
    bool HandOver();
};
