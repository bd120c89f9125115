/*
 * Starts a write of a given list and reads the stack back for comparison, touching engine data
 * only inside WithEngine.
 */
#include "cli/SafeWrite.h"

SessionResult WriteList(CLinkSession& session, const std::vector<ModuleEntry>& list)
{
    session.WithEngine([&](CStackEngine& e) {
        e.m_nState = STATE_IDLE; // the Write command goes to the write after PlugAndPlay only from its result
        e.m_modules = list;
    });
    return session.Write();
}

ReadBack ReadBackAndCheck(CLinkSession& session, const WriteTarget& target)
{
    ReadBack r;
    r.m_result = session.ReadStack();
    // An incomplete read is compared too, for its details, though Matches() then stays false
    // because it requires Ok.
    if (r.m_result != SessionResult::Ok && r.m_result != SessionResult::Incomplete)
        return r;
    session.WithEngine([&](CStackEngine& e) {
        r.m_bTableRead = e.m_nStackPos >= STACK_SLOTS;
        r.m_check = CheckWrite(target, e.m_stackTable, e.m_modules);
    });
    return r;
}
