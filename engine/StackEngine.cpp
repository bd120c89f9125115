// The engine's core: the common part of Step, the request slot, state changes with their status
// text, the starts of sequences and the status texts themselves.
#include "engine/StackEngine.h"

#include "platform/Platform.h"

void CStackEngine::Step(uint32_t address, uint32_t regWord, uint32_t value)
{
    ++m_nSteps; // every call counts, also one that is then ignored

    // 0xFFFFFFFF is never a reply; replies to the start and stop writes never reach a state.
    // Bit 14 is kept in this comparison, so 0x7FE0 and 0x7FE2 go on.
    const uint32_t word = regWord & ~REG_FLAG_WRITE;
    if (value == 0xFFFFFFFF || word == REG_PNP_START || word == REG_PNP_STOP)
        return;

    const Reply r{address & 0x7F, regWord & REG_NUMBER_MASK, (regWord & REG_FLAG_NO_VALUE) != 0, value};

    switch (m_nState)
    {
    case STATE_PNP_BEGIN: StepPnpBegin(); break;
    case STATE_PNP_SETTLE: StepPnpSettle(); break;
    case STATE_PNP_CPU_SERIAL: StepPnpCpuSerial(r); break;
    case STATE_PNP_OLD_STACK: StepPnpOldStack(r); break;
    case STATE_PNP_POLL: StepPnpPoll(r); break;
    case STATE_PNP_STOP: StepPnpStop(); break;
    case STATE_PNP_MODIFICATION:
    case STATE_PNP_BOARD_SERIAL:
    case STATE_PNP_ASSEMBLY_SERIAL: StepPnpDetail(r); break;
    case STATE_WRITE_AFTER_PNP: StepWriteAfterPnp(); break;
    case STATE_WRITE_ADDRESSES: StepWriteAddresses(r); break;
    case STATE_WRITE_STACK: StepWriteStack(r); break;
    case STATE_READ_BEGIN: StepReadBegin(); break;
    case STATE_READ_CPU_SERIAL: StepReadCpuSerial(r); break;
    case STATE_READ_STACK: StepReadStack(r); break;
    case STATE_READ_FIRMWARE: StepReadFirmware(r); break;
    case STATE_READ_IDENTITY: StepReadIdentity(r); break;
    case STATE_READ_MODIFICATION: StepReadModification(r); break;
    case STATE_WRITE_ALL: StepWriteAll(r); break;
    default: break; // 9 (done, waiting for Write), 13 (idle) and unknown numbers do nothing
    }
}

void CStackEngine::SetRequest(uint32_t kind, uint32_t address, uint32_t reg, uint32_t value)
{
    // Fill order matters to a reader of the slot: the kind is written last.
    m_nReqAddress = address;
    m_nReqRegister = reg;
    m_nReqValue = value;
    m_nSteps = 0;
    m_nReqKind = kind;
}

void CStackEngine::EnterState(uint32_t state)
{
    m_nState = state;
    m_nSteps = 0;
    DebugOutput(Describe());
}

void CStackEngine::EndSequence(uint32_t outcome, uint32_t state)
{
    m_nOutcome = outcome;
    m_nOutcomeState = m_nState;
    EnterState(state);
}

void CStackEngine::Begin(uint32_t state)
{
    m_nSteps = 0;
    m_nStackPos = 0; // so that a sequence that ends early is never judged by an earlier one's walk
    m_nOutcome = OUTCOME_NONE;
    m_nOutcomeState = STATE_IDLE;
    m_nState = state;
}

void CStackEngine::StartSequence(bool plugAndPlay)
{
    Begin(plugAndPlay ? STATE_PNP_BEGIN : STATE_READ_BEGIN);
}

void CStackEngine::StartWrite()
{
    if (m_nState == STATE_PNP_DONE)
    {
        Begin(STATE_WRITE_AFTER_PNP);
        DebugOutput(Describe());
    }
    else
        StartWriteAll();
}

void CStackEngine::StartWriteAll()
{
    m_nWritePos = 0;
    Begin(STATE_WRITE_ALL);
    DebugOutput(Describe());
}

void CStackEngine::CancelSequence()
{
    if (!SequenceRuns())
        return;
    m_nReqKind = REQ_NONE;
    EndSequence(OUTCOME_CANCELLED, STATE_IDLE);
}

bool CStackEngine::SequenceRuns() const
{
    return m_nState != STATE_PNP_DONE && m_nState != STATE_IDLE && m_nState <= STATE_WRITE_ALL;
}

std::wstring CStackEngine::Describe() const
{
    static const wchar_t* const kTexts[] = {
        L"PNP_Start",           L"PNP_LoadSerial",      L"PNP_LoadCPUSerial",
        L"PNP_LoadOldStack",    L"PNP_LoadSerial",      L"PNP_StopSerial",
        L"PNP_LoadModificator", L"PNP_LoadSerialBoard", L"PNP_LoadSerialBuild",
        L"PNP_Stage1_End",      L"PNP_Stage2_Start",    L"PNP_WriteAddress",
        L"PNP_SetStack",        L"PNP_Stop",            L"NOPNP_Start",
        L"NOPNP_LoadCPUSerial", L"NOPNP_LoadOldStack",  L"NOPNP_LoadVersion",
        L"NOPNP_LoadSerial",    L"NOPNP_LoadModificator", L"NOPNP_SetNewAddress",
    };
    const std::size_t count = sizeof(kTexts) / sizeof(kTexts[0]);
    if (m_nState == STATE_PNP_BEGIN || m_nState == STATE_IDLE)
        return kTexts[m_nState];
    const wchar_t* text = m_nState < count ? kTexts[m_nState] : L"PNP_Unknown";
    return L"\n" + std::wstring(text) + L"\n";
}
