// CComPort: the serial port through which Kordex reaches the instrument.
//
// One interface, one body per platform: ComPortWin32.cpp (overlapped Win32 communications) and
// ComPortPosix.cpp (termios, for Linux: real ttys, USB adapters and pseudo-terminals). The line runs
// at 19200 baud, 8 data bits, no parity, one stop bit, raw, with no flow control and with DTR and RTS
// raised. The port is opened exclusively: a port that someone else holds is refused.
//
// Open, Close and IsConnected run on the UI thread; Receive and Send on the link thread. The owner
// closes the port only after the link thread has ended.
#pragma once

#include "link/ByteSource.h"
#include "link/PortError.h"

#include <atomic>
#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#else
#include <string>
#endif

// How long Receive waits for bytes when none are queued. It bounds how long stopping the link
// thread can take.
constexpr uint32_t COM_RECEIVE_WAIT_MS = 5000;

class CComPort : public IByteSource, public IByteSink
{
public:
    CComPort();
    ~CComPort() override; // closes the port, as Close
    CComPort(const CComPort&) = delete;
    CComPort& operator=(const CComPort&) = delete;

    // Opens port COMn (n >= 1) with the line settings above; an open port is closed first. False
    // when it cannot be opened; the port is then closed. Line settings that the device refuses are
    // retried (11 attempts, 10 ms apart) and then passed over: Open still succeeds.
    // On Linux COMn is the device /dev/ttyS<n-1> (COM1 is /dev/ttyS0); other devices, such as USB
    // adapters (/dev/ttyUSB0) and pseudo-terminals, are opened by path with OpenDevice.
    bool Open(int n);
#ifndef _WIN32
    // Opens a serial device by its path, exactly as Open does for COMn.
    bool OpenDevice(const std::string& path);
#endif

    // Closes the port if it is open.
    void Close();

    // Why the last Open or OpenDevice failed (kind None after a success), with the system's reason.
    const PortFailure& LastOpenFailure() const { return m_openFailure; }

    // True only if the port is open and no line error came since the last call: an error makes one
    // call false and is cleared by it. A closed port is false without touching any device.
    bool IsConnected();

    // The device itself went away while open (an adapter unplugged, the other side of a
    // pseudo-terminal closed): nothing will come through this port again. Set by Receive (and on
    // Windows by Send and ReceiveQueued too), any thread may look; cleared by the next open.
    bool DeviceGone() const { return m_bGone.load(std::memory_order_relaxed); }

    // Waits up to the receive wait for bytes, then reads those that are queued, at most `capacity`;
    // the rest stays queued. Returns the count, 0 when none came. Errors are cleared and yield 0.
    uint32_t Receive(uint8_t* buf, uint32_t capacity) override;

    // Takes what the driver holds received, at most `capacity` bytes, without waiting; 0 when
    // nothing is queued, on errors (cleared) and on a closed port. Runs on the link thread.
    uint32_t ReceiveQueued(uint8_t* buf, uint32_t capacity) override;

    // Writes all `len` bytes and waits until the write has completed or failed. Errors are cleared
    // and not reported: a failed send loses that frame.
    void Send(const uint8_t* buf, uint32_t len) override;

    // For tests and tools only: shortens (or restores) the receive wait. The program itself always
    // waits COM_RECEIVE_WAIT_MS. Call it while no link thread runs.
    void SetReceiveWait(uint32_t ms) { m_nReceiveWaitMs = ms; }

#ifdef _WIN32
    HANDLE m_hPort = INVALID_HANDLE_VALUE; // INVALID_HANDLE_VALUE while closed
    OVERLAPPED m_ovRead = {};              // event waits and reads; hEvent: the read event
    OVERLAPPED m_ovWrite = {};             // writes; hEvent: the write event
    OVERLAPPED m_ovDrain = {};             // ReceiveQueued's reads, beside an outstanding event wait
    uint32_t m_nInQueue = 4096;            // driver queue sizes asked for by SetupComm
    uint32_t m_nOutQueue = 4096;
    // The event wait that Receive started and that is still outstanding (its wait timed out), and
    // the mask word it completes into: the next Receive waits on it instead of starting another.
    bool m_bWaitPending = false;
    DWORD m_dwEventMask = 0;
#else
    int m_fd = -1;                          // -1 while closed
    std::atomic<uint32_t> m_nLineErrors{0}; // errors seen by Receive/Send since IsConnected last looked
    bool m_bICount = false;                 // the driver counts line errors (TIOCGICOUNT)
    uint32_t m_nICountSeen = 0;             // the driver's error count at the last look
#endif
    uint32_t m_nReceiveWaitMs = COM_RECEIVE_WAIT_MS;
    PortFailure m_openFailure; // why the last open failed
    std::atomic<bool> m_bGone{false}; // DeviceGone

private:
#ifdef _WIN32
    // After a failed call on the open port (its system code): clears a line error, and notes the
    // device gone when the code or the port's ClearCommError says so.
    void NoteFailure(DWORD code);
#else
    bool OpenPath(const std::string& path);
    void NoteLineError() { m_nLineErrors.fetch_add(1, std::memory_order_relaxed); }
    bool ReadICount(uint32_t& count) const;
    // After a hang-up, an error or an end of file on the device: the device is gone when the tty
    // itself no longer answers (EIO, ENXIO, ENODEV).
    void NoteHangUp();
#endif
};
