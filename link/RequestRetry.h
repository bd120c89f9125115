// CRequestRetry: what the link worker consults to send a request again when its wait ran out, so
// that one lost or damaged reply does not end a whole sequence. It sits below both front-ends (the
// window drives the worker directly, kordex-cli through LinkSession) and leaves the engine's
// described behaviour as it is: with no retries (m_nRetries 0) it changes nothing, and on a clean
// line, where every awaited reply comes within the engine's wait, it never acts.
//
// What is sent again, up to m_nRetries times, instead of the step that would bring the engine's
// time-out (the 11th after the request): a request whose reply the engine waits for and that brought
// none (a read of the central unit or of a module, a PlugAndPlay confirmation or detail read, an
// address write by serial number, a stack-table write). Never a PlugAndPlay poll: silence is its
// normal answer. A PlugAndPlay stop is not waited for either (the engine only pauses); a lost stop
// lets the module offer itself again, and it is found again as the same module.
//
// An address write goes to the PlugAndPlay address and names the module by its serial number, so
// sending it again reaches the module wherever it answers now and puts it at the same address: it
// is never sent to an address that the module may already have left.
//
// After PlugAndPlay's polls, when a module that the old stack table names was not found, the polls
// start again from 0 for up to m_nRetries more rounds, before discovery ends: an offer lost on the
// line is not made again to a later poll. Modules already found stay stopped (no new start). An
// offer that was lost leaves no trace when no table names the module's address alone (two modules
// at one address), so one more round is polled too when the line showed any fault (a damaged frame,
// skipped bytes, a request sent again or unanswered) during the polls; a clean line never does.
//
// Threads: used on the link thread only, under the engine's lock.
#pragma once

#include "link/LinkCounters.h"

#include <cstdint>

class CStackEngine;
struct RegisterFrameFields;

class CRequestRetry
{
public:
    // How many times a request is sent again; 0: never (the engine alone, as described).
    uint32_t m_nRetries = 0;
    CLinkCounters* m_pCounters = nullptr; // not owned; may be null

    // A sequence starts: the poll rounds are counted again.
    void SequenceStarts();
    // The request now in the engine's slot goes out (first time or again).
    void Sent(const CStackEngine& engine);
    // A register frame arrived; marks the request answered when the frame is its reply.
    void Seen(const RegisterFrameFields& frame);
    // Before a step of the engine, with its request slot empty: when that step could end the
    // request's wait, puts the request back into the slot (a try left) or the first poll of a new
    // round, and returns true; the worker then sends it instead of stepping.
    bool Act(CStackEngine& engine);

    // The request last sent, and the engine's state then.
    uint32_t m_nState = 0;
    uint32_t m_nKind = 0;
    uint32_t m_nAddress = 0;
    uint32_t m_nRegister = 0;
    uint32_t m_nValue = 0;
    bool m_bConfirming = false;
    bool m_bPending = false;   // sent and waited for
    bool m_bAnswered = false;  // its reply came
    uint32_t m_nTries = 0;     // times sent again
    uint32_t m_nPollRounds = 0; // extra rounds of polls in this PlugAndPlay
    bool m_bPollsBegun = false;  // the first poll of this PlugAndPlay went out
    uint64_t m_nFaultsAtPolls = 0; // the line's faults counted when it did

private:
    bool Awaited() const;
    bool IsReply(const RegisterFrameFields& frame) const;
    void Count(LinkCount c);
    // Damaged frames, skipped bytes, requests sent again and unanswered, so far.
    uint64_t FaultsSoFar() const;
};
