// CWindowPort: the main window's link on either kind of port, chosen by the port's name by the one
// rule of link/PortOpen.h: "COMn" (the serial port, CComPort) or "tcp://HOST:PORT" (a serial
// device server in raw TCP mode, CNetPort, as kordex-cli reaches one). The frame reader and the
// link worker take their bytes through it; it hands them to the port that is open. The ports
// themselves are the window's members: this only picks one.
//
// Open and Close run on the UI thread while no link thread runs; Receive, ReceiveQueued and Send
// on the link thread. Portable, so the choice and the ends of a link are tested natively.
#pragma once

#include "link/ByteSource.h"
#include "link/ComPort.h"
#include "link/NetPort.h"
#include "policy/LinkSession.h"

#include <string>

class CWindowPort : public IByteSource, public IByteSink
{
public:
    CWindowPort(CComPort* pCom, CNetPort* pNet) : m_pCom(pCom), m_pNet(pNet) {}
    CWindowPort(const CWindowPort&) = delete;
    CWindowPort& operator=(const CWindowPort&) = delete;

    // Opens the port `name` names; an open one is closed first. The name is read and the port
    // opened by the one rule of every link (link/PortOpen.h, OpenPortNamed). False when it cannot
    // be opened (OpenFailureText says why).
    bool Open(const std::wstring& name);
    // Closes whichever port is open.
    void Close();

    // As the open port's IsConnected (for the serial port: false for one call after a line error);
    // false when none is open.
    bool IsConnected();
    // How the open port ended by itself: ConnectionClosed when the server closed the connection
    // (or it broke), DeviceGone when the serial device went away; Ok while it may still bring bytes
    // and when no port is open. Nothing comes through the port after either.
    SessionResult Lost() const;
    // The words for the last failed Open, as kordex-cli says them (PortOpenFailureMessage): for a
    // serial port "Не удалось открыть COM-порт." and then which failure, with the system's reason;
    // for a network port which failure, naming the server.
    std::wstring OpenFailureText() const;
    // The network port is the one in use (open, or the last one tried).
    bool IsNet() const { return m_bNet; }

    uint32_t Receive(uint8_t* buf, uint32_t capacity) override;
    uint32_t ReceiveQueued(uint8_t* buf, uint32_t capacity) override;
    void Send(const uint8_t* buf, uint32_t len) override;

private:
    CComPort* m_pCom; // not owned
    CNetPort* m_pNet; // not owned
    bool m_bNet = false;
    bool m_bOpen = false;
    std::string m_strName; // the last name opened or tried (UTF-8), for the failure's text
    PortFailure m_failure; // why the last Open failed
};
