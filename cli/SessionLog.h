// The session log: every frame both ways, decoded, with a millisecond timestamp, and the engine's
// status texts, after a header that names the program, the port and the date. It goes to a file
// (--log), to a stream (--trace: stderr), or both; one line per event, UTF-8.
//
// The lines themselves are policy/SessionLines.h's, which the window's log uses too.
//
// Frames arrive on the link thread and status texts on either thread: every call takes the log's
// own lock.
#pragma once

#include "policy/SessionLines.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

class CSessionLog
{
public:
    CSessionLog() = default;
    ~CSessionLog(); // closes the file
    CSessionLog(const CSessionLog&) = delete;
    CSessionLog& operator=(const CSessionLog&) = delete;

    // Creates (or empties) the log file. False with the system's reason when it cannot be opened.
    bool OpenFile(const std::string& path, std::wstring& error);
    // Also writes every line to `stream` (stderr for --trace); null stops that.
    void SetTrace(std::FILE* stream);
    bool Active() const { return m_pFile || m_pTrace; }

    // The header: program name and version, port, date and time with the time zone.
    void Header(const std::string& program, const std::string& version, const std::string& port);
    void Received(const uint8_t* frame, uint32_t len);
    void Sent(const uint8_t* frame, uint32_t len);
    // A status text of the engine (surrounding line breaks dropped) or of the tool.
    void Status(const std::wstring& text);

    // Flushes and closes the file. False with a reason when any line could not be written (a full
    // disk): the log is then incomplete, and the caller says so.
    bool Close(std::wstring& error);

private:
    void Line(const std::string& text);

    std::mutex m_lock;
    std::FILE* m_pFile = nullptr;
    std::FILE* m_pTrace = nullptr;
    std::string m_strPath;
    int m_nWriteError = 0; // errno of the first failed write, 0 when none
};
