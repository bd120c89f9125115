// The fresh read of the stack that judges a write.
#pragma once

#include "cli/LinkSession.h"
#include "engine/WriteCheck.h"

#include <vector>

struct ReadBack
{
    SessionResult m_result = SessionResult::NotConnected; // of the read
    bool m_bTableRead = false;                             // the central unit's table came whole
    WriteCheck m_check;                                    // meaningful when the table came

    bool Matches() const { return m_result == SessionResult::Ok && m_bTableRead && m_check.Matches(); }
};

// Reads the stack again on the running link and compares what it finds with `target`.
ReadBack ReadBackAndCheck(CLinkSession& session, const WriteTarget& target);
