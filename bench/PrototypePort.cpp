#include "bench/PrototypePort.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace
{
constexpr int kGapMs = 2; // poll's grain is a millisecond; a byte takes 0.52 ms at 19200 baud
}

uint32_t CGapReceivePort::Receive(uint8_t* buf, uint32_t capacity)
{
    uint32_t n = CComPort::Receive(buf, capacity); // the wait for the first bytes, as before
    while (n > 0 && n < capacity)
    {
        pollfd p{m_fd, POLLIN, 0};
        const int r = ::poll(&p, 1, kGapMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0 || (p.revents & POLLIN) == 0)
            break; // the line went quiet: the block is complete
        const ssize_t got = ::read(m_fd, buf + n, capacity - n);
        if (got <= 0)
            break;
        n += static_cast<uint32_t>(got);
    }
    return n;
}
