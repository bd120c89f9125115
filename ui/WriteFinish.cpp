/*
 * Restarts a write that ended early, using the list planned before it.
 */
#include "ui/WriteFinish.h"

bool WriteCutShort(const CStackEngine& engine)
{
    return engine.m_nOutcome != OUTCOME_NONE && engine.m_nOutcome != OUTCOME_DONE &&
           engine.m_nOutcome != OUTCOME_NOTHING_TO_DO;
}

bool FinishCutShortWrite(CStackEngine& engine, const std::vector<ModuleEntry>& plan, int& finishes)
{
    if (engine.SequenceRuns() || !WriteCutShort(engine) || finishes >= WRITE_FINISH_TRIES || plan.empty())
        return false;
    // Counted before the start, so a finish that is itself cut short uses up a try.
    ++finishes;
    engine.m_modules = plan;
    engine.StartWriteAll();
    return true;
}
