// CRequestRetry: what the link worker consults to send a request again when its wait ran out, so
// that one lost or damaged reply does not end a whole sequence. It sits below both front-ends (the
// window drives the worker directly, kordex-cli through LinkSession) and leaves the engine's
// described behaviour as it is: with no retries (m_nRetries 0) it changes nothing, and on a clean
// line, where every awaited reply comes within the engine's wait, it never acts.
//
// What is sent again, up to m_nRetries times, when its wait ran out: a request whose reply the
// engine waits for and that brought none (a read of the central unit or of a module, a PlugAndPlay
// confirmation or detail read, an address write by serial number, a stack-table write). A
// PlugAndPlay stop is not waited for (the engine only pauses); a lost stop lets the module offer
// itself again, and it is found again as the same module.
//
// The wait: until this link has shown how fast it answers, the engine's own (the request goes again
// instead of the step that would bring the engine's time-out, the 11th after it). Once
// kLearnReplies replies were matched, one step more than the slowest of them, at least
// kShortestWait and never more than the engine's; a reply is taken before its step is judged, so
// one that comes up to two steps later than any before it still counts. An instrument answers at
// once or not at all; what varies is how many unasked frames come between, a step or two. A lost
// reply then costs a few steps instead of the engine's ten.
//
// A PlugAndPlay poll is sent again only to an instrument seen answering a poll that nobody offered
// to (a reply of 0) in this PlugAndPlay: to it, silence after a poll is a lost reply. To one that stays
// silent when no module offers itself, silence is the normal answer and a poll never goes again; on a
// clean line every poll is answered in time, so PlugAndPlay takes as long as without retries.
//
// An address write goes to the PlugAndPlay address and names the module by its serial number, so
// sending it again reaches the module wherever it answers now and puts it at the same address: it
// is never sent to an address that the module may already have left.
//
// A request sent again may be answered twice. The second answer can come after the engine has
// moved on, and the engine takes any frame of the central unit as the reply to a stack-slot read: a
// frame with the address and register of the last request sent again, which is not what the present
// request asks for, is a duplicate, and the worker steps the engine without it (Duplicate).
//
// After PlugAndPlay's polls, when a module that the old stack table names was not found, the polls
// start again from 0 for up to m_nRetries more rounds, before discovery ends: an offer lost on the
// line is not made again to a later poll. Modules already found stay stopped (no new start). An
// offer that was lost leaves no trace when no table names the module's address alone (two modules
// at one address), so one more round is polled too when a poll went by without a reply to an
// instrument that answers polls (one before it was seen doing so, or one whose tries were spent),
// or, with an instrument that does not answer polls, when the line showed any fault (a damaged frame, skipped
// bytes, a request sent again or unanswered) during the polls; a clean line never does.
//
// With no retries (m_nRetries 0) nothing here acts: the engine alone, as described.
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

    // The link starts (a new port, maybe another instrument): what was learned of its pace is
    // forgotten.
    void LinkStarts();
    // A sequence starts: the poll rounds are counted again.
    void SequenceStarts();
    // The request now in the engine's slot goes out (first time or again).
    void Sent(const CStackEngine& engine);
    // A register frame arrived, before the engine's step with it; marks the request answered when
    // the frame is its reply, and learns how many steps the reply took.
    void Seen(const RegisterFrameFields& frame, const CStackEngine& engine);
    // The frame answers a request sent again earlier, not the one now waited for (see above).
    bool Duplicate(const RegisterFrameFields& frame) const;
    // Before a step of the engine, with its request slot empty: when the request's wait ran out,
    // puts the request back into the slot (a try left) or the first poll of a new round, and
    // returns true; the worker then sends it instead of stepping.
    bool Act(CStackEngine& engine);
    // Steps a request is waited for before it goes again (the engine's own: kEngineWait).
    int32_t WaitSteps() const;

    static constexpr int32_t kEngineWait = 10;  // the engine times out at the step after this one
    static constexpr int32_t kShortestWait = 2;
    static constexpr uint32_t kLearnReplies = 4;

    // The request last sent, and the engine's state then.
    uint32_t m_nState = 0;
    uint32_t m_nKind = 0;
    uint32_t m_nAddress = 0;
    uint32_t m_nRegister = 0;
    uint32_t m_nValue = 0;
    bool m_bConfirming = false;
    bool m_bPending = false;   // sent and waited for
    bool m_bAnswered = false;  // its reply came
    bool m_bGaveUp = false;    // its tries are spent and its wait ran out
    uint32_t m_nTries = 0;     // times sent again
    uint32_t m_nPollRounds = 0; // extra rounds of polls in this PlugAndPlay
    bool m_bPollsBegun = false;  // the first poll of this PlugAndPlay went out
    uint64_t m_nFaultsAtPolls = 0; // the line's faults counted when it did
    bool m_bPollsAnswered = false; // a poll of this PlugAndPlay was answered with 0 (no offer)
    bool m_bPollUnanswered = false; // a poll's reply never came, however often it went
    bool m_bPollSilent = false;    // a poll went by without any reply (before polls were seen answered)
    uint32_t m_nRepliesTimed = 0;  // replies matched on this link
    int32_t m_nSlowestReply = 0;   // the most steps one of them took
    bool m_bDuplicateDue = false;  // the last request sent again may still be answered again
    uint32_t m_nDuplicateAddress = 0;
    uint32_t m_nDuplicateRegister = 0;

private:
    bool Awaited() const;
    bool IsReply(const RegisterFrameFields& frame) const;
    void Count(LinkCount c);
    // Damaged frames, skipped bytes, requests sent again and unanswered, so far.
    uint64_t FaultsSoFar() const;
};
