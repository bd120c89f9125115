/*
 * Records a conversation between the engine and the simulated instrument, then plays it back to
 * the engine alone. Both runs start with ArmSequence and pass every frame through FeedFrame, so
 * they follow the same hand-over rules. While recording, each request is encoded, given to the
 * instrument, and its decoded replies queue up as later frames. Replay needs no replies, because
 * the trace already holds them.
 */
#include "bench/EngineTrace.h"

#include "protocol/Frame.h"

#include <deque>

bool FeedFrame(CStackEngine& engine, const TraceFrame& frame, TraceRequest& sent, uint64_t& steps)
{
    if (frame.m_bRegister && engine.m_nState != STATE_IDLE)
    {
        engine.Step(frame.m_nAddress, frame.m_nRegWord, frame.m_nValue);
        ++steps;
    }
    // Checked after the Step above, so a request raised by this very frame goes out in the same
    // turn. A register frame that raises none costs two steps.
    if (engine.m_nState != STATE_IDLE && engine.m_nReqKind != REQ_NONE)
    {
        sent.m_bWrite = engine.m_nReqKind == REQ_WRITE;
        sent.m_nAddress = engine.m_nReqAddress;
        sent.m_nRegister = engine.m_nReqRegister;
        sent.m_nValue = engine.m_nReqValue;
        // Empties the engine's request slot; left filled, the same request would go out again on
        // the next turn.
        engine.m_nReqKind = REQ_NONE;
        return true;
    }
    engine.Step(0, 0, 0);
    ++steps;
    return false;
}

void ArmSequence(CStackEngine& engine, TraceSequence sequence)
{
    switch (sequence)
    {
    case TraceSequence::Read:
        engine.StartSequence(false);
        break;
    case TraceSequence::PlugAndPlay:
        engine.StartSequence(true);
        break;
    case TraceSequence::Write:
        // The Write command outside state 9, less its status text.
        engine.m_nSteps = 0;
        engine.m_nWritePos = 0;
        engine.m_nState = STATE_WRITE_ALL;
        break;
    }
}

bool SequenceDone(const CStackEngine& engine, TraceSequence sequence)
{
    if (sequence == TraceSequence::PlugAndPlay)
        return engine.m_nState == STATE_PNP_DONE || engine.m_nState == STATE_IDLE;
    return engine.m_nState == STATE_IDLE;
}

EngineTrace RecordSequence(CStackEngine& engine, CSimInstrument& instrument, TraceSequence sequence)
{
    // Bounds a sequence that never ends: 200000 frames at 10 ms are 2000 s of simulated time. The
    // trace then comes back with m_bDone false.
    constexpr std::size_t kMaxFrames = 200000;
    EngineTrace trace;
    std::deque<TraceFrame> replies;
    uint64_t nowMs = 0;
    ArmSequence(engine, sequence);
    while (trace.m_frames.size() < kMaxFrames)
    {
        TraceFrame frame; // no reply waits: an unasked frame of another kind
        if (!replies.empty())
        {
            frame = replies.front();
            replies.pop_front();
        }
        // Stored before it is fed, so the frame that ends the sequence is in the trace as well.
        trace.m_frames.push_back(frame);

        TraceRequest sent;
        if (FeedFrame(engine, frame, sent, trace.m_nSteps))
        {
            ++trace.m_nRequests;
            uint8_t bytes[REQUEST_FRAME_LEN];
            EncodeRequestFrame(sent.m_bWrite, static_cast<uint8_t>(sent.m_nAddress),
                               static_cast<uint16_t>(sent.m_nRegister), sent.m_nValue, bytes);
            for (const std::vector<uint8_t>& r : instrument.Receive(bytes, sizeof bytes, nowMs))
            {
                RegisterFrameFields fields;
                if (!DecodeRegisterFrame(r.data(), static_cast<uint32_t>(r.size()), fields))
                    continue;
                TraceFrame reply;
                reply.m_bRegister = true;
                reply.m_nAddress = fields.m_nAddress;
                reply.m_nRegWord = fields.m_nRegWord;
                reply.m_nValue = fields.m_nValue;
                replies.push_back(reply);
            }
        }
        // Simulated time moves 10 ms a frame without sleeping, so recording does not depend on the
        // real clock.
        nowMs += 10;
        if (SequenceDone(engine, sequence))
        {
            trace.m_bDone = true;
            break;
        }
    }
    return trace;
}

uint64_t ReplaySequence(CStackEngine& engine, const EngineTrace& trace, TraceSequence sequence)
{
    ArmSequence(engine, sequence);
    uint64_t steps = 0;
    TraceRequest sent;
    // The requests let out are overwritten and ignored. The loop has no end test of its own: the
    // trace stops at the frame that finished the recording.
    for (const TraceFrame& f : trace.m_frames)
        FeedFrame(engine, f, sent, steps);
    return steps;
}
