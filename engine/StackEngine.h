// The module-stack engine: a state machine driven by register replies that reads the stack,
// runs PlugAndPlay discovery and writes addresses and the stack table back.
//
// The engine never touches the serial line. The link worker calls Step with every register reply
// (and with zeros when it has nothing to send); Step leaves at most one request in the request
// slot, which the worker sends. Every limit is a count of steps, not a time.
//
// Threads: Step runs on the link thread; the UI thread starts sequences, issues Write, reads the
// list, writes position labels and replaces entries. Every such access holds m_lock, and the link
// worker holds it from its Step call to the end of the request hand-over, so they never overlap.
#pragma once

#include "protocol/ModuleEntry.h"
#include "protocol/Protocol.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Request kinds of the request slot.
constexpr uint32_t REQ_NONE = 0;
constexpr uint32_t REQ_WRITE = 1;
constexpr uint32_t REQ_READ = 2;

// Engine states.
enum EngineState : uint32_t
{
    STATE_PNP_BEGIN = 0,
    STATE_PNP_SETTLE = 1,
    STATE_PNP_CPU_SERIAL = 2,
    STATE_PNP_OLD_STACK = 3,
    STATE_PNP_POLL = 4,
    STATE_PNP_STOP = 5,
    STATE_PNP_MODIFICATION = 6,
    STATE_PNP_BOARD_SERIAL = 7,
    STATE_PNP_ASSEMBLY_SERIAL = 8,
    STATE_PNP_DONE = 9,
    STATE_WRITE_AFTER_PNP = 10,
    STATE_WRITE_ADDRESSES = 11,
    STATE_WRITE_STACK = 12,
    STATE_IDLE = 13,
    STATE_READ_BEGIN = 14,
    STATE_READ_CPU_SERIAL = 15,
    STATE_READ_STACK = 16,
    STATE_READ_FIRMWARE = 17,
    STATE_READ_IDENTITY = 18,
    STATE_READ_MODIFICATION = 19,
    STATE_WRITE_ALL = 20,
};

// How the last sequence ended. The engine sets it as a sequence ends, beside the state it enters;
// every start clears it. Front-ends learn the end of a sequence from it, not from the counters.
enum SequenceOutcome : uint32_t
{
    OUTCOME_NONE = 0,          // a sequence runs, or none has ended since the last start
    OUTCOME_DONE = 1,          // the stack read whole, discovery at its end (state 9), the table written
    OUTCOME_TIMED_OUT = 2,     // a reply never came: m_nOutcomeState is the state that waited for it
    OUTCOME_CANCELLED = 3,     // CancelSequence ended it: m_nOutcomeState is where it stood
    OUTCOME_NOTHING_TO_DO = 4, // a Write of an empty list ended at once
};

// The gas controllers of a list by kind, as the gas-slot planning counts them. The slots 0..7 are
// handed out in this order of ranges: classic carrier gas, unified carrier gas, then the unified
// hydrogen-air range (which starts right after the carriers) and the classic hydrogen-air range
// (which starts after the other classic ones too, so the two may overlap), then gas indicators.
struct GasCounts
{
    uint32_t m_nClassicCarriers = 0;    // classic carrier-gas controllers
    uint32_t m_nOtherClassic = 0;       // classic hydrogen-air ones, and those of no known function
    uint32_t m_nUnifiedCarriers = 0;
    uint32_t m_nUnifiedHydrogenAir = 0;
    uint32_t m_nIndicators = 0;         // gas indicators

    uint32_t Total() const
    {
        return m_nClassicCarriers + m_nOtherClassic + m_nUnifiedCarriers + m_nUnifiedHydrogenAir + m_nIndicators;
    }
};

class CStackEngine
{
public:
    CStackEngine() = default;
    CStackEngine(const CStackEngine&) = delete;
    CStackEngine& operator=(const CStackEngine&) = delete;

    // One step: a register reply (address byte, register word, value) or 0, 0, 0.
    void Step(uint32_t address, uint32_t regWord, uint32_t value);

    // Status text of the current state (goes to the debugger output).
    std::wstring Describe() const;

    // Starts of sequences as the UI and the worker do them (callers hold m_lock).
    void StartSequence(bool plugAndPlay);
    // The Write command: after PlugAndPlay (state 9) writes the changed addresses, otherwise
    // every entry; both end with the stack table. Writes the status text.
    void StartWrite();
    // The Write without PlugAndPlay whatever the state: every entry in list order, then the stack
    // table (also right after PlugAndPlay, whose own write skips the unchanged addresses).
    void StartWriteAll();
    // Ends a running sequence where it stands (a user's stop): the request slot is emptied, the
    // state goes idle and the outcome says cancelled. Does nothing while no sequence runs.
    void CancelSequence();
    // True while a sequence runs (not idle, not resting after discovery in state 9).
    bool SequenceRuns() const;

