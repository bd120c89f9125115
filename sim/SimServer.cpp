/*
 * Runs the instrument model on the master side of a pseudo-terminal, with one worker thread doing
 * the reading, timing and writing. Both Start overloads end in Launch, which makes the wake-up
 * pipe and the thread. Run then alternates between ServeDue, which queues and writes what is due,
 * and WaitForEvent, which sleeps until something happens; bytes from the host go through
 * ReadRequests into the model, and its replies come back to the queue. The model is shared with
 * callers of Snapshot and Log and is used under m_lock, while the queue, the delayed replies and
 * the pacer belong to the worker thread. Stop must join that thread before the descriptors close.
 */
#include "sim/SimServer.h"

#include "sim/SimText.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace
{
constexpr uint64_t kNsPerMs = 1000000;
// Longest sleep of the loop: also how soon a host that opens the pty is noticed.
constexpr uint64_t kMaxWaitNs = 20 * kNsPerMs;
// A burst waits this long for a reply to ride on, then goes out on its own.
constexpr uint64_t kBurstAloneNs = 200 * kNsPerMs;

// Reads errno, so it has to be called before any cleanup such as close, which may overwrite it.
std::string SysError(const wchar_t* what, const std::string& path)
{
    return SimText(L"%s %s: %s", what, SimArg(path), SimArg(std::strerror(errno)));
}

bool SetNonBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Our descriptors stay ours: a process that the host program starts must not keep the pty open.
void SetCloseOnExec(int fd)
{
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0)
        fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// An empty string means failure, and the callers test for that. The Linux branch uses the
// reentrant call because ptsname returns a shared static buffer.
std::string PtsName(int master)
{
#ifdef __linux__
    char name[128] = {};
    if (ptsname_r(master, name, sizeof name) != 0)
        return std::string();
    return name;
#else
    const char* name = ptsname(master);
    return name ? name : "";
#endif
}

// Turns a wait into a poll timeout: 0 stays 0, so poll returns at once; 1 ns becomes 1 ms;
// anything above 20 ms becomes 20, which also keeps the cast to int in range.
int TimeoutMs(uint64_t waitNs)
{
    // Round up so the loop does not wake before the moment it waits for.
    return static_cast<int>((std::min(waitNs, kMaxWaitNs) + kNsPerMs - 1) / kNsPerMs);
}
} // namespace

// The settings belong to the terminal, not to this descriptor, so they outlast the close. Opening
// and closing the slave has a second effect on Linux: a master whose slave was never opened
// reports no hang-up, and after this it does, which is what BeginRun and WaitForEvent take as "no
// host".
bool MakeSimPtyRaw(const std::string& slavePath, std::string& error)
{
    const int fd = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        error = SysError(L"cannot open", slavePath);
        return false;
    }
    termios t{};
    bool ok = tcgetattr(fd, &t) == 0;
    if (ok)
    {
        // Without raw mode the line discipline would echo the instrument's own frames back to the
        // master as if the host had sent them, hold input until a newline and translate some byte
        // values.
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        cfsetispeed(&t, B19200);
        cfsetospeed(&t, B19200);
        ok = tcsetattr(fd, TCSANOW, &t) == 0;
    }
    if (!ok)
        error = SysError(L"cannot set raw mode on", slavePath);
    close(fd);
    return ok;
}

// Returns the master, which the caller then owns, or -1 with a message; each failure after the
// open closes it again. The slave must be unlocked before MakeSimPtyRaw can open it.
int OpenSimPty(std::string& slavePath, std::string& error)
{
    const int fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (fd < 0)
    {
        error = SysError(L"cannot open", "a pseudo-terminal");
        return -1;
    }
    SetCloseOnExec(fd);
    if (grantpt(fd) != 0 || unlockpt(fd) != 0 || !SetNonBlocking(fd))
    {
        error = SysError(L"cannot prepare", "the pseudo-terminal");
        close(fd);
        return -1;
    }
    slavePath = PtsName(fd);
    if (slavePath.empty())
    {
        error = SysError(L"cannot name", "the pseudo-terminal");
        close(fd);
        return -1;
    }
    if (!MakeSimPtyRaw(slavePath, error))
    {
        close(fd);
        return -1;
    }
    return fd;
}

CSimServer::CSimServer(const SimConfig& config) : m_model(config), m_config(config) {}

