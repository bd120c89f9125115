// CNetPort over BSD sockets (POSIX) and Winsock (Windows); the two differ only in the few calls
// wrapped at the top.
#include "link/NetPort.h"

#include "platform/TextFormat.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace
{
using Clock = std::chrono::steady_clock;

// Rounded up, so 0.4 ms left gives 1: a result of 0 means the deadline has really passed, and the
// wait loops can use it as their end test. Never negative, which poll would take as a wait without
// end.
int MsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

#ifdef _WIN32
using Socket = SOCKET;
const Socket kNoSocket = INVALID_SOCKET;

int LastSocketError()
{
    return WSAGetLastError();
}

PortFailure SocketFailure(int code)
{
    PortFailure f;
    f.m_nCode = code;
    f.m_strReason = WindowsErrorReason(code);
    switch (code)
    {
    case WSAECONNREFUSED:
        f.m_kind = PortFailureKind::Refused;
        break;
    case WSAETIMEDOUT:
        f.m_kind = PortFailureKind::TimedOut;
        break;
    default:
        f.m_kind = PortFailureKind::Other;
        break;
    }
    return f;
}

PortFailure ResolveFailure(int code)
{
    // Starts from the general mapping and changes only the kind for codes that concern the name,
    // so the code and reason text stay as SocketFailure set them.
    PortFailure f = SocketFailure(code);
    if (code == WSAHOST_NOT_FOUND || code == WSANO_DATA || code == WSATRY_AGAIN || code == WSAEAFNOSUPPORT)
        f.m_kind = PortFailureKind::UnknownHost;
    return f;
}

bool SetNonBlocking(Socket s)
{
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}

void CloseSocket(Socket s)
{
    closesocket(s);
}

// On a non-blocking socket these codes mean "not yet", not a broken connection. Callers must pass
// the error of the call that just failed, before another socket call replaces it.
bool WouldBlock(int code)
{
    return code == WSAEWOULDBLOCK || code == WSAEINPROGRESS;
}

// >0 ready, 0 timed out, <0 failed.
int WaitSocket(Socket s, bool forWrite, int ms)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(s, &failed); // a connect that fails is reported here, not as writable
    // Split into seconds and microseconds: 2500 ms becomes 2 s and 500000 us.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    // Winsock ignores the first argument. A socket in the failed set counts in the result too, so
    // a positive value means only that something happened; Connect asks SO_ERROR which it was.
    const int r = select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, &failed, &tv);
    return r;
}

// Winsock raises no signal on a broken connection, so there is nothing to suppress.
const int kSendFlags = 0;
#else
using Socket = int;
const Socket kNoSocket = -1;

int LastSocketError()
{
    return errno;
}

PortFailure SocketFailure(int code)
{
    PortFailure f = PortFailureFromErrno(code);
    if (f.m_kind != PortFailureKind::Refused && f.m_kind != PortFailureKind::TimedOut)
        f.m_kind = PortFailureKind::Other; // a busy or missing "port" means nothing for a socket
    // Must follow the reset to Other above, which would otherwise overwrite this kind.
    if (code == EHOSTUNREACH || code == ENETUNREACH)
        f.m_kind = PortFailureKind::TimedOut; // no way to the host: as good as no answer
    return f;
}

PortFailure ResolveFailure(int code)
{
    PortFailure f;
    f.m_nCode = code;
    // EAI_SYSTEM only says that a system call failed, and errno holds the actual reason. The other
    // codes are getaddrinfo's own and have their text in gai_strerror.
    f.m_strReason = FromUtf8(code == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(code));
    f.m_kind = PortFailureKind::UnknownHost;
    return f;
}

bool SetNonBlocking(Socket s)
{
    // The flags are read first so that setting O_NONBLOCK keeps those already there.
    const int flags = fcntl(s, F_GETFL, 0);
    return flags >= 0 && fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}

void CloseSocket(Socket s)
{
    ::close(s);
}

bool WouldBlock(int code)
{
    // EINTR belongs here because an interrupted connect goes on in the background and an
    // interrupted recv or send can simply be tried again.
    return code == EINPROGRESS || code == EAGAIN || code == EWOULDBLOCK || code == EINTR;
}

int WaitSocket(Socket s, bool forWrite, int ms)
{
    // poll reports errors and hang-ups without being asked, so a failed connect also comes back as
    // ready and is told apart by SO_ERROR.
    pollfd p{s, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    const int r = ::poll(&p, 1, ms);
    // A signal ends the wait early and looks like a time-out; callers therefore check their own
    // deadline before they believe a 0.
    if (r < 0 && errno == EINTR)
        return 0;
    return r;
}

const int kSendFlags = MSG_NOSIGNAL; // a broken connection is an error, not a signal
#endif

PortFailure Failure(PortFailureKind kind, const std::wstring& reason)
{
    PortFailure f;
    f.m_kind = kind;
    f.m_strReason = reason;
    return f;
}
} // namespace

