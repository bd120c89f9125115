/*
 * Runs one CSimServer per configuration and, when asked, bridges each pseudo-terminal to its own
 * loopback TCP port. Start fills the servers and members in step, then the relays and the wake-up
 * pipe, and starts the relay thread last, because RelayLoop reads all of them and matches them by
 * index. From then on the connections belong to that thread until Stop has joined it. Bytes travel
 * through one pending buffer per direction: Pump reads into it, Flush writes out of it, and a
 * failure of either ends in Hangup, which leaves the port listening for the next host.
 */
#include "sim/SimFleet.h"

#include "sim/SimText.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// What waits for the slower side of a connection; beyond it the faster side is not read.
constexpr std::size_t kMaxPending = 64 * 1024;

// Resets the descriptor to -1, so closing twice does nothing. Hangup and Stop rely on this for
// relays that have no connection.
void CloseFd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// A listening TCP socket on 127.0.0.1 at a port the system picks; -1 with `error` set.
int ListenLoopback(int& port, std::string& error)
{
    // Non-blocking, because one thread serves all the ports: a connection that disappears between
    // poll and accept must not hold up the other instruments.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
    {
        error = SimText(L"cannot open a TCP socket: %s", SimArg(std::strerror(errno)));
        return -1;
    }
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The zeroed address asks for port 0, which makes the system pick a free one; getsockname then
    // overwrites the address with the port really bound.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    {
        // The message is built before close, which may change errno.
        error = SimText(L"cannot listen on a loopback TCP port: %s", SimArg(std::strerror(errno)));
        close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}
} // namespace

SimConfig CopySimInstrument(const SimConfig& config, std::size_t index)
{
    SimConfig copy = config;
    const auto i = static_cast<uint32_t>(index);
    // The sum wraps within 24 bits: serial 0xFFFFFF with index 1 becomes 0x000000.
    copy.m_nCpuSerial = (config.m_nCpuSerial + i) & SIM_MAX_SERIAL;
    // Module serial 0x000123 becomes 0x000323 in copy 2. All modules shift by the same amount, so
    // serials that differ in the original differ in the copy too. Addresses stay as they are.
    for (SimModule& m : copy.m_modules)
        m.m_nSerial = (m.m_nSerial + i * 0x100u) & SIM_MAX_SERIAL;
    copy.m_nSeed = config.m_nSeed + index;
    return copy;
}

bool LoadSimFleetDir(const std::string& dir, std::vector<SimConfig>& configs, std::vector<std::string>& names,
                     std::string& error)
{
    configs.clear();
    names.clear();
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    // Both opening the folder and stepping through it report through ec, which ends the loop, so
    // the check after the loop covers either failure.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".json" && it->is_regular_file())
            files.push_back(it->path());
    if (ec)
    {
        error = SimText(L"%s: cannot read the folder: %s", SimArg(dir), SimArg(ec.message()));
        return false;
    }
    if (files.empty())
    {
        error = SimText(L"%s: no instrument files (*.json) in the folder", SimArg(dir));
        return false;
    }
    if (files.size() > SIM_MAX_FLEET)
    {
        error = SimText(L"%s: %u instruments; at most %u in one fleet", SimArg(dir),
                        static_cast<uint64_t>(files.size()), static_cast<uint64_t>(SIM_MAX_FLEET));
        return false;
    }
    // Directory order is unspecified; sorting gives an instrument the same index on each run over
    // the same files.
    std::sort(files.begin(), files.end());
    for (const std::filesystem::path& f : files)
    {
        SimConfig config;
        // A bad file ends the load, with the instruments read before it still in the two lists.
        if (!LoadSimConfig(f.string(), config, error))
            return false;
        configs.push_back(std::move(config));
        names.push_back(f.filename().string());
    }
    return true;
}

CSimFleet::~CSimFleet()
{
    Stop();
}

