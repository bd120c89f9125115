// What the user types into the network port dialog (ui/NetPortDlg.h), checked as kordex-cli checks
// a --port tcp://HOST:PORT name (link/NetPort.h ParseNetPortName), each field on its own, so the
// dialog can say which one is wrong. Portable, so the rule is tested natively.
#pragma once

#include <string>

enum class NetPortInput
{
    Ok,
    BadHost, // empty, or not a name, an IPv4 address or an IPv6 address in square brackets
    BadPort, // not a number from 1 to 65535
};

// The port's name "tcp://HOST:PORT" of a host and a TCP port typed by the user (blanks around
// either are dropped; the port is written without leading zeros). `name` is set only when Ok; the
// host is judged first.
NetPortInput CheckNetPortInput(const std::wstring& host, const std::wstring& port, std::wstring& name);
