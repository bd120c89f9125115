#include "cli/SessionLog.h"

#include "policy/Files.h"
#include "protocol/Frame.h"
#include "platform/TextFormat.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

namespace
{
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
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    return tm;
}
} // namespace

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
    if (kind < 0)
        return "<- кадр ? " + Hex(frame, len);
    std::snprintf(buf, sizeof(buf), "<- кадр %d, %u байт", kind, len);
    return buf;
}

std::string LogTimestamp()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::tm tm = LocalTime(t);
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return buf;
}

CSessionLog::~CSessionLog()
{
    std::wstring ignored;
    Close(ignored);
}

bool CSessionLog::OpenFile(const std::string& path, std::wstring& error)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_pFile)
        std::fclose(m_pFile);
    m_pFile = OpenFileUtf8(path, "wb");
    if (!m_pFile)
    {
        error = FormatText(L"Не удалось создать файл журнала %s (%s).", FromUtf8(path), FromUtf8(std::strerror(errno)));
        return false;
    }
    m_strPath = path;
    m_nWriteError = 0;
    return true;
}

void CSessionLog::SetTrace(std::FILE* stream)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_pTrace = stream;
}

void CSessionLog::Header(const std::string& program, const std::string& version, const std::string& port)
{
    const std::time_t t = std::time(nullptr);
    std::tm tm = LocalTime(t);
    // The offset from UTC as +hhmm on every platform (msvcrt's %z names the zone instead): the
    // local fields read as UTC, less the time itself.
#ifdef _WIN32
    const long long offset = static_cast<long long>(_mkgmtime(&tm)) - static_cast<long long>(t);
#else
    const long long offset = static_cast<long long>(timegm(&tm)) - static_cast<long long>(t);
#endif
    const long long minutes = (offset < 0 ? -offset : offset) / 60;
    char date[64];
    std::snprintf(date, sizeof(date), "%04d-%02d-%02d %02d:%02d:%02d %c%02lld%02lld", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    Line("# " + program + " " + version + ", журнал сеанса");
    Line("# порт: " + port);
    Line(std::string("# дата: ") + date);
    Line("# -> посланный запрос, <- принятый кадр, == текст состояния; числа шестнадцатеричные");
}

void CSessionLog::Received(const uint8_t* frame, uint32_t len)
{
    Line(LogTimestamp() + " " + DescribeFrame(false, frame, len));
}

void CSessionLog::Sent(const uint8_t* frame, uint32_t len)
{
    Line(LogTimestamp() + " " + DescribeFrame(true, frame, len));
}

void CSessionLog::Status(const std::wstring& text)
{
    std::wstring t = text;
    while (!t.empty() && (t.front() == L'\n' || t.front() == L'\r'))
        t.erase(t.begin());
    while (!t.empty() && (t.back() == L'\n' || t.back() == L'\r'))
        t.pop_back();
    for (wchar_t& c : t)
        if (c == L'\n' || c == L'\r')
            c = L' '; // one event, one line
    Line(LogTimestamp() + " == " + ToUtf8(t));
}

void CSessionLog::Line(const std::string& text)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Flushed line by line: a run that is cut short (Ctrl+C, a crash) keeps its log up to there,
    // and that is when a log is needed most.
    if (m_pFile && m_nWriteError == 0 &&
        (std::fputs(text.c_str(), m_pFile) < 0 || std::fputc('\n', m_pFile) == EOF || std::fflush(m_pFile) != 0))
        m_nWriteError = errno ? errno : EIO;
    if (m_pTrace)
    {
        std::fputs(text.c_str(), m_pTrace);
        std::fputc('\n', m_pTrace);
        std::fflush(m_pTrace);
    }
}

bool CSessionLog::Close(std::wstring& error)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_pFile)
        return true;
    if (std::fflush(m_pFile) != 0 && m_nWriteError == 0)
        m_nWriteError = errno ? errno : EIO;
    if (std::fclose(m_pFile) != 0 && m_nWriteError == 0)
        m_nWriteError = errno ? errno : EIO;
    m_pFile = nullptr;
    if (m_nWriteError != 0)
    {
        error = FormatText(L"Журнал %s записан не полностью (%s).", FromUtf8(m_strPath),
                           FromUtf8(std::strerror(m_nWriteError)));
        return false;
    }
    return true;
}
