// The session log's lines: decoded frames both ways, status texts, the header, and a full disk.
#include "LogLines.h"
#include "cli/SessionLog.h"
#include "protocol/Frame.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// getline drops the line ends, so a last line counts the same with or without one. A file that
// cannot be opened gives no lines.
std::vector<std::string> Lines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
} // namespace

TEST(SessionLog, FramesAreDecoded)
{
    uint8_t read[REQUEST_FRAME_LEN];
    EncodeRequestFrame(false, 0x7C, 0x3FFF, 0, read);
    uint8_t write[REQUEST_FRAME_LEN];
    EncodeRequestFrame(true, 0x28, 0x3FE0, 0x01020304, write);
    const Bytes reply = EncodeRegisterFrame({0x7C, 0x3FFF, 1});
    // 0x7FFD is register 0x3FFD with bit 0x4000 set. The log prints the register without that bit
    // and adds "без значения".
    const Bytes noValue = EncodeRegisterFrame({0x05, 0x7FFD, 0});
    const Bytes heartbeat = EncodeIncomingFrame(3, {});
    Bytes broken = reply;
    // The last byte is the low byte of the sum of those before it, here 0x79. Inverted it is 0x86,
    // so the frame no longer decodes and is logged as raw bytes.
    broken.back() ^= 0xFF;

    struct Case
    {
        bool sent;
        Bytes frame;
        const char* text;
    } cases[] = {
        {true, Bytes(read, read + REQUEST_FRAME_LEN), "-> запрос чтение адрес=7c регистр=3fff значение=00000000"},
        {true, Bytes(write, write + REQUEST_FRAME_LEN), "-> запрос запись адрес=28 регистр=3fe0 значение=01020304"},
        {false, reply, "<- кадр 2 адрес=7c регистр=3fff значение=00000001"},
        {false, noValue, "<- кадр 2 адрес=05 регистр=3ffd значение=00000000 без значения"},
        {false, heartbeat, "<- кадр 3, 151 байт"},
        {false, broken, "<- кадр ? de de 02 7c ff 3f 01 00 00 00 86"},
        {true, Bytes{0xDE, 0xDE, 0x01}, "-> запрос ? de de 01"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DescribeFrame(c.sent, c.frame.data(), static_cast<uint32_t>(c.frame.size())), c.text);
}

TEST(SessionLog, FileHasTheHeaderThenOneTimedLineAnEvent)
{
    // An array and not a pointer to a literal, because mkstemp writes the unique name into it.
    char path[] = "/tmp/kordex-log-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    {
        CSessionLog log;
        std::wstring error;
        ASSERT_TRUE(log.OpenFile(path, error)) << error.size();
        log.Header("kordex-cli", "1.2.3", "tcp://10.0.0.5:4001");
        uint8_t read[REQUEST_FRAME_LEN];
        EncodeRequestFrame(false, 0x7C, 0x00B0, 0, read);
        log.Sent(read, REQUEST_FRAME_LEN);
        const Bytes reply = EncodeRegisterFrame({0x7C, 0x00B0, 4});
        log.Received(reply.data(), static_cast<uint32_t>(reply.size()));
        // Line breaks at the ends are dropped and the inner one becomes a space, so one status
        // stays one line.
        log.Status(L"\nЧтение стека\nшаг 3\n");
        // Closing comes before the file is read, as lines may still be in the stream's buffer.
        ASSERT_TRUE(log.Close(error));
    }
    const std::vector<std::string> lines = Lines(path);
    // Removed before the assertions, so that a failing one leaves no file behind.
    std::remove(path);
    // Four header lines, two frames and one status.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "# kordex-cli 1.2.3, журнал сеанса");
    EXPECT_EQ(lines[1], "# порт: tcp://10.0.0.5:4001");
    // The shape has a 9 for each digit, which leaves only the sign of the UTC offset open.
    const std::string date = DigitShape(lines[2]);
    EXPECT_TRUE(date == "# дата: 9999-99-99 99:99:99 +9999" || date == "# дата: 9999-99-99 99:99:99 -9999") << lines[2];
    EXPECT_EQ(lines[3].rfind("# ", 0), 0u);
    std::string time, text;
    ASSERT_TRUE(SplitTimedLine(lines[4], time, text)) << lines[4];
    EXPECT_EQ(text, "-> запрос чтение адрес=7c регистр=00b0 значение=00000000");
    ASSERT_TRUE(SplitTimedLine(lines[5], time, text)) << lines[5];
    EXPECT_EQ(text, "<- кадр 2 адрес=7c регистр=00b0 значение=00000004");
    ASSERT_TRUE(SplitTimedLine(lines[6], time, text)) << lines[6];
    EXPECT_EQ(text, "== Чтение стека шаг 3");
}

TEST(SessionLog, AFullDiskIsReported)
{
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full on this system";
    CSessionLog log;
    std::wstring error;
    // /dev/full opens normally and fails only when data is written to it.
    ASSERT_TRUE(log.OpenFile("/dev/full", error));
    log.Header("kordex-cli", "1", "COM1");
    // The text is 27 bytes in UTF-8, so 2000 lines are over 54,000 bytes.
    for (int i = 0; i < 2000; ++i) // more than the stream's buffer
        log.Status(L"строка журнала");
    // Status returns nothing that is checked here; the lost lines are reported by Close.
    EXPECT_FALSE(log.Close(error));
    EXPECT_NE(error.find(L"не полностью"), std::wstring::npos);

    EXPECT_FALSE(log.OpenFile("/nonexistent-dir/x.log", error));
    EXPECT_NE(error.find(L"/nonexistent-dir/x.log"), std::wstring::npos);
}