bool CSimFleet::Start(const std::vector<SimConfig>& configs, const std::vector<std::string>& names, bool tcp)
{
    // A second Start replaces the running fleet. Stop leaves m_strError alone, which is why the
    // failure paths below can call it and still report their message.
    Stop();
    m_strError.clear();
    for (std::size_t i = 0; i < configs.size(); ++i)
    {
        auto server = std::make_unique<CSimServer>(configs[i]);
        if (!server->Start())
        {
            m_strError = SimText(L"instrument %u (%s): %s", static_cast<uint64_t>(i + 1),
                                 SimArg(i < names.size() ? names[i] : ""), SimArg(server->Error()));
            Stop();
            return false;
        }
        SimFleetMember m;
        m.m_strName = i < names.size() ? names[i] : "";
        m.m_nCpuSerial = configs[i].m_nCpuSerial;
        m.m_strPty = server->SlavePath();
        // Members and servers are added together, so index i means the same instrument in both;
        // the relays follow the same numbering.
        m_members.push_back(m);
        m_servers.push_back(std::move(server));
    }
    if (!tcp)
        return true;
    // Sized once before the thread starts, since RelayLoop holds references into this vector.
    m_relays.resize(configs.size());
    for (std::size_t i = 0; i < configs.size(); ++i)
    {
        m_relays[i].m_nListen = ListenLoopback(m_members[i].m_nTcpPort, m_strError);
        if (m_relays[i].m_nListen < 0)
        {
            Stop();
            return false;
        }
    }
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        m_strError = SimText(L"cannot make the wake-up pipe: %s", SimArg(std::strerror(errno)));
        Stop();
        return false;
    }
    m_relayThread = std::thread([this] { RelayLoop(); });
    return true;
}

void CSimFleet::Stop()
{
    // The thread is joined before any descriptor is closed. Otherwise it could still poll or read
    // a number that the system has already given to something else.
    if (m_relayThread.joinable())
    {
        // The byte is never read: a readable pipe is enough to make RelayLoop return.
        const char byte = 1;
        while (write(m_wake[1], &byte, 1) < 0 && errno == EINTR)
        {
        }
        m_relayThread.join();
    }
    for (int& fd : m_wake)
        CloseFd(fd);
    // The lines are closed before the servers that own the other end are stopped.
    for (Relay& r : m_relays)
    {
        Hangup(r);
        CloseFd(r.m_nListen);
    }
    m_relays.clear();
    for (auto& s : m_servers)
        s->Stop();
    m_servers.clear();
    m_members.clear();
}

std::string CSimFleet::ListText() const
{
    std::string text = "# pty\ttcp\tcpu_serial\tinstrument\n";
    for (const SimFleetMember& m : m_members)
        text += m.m_strPty + "\t" + (m.m_nTcpPort ? "tcp://127.0.0.1:" + std::to_string(m.m_nTcpPort) : "-") + "\t" +
                SimText(L"%06x", m.m_nCpuSerial) + "\t" + m.m_strName + "\n";
    return text;
}

// Drops the pending bytes as well, so that the next host does not receive what was meant for this
// one. The listening socket stays open.
void CSimFleet::Hangup(Relay& r)
{
    // Closing the slave side is the line going away: the server stops sending and flushes.
    CloseFd(r.m_nSocket);
    CloseFd(r.m_nLine);
    r.m_toLine.clear();
    r.m_toHost.clear();
}

