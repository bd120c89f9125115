// The simulated instrument, in process: the central unit at 0x7C with its serial number and stack
// table, the modules on the bus, PlugAndPlay at 0x28, the frames it sends unasked, and the faults
// it injects into its replies. It knows nothing of time or of the serial line: the caller passes
// the time and the received bytes in and sends the returned bytes out (CSimServer does so on a
// pseudo-terminal; tests call it directly).
#pragma once

#include "protocol/Frame.h"
#include "sim/SimConfig.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

// One request frame as the host sent it.
struct SimRequest
{
    uint8_t m_nAddress = 0;
    uint16_t m_nRegWord = 0; // bit 15: write
    uint32_t m_nValue = 0;

    bool Write() const { return (m_nRegWord & 0x8000) != 0; }
    uint32_t Register() const { return m_nRegWord & 0x3FFFu; }
};

// One line of the request log: a request received ("in") or a reply computed ("out").
struct SimLogEntry
{
    uint64_t m_nTimeMs = 0;
    bool m_bIncoming = true;
    uint32_t m_nAddress = 0;
    uint32_t m_nRegister = 0; // bits 0..13
    bool m_bWrite = false;
    bool m_bNoValue = false;  // "out" only: bit 14 of the reply's register word
    uint32_t m_nValue = 0;
    std::string m_strAnswer;  // what was done with it

    std::string ToJson() const; // one line, without the newline
};

struct SimModuleState
{
    std::string m_strName;
    uint32_t m_nSerial = 0;
    uint32_t m_nAddress = 0; // current: identity writes move a module
    uint32_t m_nIdentity = 0;
    bool m_bStopped = true;  // not offering itself to PlugAndPlay polls
    int32_t m_nPoll = 0;
};

struct SimState
{
    uint32_t m_nCpuSerial = 0;
    uint32_t m_stackTable[STACK_SLOTS] = {};
    std::vector<SimModuleState> m_modules;
    uint64_t m_nRequests = 0;    // good request frames received
    uint64_t m_nBadRequests = 0; // 10-byte candidates with a wrong checksum
    uint64_t m_nReplies = 0;     // replies computed (dropped ones included)
    uint64_t m_nDropped = 0;     // replies the drop fault or silence swallowed
    uint64_t m_nHeartbeats = 0;  // unasked frames made

    std::string ToJson() const; // indented, for the dump file
};

class CSimInstrument
{
public:
    explicit CSimInstrument(const SimConfig& config);

    // Bytes from the host: cuts request frames out of them (resynchronising on the sync pair and
    // the checksum) and answers each. Returns the replies, each as the bytes to send (faults
    // applied); a request without an answer adds nothing.
    std::vector<std::vector<uint8_t>> Receive(const uint8_t* data, std::size_t count, uint64_t nowMs);
    // How long after its request each reply of the last Receive is to go out, in ms, in the same
    // order: the reply delay, or the late fault's delay where that hit.
    const std::vector<uint32_t>& LastReplyDelaysMs() const { return m_replyDelaysMs; }

    // One request already cut out: the bytes of its reply, or nothing.
    std::vector<uint8_t> Answer(const SimRequest& request, uint64_t nowMs);

    // The next frame sent unasked (kinds in rotation); empty while silent.
    std::vector<uint8_t> Heartbeat(uint64_t nowMs);

    // No frames at all from this time on (the silence faults).
    bool Silent(uint64_t nowMs) const;

    // Forgets a partly received request (the host went away).
    void ResetReceiver() { m_rx.clear(); }
    // The host that waited on a held write is gone: the next host finds the instrument answering,
    // as the write left it (a write is held once).
    void ReleaseHeldWrite()
    {
        m_bHoldOver = m_bHoldOver || m_bWritesHeld;
        m_bWritesHeld = false;
    }
    // Good request frames received so far.
    uint64_t Requests() const { return m_nRequests; }

    SimState Snapshot() const;

    // The log kept in memory: the latest entries, at most kMaxLogEntries.
    const std::deque<SimLogEntry>& Log() const { return m_log; }
    static constexpr std::size_t kMaxLogEntries = 100000;
    // Also called with every new entry (the server writes them to a file).
    void SetLogSink(std::function<void(const SimLogEntry&)> sink) { m_logSink = std::move(sink); }

    const SimConfig& Config() const { return m_config; }

private:
    struct Module
    {
        SimModule m_def;
        uint32_t m_nAddress = 0;
        bool m_bStopped = true;
        uint32_t Identity() const { return (m_nAddress << 24) | m_def.m_nSerial; }
    };
    using Reply = RegisterFrameFields; // what a reply frame carries

    bool Respond(const SimRequest& r, Reply& reply, std::string& what);
    bool RespondPnp(const SimRequest& r, Reply& reply, std::string& what);
    Module* ModuleAt(uint32_t address);
    Module* ModuleBySerial(uint32_t serial);
    std::vector<uint8_t> Transmit(Reply reply, uint64_t nowMs);
    bool Hit(const SimFaultRate& rate);
    double Random();
    void AddLog(SimLogEntry entry);

    SimConfig m_config;
    uint32_t m_stackTable[STACK_SLOTS] = {};
    std::vector<Module> m_modules;
    std::vector<uint8_t> m_rx;
    uint64_t m_nRandom = 0;
    uint64_t m_nRequests = 0;
    uint64_t m_nHandled = 0; // requests taken while not silent
    uint64_t m_nAddressWrites = 0; // address writes taken that confirmed no offer
    uint64_t m_nStackWrites = 0;   // requests taken that change the stack: address and table writes
    bool m_bWritesHeld = false;    // a write came past m_nSilenceAfterWrites: silent until the host goes
    bool m_bHoldOver = false;      // that host went: no write is held again
    uint32_t m_nLastOffer = 0;      // what the last poll answered, until another kind of request
    uint64_t m_nBadRequests = 0;
    uint64_t m_nReplies = 0;
    uint64_t m_nDropped = 0;
    uint64_t m_nHeartbeats = 0;
    // The merged offer of the last poll that two or more modules answered, and the AND of their
    // identity words: what a confirmation of the merged offer gets back.
    bool m_bCollided = false;
    uint32_t m_nCollisionOffer = 0;
    uint32_t m_nCollisionEcho = 0;
    uint32_t m_nLastDelayMs = 0; // of the reply Transmit made last
    std::vector<uint32_t> m_replyDelaysMs;
    std::deque<SimLogEntry> m_log;
    std::function<void(const SimLogEntry&)> m_logSink;
};

// The frame the instrument sends unasked: kind 0..4 with its length; body bytes follow from the
// sequence number. A kind-2 frame is address 0, register 0, value 0, which matches no request.
std::vector<uint8_t> SimHeartbeatFrame(uint8_t kind, uint64_t sequence);

// Writes text to a file whole; false with a message on failure.
bool WriteSimTextFile(const std::string& path, const std::string& text, std::string& error);