CSimServer::~CSimServer()
{
    // The thread must be joined before the log file closes, since the sink it calls through the
    // model writes there.
    Stop();
    if (m_pLogFile)
        std::fclose(m_pLogFile);
}

// Truncates an existing file. If the open fails, the log set before stays in use.
bool CSimServer::SetLogFile(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
    {
        m_strError = SysError(L"cannot write", path);
        return false;
    }
    SetCloseOnExec(fileno(f));
    {
        // The sink runs inside model calls made under this lock. Once the new sink is in place no
        // write to the old file can be under way, so the old file can be closed after the block.
        std::lock_guard<std::mutex> guard(m_lock);
        m_model.SetLogSink([f](const SimLogEntry& e) {
            const std::string line = e.ToJson() + "\n";
            std::fwrite(line.data(), 1, line.size(), f);
            std::fflush(f);
        });
    }
    if (m_pLogFile) // no longer written to
        std::fclose(m_pLogFile);
    m_pLogFile = f;
    return true;
}

// A thread that has ended but was not joined still counts as started, so after a vanish Stop has
// to come before another Start.
bool CSimServer::Start()
{
    if (m_thread.joinable())
        return true;
    std::string path;
    const int fd = OpenSimPty(path, m_strError);
    if (fd < 0)
        return false;
    m_strSlavePath = path;
    return Launch(fd, true);
}

// Takes a master opened elsewhere. It stays the caller's: neither a failure here, nor Stop, nor
// the vanish fault closes it, but it is left in non-blocking mode.
bool CSimServer::Start(int masterFd)
{
    if (m_thread.joinable())
        return true;
    m_strSlavePath = PtsName(masterFd);
    if (m_strSlavePath.empty())
    {
        m_strError = SysError(L"not a pseudo-terminal master:", "the given descriptor");
        return false;
    }
    if (!SetNonBlocking(masterFd))
    {
        m_strError = SysError(L"cannot make non-blocking", m_strSlavePath);
        return false;
    }
    if (!MakeSimPtyRaw(m_strSlavePath, m_strError))
        return false;
    return Launch(masterFd, false);
}

// With owned set, this function is responsible for masterFd from the call on and closes it if the
// pipe cannot be made.
bool CSimServer::Launch(int masterFd, bool owned)
{
    if (pipe(m_wake) != 0)
    {
        m_strError = SysError(L"cannot make", "the wake-up pipe");
        if (owned)
            close(masterFd);
        return false;
    }
    for (int fd : m_wake)
    {
        SetNonBlocking(fd);
        SetCloseOnExec(fd);
    }
    // These are set before the thread starts because Run reads m_nMaster straight away.
    m_nMaster = masterFd;
    m_bOwnsMaster = owned;
    m_bRunning = true;
    m_thread = std::thread([this] { Run(); });
    return true;
}

// May be called repeatedly, and after the loop has ended by itself: the wake-up byte then goes
// unread and join returns at once. The byte is not drained in the loop either, as any event on the
// pipe ends it.
void CSimServer::Stop()
{
    if (m_thread.joinable())
    {
        const char byte = 1;
        while (write(m_wake[1], &byte, 1) < 0 && errno == EINTR)
        {
        }
        m_thread.join();
    }
    for (int& fd : m_wake)
        if (fd >= 0)
        {
            close(fd);
            fd = -1;
        }
    // After a vanish the loop has already closed an owned master and set it to -1, so it is not
    // closed twice.
    if (m_nMaster >= 0 && m_bOwnsMaster)
        close(m_nMaster);
    m_nMaster = -1;
    m_bRunning = false;
}

SimState CSimServer::Snapshot() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_model.Snapshot();
}

std::vector<SimLogEntry> CSimServer::Log() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return std::vector<SimLogEntry>(m_model.Log().begin(), m_model.Log().end());
}

// Must be called without m_lock held, because BurstFrames takes it and the mutex is not recursive.
// Empty input is ignored, which lets ServeHeartbeat pass on a frame that was not made.
void CSimServer::Enqueue(std::vector<uint8_t> bytes, bool heartbeat, uint64_t nowNs)
{
    if (bytes.empty())
        return;
    bool unpaced = false;
    if (!heartbeat && m_nBurstsDue > 0)
    {
        // A host that stood still finds the reply and the frames that came after it queued
        // together: they go out in one piece, at once, so that the backlog is there before the
        // host can have sent its next request.
        const std::vector<uint8_t> burst = BurstFrames(nowNs);
        bytes.insert(bytes.end(), burst.begin(), burst.end());
        unpaced = true;
    }
    // Pacing restarts only from an empty queue; a frame that joins others continues the pacing
    // under way.
    if (m_queue.empty())
        m_pacer.Begin(nowNs);
    m_queue.push_back({std::move(bytes), 0, heartbeat, unpaced});
}

