// A connection to the instrument for the write policy, the command-line tool and the tests: the same port,
// frame reader, engine, lock and link worker as the Windows program, with the same supervision
// rules (a frame must arrive within 3 s of connecting; more than 5 s without a frame is silence),
// driven synchronously: each operation starts a sequence and waits until the engine says how it
// ended (CStackEngine::m_nOutcome).
#pragma once

#include "engine/StackEngine.h"
#include "link/ComPort.h"
#include "link/FrameReader.h"
#include "link/LinkWatch.h"
#include "link/PortNames.h"
#include "link/PortOpen.h"
#include "link/LinkWorker.h"
#include "link/NetPort.h"
#include "link/PortError.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum class SessionResult
{
    Ok,
    PortOpenFailed,  // the port could not be opened or connected: PortFailureInfo says why
    NoData,          // no frame within 3 s of connecting
    StoppedAnswering, // more than 5 s without a frame
    ConnectionClosed, // the network port's server closed the connection (or it broke): said at
                      // once, not after the silence
    DeviceGone,       // the serial device went away (an adapter unplugged, a pseudo-terminal's
                      // other side closed): said at once, not after the silence
    Incomplete,      // the sequence ended early: a reply never came (the list holds what was read)
    NotConnected,    // the operation needs a connection
    ThreadFailed,    // the link thread could not be started
    Stopped,         // m_stopRequested said so while the operation waited: the sequence is cancelled,
                     // the link still runs
};

// What the engine is doing, for a progress line.
struct SessionProgress
{
    uint32_t state = STATE_IDLE;
    int32_t pollCount = 0;
    int32_t pollLimit = 0; // PlugAndPlay: polls go on up to this number while nothing more is found
    std::size_t modules = 0;
    int32_t stackPos = 0;
    uint32_t writePos = 0;
};

// What a failed link says, in the program's words (res/Messages.h): no data, stopped answering and
// a closed connection, each worded for a line that showed damaged frames (`damaged`) too; the
// refusal to open `device` ("COM-порт" for COMn only). Empty for the other results.
std::wstring LinkFailureText(SessionResult r, bool damaged);
std::wstring PortOpenFailedText(const std::string& device);
// Why `device` could not be opened, for the user: for a serial port PortOpenFailedText, then the
// failure's own sentence (PortFailureText); for a network port that sentence alone, which names
// the server.
std::wstring PortOpenFailureMessage(const std::string& device, const PortFailure& failure);

class CLinkSession
{
public:
    CLinkSession();
    // A session over `engine`, which the caller owns and keeps for the session's life: a front-end
    // that has its own link on the port hands its engine over with the port (see Attach), so the
    // state its read or PlugAndPlay left goes on, and whoever shows that engine sees the session's
    // sequences as they run. Only one link may run on an engine at a time.
    explicit CLinkSession(CStackEngine& engine);
    ~CLinkSession(); // stops the link thread, then closes the port
    CLinkSession(const CLinkSession&) = delete;
    CLinkSession& operator=(const CLinkSession&) = delete;

    // Opens the port ("COMn", a device path such as /dev/ttyUSB0 or a pseudo-terminal, or
    // "tcp://HOST:PORT" for a serial device server on the network), starts the link thread and
    // reads the stack.
    SessionResult Connect(const std::string& device);
    // Opens the port as Connect does and starts the link thread with the engine as it rests: no
    // read, nothing sent until the next operation (another link of the program read the stack on
    // this port and closed it just before). Ok, PortOpenFailed or ThreadFailed.
    SessionResult Attach(const std::string& device);
    // Reads the stack again on the running link.
    SessionResult ReadStack();
    // PlugAndPlay discovery; on success the engine rests in state 9 with the planned list.
    SessionResult PlugAndPlay();
    // PlugAndPlay discovery that looks for the modules with these serial numbers: once every one
    // of them is found and its details are read, between two polls, the sequence is cancelled and
    // the result is Ok, with the engine idle and its list the modules found so far, each as found
    // (nothing planned, m_nOldAddress where it answered). When the polls run out first it ends as
    // PlugAndPlay does. The engine's sequence itself is unchanged: only the wait ends it early.
    SessionResult SearchFor(const std::vector<uint32_t>& serials);
    // The Write command: after PlugAndPlay the changed addresses, otherwise every entry; then the
    // stack table. Ok only when all 16 slots of the table were written.
    SessionResult Write();
    // Puts `list` into the engine and writes it as the Write without PlugAndPlay does, also right
    // after PlugAndPlay: every entry's identity in list order, then the stack table.
    SessionResult WriteList(const std::vector<ModuleEntry>& list);
    // Stops the link thread and closes the port.
    void Disconnect();
    bool Connected() const { return m_bRunning; }