void CSimFleet::Accept(std::size_t i)
{
    Relay& r = m_relays[i];
    // Accepted even when the port is busy: a connection left in the queue would keep the listener
    // readable and poll would return at once, over and over.
    const int fd = accept4(r.m_nListen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return;
    if (r.m_nSocket >= 0)
    {
        close(fd); // busy: one host at a time, as on a serial line
        return;
    }
    // The line as the server set it up (a host before may have changed its settings).
    std::string error;
    // Opened non-blocking because Pump reads until nothing is left, and without becoming the
    // process's controlling terminal.
    const int line = MakeSimPtyRaw(m_members[i].m_strPty, error)
                         ? open(m_members[i].m_strPty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)
                         : -1;
    // A host that holds the line itself (its serial port locked) makes the TCP port busy too.
    if (line < 0 || flock(line, LOCK_EX | LOCK_NB) != 0)
    {
        if (line >= 0)
            close(line);
        close(fd);
        return;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one); // frames are small and go at once
    // Stored only when each step has succeeded, so both descriptors are set or neither is. The
    // lock goes when Hangup closes the line.
    r.m_nSocket = fd;
    r.m_nLine = line;
}

// Returns true when everything is written or the receiver is merely full, and false when it is
// gone. Unwritten bytes stay in order: of 100 pending with 60 taken, 40 remain at the front.
bool CSimFleet::Flush(int to, std::vector<uint8_t>& pending)
{
    while (!pending.empty())
    {
        const ssize_t n = write(to, pending.data(), pending.size());
        if (n > 0)
        {
            pending.erase(pending.begin(), pending.begin() + n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

// Reads until the source is empty or the buffer is full, then passes the bytes on at once. The
// limit is tested before each read, so 65535 pending bytes can still grow by 4096 to 69631.
bool CSimFleet::Pump(int from, int to, std::vector<uint8_t>& pending, bool zeroIsEnd)
{
    uint8_t buf[4096];
    while (pending.size() < kMaxPending)
    {
        const ssize_t n = read(from, buf, sizeof buf);
        if (n > 0)
        {
            pending.insert(pending.end(), buf, buf + n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if ((n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) || (n == 0 && !zeroIsEnd))
            break;
        return false; // end of stream or an error
    }
    return Flush(to, pending);
}

void CSimFleet::RelayLoop()
{
    std::vector<pollfd> fds;
    // What each entry of `fds` is: the relay's index and which of its descriptors.
    enum class Role { Listen, Socket, Line };
    std::vector<std::pair<std::size_t, Role>> roles;
    for (;;)
    {
        fds.clear();
        roles.clear();
        // The wake-up pipe is entry 0. Its role is a placeholder that keeps the two lists aligned.
        fds.push_back({m_wake[0], POLLIN, 0});
        roles.emplace_back(0, Role::Listen);
        for (std::size_t i = 0; i < m_relays.size(); ++i)
        {
            const Relay& r = m_relays[i];
            fds.push_back({r.m_nListen, POLLIN, 0});
            roles.emplace_back(i, Role::Listen);
            if (r.m_nSocket < 0)
                continue;
            // A full buffer stops reading from its source, which slows the sender down. POLLOUT is
            // requested only with bytes waiting, since an idle writable descriptor would make poll
            // return constantly.
            fds.push_back({r.m_nSocket,
                           static_cast<short>((r.m_toLine.size() < kMaxPending ? POLLIN : 0) |
                                              (r.m_toHost.empty() ? 0 : POLLOUT)),
                           0});
            roles.emplace_back(i, Role::Socket);
            fds.push_back({r.m_nLine,
                           static_cast<short>((r.m_toHost.size() < kMaxPending ? POLLIN : 0) |
                                              (r.m_toLine.empty() ? 0 : POLLOUT)),
                           0});
            roles.emplace_back(i, Role::Line);
        }
        if (poll(fds.data(), fds.size(), -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents != 0)
            return; // Stop
        for (std::size_t k = 1; k < fds.size(); ++k)
        {
            if (fds[k].revents == 0)
                continue;
            Relay& r = m_relays[roles[k].first];
            switch (roles[k].second)
            {
            case Role::Listen:
                Accept(roles[k].first);
                break;
            case Role::Socket:
                // The descriptor is tested again because an earlier entry of this pass may have
                // hung up the same relay. Both directions are tried, as the event may mean
                // readable or writable.
                if (r.m_nSocket >= 0 && (!Pump(r.m_nSocket, r.m_nLine, r.m_toLine, true) || !Flush(r.m_nSocket, r.m_toHost)))
                    Hangup(r);
                break;
            case Role::Line:
                if (r.m_nLine >= 0 && (!Pump(r.m_nLine, r.m_nSocket, r.m_toHost, false) || !Flush(r.m_nLine, r.m_toLine)))
                    Hangup(r);
                break;
            }
        }
    }
}
