// The fresh read of the stack that judges a write.
#pragma once

#include "policy/LinkSession.h"
#include "policy/WriteCheck.h"

#include <vector>

struct ReadBack
{
    SessionResult m_result = SessionResult::NotConnected; // of the read
    bool m_bTableRead = false;                             // the central unit's table came whole
    WriteCheck m_check;                                    // meaningful when the table came
    std::vector<ModuleEntry> m_modules;                    // what the read found, labelled as the table
                                                           // labels it (Ok or Incomplete)
    uint32_t m_stackTable[STACK_SLOTS] = {};               // the table as the read found it

    bool Matches() const { return m_result == SessionResult::Ok && m_bTableRead && m_check.Matches(); }
};

// The last read of the stack got the central unit's whole table (the walk of the modules after it
// may still have ended early). Caller holds the engine's lock.
bool TableReadWhole(const CStackEngine& engine);

// Reads the stack again on the running link and compares what it finds with `target`.
ReadBack ReadBackAndCheck(CLinkSession& session, const WriteTarget& target);
