/*
 * Reads the stack afresh and, under one hold of the engine's lock, checks it against the target
 * and copies out what was found.
 */
#include "policy/ReadBack.h"

#include <algorithm>
#include <iterator>

bool TableReadWhole(const CStackEngine& engine)
{
    return engine.m_nStackPos >= STACK_SLOTS;
}

ReadBack ReadBackAndCheck(CLinkSession& session, const WriteTarget& target)
{
    ReadBack r;
    r.m_result = session.ReadStack();
    // Incomplete goes on, since the table may be whole although the walk ended early.
    if (r.m_result != SessionResult::Ok && r.m_result != SessionResult::Incomplete)
        return r;
    session.WithEngine([&](CStackEngine& e) {
        r.m_bTableRead = TableReadWhole(e);
        r.m_check = CheckWrite(target, e.m_stackTable, e.m_modules);
        e.LabelForTable();
        r.m_modules = e.m_modules;
        std::copy(std::begin(e.m_stackTable), std::end(e.m_stackTable), r.m_stackTable);
    });
    return r;
}