bool IsNetPortName(const std::string& name)
{
    // Searching backwards from position 0 can match only at the very start. The comparison is
    // case-sensitive.
    return name.rfind("tcp://", 0) == 0;
}

bool ParseNetPortName(const std::string& name, std::string& host, uint16_t& port)
{
    if (!IsNetPortName(name))
        return false;
    const std::string rest = name.substr(6);
    std::size_t colon = std::string::npos;
    if (!rest.empty() && rest[0] == '[') // [IPv6]:PORT
    {
        const std::size_t close = rest.find(']');
        // A colon must directly follow the bracket: "[::1]:4001" has it at index 5, giving host
        // "::1" and digits "4001".
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
            return false;
        host = rest.substr(1, close - 1);
        colon = close + 1;
    }
    else
    {
        colon = rest.rfind(':');
        // A second colon is refused: in an IPv6 address without brackets it would be unclear where
        // the port begins.
        if (colon == std::string::npos || rest.find(':') != colon)
            return false;
        host = rest.substr(0, colon);
    }
    const std::string digits = rest.substr(colon + 1);
    // Five digits at most keep the sum below at 99999 or less, so it cannot overflow before the
    // range test. Leading zeros pass: "00080" is port 80.
    if (host.empty() || digits.empty() || digits.size() > 5)
        return false;
    uint32_t n = 0;
    for (char c : digits)
    {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + static_cast<uint32_t>(c - '0');
    }
    if (n < 1 || n > 65535)
        return false;
    port = static_cast<uint16_t>(n);
    return true;
}

PortFailure NetNameFailure()
{
    return Failure(PortFailureKind::BadName, L"нет узла или номера порта 1..65535");
}

CNetPort::CNetPort() : m_socket(static_cast<Socket>(kNoSocket))
{
}

CNetPort::~CNetPort()
{
    // The socket has to be closed while Winsock is still up, hence before WSACleanup.
    Close();
#ifdef _WIN32
    if (m_bWinsock)
        WSACleanup();
#endif
}

bool CNetPort::Open(const std::string& name)
{
    // The old connection goes first, so a failed Open, even one with a bad name, leaves the port
    // closed.
    Close();
    m_failure = PortFailure();
    std::string host;
    uint16_t port = 0;
    if (!ParseNetPortName(name, host, port))
    {
        m_failure = NetNameFailure();
        return false;
    }
#ifdef _WIN32
    // Winsock is started once per object and stays up across reopenings; the flag pairs that one
    // successful start with the cleanup in the destructor.
    if (!m_bWinsock)
    {
        WSADATA data;
        const int r = WSAStartup(MAKEWORD(2, 2), &data);
        if (r != 0)
        {
            m_failure = SocketFailure(r);
            return false;
        }
        m_bWinsock = true;
    }
#endif
    return Connect(name, host, port);
}

// Resolves the host and keeps the first address that accepts a connection. On failure m_failure
// describes the last address tried, and m_socket stays closed.
bool CNetPort::Connect(const std::string&, const std::string& host, uint16_t port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    // The lookup blocks and runs before the deadline is set, so its time is not part of the
    // connect wait.
    const int r = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (r != 0 || !found)
    {
#ifdef _WIN32
        m_failure = ResolveFailure(r != 0 ? r : WSAHOST_NOT_FOUND);
#else
        m_failure = ResolveFailure(r != 0 ? r : EAI_NONAME);
#endif
        return false;
    }

    // Every address of the name in turn, all within one connect wait.
    const auto deadline = Clock::now() + std::chrono::milliseconds(m_nConnectWaitMs);
    PortFailure last = Failure(PortFailureKind::TimedOut, L"нет ответа");
    for (addrinfo* a = found; a; a = a->ai_next)
    {
        Socket s = static_cast<Socket>(socket(a->ai_family, a->ai_socktype, a->ai_protocol));
        if (s == kNoSocket)
        {
            last = SocketFailure(LastSocketError());
            continue;
        }
#ifndef _WIN32
        // Keeps programs started by this process from inheriting the connection and holding it
        // open after Close.
        fcntl(s, F_SETFD, FD_CLOEXEC);
#endif
        // Without this connect could block past the deadline. The mode stays on afterwards, and
        // Send and ReceiveQueued depend on it to return at once.
        if (!SetNonBlocking(s))
        {
            last = SocketFailure(LastSocketError());
            CloseSocket(s);
            continue;
        }
        int err = 0;
        if (::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0)
        {
            err = LastSocketError();
            if (WouldBlock(err))
            {
                err = 0;
                int w = 0;
                // Goes round again only when the wait ended early with time still left, as after a
                // signal.
                while ((w = WaitSocket(s, true, MsLeft(deadline))) == 0 && MsLeft(deadline) > 0)
                {
                }
                if (w <= 0)
                {
#ifdef _WIN32
                    err = w == 0 ? WSAETIMEDOUT : LastSocketError();
#else
                    err = w == 0 ? ETIMEDOUT : LastSocketError();
#endif
                }
                else
                {
                    // The wait shows only that the attempt is over. SO_ERROR tells how: 0 for
                    // connected, otherwise the error code, which goes into err.
                    socklen_t len = sizeof(err);
                    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
                        err = LastSocketError();
                }
            }
        }
        if (err != 0)
        {
            last = SocketFailure(err);
            CloseSocket(s);
            // The wait is shared, so once it is used up the remaining addresses are not tried.
            if (MsLeft(deadline) == 0)
                break;
            continue;
        }
        // Requests are small and must go out at once, not wait to be joined with later bytes.
        int on = 1;
        // The result is not checked: a refusal costs delay, not the connection.
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof(on));
        freeaddrinfo(found);
        m_socket = s;
        m_bDropped = false;
        return true;
    }
    freeaddrinfo(found);
    m_failure = last;
    return false;
}