    // Labelling for the table (catalogue).
    void LabelPositions();
    void LabelPositionsAfterPlugAndPlay();
    // The labels the table shows now: those after PlugAndPlay while its result waits in state 9,
    // the ordinary ones otherwise.
    void LabelForTable();
    bool NeedsWideGasIndex() const;

    // Discovery and writing helpers.
    void RegisterFound(uint32_t identity);
    bool NextAddressWrite();
    // The poll number up to which discovery goes on polling while nothing more is found:
    // 40 polls after the last finding, counted from the start of its group of 8.
    int32_t PollLimit() const { return m_nLastFoundPoll + 40 - (m_nLastFoundPoll % 8); }

    // Address planning and reordering.
    bool SwapEntries(int32_t a, int32_t b);
    bool MoveEntry(int32_t from, int32_t to);
    bool TableMatchesModules() const;
    void SortFallback();
    void PlanAddresses();
    bool NormalizeIndexes();
    bool PlanGasControllers();
    bool SameGasClass(const ModuleEntry& x, const ModuleEntry& y) const;
    bool FitsGasSlot(const ModuleEntry& e, uint32_t w, const GasCounts& counts) const;
    GasCounts CountGasControllers() const;

    // --- Data, public: the worker, the UI and tests read it directly. ---
    uint32_t m_nState = STATE_IDLE;
    uint32_t m_nOutcome = OUTCOME_NONE;    // how the last sequence ended (SequenceOutcome)
    uint32_t m_nOutcomeState = STATE_IDLE; // the state it ended in (time-out, cancel)
    int32_t m_nPollCount = 0;
    int32_t m_nLastFoundPoll = 0;
    int32_t m_nSteps = 0;
    int32_t m_nStackPos = 0;
    uint32_t m_nWritePos = 0;
    uint32_t m_nReqKind = REQ_NONE;
    uint32_t m_nReqAddress = 0;
    uint32_t m_nReqRegister = 0;
    uint32_t m_nReqValue = 0;
    uint32_t m_nCandidate = 0;
    int32_t m_bConfirming = 0;
    uint32_t m_stackTable[STACK_SLOTS] = {};
    uint32_t m_nCpuSerial = 0;
    int32_t m_nReadSlot = 0;
    std::vector<ModuleEntry> m_modules;

    // The engine's lock: held by the link worker for each pass from Step to the end of the
    // request hand-over, and by every UI-side access.
    mutable std::mutex m_lock;

private:
    // One reply as the states see it.
    struct Reply
    {
        uint32_t address;  // address byte & 0x7F
        uint32_t reg;      // register word & 0x3FFF
        bool noValue;      // bit 14 of the register word
        uint32_t value;
    };

    void SetRequest(uint32_t kind, uint32_t address, uint32_t reg, uint32_t value);
    void EnterState(uint32_t state);
    bool Waiting() const { return m_nReqKind != REQ_NONE; }
    bool TimedOut() const { return m_nSteps > 10; }
    // Ends the running sequence with `outcome`, entering `state` (idle, or 9 after discovery).
    void EndSequence(uint32_t outcome, uint32_t state);
    void EndTimedOut() { EndSequence(OUTCOME_TIMED_OUT, STATE_IDLE); }
    // A start: the step count, the walk's position and the outcome cleared, `state` entered.
    void Begin(uint32_t state);

    // Reading the stack.
    void StepReadBegin();
    void StepReadCpuSerial(const Reply& r);
    void StepReadStack(const Reply& r);
    void StepReadIdentity(const Reply& r);
    void StepReadModification(const Reply& r);
    void StepReadFirmware(const Reply& r);
    void BeginModuleRead();

    // PlugAndPlay.
    void StepPnpBegin();
    void StepPnpSettle();
    void StepPnpCpuSerial(const Reply& r);
    void StepPnpOldStack(const Reply& r);
    void StepPnpPoll(const Reply& r);
    void StepPnpStop();
    void StepPnpDetail(const Reply& r);
    void EndDiscovery();

    // Writing.
    void StepWriteAfterPnp();
    void StepWriteAddresses(const Reply& r);
    void StepWriteStack(const Reply& r);
    void StepWriteAll(const Reply& r);
    void BeginStackWrite();
    uint32_t StackSlotValue(int32_t slot) const;

    // The steps of PlanGasControllers.
    void OrderGasControllers(uint32_t passes);
    bool PlaceGasControllers(const GasCounts& counts);
};