    // Runs `f` with the engine under its lock.
    template <typename F>
    auto WithEngine(F&& f)
    {
        std::lock_guard<std::mutex> guard(m_engine.m_lock);
        return f(m_engine);
    }
    // A copy of the module list, labelled as the table labels it (after PlugAndPlay while state 9).
    std::vector<ModuleEntry> LabelledModules();

    // Observers, called on the caller's thread while an operation waits: progress about every
    // 100 ms; frames received and requests sent as they happen (on the link thread).
    std::function<void(const SessionProgress&)> m_onProgress;
    std::function<void(const uint8_t*, uint32_t)> m_onFrame;
    std::function<void(const uint8_t*, uint32_t)> m_onSend;
    // Asked about every 10 ms while an operation waits; true ends the wait with Stopped.
    std::function<bool()> m_stopRequested;

    // Why the last Connect returned PortOpenFailed, and the text for the user.
    const PortFailure& PortFailureInfo() const { return m_portFailure; }
    std::wstring PortFailureMessage(const std::string& device) const;

    // For tests and tools: the port's receive wait (how long stopping can take when silent) and a
    // network port's connect wait.
    void SetReceiveWait(uint32_t ms)
    {
        m_port.SetReceiveWait(ms);
        m_net.SetReceiveWait(ms);
    }
    void SetConnectWait(uint32_t ms) { m_net.SetConnectWait(ms); }

    // How many times a request whose reply did not come is sent again (CRequestRetry); before
    // Connect. 0, the default here, is the engine alone as described.
    void SetRetries(uint32_t n) { m_worker.m_retry.m_nRetries = n; }
    uint32_t Retries() const { return m_worker.m_retry.m_nRetries; }
    // The last operation (a read, PlugAndPlay, a write) saw damaged frames (checksum, length) while it
    // ran: a reply that did not come may have come damaged, on a poor line.
    bool LastRunSawDamage() const;

    // The line's counters so far (any thread), and their reset.
    LinkCounters Counters() const { return m_worker.m_counters.Snapshot(); }
    void ResetCounters() { m_worker.m_counters.Reset(); }

private:
    // Sends through the port and shows the frame to m_onSend.
    class TracingSink : public IByteSink
    {
    public:
        explicit TracingSink(CLinkSession* owner) : m_pOwner(owner) {}
        void Send(const uint8_t* buf, uint32_t len) override;

    private:
        CLinkSession* m_pOwner;
    };

    // Waits until the engine says how the sequence ended, watching the first frame and silence.
    // A stop asked for meanwhile cancels the sequence.
    // `enough`, when given, is asked under the engine's lock: when it holds, the sequence is
    // cancelled and the wait ends with Ok.
    SessionResult Wait(const std::function<bool(const CStackEngine&)>& enough = {});
    SessionResult StartRead(bool first);
    // Notes the damaged frames so far, at the start of an operation.
    void MarkRunStart() { m_nDamagedAtStart = m_worker.m_counters.Snapshot().DamagedFrames(); }
    void OnFrame(const uint8_t* frame, uint32_t len);

    // Opens the serial port or the network port that `device` names (OpenPortNamed, the one rule);
    // the reader and the sink then use that one.
    bool OpenPort(const std::string& device);

    CComPort m_port;
    CNetPort m_net;
    IByteSink* m_pPortSink = &m_port; // where requests go: the serial port or the network port
    PortFailure m_portFailure;
    TracingSink m_sink;
    CFrameReader m_reader;
    CStackEngine m_ownEngine; // unused when the engine is handed in
    CStackEngine& m_engine;
    CLinkWorker m_worker;
    CLinkWatch m_watch;
    bool m_bRunning = false;
    uint64_t m_nDamagedAtStart = 0;
};
