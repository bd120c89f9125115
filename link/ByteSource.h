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
    // Drops whatever has been received and not yet taken, without waiting. The link calls it right
    // before a request goes out, so that every frame read after the request came after it. A source
    // with nothing queued outside itself (memory, tests) need not do anything.
    virtual void DiscardInput() {}
};

// Outgoing bytes. Send writes all `len` bytes and returns when the write has completed or failed;
// failures are handled inside and not reported.
class IByteSink
{
public:
    virtual ~IByteSink() = default;
    virtual void Send(const uint8_t* buf, uint32_t len) = 0;
};
