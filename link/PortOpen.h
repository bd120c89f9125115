// A port opened by the name a user gives it, the one way for every front-end and the policy's
// link: "COMn" (also "\\.\COMn", by the rule of link/PortNames.h), on Linux also a serial device's
// path (/dev/ttyUSB0, a pseudo-terminal), or "tcp://HOST:PORT" for a serial device server. One
// rule picks the port, and a failure is told in one form (PortFailure) whichever port it was.
#pragma once

#include "link/ComPort.h"
#include "link/NetPort.h"
#include "link/PortError.h"

#include <string>

enum class PortRoute
{
    Serial,  // COMn: CComPort::Open(n)
    Device,  // a device's path (not on Windows): CComPort::OpenDevice
    Net,     // tcp://HOST:PORT: CNetPort::Open
    Refused, // nothing is tried: PortChoice::m_refusal says why
};

struct PortChoice
{
    PortRoute m_route = PortRoute::Refused;
    int m_nCom = 0;        // Serial: the n of COMn
    PortFailure m_refusal; // Refused: why no port is tried
};

// Which port `name` names, without opening it. Refused: on Windows a name that is neither COMn nor
// tcp://; a tcp:// name that is not tcp://HOST:PORT with PORT 1..65535; on Linux a path to a
// regular file, a folder, a pipe or anything else that is no character device (it would open, but
// no instrument is behind it).
PortChoice ChoosePort(const std::string& name);

// Opens the port `name` names on `com` or on `net`, both closed first. `isNet` tells which one it
// was (a tcp:// name, even a malformed one, is the network port's); on failure both are closed and
// `failure` says why (kind None after a success).
bool OpenPortNamed(const std::string& name, CComPort& com, CNetPort& net, bool& isNet, PortFailure& failure);
