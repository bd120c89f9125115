/*
 * Writes log lines to a file, a trace stream or both. The event methods only format; each ends in
 * Line, which holds m_lock for a whole line so that lines of two threads do not mix. A failed file
 * write is kept in m_nWriteError and reported only by Close.
 */
#include "cli/SessionLog.h"

#include "platform/Files.h"
#include "platform/TextFormat.h"

#include <cerrno>
#include <cstring>

// The reason is dropped here, so a caller that wants it must call Close first; this second call
// then finds no file.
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
    m_pFile = ::OpenFile(PathFromUtf8(path), "wb"); // the file layer's, not this member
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

// The lock is taken per line, so events logged meanwhile could land inside the header.
void CSessionLog::Header(const std::string& program, const std::string& version, const std::string& port)
{
    for (const std::string& line : SessionHeaderLines(program, version, port))
        Line(line);
}

void CSessionLog::Received(const uint8_t* frame, uint32_t len)
{
    Line(FrameLine(false, frame, len));
}

void CSessionLog::Sent(const uint8_t* frame, uint32_t len)
{
    Line(FrameLine(true, frame, len));
}

void CSessionLog::Status(const std::wstring& text)
{
    Line(StatusLogLine(text));
}

void CSessionLog::Line(const std::string& text)
{
    // After the first failure the file gets no more lines, but the trace goes on.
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
    // The stream is gone whatever fclose returned, so the pointer is cleared in both cases.
    m_pFile = nullptr;
    if (m_nWriteError != 0)
    {
        error = FormatText(L"Журнал %s записан не полностью (%s).", FromUtf8(m_strPath),
                           FromUtf8(std::strerror(m_nWriteError)));
        return false;
    }
    return true;
}
