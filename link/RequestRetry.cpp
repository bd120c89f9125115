#include "link/RequestRetry.h"

#include "engine/StackEngine.h"
#include "protocol/Frame.h"

namespace
{
// The engine's time-out strikes at the 11th step after a request (m_nSteps > 10), a step with a
// frame or with zeros; the request goes again instead of that step.
constexpr int32_t kLastWaitingStep = 10;
} // namespace

void CRequestRetry::SequenceStarts()
{
    m_bPending = false;
    m_nPollRounds = 0;
    m_bPollsBegun = false;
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
    if (!again)
        m_nTries = 0;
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
    case STATE_PNP_POLL: return f.m_nValue != 0 && reg == m_nRegister;
    case STATE_WRITE_ADDRESSES: return f.m_nValue != 0 && f.m_nValue == m_nValue;
    case STATE_WRITE_STACK: return address == CPU_ADDR && reg == m_nRegister;
    case STATE_WRITE_ALL: return address == PNP_ADDR && reg == REG_IDENTITY;
    default: return false;
    }
}

void CRequestRetry::Seen(const RegisterFrameFields& frame)
{
    if (!m_bPending || m_bAnswered || frame.m_nValue == 0xFFFFFFFF || !IsReply(frame))
        return;
    m_bAnswered = true;
    Count(LINK_REPLIES_MATCHED);
}

bool CRequestRetry::Act(CStackEngine& e)
{
    if (!m_bPending || m_bAnswered || e.m_nReqKind != REQ_NONE || e.m_nSteps < kLastWaitingStep ||
        e.m_nState != m_nState || !e.SequenceRuns())
        return false;

    if (Awaited())
    {
        if (m_nTries >= m_nRetries)
        {
            m_bPending = false;
            Count(LINK_REQUESTS_UNANSWERED);
            return false;
        }
        ++m_nTries;
        Count(LINK_REQUESTS_RESENT);
        e.m_nReqAddress = m_nAddress;
        e.m_nReqRegister = m_nRegister;
        e.m_nReqValue = m_nValue;
        e.m_nSteps = 0;
        e.m_nReqKind = m_nKind;
        return true;
    }

    // The last poll's silence would end discovery: first new rounds for modules the old table names
    // and no poll found.
    if (m_nState != STATE_PNP_POLL || m_bConfirming || e.m_bConfirming || e.m_nPollCount < e.PollLimit() ||
        m_nPollRounds >= m_nRetries)
        return false;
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
    // names twice is not missed by the table): when the line showed faults during the polls, one
    // more round is polled too.
    const bool faulty = m_nPollRounds == 0 && FaultsSoFar() != m_nFaultsAtPolls;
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
