/*
 * Turns frames, status texts and link counters into text and returns it; where the lines go is the
 * caller's part. FrameLine puts the time from LogTimestamp before what DescribeFrame decodes, and
 * StatusLogLine stamps its text by the same clock. Nothing is kept between calls, so the log's
 * order is the order in which the caller asks for lines.
 */
#include "policy/SessionLines.h"

#include "policy/TimeParts.h"

#include "protocol/Frame.h"
#include "platform/TextFormat.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace
{
// Two digits per byte with a space between bytes, as in 7c 3f ff; a length of 0 gives an empty
// string.
std::string Hex(const uint8_t* data, uint32_t len)
{
    std::string out;
    char buf[4];
    for (uint32_t i = 0; i < len; ++i)
    {
        std::snprintf(buf, sizeof(buf), i ? " %02x" : "%02x", data[i]);
        out += buf;
    }
    return out;
}

std::tm LocalTime(std::time_t t)
{
    return TimeParts(t, false);
}

} // namespace

std::vector<std::wstring> LinkCounterLines(const LinkCounters& c)
{
    std::vector<std::wstring> lines;
    for (uint32_t k = 0; k < LINK_COUNT_KINDS; ++k)
        lines.push_back(L"link " + FromUtf8(LinkCountName(static_cast<LinkCount>(k))) + L": " + std::to_wstring(c.m_counts[k]));
    lines.push_back(LinkHealthText(c));
    return lines;
}

std::string DescribeFrame(bool sent, const uint8_t* frame, uint32_t len)
{
    char buf[128];
    if (sent)
    {
        RequestFrameFields r;
        if (!DecodeRequestFrame(frame, len, r))
            return "-> запрос ? " + Hex(frame, len);
        std::snprintf(buf, sizeof(buf), "-> запрос %s адрес=%02x регистр=%04x значение=%08x",
                      r.m_bWrite ? "запись" : "чтение", r.m_nAddress, r.m_nRegister, r.m_nValue);
        return buf;
    }
    const int kind = IncomingFrameKind(frame, len);
    if (kind == FRAME_KIND_REGISTER)
    {
        RegisterFrameFields f;
        if (!DecodeRegisterFrame(frame, len, f))
            return "<- кадр ? " + Hex(frame, len);
        std::snprintf(buf, sizeof(buf), "<- кадр 2 адрес=%02x регистр=%04x значение=%08x%s", f.m_nAddress,
                      f.Register(), f.m_nValue, f.NoValue() ? " без значения" : "");
        return buf;
    }
    // A negative kind is written like a register frame that fails to decode: as raw bytes, since
    // there are no fields to show.
    if (kind < 0)
        return "<- кадр ? " + Hex(frame, len);
    std::snprintf(buf, sizeof(buf), "<- кадр %d, %u байт", kind, len);
    return buf;
}

std::string LogTimestamp()
{
    // One reading of the clock feeds both parts; with two, the second could change in between.
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    // The remainder drops the whole seconds: 1700000000123 ms leaves 123.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::tm tm = LocalTime(t);
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return buf;
}

std::vector<std::string> SessionHeaderLines(const std::string& program, const std::string& version,
                                            const std::string& port)
{
    const std::time_t t = std::time(nullptr);
    std::tm tm = LocalTime(t);
    // The offset from UTC as +hhmm on every platform (msvcrt's %z names the zone instead): the
    // local fields read as UTC, less the time itself.
#ifdef _WIN32
    const long long offset = static_cast<long long>(_mkgmtime(&tm)) - static_cast<long long>(t);
#else
    // timegm takes the fields as UTC: at 06:30 UTC, in a zone five and a half hours ahead, they
    // read 12:00 and the difference is 19800 seconds.
    const long long offset = static_cast<long long>(timegm(&tm)) - static_cast<long long>(t);
#endif
    // The sign is set aside so that quotient and remainder both come out non-negative: -12600
    // seconds gives 210 minutes, printed as -0330.
    const long long minutes = (offset < 0 ? -offset : offset) / 60;
    char date[64];
    std::snprintf(date, sizeof(date), "%04d-%02d-%02d %02d:%02d:%02d %c%02lld%02lld", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return {"# " + program + " " + version + ", журнал сеанса", "# порт: " + port, std::string("# дата: ") + date,
            "# -> посланный запрос, <- принятый кадр, == текст состояния; числа шестнадцатеричные"};
}

std::string FrameLine(bool sent, const uint8_t* frame, uint32_t len)
{
    return LogTimestamp() + " " + DescribeFrame(sent, frame, len);
}

std::string StatusLogLine(const std::wstring& text)
{
    std::wstring t = text;
    // A text of nothing but line breaks ends up empty, hence the test before front and back.
    while (!t.empty() && (t.front() == L'\n' || t.front() == L'\r'))
        t.erase(t.begin());
    while (!t.empty() && (t.back() == L'\n' || t.back() == L'\r'))
        t.pop_back();
    // Each break becomes its own space, so an inner CR LF pair leaves two.
    for (wchar_t& c : t)
        if (c == L'\n' || c == L'\r')
            c = L' '; // one event, one line
    return LogTimestamp() + " == " + ToUtf8(t);
}

// Starts with # as the header lines do and carries no timestamp.
std::string DroppedLinesLine(uint64_t count)
{
    return "# ... старейшие строки журнала отброшены: " + std::to_string(count);
}