// A heartbeat already partly sent does not count, so one more may queue behind it.
bool CSimServer::HeartbeatWaiting() const
{
    for (const OutFrame& f : m_queue)
        if (f.m_bHeartbeat && f.m_nSent == 0)
            return true;
    return false;
}

// Reads until the master has nothing more. False means the host's side is gone or the read failed,
// and the caller then drops the host.
bool CSimServer::ReadRequests(uint64_t nowNs)
{
    uint8_t buf[4096];
    for (;;)
    {
        const ssize_t n = read(m_nMaster, buf, sizeof buf);
        if (n > 0)
        {
            std::vector<std::vector<uint8_t>> replies;
            std::vector<uint32_t> delaysMs;
            {
                // The lock ends before the replies are queued, since Enqueue may take it again for
                // a burst.
                std::lock_guard<std::mutex> guard(m_lock);
                replies = m_model.Receive(buf, static_cast<std::size_t>(n), nowNs / kNsPerMs);
                delaysMs = m_model.LastReplyDelaysMs();
            }
            for (std::size_t i = 0; i < replies.size(); ++i)
            {
                const uint64_t delayMs = i < delaysMs.size() ? delaysMs[i] : 0;
                if (delayMs == 0)
                    Enqueue(std::move(replies[i]), false, nowNs);
                else
                    m_delayed.push_back({nowNs + delayMs * kNsPerMs, std::move(replies[i])});
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        return false; // EIO: nobody holds the slave side
    }
}

// Finishes the front frame before touching the next, so frames do not interleave. If the pacer
// allows 4 bytes of a 10-byte frame, those go out and the frame stays in front with m_nSent at 4.
// True covers an empty queue, a pause for pacing and a full terminal; false means the line failed.
bool CSimServer::WriteOut(uint64_t nowNs)
{
    m_bBlocked = false;
    while (!m_queue.empty())
    {
        OutFrame& f = m_queue.front();
        std::size_t want = f.m_bytes.size() - f.m_nSent;
        if (m_config.m_bPace && !f.m_bUnpaced)
        {
            const uint64_t allowed = m_pacer.Allowed(nowNs);
            if (allowed == 0)
                return true;
            want = static_cast<std::size_t>(std::min<uint64_t>(want, allowed));
        }
        const ssize_t n = write(m_nMaster, f.m_bytes.data() + f.m_nSent, want);
        if (n > 0)
        {
            // Bursts are not charged to the pacer, so they do not slow the frames behind them.
            if (!f.m_bUnpaced)
                m_pacer.Sent(static_cast<uint64_t>(n));
            f.m_nSent += static_cast<std::size_t>(n);
            if (f.m_nSent == f.m_bytes.size())
                m_queue.erase(m_queue.begin());
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            // WaitForEvent now polls for POLLOUT, and NextDueNs ignores the pacer so that the loop
            // does not spin.
            m_bBlocked = true; // the host reads slowly: wait for room
            return true;
        }
        return false;
    }
    return true;
}

// Makes the frames of all due bursts and clears the count: 2 bursts of 5 frames give 10 frames in
// one piece. While the model is silent its frames are empty and so is the result.
std::vector<uint8_t> CSimServer::BurstFrames(uint64_t nowNs)
{
    std::vector<uint8_t> bytes;
    std::lock_guard<std::mutex> guard(m_lock);
    for (uint32_t b = 0; b < m_nBurstsDue; ++b)
        for (uint32_t i = 0; i < m_config.m_faults.m_nBurstFrames; ++i)
        {
            const std::vector<uint8_t> frame = m_model.Heartbeat(nowNs / kNsPerMs);
            bytes.insert(bytes.end(), frame.begin(), frame.end());
        }
    m_nBurstsDue = 0;
    return bytes;
}

void CSimServer::HostGone()
{
    // What the host left unread would reach the next host stale: flush it from the slave side.
    const int fd = open(m_strSlavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0)
    {
        tcflush(fd, TCIFLUSH);
        close(fd);
    }
    // Replies and due bursts were meant for the host that left. Bursts whose time has not come
    // stay in m_burstsNs for the next one.
    m_queue.clear();
    m_delayed.clear();
    m_nBurstsDue = 0;
    m_bBlocked = false;
    std::lock_guard<std::mutex> guard(m_lock);
    m_model.ResetReceiver();
    m_model.ReleaseHeldWrite();
}

// Time since BeginRun on the steady clock, so changes to the system time do not shift heartbeats
// or faults.
uint64_t CSimServer::NowNs() const
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - m_runStart).count());
}

