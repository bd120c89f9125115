// The two sides of a byte link, as the frame reader and the link worker see the serial port.
// CComPort implements both; tests and tools put a byte source in memory or a fake port in its place.
#pragma once

#include <cstdint>

// Blocks of received bytes. Receive waits a bounded time for bytes, then copies what is queued, at
// most `capacity` bytes, into `buf` and returns the count; 0 when nothing came within the wait. Bytes
// beyond the capacity stay queued for the next call.
class IByteSource
{
public:
    virtual ~IByteSource() = default;
    virtual uint32_t Receive(uint8_t* buf, uint32_t capacity) = 0;
    // What has been received and not yet taken, at most `capacity` bytes, without waiting: 0 when
    // nothing is queued. The frame reader drains the queue this way right before a request goes
    // out (CFrameReader::DiscardInput). A source with nothing queued outside itself need not have it.
    virtual uint32_t ReceiveQueued(uint8_t* buf, uint32_t capacity)
    {
        (void)buf;
        (void)capacity;
        return 0;
    }
};

// Outgoing bytes. Send writes all `len` bytes and returns when the write has completed or failed;
// failures are handled inside and not reported.
class IByteSink
{
public:
    virtual ~IByteSink() = default;
    virtual void Send(const uint8_t* buf, uint32_t len) = 0;
};
