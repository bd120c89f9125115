// Reading the stack: the central unit's serial and stack table, then each module's identity,
// modification and firmware version, slot by slot up to the first empty slot.
#include "engine/StackEngine.h"

void CStackEngine::StepReadBegin()
{
    // Acts at once: a start overrides whatever the slot holds.
    m_nPollCount = 0;
    m_nReadSlot = 0;
    m_modules.clear();
    SetRequest(REQ_READ, CPU_ADDR, REG_SERIAL, 0);
    EnterState(STATE_READ_CPU_SERIAL);
}

void CStackEngine::StepReadCpuSerial(const Reply& r)
{
    if (Waiting())
        return;
    if (r.address == CPU_ADDR)
    {
        // Any reply from the central unit counts as the answer; only REG_SERIAL carries the value.
        m_nCpuSerial = (!r.noValue && r.reg == REG_SERIAL) ? r.value : 0;
        m_nStackPos = 0;
        SetRequest(REQ_READ, CPU_ADDR, REG_STACK, 0);
        EnterState(STATE_READ_STACK);
    }
    else if (TimedOut())
        EndTimedOut();
}

void CStackEngine::StepReadStack(const Reply& r)
{
    if (Waiting())
        return;
    if (r.address != CPU_ADDR)
    {
        if (TimedOut())
            EndTimedOut();
        return;
    }
    const bool right = !r.noValue && r.reg == REG_STACK + static_cast<uint32_t>(m_nStackPos);
    m_stackTable[m_nStackPos] = right ? (r.value & 0xFF) : 0;
    ++m_nStackPos;
    if (m_nStackPos < STACK_SLOTS)
    {
        SetRequest(REQ_READ, CPU_ADDR, REG_STACK + static_cast<uint32_t>(m_nStackPos), 0);
        return;
    }
    m_nPollCount = 0;
    m_nLastFoundPoll = 0;
    if (m_stackTable[m_nReadSlot] == 0)
    {
        EndSequence(OUTCOME_DONE, STATE_IDLE); // empty stack, empty list
        return;
    }
    BeginModuleRead();
    EnterState(STATE_READ_IDENTITY);
}

void CStackEngine::BeginModuleRead()
{
    ModuleEntry entry;
    entry.m_nOldAddress = static_cast<int32_t>(m_stackTable[m_nReadSlot]);
    m_modules.push_back(entry);
    SetRequest(REQ_READ, m_stackTable[m_nReadSlot], REG_SERIAL, 0);
}

void CStackEngine::StepReadIdentity(const Reply& r)
{
    if (Waiting())
        return;
    if (r.address == m_nReqAddress && r.reg == REG_SERIAL)
    {
        m_modules.back().m_nIdentity = r.noValue ? 0 : r.value;
        SetRequest(REQ_READ, m_stackTable[m_nReadSlot], REG_MODIFICATION, 0);
        EnterState(STATE_READ_MODIFICATION);
    }
    else if (TimedOut())
        EndTimedOut();
}

void CStackEngine::StepReadModification(const Reply& r)
{
    if (Waiting())
        return;
    if (r.reg == REG_MODIFICATION) // from any address
    {
        m_modules.back().m_nModification = r.noValue ? 0 : static_cast<int32_t>(r.value);
        SetRequest(REQ_READ, m_stackTable[m_nReadSlot], REG_FIRMWARE, 0);
        EnterState(STATE_READ_FIRMWARE);
    }
    else if (TimedOut())
        EndTimedOut();
}

void CStackEngine::StepReadFirmware(const Reply& r)
{
    if (Waiting())
        return;
    if (r.reg != REG_FIRMWARE) // from any address
    {
        if (TimedOut())
            EndTimedOut();
        return;
    }
    m_modules.back().m_nFirmware = r.noValue ? 0 : r.value;
    ++m_nReadSlot;
    if (m_nReadSlot >= STACK_SLOTS || m_stackTable[m_nReadSlot] == 0)
    {
        EndSequence(OUTCOME_DONE, STATE_IDLE); // the walk stops at the first empty slot
        return;
    }
    BeginModuleRead();
    EnterState(STATE_READ_IDENTITY);
}
