#include "link/RequestRetry.h"

#include "engine/StackEngine.h"
#include "protocol/Frame.h"

#include <algorithm>

void CRequestRetry::LinkStarts()
{
    m_nRepliesTimed = 0;
    m_nSlowestReply = 0;
    SequenceStarts();
}

int32_t CRequestRetry::WaitSteps() const
{
    if (m_nRepliesTimed < kLearnReplies)
        return kEngineWait;
    return std::clamp(m_nSlowestReply + 1, kShortestWait, kEngineWait);
}

void CRequestRetry::SequenceStarts()
{
    m_bPending = false;
    m_nPollRounds = 0;
    m_bPollsBegun = false;
    m_bPollsAnswered = false;
    m_bPollUnanswered = false;
    m_bPollSilent = false;
    m_bDuplicateDue = false;
}

uint64_t CRequestRetry::FaultsSoFar() const
{
    if (m_pCounters == nullptr)
        return 0;
    const LinkCounters c = m_pCounters->Snapshot();
    return c.DamagedFrames() + c[LINK_BYTES_SKIPPED] + c[LINK_REQUESTS_RESENT] + c[LINK_REQUESTS_UNANSWERED];
}

void CRequestRetry::Sent(const CStackEngine& engine)
{
    const bool again = m_bPending && !m_bAnswered && engine.m_nState == m_nState &&
                       engine.m_nReqKind == m_nKind && engine.m_nReqAddress == m_nAddress &&
                       engine.m_nReqRegister == m_nRegister && engine.m_nReqValue == m_nValue;
    // A poll left without any reply before the instrument was seen answering polls: its offer may
    // be lost.
    const bool polling = m_nState == STATE_PNP_POLL && !m_bConfirming;
    if (m_bPending && !m_bAnswered && polling && !again)
        m_bPollSilent = true;
    if (!again)
        m_nTries = 0;
    else
    {
        // Both sendings may be answered: the later answer is a duplicate once the engine moved on.
        m_bDuplicateDue = true;
        m_nDuplicateAddress = engine.m_nReqAddress;
        m_nDuplicateRegister = engine.m_nReqRegister;
    }
    m_nState = engine.m_nState;
    m_nKind = engine.m_nReqKind;
    m_nAddress = engine.m_nReqAddress;
    m_nRegister = engine.m_nReqRegister;
    m_nValue = engine.m_nReqValue;
    m_bConfirming = engine.m_bConfirming != 0;
    if (m_nState == STATE_PNP_POLL && !m_bPollsBegun)
    {
        m_bPollsBegun = true;
        m_nFaultsAtPolls = FaultsSoFar();
    }
    m_bPending = true;
    m_bAnswered = false;
    m_bGaveUp = false;
    Count(LINK_REQUESTS_SENT);
}

bool CRequestRetry::Awaited() const
{
    switch (m_nState)
    {
    case STATE_READ_CPU_SERIAL:
    case STATE_READ_STACK:
    case STATE_READ_IDENTITY:
    case STATE_READ_MODIFICATION:
    case STATE_READ_FIRMWARE:
    case STATE_PNP_CPU_SERIAL:
    case STATE_PNP_OLD_STACK:
    case STATE_PNP_MODIFICATION:
    case STATE_PNP_BOARD_SERIAL:
    case STATE_PNP_ASSEMBLY_SERIAL:
    case STATE_WRITE_ADDRESSES:
    case STATE_WRITE_STACK:
    case STATE_WRITE_ALL:
        return true;
    case STATE_PNP_POLL:
        return m_bConfirming && m_nRegister == REG_IDENTITY; // the confirmation, not the poll
    default:
        return false;
    }
}

bool CRequestRetry::IsReply(const RegisterFrameFields& f) const
{
    const uint32_t address = f.m_nAddress & 0x7F;
    const uint32_t reg = f.Register();
    // As the engine's states take their replies (engine/Stack*.cpp, PlugAndPlay.cpp).
    switch (m_nState)
    {
    case STATE_READ_CPU_SERIAL:
    case STATE_READ_STACK:
    case STATE_PNP_CPU_SERIAL:
    case STATE_PNP_OLD_STACK: return address == CPU_ADDR;
    case STATE_READ_IDENTITY: return address == m_nAddress && reg == REG_SERIAL;
    case STATE_READ_MODIFICATION: return reg == REG_MODIFICATION;
    case STATE_READ_FIRMWARE: return reg == REG_FIRMWARE;
    case STATE_PNP_MODIFICATION:
    case STATE_PNP_BOARD_SERIAL:
    case STATE_PNP_ASSEMBLY_SERIAL: return f.NoValue() || reg == m_nRegister;
    case STATE_PNP_POLL:
        // A confirmation is answered by the echo of the offer; a poll by an offer, or by 0.
        return m_bConfirming ? f.m_nValue != 0 && reg == m_nRegister : reg == REG_PNP_POLL && !f.NoValue();
    case STATE_WRITE_ADDRESSES: return f.m_nValue != 0 && f.m_nValue == m_nValue;
    case STATE_WRITE_STACK: return address == CPU_ADDR && reg == m_nRegister;
    case STATE_WRITE_ALL: return address == PNP_ADDR && reg == REG_IDENTITY;
    default: return false;
    }
}