void CSimServer::Run()
{
    // Sets the start time that NowNs counts from, so it must come first.
    BeginRun();
    for (;;)
    {
        if (m_bPresent)
            ServeDue(NowNs());
        bool readable = false;
        const Wake wake = WaitForEvent(readable);
        if (wake == Wake::Stop)
            break;
        if (wake == Wake::HungUp)
        {
            // Cleans up only on the change from present to absent, not again at each wake-up while
            // nobody is there.
            if (m_bPresent)
                HostGone();
            m_bPresent = false;
            continue;
        }
        if (!m_bPresent)
        {
            m_bPresent = true; // the host opened its side: start sending at once
            m_nNextHeartbeatNs = NowNs();
        }
        if (readable && !ReadRequests(NowNs()))
        {
            m_bPresent = false;
            HostGone();
        }
        // Checked before the next WriteOut: with a limit of 3 the model handles the third request,
        // but its reply is still queued and is lost. A limit of 0 takes the line away as soon as a
        // host has opened it.
        if (VanishDue())
        {
            // The adapter is pulled out: what waits to go out is lost with the line.
            if (m_bOwnsMaster && m_nMaster >= 0)
            {
                close(m_nMaster);
                m_nMaster = -1;
            }
            m_bVanished = true;
            break;
        }
    }
    m_bRunning = false;
}

bool CSimServer::VanishDue() const
{
    const int64_t after = m_config.m_faults.m_nVanishAfterRequests;
    if (after < 0)
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    return m_model.Requests() >= static_cast<uint64_t>(after);
}

void CSimServer::BeginRun()
{
    m_runStart = std::chrono::steady_clock::now();
    m_nNextHeartbeatNs = 0;
    for (uint32_t ms : m_config.m_faults.m_burstAtMs)
        m_burstsNs.push_back(static_cast<uint64_t>(ms) * kNsPerMs);
    // Latest first, so that the next burst is at the back and can be popped cheaply: 100, 500, 300
    // becomes 500, 300, 100.
    std::sort(m_burstsNs.begin(), m_burstsNs.end(), std::greater<>());
    // Whether the host holds the slave side: the master reports a hang-up while nobody does.
    pollfd probe{m_nMaster, POLLIN, 0};
    m_bPresent = poll(&probe, 1, 0) >= 0 && !(probe.revents & (POLLHUP | POLLERR | POLLNVAL));
}

// The order matters. ServeHeartbeat tells whether silence has begun, which discards everything
// waiting, even the rest of a half-sent frame. ServeBursts precedes ServeDelayed so that a delayed
// reply due now can carry a burst due now. WriteOut comes last and sends what the others queued.
void CSimServer::ServeDue(uint64_t t)
{
    const bool silent = ServeHeartbeat(t);
    if (silent)
    {
        m_queue.clear();
        m_delayed.clear();
    }
    ServeBursts(t, silent);
    ServeDelayed(t);
    if (!WriteOut(t))
    {
        m_bPresent = false;
        HostGone();
    }
}

// Returns whether the instrument is silent, whether or not a heartbeat was due. The schedule moves
// on even when the frame was left out.
bool CSimServer::ServeHeartbeat(uint64_t t)
{
    bool silent = false;
    std::vector<uint8_t> frame;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        silent = m_model.Silent(t / kNsPerMs);
        // A heartbeat that would wait behind another is dropped, not queued.
        if (t >= m_nNextHeartbeatNs && !silent && !HeartbeatWaiting())
            frame = m_model.Heartbeat(t / kNsPerMs);
    }
    if (t < m_nNextHeartbeatNs)
        return silent;
    Enqueue(std::move(frame), true, t);
    const uint64_t period = static_cast<uint64_t>(m_config.m_nHeartbeatMs) * kNsPerMs;
    // Keeps to the original rhythm after a small lag but does not make up missed beats. With a
    // period of 100 ms and a beat due at 300, serving it at 310 sets the next to 400; serving it
    // at 450 sets it to 550.
    m_nNextHeartbeatNs += period;
    if (m_nNextHeartbeatNs <= t)
        m_nNextHeartbeatNs = t + period;
    return silent;
}

