// What the simulated instrument is: its central unit, its modules, how it sends frames of its own
// accord and which faults it injects. Read from a small JSON file (format in sim/README.md) and
// adjusted by the command line of kordex-sim.
#pragma once

#include "protocol/Protocol.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

constexpr uint32_t SIM_MAX_ADDRESS = 0x7F;
constexpr uint32_t SIM_MAX_SERIAL = 0xFFFFFF;
constexpr uint32_t SIM_MAX_STRAY_BYTES = 16;
constexpr uint32_t SIM_MAX_GARBAGE_BYTES = 16;
constexpr uint32_t SIM_MAX_HEARTBEAT_MS = 60000;
constexpr uint32_t SIM_MAX_REPLY_DELAY_MS = 60000;
constexpr uint32_t SIM_MAX_BURST_FRAMES = 1000;

struct SimModule
{
    std::string m_strName;        // free text for people; the instrument does not use it
    uint32_t m_nSerial = 0;       // 24 bits: the low bits of the identity word
    uint32_t m_nAddress = 0;      // bus address at power-up: the top byte of the identity word
    uint32_t m_nModification = 0; // the 32-bit pattern of the signed modification number
    uint32_t m_nFirmware = 0;
    uint32_t m_nBoardSerial = 0;
    uint32_t m_nAssemblySerial = 0;
    int32_t m_nPoll = 0;          // PlugAndPlay poll number it offers itself to; -1 never

    uint32_t Identity() const { return (m_nAddress << 24) | (m_nSerial & SIM_MAX_SERIAL); }
};

// A fault that hits a reply either with a probability or on every Nth reply (both may be set).
struct SimFaultRate
{
    double m_dProbability = 0.0; // 0 to 1
    uint32_t m_nEvery = 0;       // 0: off; N: replies N, 2N, 3N, ... (counted from 1)

    bool Enabled() const { return m_dProbability > 0.0 || m_nEvery != 0; }
};

struct SimFaults
{
    SimFaultRate m_drop;         // the reply is not sent
    SimFaultRate m_badChecksum;  // the reply's checksum byte is wrong
    SimFaultRate m_stray;        // 0xDE bytes go out right before the reply
    SimFaultRate m_noValue;      // the reply carries the no-value flag (bit 14)
    SimFaultRate m_allOnes;      // the reply's value is 0xFFFFFFFF
    SimFaultRate m_wrongAddress; // the reply comes from another address (bit 0 flipped)
    uint32_t m_nStrayBytes = 1;  // how many 0xDE bytes the stray fault sends, 1 to 16
    // Garbage: m_nGarbageBytes seeded random bytes, none of them 0xDE, go out right before the reply.
    SimFaultRate m_garbage;
    uint32_t m_nGarbageBytes = 3; // 1 to 16
    bool m_bSilent = false;      // no frames at all, from the start
    int64_t m_nSilenceAfterMs = -1;       // no frames from this time on; -1 off
    int64_t m_nSilenceAfterRequests = -1; // no frames once this many requests were answered; -1 off
    // This many requests that change the stack (address writes, stack-table writes) are answered;
    // at the next one the instrument falls silent: a write held at that point; -1 off.
    int64_t m_nSilenceAfterWrites = -1;
    // The line goes away (an adapter pulled out) once this many requests came: the pseudo-terminal
    // closes, unanswered; -1 off. It comes back after m_nVanishForMs on a new pseudo-terminal
    // (kordex-sim points its --link there), with the instrument as its file describes it; -1: never,
    // kordex-sim ends.
    int64_t m_nVanishAfterRequests = -1;
    int64_t m_nVanishForMs = -1;
    // Once m_nDeafAfterRequests requests were handled, the next m_nDeafFor get no reply; frames of
    // its own go on. -1 off.
    int64_t m_nDeafAfterRequests = -1;
    uint32_t m_nDeafFor = 1;
    // Once this many requests were handled, requests at module addresses get no reply (the central
    // unit and PlugAndPlay go on answering, frames of its own go on). -1 off.
    int64_t m_nQuietModulesAfterRequests = -1;
    // Pairs (a, b) of module positions in the list: module b also offers itself to module a's
    // poll, so the two offers collide there (the reply is the OR of both identity words).
    std::vector<std::pair<int32_t, int32_t>> m_collide;
    // The first this many address writes that confirm no poll's offer (an identity word written at
    // 0x28 by a write after PlugAndPlay or a restore) get no reply and move no module: a module that
    // does not confirm its new address. 0 off.
    uint32_t m_nUnconfirmedAddressWrites = 0;
    // A reply that comes late: m_nLateMs after its request instead of at once (or after the reply
    // delay, when that is longer).
    SimFaultRate m_late;
    uint32_t m_nLateMs = 0;
    // Bursts: the backlog a host finds after it stood still for a while. From each moment of
    // m_burstAtMs (ms after the start) on, the next reply goes out together with m_nBurstFrames
    // unasked frames, in one piece and unpaced, so that they are queued before the host can send
    // its next request; when no reply is due within 200 ms, they go out on their own.
    uint32_t m_nBurstFrames = 0;
    std::vector<uint32_t> m_burstAtMs;
};

// Frames of its own accord that stay light: mostly short register frames, every other kind now
// and then. At a 20 ms cadence that is a load a 19200-baud line could carry and that the host's link
// worker (one frame per 10 ms pass, fewer when long frames straddle its 200-byte blocks) keeps up
// with; the default rotation of long frames at that cadence is more than a real line carries, and
// replies then queue behind a growing backlog.
inline const std::vector<uint8_t> kSimLightHeartbeatKinds = {2, 2, 2, 0, 2, 2, 2, 1, 2, 2, 2, 3, 2, 2, 2, 4};

struct SimConfig
{
    uint32_t m_nCpuSerial = 0;
    uint32_t m_stackTable[STACK_SLOTS] = {};
    std::vector<SimModule> m_modules;

    uint32_t m_nHeartbeatMs = 20;                           // period of the unasked frames
    std::vector<uint8_t> m_heartbeatKinds = {0, 1, 2, 3, 4}; // their kinds, in rotation
    uint32_t m_nReplyDelayMs = 0;                           // from request to reply
    bool m_bPace = false;                                   // bytes no faster than 19200 8N1
    uint64_t m_nSeed = 1;                                   // for the random faults
    SimFaults m_faults;
};

// Parses an instrument from JSON text. `name` names the source in error messages (the file name).
// On failure returns false and sets `error` to "<name>: <where>: <problem>"; `config` then holds
// whatever was read before the problem.
bool ParseSimConfig(const std::string& text, const std::string& name, SimConfig& config,
                    std::string& error);

// Leaves only the first `count` modules of the list on the bus (all when there are fewer) and
// clears the stack slots that hold none of their addresses.
void KeepFirstSimModules(SimConfig& config, std::size_t count);

// Reads and parses an instrument file.
bool LoadSimConfig(const std::string& path, SimConfig& config, std::string& error);

// Parses "123", "-5" or "0x7f" (the whole text) into `out`.
bool ParseSimInteger(const std::string& text, int64_t& out);

// Checks what makes an instrument impossible (also after command-line changes): addresses above
// 0x7F or reserved (0x28, 0x7C), serial numbers above 0xFFFFFF or used twice, stack slots above
// 0xFF, bad fault settings. `name` prefixes the message.
bool ValidateSimConfig(const SimConfig& config, const std::string& name, std::string& error);
