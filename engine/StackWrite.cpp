// Writing: the modules' addresses (changed ones after PlugAndPlay, every entry otherwise), then
// all 16 slots of the central unit's stack table.
#include "engine/StackEngine.h"

uint32_t CStackEngine::StackSlotValue(int32_t slot) const
{
    const auto i = static_cast<std::size_t>(slot);
    return i < m_modules.size() ? (m_modules[i].m_nIdentity >> 24) : 0;
}

bool CStackEngine::NextAddressWrite()
{
    for (std::size_t i = m_nWritePos; i < m_modules.size(); ++i)
    {
        const ModuleEntry& e = m_modules[i];
        if (static_cast<int32_t>(e.Address()) == e.m_nOldAddress)
            continue;
        m_nWritePos = static_cast<uint32_t>(i + 1);
        SetRequest(REQ_WRITE, PNP_ADDR, REG_IDENTITY, e.m_nIdentity);
        return true;
    }
    return false;
}

void CStackEngine::BeginStackWrite()
{
    m_nStackPos = 0;
    SetRequest(REQ_WRITE, CPU_ADDR, REG_STACK, StackSlotValue(0));
    EnterState(STATE_WRITE_STACK);
}

void CStackEngine::StepWriteAfterPnp()
{
    m_nWritePos = 0;
    if (NextAddressWrite())
        EnterState(STATE_WRITE_ADDRESSES);
    else
        BeginStackWrite();
}

void CStackEngine::StepWriteAddresses(const Reply& r)
{
    if (Waiting())
        return;
    if (!(r.value != 0 && r.value == m_nReqValue))
    {
        if (!TimedOut())
            return;
        // No acknowledgement: after PlugAndPlay such a module is dropped from the list.
        if (m_nWritePos > 0 && m_nWritePos <= m_modules.size())
        {
            m_modules.erase(m_modules.begin() + (m_nWritePos - 1));
            --m_nWritePos;
        }
    }
    if (!NextAddressWrite())
        BeginStackWrite();
}

void CStackEngine::StepWriteStack(const Reply& r)
{
    if (Waiting())
        return;
    if (r.address == CPU_ADDR && r.reg == m_nReqRegister && r.value == m_nReqValue)
    {
        ++m_nStackPos;
        if (m_nStackPos >= STACK_SLOTS)
        {
            EndSequence(OUTCOME_DONE, STATE_IDLE); // the write is complete
            return;
        }
        SetRequest(REQ_WRITE, CPU_ADDR, REG_STACK + static_cast<uint32_t>(m_nStackPos),
                   StackSlotValue(m_nStackPos));
    }
    else if (TimedOut())
        EndTimedOut(); // the slots from m_nStackPos on stay unwritten
}

void CStackEngine::StepWriteAll(const Reply& r)
{
    if (m_nWritePos == 0)
    {
        // First step, acting at once. With an empty list there is nothing to write: ending here
        // rather than going on to the stack table keeps an accidental Write (before any read, or
        // after a read that failed) from clearing the instrument's stack table with zeros.
        if (m_modules.empty())
        {
            EndSequence(OUTCOME_NOTHING_TO_DO, STATE_IDLE);
            return;
        }
        SetRequest(REQ_WRITE, PNP_ADDR, REG_IDENTITY, m_modules[0].m_nIdentity);
        m_nWritePos = 1;
        return;
    }
    if (Waiting())
        return;
    const bool answered = r.address == PNP_ADDR && r.reg == REG_IDENTITY;
    if (!answered && !TimedOut())
        return;
    // A module that does not answer costs the time-out and stays in the list.
    if (m_nWritePos < m_modules.size())
    {
        SetRequest(REQ_WRITE, PNP_ADDR, REG_IDENTITY, m_modules[m_nWritePos].m_nIdentity);
        ++m_nWritePos;
    }
    else
        BeginStackWrite();
}
