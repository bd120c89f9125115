// The COM ports that the main window offers: picked out of the system's list of MS-DOS device names
// (link/PortNames.h DosDeviceNames, which the tool uses too), merged with the serial ports the
// registry lists as present (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM) and the names Windows gives their
// devices ("USB Serial Port (COM5)"). Portable, so the rules are tested natively. The window's rule
// for a device name is its own and laxer than the strict ComPortNumber of link/PortNames.h ("COM 5"
// and "COM7a" are taken, as the C library reads numbers): the port's Open reads a name by the strict
// rule, so such a name, or a number that names no port, fails it with the usual message.
#pragma once
#include <cstddef>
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

// A device's name as Windows gives it (SetupAPI's friendly name) and the port it names.
struct PortDevice
{
    std::wstring m_strPort;     // "COM5": the device's PortName, or empty when not known
    std::wstring m_strFriendly; // "USB Serial Port (COM5)"
};

// One entry of the window's port list.
struct PortEntry
{
    std::wstring m_strName;   // "COM5": what Connect opens and the settings remember
    long m_nNumber = 0;       // 5
    std::wstring m_strDevice; // "USB Serial Port", or empty when no name is known
};

// A friendly name without the port it ends with: "USB Serial Port (COM5)" is "USB Serial Port" for
// COM5. One that ends with no port in brackets, or with another port, stays whole; blanks around
// what is left go.
std::wstring DeviceNameWithoutPort(const std::wstring& friendly, const std::wstring& port);

// The port a friendly name ends with, "(COM5)" giving "COM5"; empty when it ends with none.
std::wstring PortInFriendlyName(const std::wstring& friendly);

// The window's list: every port of the device list, every COM name the registry lists as present
// ("COMn" values; other values are passed over), each once (the same name twice is one entry), in
// natural order (COM2 before COM10: by number, then by name), each with its device's name when one
// of `devices` names that port (by its PortName, else by the port its friendly name ends with).
std::vector<PortEntry> MergePorts(const std::vector<PortName>& dosPorts, const std::vector<std::wstring>& present,
                                  const std::vector<PortDevice>& devices);

// What the list shows for an entry: "COM5 (USB Serial Port)", or "COM5" without a device name.
std::wstring PortEntryText(const PortEntry& entry);

// The port name of a shown entry: its text up to " (" ("COM5 (USB Serial Port)" is "COM5"), the
// whole text when it has no device name.
std::wstring PortNameOfEntryText(const std::wstring& text);

// Which of `names` (the list's port names, in list order) to select after a refresh: the one equal
// to `wanted` (the port selected before, the connected one, or the one remembered from the last
// run) when it is still there, otherwise the first; -1 for an empty list.
int ChoosePortIndex(const std::vector<std::wstring>& names, const std::wstring& wanted);
