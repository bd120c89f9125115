/*
 * Gathers a session's lines in memory, drops the oldest past the limit and joins the rest into one
 * text. Start, Add and Text each hold the same mutex throughout, so a text shows header, dropped
 * count and lines of one moment.
 */
#include "ui/SessionMemory.h"

#include "policy/SessionLines.h"

void CSessionMemory::Start(std::vector<std::string> header)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_header = std::move(header);
    m_lines.clear();
    m_nDropped = 0;
}

void CSessionMemory::Add(std::string line)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The header doubles as the "started" mark, so Start needs a non-empty one for lines to be
    // kept.
    if (m_header.empty())
        return; // no session yet
    m_lines.push_back(std::move(line));
    // With a limit of 3, a fourth line pushes out the first and m_nDropped becomes 1.
    while (m_lines.size() > m_nMaxLines)
    {
        m_lines.pop_front();
        ++m_nDropped;
    }
}

std::string CSessionMemory::Text() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    std::string text;
    for (const std::string& line : m_header)
        text += line + "\n";
    if (m_nDropped > 0)
        text += DroppedLinesLine(m_nDropped) + "\n";
    for (const std::string& line : m_lines)
        text += line + "\n";
    return text;
}

std::string SessionLogWithCounters(const CSessionMemory& log, const LinkCounters& counters)
{
    // The lock is free again once Text() returns; lines added later are not in this copy.
    std::string text = log.Text();
    if (text.empty())
        return text; // no session yet: nothing was counted either
    for (const std::wstring& line : LinkCounterLines(counters))
        text += StatusLogLine(line) + "\n";
    return text;
}