void CSimServer::ServeBursts(uint64_t t, bool silent)
{
    // Bursts that fell due while no host was there are all collected here when one returns; those
    // falling due in silence are discarded.
    while (!m_burstsNs.empty() && m_burstsNs.back() <= t)
    {
        m_burstsNs.pop_back();
        if (silent)
            continue;
        // Only the first burst starts the wait. One due at 100 ms and another at 250 both go out
        // at 300 if no reply takes them earlier.
        if (m_nBurstsDue++ == 0)
            m_nBurstsDueSinceNs = t;
    }
    if (m_nBurstsDue > 0 && t - m_nBurstsDueSinceNs >= kBurstAloneNs)
    {
        // No request came meanwhile: the host is idle or pausing, and the backlog goes out on
        // its own.
        std::vector<uint8_t> burst = BurstFrames(t);
        if (!burst.empty())
        {
            if (m_queue.empty())
                m_pacer.Begin(t);
            // Queued directly, because Enqueue would mark it as paced now that BurstFrames has
            // cleared the count. It is not flagged as a heartbeat, so it does not hold the next
            // one back.
            m_queue.push_back({std::move(burst), 0, false, true});
        }
    }
}

// Replies due in the same pass go out in the order they were stored, not by due time. After an
// erase the next entry has moved to index i, so i stays.
void CSimServer::ServeDelayed(uint64_t t)
{
    for (std::size_t i = 0; i < m_delayed.size();)
    {
        if (m_delayed[i].m_nDueNs <= t)
        {
            Enqueue(std::move(m_delayed[i].m_bytes), false, t);
            m_delayed.erase(m_delayed.begin() + static_cast<std::ptrdiff_t>(i));
        }
        else
            ++i;
    }
}

// The result may lie in the past; WaitForEvent then does not sleep.
uint64_t CSimServer::NextDueNs() const
{
    uint64_t due = m_nNextHeartbeatNs;
    if (!m_burstsNs.empty())
        due = std::min(due, m_burstsNs.back());
    if (m_nBurstsDue > 0)
        due = std::min(due, m_nBurstsDueSinceNs + kBurstAloneNs);
    for (const Delayed& d : m_delayed)
        due = std::min(due, d.m_nDueNs);
    if (m_config.m_bPace && !m_queue.empty() && !m_bBlocked)
        due = std::min(due, m_pacer.NextNs());
    return due;
}

// Sets readable only when it returns Ready. An interrupted poll leaves the events at zero and,
// with a host present, counts as Ready with nothing to read, so the loop simply goes round again.
CSimServer::Wake CSimServer::WaitForEvent(bool& readable)
{
    // Sleep until the next heartbeat, burst, delayed reply or paced byte, or until bytes come.
    uint64_t wait = kMaxWaitNs;
    if (m_bPresent)
    {
        const uint64_t t = NowNs();
        const uint64_t due = NextDueNs();
        wait = due > t ? due - t : 0;
    }
    // POLLOUT is asked for only when a write found no room; a terminal is otherwise nearly always
    // writable and poll would return at once.
    pollfd fds[2] = {{m_nMaster, static_cast<short>(POLLIN | (m_bBlocked ? POLLOUT : 0)), 0},
                     {m_wake[0], POLLIN, 0}};
    if (m_bPresent)
    {
        if (poll(fds, 2, TimeoutMs(wait)) < 0 && errno != EINTR)
            return Wake::Stop;
    }
    else
    {
        // The master reports a hang-up at once while the slave side is closed: sleep on the
        // wake-up pipe alone, then look again.
        if (poll(&fds[1], 1, TimeoutMs(wait)) < 0 && errno != EINTR)
            return Wake::Stop;
        // Fetches the master's state without waiting. If it were left at zero, an absent host
        // would be taken for one that has just opened the line.
        if (fds[1].revents == 0)
            poll(fds, 1, 0);
    }
    // Tested before the hang-up so that Stop also ends the loop while no host is there.
    if (fds[1].revents != 0 || (fds[0].revents & POLLNVAL))
        return Wake::Stop;
    if (fds[0].revents & (POLLHUP | POLLERR))
        return Wake::HungUp;
    readable = (fds[0].revents & POLLIN) != 0;
    return Wake::Ready;
}
