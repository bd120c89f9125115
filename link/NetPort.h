// CNetPort: the instrument's serial line reached through a serial device server on the network, in
// raw TCP mode (the server's line set to 19200 8N1). The bytes of the line go both ways unchanged,
// so the frame reader and the link worker use it as they use the serial port.
//
// The port's name is "tcp://HOST:PORT" (HOST a name, an IPv4 address, or an IPv6 address in square
// brackets). Open resolves the name and connects within the connect wait. A connection that the
// server drops yields no more bytes and IsConnected turns false: the session says so at once
// rather than waiting out the silence of an instrument that stops.
//
// Open and Close run on the UI thread; Receive, ReceiveQueued and Send on the link thread.
#pragma once

#include "link/ByteSource.h"
#include "link/PortError.h"

#include <atomic>
#include <cstdint>
#include <string>

constexpr uint32_t NET_CONNECT_WAIT_MS = 5000;   // how long Open waits for the server to accept
constexpr uint32_t NET_RECEIVE_WAIT_MS = 5000;   // as the serial port's receive wait
constexpr uint32_t NET_SEND_WAIT_MS = 1000;      // a send that finds no room this long is dropped

// True when `name` asks for a network port (starts with "tcp://").
bool IsNetPortName(const std::string& name);

// Splits "tcp://HOST:PORT"; false when the name is not of that form or the port is not 1 to 65535.
bool ParseNetPortName(const std::string& name, std::string& host, uint16_t& port);

// The failure of a tcp:// name that ParseNetPortName does not take (kind BadName).
PortFailure NetNameFailure();

class CNetPort : public IByteSource, public IByteSink
{
public:
    CNetPort();
    ~CNetPort() override; // closes the connection
    CNetPort(const CNetPort&) = delete;
    CNetPort& operator=(const CNetPort&) = delete;

    // Connects to the server named by "tcp://HOST:PORT"; an open connection is closed first. False
    // when the name is malformed, the host is unknown, the server refuses or does not answer within
    // the connect wait; LastFailure then says which, with the system's reason.
    bool Open(const std::string& name);
    void Close();

    // True while connected and the server has not closed the connection.
    bool IsConnected() const;

    // Waits up to the receive wait for bytes, then takes those that are queued, at most `capacity`.
    // 0 when none came, and at once after the server closed the connection.
    uint32_t Receive(uint8_t* buf, uint32_t capacity) override;

    // Sends all `len` bytes; a failure is not reported (the frame is lost) and a broken connection
    // is noted, as a line error is on the serial port.
    void Send(const uint8_t* buf, uint32_t len) override;

    // Takes what has arrived and is not read yet, at most `capacity` bytes, without waiting.
    uint32_t ReceiveQueued(uint8_t* buf, uint32_t capacity) override;

    const PortFailure& LastFailure() const { return m_failure; }

    // For tests and tools: shorter waits. Call while no link thread runs.
    void SetReceiveWait(uint32_t ms) { m_nReceiveWaitMs = ms; }
    void SetConnectWait(uint32_t ms) { m_nConnectWaitMs = ms; }

private:
    bool Connect(const std::string& name, const std::string& host, uint16_t port);

#ifdef _WIN32
    using Socket = uintptr_t;
#else
    using Socket = int;
#endif
    Socket m_socket;
    std::atomic<bool> m_bDropped{false}; // the server closed the connection, or it broke
    bool m_bWinsock = false;             // WSAStartup succeeded (Windows)
    PortFailure m_failure;
    uint32_t m_nReceiveWaitMs = NET_RECEIVE_WAIT_MS;
    uint32_t m_nConnectWaitMs = NET_CONNECT_WAIT_MS;
};
