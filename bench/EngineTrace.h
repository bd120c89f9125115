// Recorded conversations for timing the engine alone. A sequence is run once against the simulated
// instrument in memory, with the link worker's hand-over rules, and the frames the engine saw are
// kept; replaying them on an engine in the same starting state makes the same Step calls again,
// without the instrument, the port or the clock in the way.
#pragma once

#include "engine/StackEngine.h"
#include "sim/SimInstrument.h"

#include <cstdint>
#include <vector>

// One received frame as the link worker hands it to the engine.
struct TraceFrame
{
    bool m_bRegister = false; // a register frame (kind 2); any other kind only gives a turn
    uint32_t m_nAddress = 0;
    uint32_t m_nRegWord = 0;
    uint32_t m_nValue = 0;
};

// A request the engine let out.
struct TraceRequest
{
    bool m_bWrite = false;
    uint32_t m_nAddress = 0;
    uint32_t m_nRegister = 0;
    uint32_t m_nValue = 0;
};

enum class TraceSequence
{
    Read,        // reading the stack, from state 14 to 13
    PlugAndPlay, // discovery, from state 0 to 9 (or 13)
    Write,       // the Write command outside PlugAndPlay, from state 20 to 13
};

// What the link worker does with one frame (the port and the lock left out): a register frame goes
// to Step while the engine is not idle; then a waiting request is handed over, or the engine is
// stepped with zeros. Returns true and fills `sent` when a request went out; adds the Step calls
// made to `steps`.
bool FeedFrame(CStackEngine& engine, const TraceFrame& frame, TraceRequest& sent, uint64_t& steps);

// Puts the engine at the start of `sequence`, as the worker and the Write command do (without the
// status text, which the worker writes on its own account).
void ArmSequence(CStackEngine& engine, TraceSequence sequence);

// True once the engine rests at the end of `sequence`.
bool SequenceDone(const CStackEngine& engine, TraceSequence sequence);

struct EngineTrace
{
    std::vector<TraceFrame> m_frames;
    uint64_t m_nSteps = 0;    // Step calls the frames make
    uint64_t m_nRequests = 0; // requests handed over
    bool m_bDone = false;     // the sequence reached its end
};

// Arms `engine` for `sequence` and runs it against `instrument`: each frame is the next reply when
// one waits, otherwise a frame of another kind (an unasked frame of the instrument), which the
// counted time-outs need.
EngineTrace RecordSequence(CStackEngine& engine, CSimInstrument& instrument, TraceSequence sequence);

// Arms `engine` and feeds it the recorded frames; the Step calls made.
uint64_t ReplaySequence(CStackEngine& engine, const EngineTrace& trace, TraceSequence sequence);
