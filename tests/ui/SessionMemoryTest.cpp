// The window's session log in memory: kordex-cli's lines after its header, the oldest lines giving
// way past the limit with a line that says how many.
#include "policy/SessionLines.h"
#include "ui/SessionMemory.h"

#include "platform/TextFormat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(SessionMemory, KeepsTheNewestLinesAndSaysHowManyWent)
{
    // The limit of 3 applies to the lines added after the header; the header's own lines do not
    // count and are not dropped.
    CSessionMemory log(3);
    // Start opens the log. A line added earlier is discarded, not held back for the session to
    // come.
    log.Add("before any session");
    EXPECT_EQ(log.Text(), "");

    const auto header = SessionHeaderLines("kordex", "1.2.3", "COM51");
    log.Start(header);
    const uint8_t request[10] = {0xDE, 0x7C, 0xFF, 0x3F, 0, 0, 0, 0, 0, 0};
    log.Add(FrameLine(true, request, 10));
    // The line breaks around the status text are removed, so one status stays one line of the log.
    log.Add(StatusLogLine(L"\nReadStack\n"));
    std::string head;
    for (const std::string& h : header)
        head += h + "\n";
    const std::string two = log.Text();
    ASSERT_EQ(two.substr(0, head.size()), head);
    EXPECT_EQ(two.find("отброшены"), std::string::npos);
    EXPECT_NE(two.find(" -> запрос "), std::string::npos);
    EXPECT_NE(two.find(" == ReadStack\n"), std::string::npos);

    for (int i = 0; i < 5; ++i)
        log.Add("line " + std::to_string(i));
    EXPECT_EQ(log.Text(), head + DroppedLinesLine(4) + "\nline 2\nline 3\nline 4\n");
    EXPECT_EQ(DroppedLinesLine(4), "# ... старейшие строки журнала отброшены: 4");

    // A new Connect: a new log.
    log.Start(header);
    // No notice appears here, so Start clears the count of dropped lines as well as the lines.
    log.Add("line 9");
    EXPECT_EQ(log.Text(), head + "line 9\n");
}

TEST(SessionMemory, TheSavedLogEndsWithTheLinesCountersAsTheToolsLogDoes)
{
    CSessionMemory log;
    LinkCounters c;
    c.m_counts[LINK_BYTES_RECEIVED] = 12040;
    c.m_counts[LINK_FRAMES_KIND2] = 1173;
    c.m_counts[LINK_DAMAGED_CHECKSUM] = 31;
    c.m_counts[LINK_REQUESTS_SENT] = 400;
    c.m_counts[LINK_REQUESTS_RESENT] = 12;
    c.m_counts[LINK_REQUESTS_UNANSWERED] = 4;
    EXPECT_EQ(SessionLogWithCounters(log, c), "") << "no session: nothing to save";

    log.Start(SessionHeaderLines("kordex", "1.2.3", "COM51"));
    log.Add("line 1");
    const std::string body = log.Text();
    const std::string saved = SessionLogWithCounters(log, c);
    ASSERT_EQ(saved.substr(0, body.size()), body);
    EXPECT_EQ(log.Text(), body) << "saving adds nothing to the log kept in memory";

    // After the log: one status line per counter, in the order of LinkCount, then the sentence.
    std::vector<std::string> tail;
    // Cuts the part after the log at its line breaks. The position ends one past the last break,
    // so it equals the size only if the final line is closed too.
    std::size_t from = body.size();
    for (std::size_t at; (at = saved.find('\n', from)) != std::string::npos; from = at + 1)
        tail.push_back(saved.substr(from, at - from));
    EXPECT_EQ(from, saved.size()) << "every line ends with a line break";
    const std::vector<std::wstring> lines = LinkCounterLines(c);
    ASSERT_EQ(tail.size(), static_cast<std::size_t>(LINK_COUNT_KINDS) + 1);
    ASSERT_EQ(lines.size(), tail.size());
    for (std::size_t i = 0; i < tail.size(); ++i)
    {
        // Only the text after the four-character mark is compared; what stands before it is left
        // open.
        const std::size_t mark = tail[i].find(" == ");
        ASSERT_NE(mark, std::string::npos) << tail[i];
        EXPECT_EQ(tail[i].substr(mark + 4), ToUtf8(lines[i]));
    }
    EXPECT_EQ(tail[0].substr(tail[0].find(" == ") + 4), "link bytes_received: 12040");
    EXPECT_EQ(tail[6].substr(tail[6].find(" == ") + 4), "link damaged_checksum: 31");
    // 1173 good and 31 damaged frames make 1204, and 31 of 1204 is 2.57 %, shown as 2,6 with a
    // decimal comma.
    EXPECT_EQ(tail.back().substr(tail.back().find(" == ") + 4),
              ToUtf8(L"Связь: 1204 кадра, 31 с ошибкой (2,6 %), 4 запроса без ответа, 12 повторов."));
}
