// CComPort on Windows: the serial device through the Win32 communications functions, with
// overlapped I/O: one manual-reset event for the receiving side (event waits and reads) and one for
// the sending side.
//
// A device that goes away while the port is open (a USB adapter pulled out) is noted from the
// port's own errors (WinErrorMeansDeviceGone), not from the silence after it: Windows' drivers
// answer with ERROR_ACCESS_DENIED, ERROR_GEN_FAILURE, ERROR_DEVICE_NOT_CONNECTED and the like.
// Measured under Wine 8.0 with the pseudo-terminal behind COMn closed (the simulator killed):
// the event wait still ends, again and again, with ERROR_OPERATION_ABORTED and an empty mask, as it
// does on a live pseudo-terminal; ClearCommError and WriteFile fail with ERROR_NOT_READY (21). So
// a wait that ends without EV_RXCHAR asks ClearCommError, whose failure tells.
#include "link/ComPort.h"

#include "platform/TextFormat.h"

#include <string>

namespace
{
// The device name "\\.\COMn" must fit this many wide characters, the terminating zero included:
// port numbers of up to 8 digits.
constexpr std::size_t kNameChars = 16;
// Line settings that the device refuses are tried this often in all, with a pause after each
// failure, and then passed over.
constexpr int kSettingsAttempts = 11;
constexpr DWORD kSettingsPauseMs = 10;
// How long Close waits for the outstanding event wait to end once the event mask is cleared.
constexpr DWORD kCloseWaitMs = 1000;

// Clears a line error; false with the system's code in `code` when the port itself fails.
bool ClearErrors(HANDLE port, DWORD* code = nullptr)
{
    DWORD errors = 0;
    COMSTAT stat = {};
    if (ClearCommError(port, &errors, &stat))
        return true;
    if (code)
        *code = GetLastError();
    return false;
}

void ApplyLineSettings(DCB& dcb)
{
    dcb.BaudRate = CBR_19200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = TRUE; // after a line error reads and writes fail until ClearCommError
    dcb.XonLim = 100;
    dcb.XoffLim = 100;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
}

// Why CreateFileW (or an event) failed, in the port's terms, with the system's own text.
PortFailure WinOpenFailure(DWORD code)
{
    PortFailure f;
    f.m_nCode = static_cast<int>(code);
    f.m_strReason = WindowsErrorReason(static_cast<int>(code));
    switch (code)
    {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        f.m_kind = PortFailureKind::Missing;
        break;
    case ERROR_ACCESS_DENIED: // what a COM port that another program holds answers
    case ERROR_SHARING_VIOLATION:
        f.m_kind = PortFailureKind::Busy;
        break;
    default:
        f.m_kind = PortFailureKind::Other;
        break;
    }
    return f;
}
} // namespace

CComPort::CComPort() = default;

CComPort::~CComPort()
{
    Close();
}

bool CComPort::Open(int n)
{
    Close();
    m_openFailure = PortFailure();

    // Port numbers below 1 name no port; one of more than 8 digits does not fit the name buffer.
    // Either way the port is not opened.
    if (n < 1)
    {
        m_openFailure = WinOpenFailure(ERROR_FILE_NOT_FOUND);
        return false;
    }
    const std::wstring formatted = FormatText(L"\\\\.\\COM%d", n);
    if (formatted.size() >= kNameChars)
    {
        m_openFailure = WinOpenFailure(ERROR_FILE_NOT_FOUND);
        return false;
    }
    wchar_t name[kNameChars] = {};
    formatted.copy(name, formatted.size());

    HANDLE readEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!readEvent)
    {
        m_openFailure = WinOpenFailure(GetLastError());
        return false;
    }
    HANDLE writeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!writeEvent)
    {
        m_openFailure = WinOpenFailure(GetLastError());
        CloseHandle(readEvent);
        return false;
    }

    // No sharing: a port that another handle holds is refused.
    HANDLE port = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE)
    {
        m_openFailure = WinOpenFailure(GetLastError());
        CloseHandle(readEvent);
        CloseHandle(writeEvent);
        return false;
    }

    m_hPort = port;
    m_ovRead = OVERLAPPED{};
    m_ovRead.hEvent = readEvent;
    m_ovWrite = OVERLAPPED{};
    m_ovWrite.hEvent = writeEvent;
    m_bWaitPending = false;
    m_dwEventMask = 0;
    m_bGone.store(false);

    SetCommMask(m_hPort, EV_RXCHAR);
    SetupComm(m_hPort, m_nInQueue, m_nOutQueue);
    PurgeComm(m_hPort, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);

    // The line settings over what the driver has: members not set here keep the driver's values.
    DCB dcb = {};
    dcb.DCBlength = sizeof(dcb);
    GetCommState(m_hPort, &dcb);
    ApplyLineSettings(dcb);
    for (int attempt = 0; attempt < kSettingsAttempts; ++attempt)
    {
        if (SetCommState(m_hPort, &dcb))
            break;
        ClearErrors(m_hPort);
        Sleep(kSettingsPauseMs);
    }

    // Reads take only what is queued, so they complete at once; a write may take 2 ms a byte.
    COMMTIMEOUTS timeouts = {};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 1000;
    timeouts.WriteTotalTimeoutMultiplier = 2;
    timeouts.WriteTotalTimeoutConstant = 0;
    SetCommTimeouts(m_hPort, &timeouts);
    return true;
}

