// CComPort on POSIX systems: a termios serial device (a real tty, a USB adapter or a
// pseudo-terminal), opened non-blocking so that every wait is a bounded poll.
#include "link/ComPort.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/serial.h>
#endif

namespace
{
// Line settings that the device refuses are tried this often in all, with a pause after each
// failure, and then passed over.
constexpr int kSettingsAttempts = 11;
constexpr auto kSettingsPause = std::chrono::milliseconds(10);
// A send waits at most this long per byte for room in the driver's queue and for the queue to
// drain (20 ms for a request frame; a request frame takes about 5 ms on the wire at 19200 baud).
constexpr int kSendWaitPerByteMs = 2;

using Clock = std::chrono::steady_clock;

// Rounded up: poll takes whole milliseconds, and a truncated remainder would end a wait up to one
// millisecond before its deadline.
int MsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

void MakeLineSettings(termios& t)
{
    // Raw bytes both ways: no line editing, no echo, no translation, no signals.
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        INPCK | IXON | IXOFF | IXANY);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // 8 data bits, no parity, one stop bit, receiver on, modem lines not waited for.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
#ifdef CRTSCTS
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS); // no hardware flow control
#endif
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    // A read returns what is queued at once; Receive does the waiting with poll.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, B19200);
    cfsetospeed(&t, B19200);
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
    if (n < 1)
    {
        m_openFailure = PortFailureFromErrno(ENOENT);
        return false;
    }
    return OpenPath("/dev/ttyS" + std::to_string(n - 1));
}

bool CComPort::OpenDevice(const std::string& path)
{
    Close();
    return OpenPath(path);
}

bool CComPort::OpenPath(const std::string& path)
{
    m_openFailure = PortFailure();
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        // Missing, not permitted, or held exclusively by another program (EBUSY).
        m_openFailure = PortFailureFromErrno(errno);
        return false;
    }

    // No sharing. The advisory lock is refused to any other open of the device, in this process
    // too; TIOCEXCL refuses later opens by other programs that do not look at locks (but not root's).
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        m_openFailure = PortFailureFromErrno(errno);
        if (errno == EWOULDBLOCK)
            m_openFailure.m_kind = PortFailureKind::Busy; // another open holds the lock
        ::close(fd);
        return false;
    }
    ::ioctl(fd, TIOCEXCL); // not every device has it (a plain file has not); the lock still holds

    ::tcflush(fd, TCIOFLUSH); // nothing from before the open is taken or sent

    termios t{};
    ::tcgetattr(fd, &t); // on failure the settings are built on zeros and refused below
    MakeLineSettings(t);
    for (int attempt = 0; attempt < kSettingsAttempts; ++attempt)
    {
        if (::tcsetattr(fd, TCSANOW, &t) == 0)
            break;
        std::this_thread::sleep_for(kSettingsPause);
    }

    // DTR and RTS up; a pseudo-terminal has no modem lines and refuses, which does not matter.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIS, &lines);

    m_fd = fd;
    m_nLineErrors.store(0);
    m_bGone.store(false);
    m_bICount = ReadICount(m_nICountSeen);
    return true;
}

void CComPort::Close()
{
    if (m_fd < 0)
        return;
    ::tcflush(m_fd, TCIOFLUSH);
    ::ioctl(m_fd, TIOCNXCL);
    ::close(m_fd); // also releases the lock
    m_fd = -1;
    m_bICount = false;
    m_nICountSeen = 0;
}

bool CComPort::ReadICount(uint32_t& count) const
{
#if defined(__linux__) && defined(TIOCGICOUNT)
    serial_icounter_struct c{};
    if (::ioctl(m_fd, TIOCGICOUNT, &c) != 0)
        return false; // pseudo-terminals and many USB adapters do not count
    count = static_cast<uint32_t>(c.frame) + static_cast<uint32_t>(c.parity) +
            static_cast<uint32_t>(c.overrun) + static_cast<uint32_t>(c.brk) +
            static_cast<uint32_t>(c.buf_overrun);
    return true;
#else
    (void)count;
    return false;
#endif
}

