// The window's session log: the lines of policy/SessionLines.h since the Connect, kept in memory
// and saved on request. Bounded: past the limit the oldest lines give way, and the saved log says
// how many went, so a session left connected all day does not grow without limit.
//
// Frames come on the link threads (the window's and a restore's), status texts on the UI thread:
// every call takes the log's own lock.
#pragma once

#include "link/LinkCounters.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

constexpr std::size_t SESSION_LOG_LINES = 100000; // some 8 MB; half an hour of a busy line

class CSessionMemory
{
public:
    explicit CSessionMemory(std::size_t nMaxLines = SESSION_LOG_LINES) : m_nMaxLines(nMaxLines) {}

    // A new session: the header, and no lines yet.
    void Start(std::vector<std::string> header);
    void Add(std::string line);
    // The whole log as a file holds it: the header, the line about dropped lines if any, the lines;
    // each ended by a line break. Empty before the first Start.
    std::string Text() const;

private:
    mutable std::mutex m_lock;
    std::size_t m_nMaxLines;
    std::vector<std::string> m_header;
    std::deque<std::string> m_lines;
    uint64_t m_nDropped = 0;
};

// The log as the window saves it: Text(), then the line's counters as kordex-cli ends its --log
// with them (LinkCounterLines of policy/SessionLines.h), each a status line timestamped now.
std::string SessionLogWithCounters(const CSessionMemory& log, const LinkCounters& counters);