// May be called repeatedly. m_failure is left alone, so the reason of a failed Open can still be
// read.
void CNetPort::Close()
{
    if (m_socket == static_cast<Socket>(kNoSocket))
        return;
    CloseSocket(m_socket);
    m_socket = static_cast<Socket>(kNoSocket);
    m_bDropped = false;
}

bool CNetPort::IsConnected() const
{
    // A dropped connection keeps its socket until Close, so both conditions are needed.
    return m_socket != static_cast<Socket>(kNoSocket) && !m_bDropped;
}

// Waits for the first bytes and returns what is there, possibly less than capacity. A 0 stands for
// a quiet line as well as a lost one; IsConnected tells them apart.
uint32_t CNetPort::Receive(uint8_t* buf, uint32_t capacity)
{
    if (m_socket == static_cast<Socket>(kNoSocket) || capacity == 0)
        return 0;
    if (m_bDropped)
    {
        // Nothing more will come. A short pause keeps the link thread from spinning; the
        // session's silence rule ends the run.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(m_nReceiveWaitMs, 100)));
        return 0;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(m_nReceiveWaitMs);
    for (;;)
    {
        const int r = WaitSocket(m_socket, false, MsLeft(deadline));
        if (r > 0)
            break;
        if (r < 0)
        {
            m_bDropped = true;
            return 0;
        }
        if (MsLeft(deadline) == 0)
            return 0; // nothing came within the wait
    }
    const int cap = static_cast<int>(std::min<uint32_t>(capacity, 0x7FFFFFFF));
    const auto got = ::recv(m_socket, reinterpret_cast<char*>(buf), cap, 0);
    if (got > 0)
        return static_cast<uint32_t>(got);
    // The test for 0 comes first because an orderly close sets no error code; LastSocketError has
    // a meaning only after a negative result.
    if (got == 0 || !WouldBlock(LastSocketError()))
        m_bDropped = true; // the server closed the connection, or it broke
    return 0;
}

void CNetPort::Send(const uint8_t* buf, uint32_t len)
{
    if (m_socket == static_cast<Socket>(kNoSocket) || m_bDropped || len == 0)
        return;
    const auto deadline = Clock::now() + std::chrono::milliseconds(NET_SEND_WAIT_MS);
    uint32_t done = 0;
    while (done < len)
    {
        // May take only part of the bytes; done moves on by that much and the next round sends the
        // rest.
        const auto w = ::send(m_socket, reinterpret_cast<const char*>(buf + done), static_cast<int>(len - done),
                              kSendFlags);
        if (w > 0)
        {
            done += static_cast<uint32_t>(w);
            continue;
        }
        if (w < 0 && WouldBlock(LastSocketError()))
        {
            const int left = MsLeft(deadline);
            if (left == 0)
                return; // no room for this long: the frame is lost, as on a stuck line
            // The result can be ignored, since the next send reports a failure itself and the
            // deadline still bounds the loop.
            WaitSocket(m_socket, true, left);
            continue;
        }
        m_bDropped = true;
        return;
    }
}

// Takes what has already arrived, without WaitSocket: the non-blocking recv returns at once when
// nothing is queued, and that case is not counted as a drop.
uint32_t CNetPort::ReceiveQueued(uint8_t* buf, uint32_t capacity)
{
    if (m_socket == static_cast<Socket>(kNoSocket) || m_bDropped || capacity == 0)
        return 0;
    const auto got = ::recv(m_socket, reinterpret_cast<char*>(buf), static_cast<int>(capacity), 0);
    if (got > 0)
        return static_cast<uint32_t>(got);
    if (got == 0 || !WouldBlock(LastSocketError()))
        m_bDropped = true;
    return 0;
}
