// The COM ports that the main window offers: picked out of the system's list of MS-DOS device names
// (link/PortNames.h DosDeviceNames, which the tool uses too). Portable, so the parsing rules are
// tested natively. The window's rule is its own and laxer than the strict ComPortNumber of
// link/PortNames.h ("COM 5" and "COM7a" are taken, as the C library reads numbers): it is the
// window's described behaviour, and a number it takes that names no port (0 or less, too long)
// fails the port's Open with the usual message.
#pragma once
#include <string>
#include <vector>

struct PortName
{
    std::wstring m_strName; // the device name as listed, e.g. "COM3"
    long m_nNumber;         // the number after "COM", as the C library reads it
};

// The ports in a device list (NUL-terminated names one after another, ended by an empty name; at
// most `length` characters are looked at), in the list's order. A name is kept when it begins with
// "COM" (upper case) and what follows reads as a non-zero decimal number (leading blanks and a sign
// accepted, reading stops at the first non-digit).
std::vector<PortName> ParsePortNames(const wchar_t* list, std::size_t length);
