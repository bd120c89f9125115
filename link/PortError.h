// Why a port could not be opened: the kind of failure, the system's own code and its text. The
// serial port and the network port keep the last one, so the tool and the window can say more
// than "cannot open".
#pragma once

#include <string>

enum class PortFailureKind
{
    None,
    Missing,       // no such device (or an adapter that was unplugged)
    Busy,          // another program holds it
    NotPermitted,  // the user may not open it
    NotSerial,     // a regular file, a folder, or another thing that is no serial line
    BadName,       // a network port name that is not tcp://HOST:PORT
    UnknownHost,   // the host name does not resolve
    Refused,       // nothing listens on that host and port
    TimedOut,      // the host did not answer within the connect wait
    Other,
};

struct PortFailure
{
    PortFailureKind m_kind = PortFailureKind::None;
    int m_nCode = 0;          // errno, a resolver code, or a Windows error code; 0 when none
    std::wstring m_strReason; // the system's text for m_nCode, as the system words it
};

#ifdef _WIN32
// The system's text for a Windows or Winsock error code as a port failure's reason: without the
// closing full stop (the text goes in brackets), "ошибка N" when the system has none.
std::wstring WindowsErrorReason(int code);
#endif

// Whether a Windows error code that a read, an event wait, its result or ClearCommError gave on an
// open serial port means that the device itself went away (an adapter pulled out, the device
// removed), so nothing will come through the port again: ERROR_ACCESS_DENIED, ERROR_NOT_READY,
// ERROR_BAD_COMMAND, ERROR_GEN_FAILURE, ERROR_FILE_NOT_FOUND, ERROR_INVALID_HANDLE,
// ERROR_DEVICE_NOT_CONNECTED, ERROR_NO_SUCH_DEVICE and ERROR_DEVICE_REMOVED. Not
// ERROR_OPERATION_ABORTED: Wine ends event waits on a live pseudo-terminal with it again and again,
// and Windows after a line error while fAbortOnError holds; the port's own ClearCommError then
// tells. The numbers are the system's, so the rule is portable and tested on every platform.
bool WinErrorMeansDeviceGone(unsigned long code);

// The failure for an errno of open(2), flock(2) or connect(2).
PortFailure PortFailureFromErrno(int code);

// The text for the user, in Russian: what happened to `port`, then the system's reason in brackets
// (after that sentence, as the backup's failures say it), and what to do where there is something to do (the dialout group for a refused serial device on
// Linux).
std::wstring PortFailureText(const std::string& port, const PortFailure& failure);
