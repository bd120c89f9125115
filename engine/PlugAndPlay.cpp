// PlugAndPlay discovery: start, settle, the central unit's serial and old stack table, polling with
// offer / confirmation / stop, the three detail reads by serial number, and the end of discovery
// with ordering and address planning.
#include "engine/StackEngine.h"

#include "platform/Platform.h"

namespace
{
constexpr int32_t kSettleSteps = 20; // the settle pause ends at the 21st step
constexpr int32_t kStopSteps = 4;    // the stop pause ends at the 5th step
} // namespace

void CStackEngine::StepPnpBegin()
{
    m_nPollCount = 0;
    m_modules.clear();
    m_bConfirming = 0;
    SetRequest(REQ_WRITE, PNP_ADDR, REG_PNP_START, 0);
    EnterState(STATE_PNP_SETTLE);
}

void CStackEngine::StepPnpSettle()
{
    if (Waiting() || m_nSteps <= kSettleSteps)
        return;
    SetRequest(REQ_READ, CPU_ADDR, REG_SERIAL, 0);
    EnterState(STATE_PNP_CPU_SERIAL);
}

void CStackEngine::StepPnpCpuSerial(const Reply& r)
{
    if (Waiting())
        return;
    if (r.address == CPU_ADDR)
    {
        m_nCpuSerial = (!r.noValue && r.reg == REG_SERIAL) ? r.value : 0;
        m_nStackPos = 0;
        SetRequest(REQ_READ, CPU_ADDR, REG_STACK, 0);
        EnterState(STATE_PNP_OLD_STACK);
    }
    else if (TimedOut())
        EndTimedOut(); // PlugAndPlay ends without result
}

void CStackEngine::StepPnpOldStack(const Reply& r)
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
    SetRequest(REQ_WRITE, PNP_ADDR, REG_PNP_POLL, 0);
    EnterState(STATE_PNP_POLL);
}

void CStackEngine::StepPnpPoll(const Reply& r)
{
    if (Waiting())
        return;
    // Neither the address nor the no-value flag is looked at here. The slot's register is that of
    // the last request: the poll, or the confirmation after an offer.
    if (r.value != 0 && r.reg == m_nReqRegister)
    {
        if (!m_bConfirming)
        {
            // An offer: ask the module to confirm by echoing its identity word.
            m_nCandidate = r.value;
            m_bConfirming = 1;
            SetRequest(REQ_WRITE, PNP_ADDR, REG_IDENTITY, r.value);
            return;
        }
        m_bConfirming = 0;
        if (r.value == m_nCandidate)
        {
            RegisterFound(r.value);
            EnterState(STATE_PNP_STOP);
        }
        // A differing echo (two modules on one poll): the time-out brings the next poll.
        return;
    }
    if (!TimedOut())
        return;
    m_bConfirming = 0;
    if (m_nPollCount < PollLimit())
    {
        ++m_nPollCount;
        SetRequest(REQ_WRITE, PNP_ADDR, REG_PNP_POLL, static_cast<uint32_t>(m_nPollCount));
        EnterState(STATE_PNP_POLL);
    }
    else
        EndDiscovery();
}

void CStackEngine::RegisterFound(uint32_t identity)
{
    const uint32_t serial = identity & 0xFFFFFF;
    bool listed = false;
    for (const ModuleEntry& e : m_modules)
        if (e.Serial() == serial)
        {
            listed = true;
            break;
        }
    if (!listed)
    {
        ModuleEntry entry;
        entry.m_nIdentity = identity;
        entry.m_nOldAddress = static_cast<int32_t>(identity >> 24);
        entry.m_nFoundPoll = m_nPollCount;
        entry.m_nFoundSteps = m_nSteps; // steps since the confirmation request
        m_modules.push_back(entry);
    }
    m_nLastFoundPoll = m_nPollCount;
    SetRequest(REQ_WRITE, PNP_ADDR, REG_PNP_STOP, serial);
}

void CStackEngine::StepPnpStop()
{
    if (Waiting() || m_nSteps <= kStopSteps)
        return;
    const uint32_t serial = m_modules.empty() ? 0 : m_modules.back().Serial();
    SetRequest(REQ_WRITE, PNP_ADDR, REG_PNP_MODIFICATION, serial);
    EnterState(STATE_PNP_MODIFICATION);
}

void CStackEngine::StepPnpDetail(const Reply& r)
{
    if (Waiting())
        return;
    uint32_t requested = REG_PNP_MODIFICATION;
    if (m_nState == STATE_PNP_BOARD_SERIAL)
        requested = REG_PNP_BOARD_SERIAL;
    else if (m_nState == STATE_PNP_ASSEMBLY_SERIAL)
        requested = REG_PNP_ASSEMBLY_SERIAL;

    const bool taken = r.noValue || r.reg == requested; // the address is not looked at
    if (!taken && !TimedOut())
        return;
    if (taken && !r.noValue && !m_modules.empty())
    {
        ModuleEntry& last = m_modules.back();
        if (m_nState == STATE_PNP_MODIFICATION)
            last.m_nModification = static_cast<int32_t>(r.value);
        else if (m_nState == STATE_PNP_BOARD_SERIAL)
            last.m_nBoardSerial = r.value;
        else
            last.m_nAssemblySerial = r.value;
    }
    // A missing detail costs the time-out and leaves the field 0; discovery goes on.
    const uint32_t serial = m_modules.empty() ? 0 : m_modules.back().Serial();
    if (m_nState == STATE_PNP_MODIFICATION)
    {
        SetRequest(REQ_WRITE, PNP_ADDR, REG_PNP_BOARD_SERIAL, serial);
        EnterState(STATE_PNP_BOARD_SERIAL);
    }
    else if (m_nState == STATE_PNP_BOARD_SERIAL)
    {
        SetRequest(REQ_WRITE, PNP_ADDR, REG_PNP_ASSEMBLY_SERIAL, serial);
        EnterState(STATE_PNP_ASSEMBLY_SERIAL);
    }
    else
    {
        ++m_nPollCount;
        SetRequest(REQ_WRITE, PNP_ADDR, REG_PNP_POLL, static_cast<uint32_t>(m_nPollCount));
        EnterState(STATE_PNP_POLL);
    }
}

void CStackEngine::EndDiscovery()
{
    if (TableMatchesModules())
    {
        // Put the list in the order of the old stack table.
        int32_t p = 0;
        for (int i = 0; i < STACK_SLOTS; ++i)
        {
            if (m_stackTable[i] == 0)
                continue;
            for (std::size_t k = 0; k < m_modules.size(); ++k)
            {
                if (m_modules[k].Address() != m_stackTable[i])
                    continue;
                m_modules[k].m_bFound = 1;
                if (static_cast<int32_t>(k) != p)
                    SwapEntries(static_cast<int32_t>(k), p);
                ++p;
                break;
            }
        }
    }
    else
        SortFallback();
    PlanAddresses();
    EndSequence(OUTCOME_DONE, STATE_PNP_DONE);
    PlanAddresses(); // once more, on the result of the first
}