void CComPort::Close()
{
    if (m_hPort == INVALID_HANDLE_VALUE)
        return;

    SetCommMask(m_hPort, 0); // also ends an outstanding event wait
    if (m_bWaitPending)
    {
        // The system writes into m_ovRead and m_dwEventMask until that wait has ended: make sure it
        // ends (it was started on the link thread, hence CancelIoEx) before the event and the
        // members are given up.
        CancelIoEx(m_hPort, &m_ovRead);
        WaitForSingleObject(m_ovRead.hEvent, kCloseWaitMs);
        m_bWaitPending = false;
    }
    PurgeComm(m_hPort, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    CloseHandle(m_hPort);
    m_hPort = INVALID_HANDLE_VALUE;

    CloseHandle(m_ovRead.hEvent);
    CloseHandle(m_ovWrite.hEvent);
    if (m_ovDrain.hEvent)
        CloseHandle(m_ovDrain.hEvent);
    m_ovRead = OVERLAPPED{};
    m_ovWrite = OVERLAPPED{};
    m_ovDrain = OVERLAPPED{};
}

bool CComPort::IsConnected()
{
    if (m_hPort == INVALID_HANDLE_VALUE)
        return false;
    DWORD errors = 0;
    COMSTAT stat = {};
    return ClearCommError(m_hPort, &errors, &stat) && errors == 0;
}

uint32_t CComPort::Receive(uint8_t* buf, uint32_t capacity)
{
    // An event wait whose wait timed out last time is still outstanding: wait on it again rather
    // than start a second one (the system refuses a second with ERROR_INVALID_PARAMETER), so that
    // bytes which came in between end it and are read now.
    if (!m_bWaitPending)
    {
        ResetEvent(m_ovRead.hEvent);
        m_dwEventMask = 0;
        if (WaitCommEvent(m_hPort, &m_dwEventMask, &m_ovRead))
            SetEvent(m_ovRead.hEvent); // ended at once; the mask is already set
        else if (const DWORD code = GetLastError(); code == ERROR_IO_PENDING)
            m_bWaitPending = true;
        else
        {
            // Refused, as after a line error while fAbortOnError holds: clear it for the next call.
            NoteFailure(code);
            return 0;
        }
    }

    if (WaitForSingleObject(m_ovRead.hEvent, m_nReceiveWaitMs) != WAIT_OBJECT_0)
        return 0; // nothing came; the wait stays outstanding for the next call
    m_bWaitPending = false;
    // The wait may end without EV_RXCHAR (Wine on a pseudo-terminal often ends it with an empty
    // mask although bytes came): then nothing is read now, and the bytes on a later call. A port
    // whose device went away ends it so too.
    if ((m_dwEventMask & EV_RXCHAR) == 0)
    {
        NoteFailure(ERROR_OPERATION_ABORTED);
        return 0;
    }

    DWORD errors = 0;
    COMSTAT stat = {};
    if (!ClearCommError(m_hPort, &errors, &stat))
    {
        NoteFailure(GetLastError());
        return 0;
    }
    const DWORD n = stat.cbInQue < capacity ? stat.cbInQue : capacity;
    if (n == 0)
        return 0;

    DWORD read = 0;
    if (ReadFile(m_hPort, buf, n, &read, &m_ovRead))
        return read;
    DWORD code = GetLastError();
    if (code != ERROR_IO_PENDING)
    {
        NoteFailure(code);
        return 0;
    }
    for (;;)
    {
        read = 0;
        if (GetOverlappedResult(m_hPort, &m_ovRead, &read, TRUE))
            return read;
        code = GetLastError();
        if (code != ERROR_IO_INCOMPLETE)
            break;
    }
    NoteFailure(code);
    return read;
}

void CComPort::NoteFailure(DWORD code)
{
    // Whatever the call said, the port's own ClearCommError clears a line error and tells whether
    // the device is still there.
    DWORD clearCode = 0;
    const bool cleared = ClearErrors(m_hPort, &clearCode);
    if (WinErrorMeansDeviceGone(code) || (!cleared && WinErrorMeansDeviceGone(clearCode)))
        m_bGone.store(true, std::memory_order_relaxed);
}

uint32_t CComPort::ReceiveQueued(uint8_t* buf, uint32_t capacity)
{
    if (m_hPort == INVALID_HANDLE_VALUE || capacity == 0)
        return 0;
    DWORD errors = 0;
    COMSTAT stat = {};
    if (!ClearCommError(m_hPort, &errors, &stat))
    {
        NoteFailure(GetLastError());
        return 0;
    }
    const DWORD n = stat.cbInQue < capacity ? stat.cbInQue : capacity;
    if (n == 0)
        return 0;
    // A read of its own beside an event wait that may be outstanding on m_ovRead. The bytes are
    // queued and reads take only what is queued, so it completes at once. An event wait that ended
    // for them finds nothing queued in the next Receive, which then returns 0.
    if (!m_ovDrain.hEvent && !(m_ovDrain.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr)))
        return 0;
    ResetEvent(m_ovDrain.hEvent);
    DWORD read = 0;
    if (ReadFile(m_hPort, buf, n, &read, &m_ovDrain))
        return read;
    if (GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(m_hPort, &m_ovDrain, &read, TRUE))
        return read;
    NoteFailure(GetLastError());
    return 0;
}

void CComPort::Send(const uint8_t* buf, uint32_t len)
{
    DWORD written = 0;
    if (WriteFile(m_hPort, buf, len, &written, &m_ovWrite))
        return;
    DWORD code = GetLastError();
    if (code != ERROR_IO_PENDING)
    {
        NoteFailure(code);
        return;
    }
    for (;;)
    {
        if (GetOverlappedResult(m_hPort, &m_ovWrite, &written, TRUE))
            return;
        code = GetLastError();
        if (code != ERROR_IO_INCOMPLETE)
            break;
    }
    NoteFailure(code);
}