void CComPort::NoteHangUp()
{
    termios t{};
    if (::tcgetattr(m_fd, &t) == 0)
        return;
    if (errno == EIO || errno == ENXIO || errno == ENODEV)
        m_bGone.store(true, std::memory_order_relaxed);
}

bool CComPort::IsConnected()
{
    if (m_fd < 0)
        return false;

    // Reading the error count clears it: one error makes exactly one call false.
    bool ok = m_nLineErrors.exchange(0) == 0;
    if (m_bICount)
    {
        uint32_t count = 0;
        if (!ReadICount(count))
            ok = false;
        else if (count != m_nICountSeen)
        {
            m_nICountSeen = count;
            ok = false; // framing, parity, overrun or break since the last look
        }
    }
    termios t{};
    if (::tcgetattr(m_fd, &t) != 0)
        ok = false; // not a serial device, or the device is gone (an unplugged adapter)
    return ok;
}

uint32_t CComPort::Receive(uint8_t* buf, uint32_t capacity)
{
    if (m_fd < 0 || capacity == 0)
        return 0;

    const auto deadline = Clock::now() + std::chrono::milliseconds(m_nReceiveWaitMs);
    pollfd p{m_fd, POLLIN, 0};
    for (;;)
    {
        const int r = ::poll(&p, 1, MsLeft(deadline));
        if (r > 0)
            break;
        if (r == 0)
        {
            if (MsLeft(deadline) == 0)
                return 0; // nothing came within the wait
            continue;     // woken early (the kernel may round a timeout down): wait out the rest
        }
        if (errno != EINTR)
        {
            NoteLineError();
            return 0;
        }
        if (MsLeft(deadline) == 0)
            return 0;
    }

    if ((p.revents & POLLIN) == 0)
    {
        // Error or hang-up without data (a pseudo-terminal whose other side closed, an unplugged
        // adapter): counted, and the caller comes back on its next pass.
        NoteLineError();
        NoteHangUp();
        return 0;
    }
    const ssize_t got = ::read(m_fd, buf, capacity); // what is queued, at most the capacity
    if (got > 0)
        return static_cast<uint32_t>(got);
    if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
    {
        NoteLineError();
        NoteHangUp();
    }
    else if (got == 0 && (p.revents & (POLLHUP | POLLERR)) != 0)
    {
        // Readable, yet the end of the file: the other side hung up.
        NoteLineError();
        NoteHangUp();
    }
    return 0;
}

uint32_t CComPort::ReceiveQueued(uint8_t* buf, uint32_t capacity)
{
    if (m_fd < 0 || capacity == 0)
        return 0;
    for (;;)
    {
        const ssize_t n = ::read(m_fd, buf, capacity); // the descriptor does not block
        if (n > 0)
            return static_cast<uint32_t>(n);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            NoteLineError();
        return 0;
    }
}

void CComPort::Send(const uint8_t* buf, uint32_t len)
{
    if (m_fd < 0 || len == 0)
        return;

    const auto deadline = Clock::now() + std::chrono::milliseconds(kSendWaitPerByteMs * len);
    uint32_t done = 0;
    while (done < len)
    {
        const ssize_t w = ::write(m_fd, buf + done, len - done);
        if (w > 0)
        {
            done += static_cast<uint32_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            // The driver's queue is full. Like a write time-out, running out of time loses the rest
            // of the frame without counting as a line error.
            const int left = MsLeft(deadline);
            if (left == 0)
                return;
            pollfd p{m_fd, POLLOUT, 0};
            ::poll(&p, 1, left);
            continue;
        }
        NoteLineError();
        return;
    }

    // Wait until the driver has passed the bytes on to the line, for a bounded time: a device that
    // cannot tell its queue (a pseudo-terminal reports 0) is taken as done.
    for (;;)
    {
        int queued = 0;
        if (::ioctl(m_fd, TIOCOUTQ, &queued) != 0 || queued <= 0 || MsLeft(deadline) == 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
