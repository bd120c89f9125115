// The simulated instrument on a pseudo-terminal, run on a thread of its own: what kordex-sim runs,
// and what end-to-end tests run in process.
//
//     CSimServer server(config);
//     if (!server.Start()) ... server.Error();
//     open server.SlavePath() as the serial port, talk ...
//     server.Stop();
//     SimState state = server.Snapshot();
//
// The host's side of the pty may come and go: while it is closed the server sends nothing (the
// bytes would wait in the kernel and reach the next host stale) and keeps watching for it. Writes
// never block: a heartbeat is dropped while an earlier one still waits to go out.
#pragma once

#include "sim/SimConfig.h"
#include "sim/SimInstrument.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Lets bytes out no faster than a 19200-baud 8N1 line (10 bits a byte). Times in nanoseconds on
// any monotonic clock. Within a run of bytes that starts at T, byte k leaves at T + k * byte time
// at the earliest.
class CSimPacer
{
public:
    static constexpr uint64_t kByteNs = 520834; // 10 bits at 19200 baud, rounded up

    // Bytes start waiting at `nowNs` after the line was idle.
    void Begin(uint64_t nowNs)
    {
        if (m_nNextNs < nowNs)
            m_nNextNs = nowNs;
    }
    // How many bytes may leave at `nowNs`.
    uint64_t Allowed(uint64_t nowNs) const
    {
        return nowNs < m_nNextNs ? 0 : (nowNs - m_nNextNs) / kByteNs + 1;
    }
    void Sent(uint64_t count) { m_nNextNs += count * kByteNs; }
    uint64_t NextNs() const { return m_nNextNs; }

private:
    uint64_t m_nNextNs = 0;
};

class CSimServer
{
public:
    explicit CSimServer(const SimConfig& config);
    ~CSimServer(); // stops
    CSimServer(const CSimServer&) = delete;
    CSimServer& operator=(const CSimServer&) = delete;

    // Every log entry also goes to this file as a JSON line. Before Start; false when the file
    // cannot be opened (Error() says why).
    bool SetLogFile(const std::string& path);

    // Opens a new pseudo-terminal (its slave side in raw mode) and starts the thread.
    bool Start();
    // Runs over a pty master that the caller opened; the server sets it non-blocking and puts
    // the slave side in raw mode, and does not close it.
    bool Start(int masterFd);
    // Stops the thread; closes the pty if the server opened it. Safe to call twice.
    void Stop();

    bool Running() const { return m_bRunning.load(); }
    // The line went away (the vanish fault): the thread has ended and the pty is closed.
    bool Vanished() const { return m_bVanished.load(); }
    const std::string& SlavePath() const { return m_strSlavePath; }
    const std::string& Error() const { return m_strError; }

    // The instrument's state and log, at any time (also while running).
    SimState Snapshot() const;
    std::vector<SimLogEntry> Log() const;

private:
    struct OutFrame
    {
        std::vector<uint8_t> m_bytes;
        std::size_t m_nSent = 0;
        bool m_bHeartbeat = false;
        bool m_bUnpaced = false; // a burst goes out at once
    };
    struct Delayed
    {
        uint64_t m_nDueNs = 0;
        std::vector<uint8_t> m_bytes;
    };

    // What ended a wait of the loop.
    enum class Wake
    {
        Stop,   // Stop was called, or the master is unusable
        HungUp, // nobody holds the slave side
        Ready,  // bytes came, room to write came, or a moment is due
    };

    bool Launch(int masterFd, bool owned);
    // The thread: one step per event, until Stop.
    void Run();
    void BeginRun();
    uint64_t NowNs() const; // since the start of Run
    // Everything due at `t` while the host is there: the heartbeat, bursts, delayed replies, then
    // whatever may be written.
    void ServeDue(uint64_t t);
    bool ServeHeartbeat(uint64_t t); // true while the instrument is silent
    void ServeBursts(uint64_t t, bool silent);
    void ServeDelayed(uint64_t t);
    // The earliest moment something is due: heartbeat, burst, a burst going out alone, delayed
    // reply, paced byte. The one place the loop's wait comes from.
    uint64_t NextDueNs() const;
    // Sleeps until NextDueNs (at most 20 ms; a host that is away is looked for that often) or an
    // event of the pty or the wake-up pipe; `readable` is set when bytes came.
    Wake WaitForEvent(bool& readable);
    void Enqueue(std::vector<uint8_t> bytes, bool heartbeat, uint64_t nowNs);
    std::vector<uint8_t> BurstFrames(uint64_t nowNs);
    bool HeartbeatWaiting() const;
    bool ReadRequests(uint64_t nowNs); // false: the host's side is gone
    bool WriteOut(uint64_t nowNs);     // false: the host's side is gone
    void HostGone();
    bool VanishDue() const; // the vanish fault's count of requests has come

    mutable std::mutex m_lock; // guards m_model (the thread and Snapshot/Log)
    CSimInstrument m_model;
    SimConfig m_config;
    std::string m_strSlavePath;
    std::string m_strError;
    int m_nMaster = -1;
    bool m_bOwnsMaster = false;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bVanished{false};
    std::FILE* m_pLogFile = nullptr;

    // Thread-only state.
    std::vector<OutFrame> m_queue;
    std::vector<Delayed> m_delayed;
    CSimPacer m_pacer;
    std::vector<uint64_t> m_burstsNs; // moments of the bursts to come, latest first
    uint32_t m_nBurstsDue = 0;        // bursts whose moment came, waiting for the next reply
    uint64_t m_nBurstsDueSinceNs = 0;
    bool m_bBlocked = false; // the last write would have blocked
    bool m_bPresent = false; // the host holds the slave side
    uint64_t m_nNextHeartbeatNs = 0;
    std::chrono::steady_clock::time_point m_runStart;
};

// Opens a new pseudo-terminal: master non-blocking, slave side in raw mode (19200 baud). Returns
// the master fd and sets `slavePath`, or -1 with `error` set.
int OpenSimPty(std::string& slavePath, std::string& error);

// Puts the slave side of a pty (by path) in raw mode so bytes pass unchanged.
bool MakeSimPtyRaw(const std::string& slavePath, std::string& error);