void CRequestRetry::Seen(const RegisterFrameFields& frame, const CStackEngine& engine)
{
    if (!m_bPending || m_bAnswered || frame.m_nValue == 0xFFFFFFFF || !IsReply(frame))
        return;
    m_bAnswered = true;
    // An offer proves nothing of the polls nobody offers to; a reply of 0 does.
    if (m_nState == STATE_PNP_POLL && !m_bConfirming && frame.m_nValue == 0)
        m_bPollsAnswered = true;
    // This frame is the engine's next step since the request went out.
    m_nSlowestReply = std::max(m_nSlowestReply, engine.m_nSteps + 1);
    ++m_nRepliesTimed;
    Count(LINK_REPLIES_MATCHED);
}

bool CRequestRetry::Duplicate(const RegisterFrameFields& frame) const
{
    if (!m_bDuplicateDue || frame.Register() != m_nDuplicateRegister)
        return false;
    const uint32_t address = frame.m_nAddress & 0x7F;
    // Requests to the PlugAndPlay address are answered by the module, from its own address.
    if (m_nDuplicateAddress != PNP_ADDR && address != m_nDuplicateAddress)
        return false;
    // What the request now waited for asks is never a duplicate.
    return m_nAddress != m_nDuplicateAddress || m_nRegister != m_nDuplicateRegister;
}

bool CRequestRetry::Act(CStackEngine& e)
{
    if (!m_bPending || e.m_nReqKind != REQ_NONE || e.m_nState != m_nState || !e.SequenceRuns())
        return false;

    // To an instrument that answers polls, a poll's silence is a lost reply.
    const bool poll = m_nState == STATE_PNP_POLL && !m_bConfirming && !e.m_bConfirming;
    if (!m_bAnswered && !m_bGaveUp && (Awaited() || (poll && m_bPollsAnswered)))
    {
        if (m_nTries < m_nRetries)
        {
            if (e.m_nSteps < WaitSteps())
                return false;
            ++m_nTries;
            Count(LINK_REQUESTS_RESENT);
            e.m_nReqAddress = m_nAddress;
            e.m_nReqRegister = m_nRegister;
            e.m_nReqValue = m_nValue;
            e.m_nSteps = 0;
            e.m_nReqKind = m_nKind;
            return true;
        }
        // The last try has the engine's whole wait; then the engine's time-out takes over.
        if (e.m_nSteps < kEngineWait)
            return false;
        m_bGaveUp = true;
        Count(LINK_REQUESTS_UNANSWERED);
        if (!poll)
        {
            m_bPending = false;
            return false;
        }
        m_bPollUnanswered = true; // the last poll's own silence may still bring a new round
    }

    // The last poll's silence would end discovery: first new rounds for modules the old table names
    // and no poll found.
    if (!poll || e.m_nSteps < kEngineWait || e.m_nPollCount < e.PollLimit() || m_nPollRounds >= m_nRetries)
        return false;
    m_bPending = false; // whatever comes of it, this poll is done with
    bool missing = false;
    for (uint32_t slot : e.m_stackTable)
    {
        if (slot == 0)
            continue;
        bool found = false;
        for (const ModuleEntry& m : e.m_modules)
            found = found || m.Address() == slot;
        missing = missing || !found;
    }
    // An offer lost on the line leaves no trace of its own (a module whose address the old table
    // names twice is not missed by the table): one more round is polled when a poll went
    // unanswered, or, where silence is the polls' normal answer, when the line showed faults.
    const bool faulty =
        m_nPollRounds == 0 && (m_bPollsAnswered ? m_bPollSilent || m_bPollUnanswered || !m_bAnswered
                                                : FaultsSoFar() != m_nFaultsAtPolls);
    if (!missing && !faulty)
        return false;
    ++m_nPollRounds;
    e.m_nPollCount = 0;
    e.m_nReqAddress = PNP_ADDR;
    e.m_nReqRegister = REG_PNP_POLL;
    e.m_nReqValue = 0;
    e.m_nSteps = 0;
    e.m_nReqKind = REQ_WRITE;
    return true;
}

void CRequestRetry::Count(LinkCount c)
{
    if (m_pCounters != nullptr)
        m_pCounters->Add(c);
}
