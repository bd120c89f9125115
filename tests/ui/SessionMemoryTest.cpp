// The window's session log in memory: kordex-cli's lines after its header, the oldest lines giving
// way past the limit with a line that says how many.
#include "policy/SessionLines.h"
#include "ui/SessionMemory.h"

#include <gtest/gtest.h>

#include <string>

TEST(SessionMemory, KeepsTheNewestLinesAndSaysHowManyWent)
{
    CSessionMemory log(3);
    log.Add("before any session");
    EXPECT_EQ(log.Text(), "");

    const auto header = SessionHeaderLines("kordex", "1.2.3", "COM51");
    log.Start(header);
    const uint8_t request[10] = {0xDE, 0x7C, 0xFF, 0x3F, 0, 0, 0, 0, 0, 0};
    log.Add(FrameLine(true, request, 10));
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
    log.Add("line 9");
    EXPECT_EQ(log.Text(), head + "line 9\n");
}
