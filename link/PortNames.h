// Names of serial ports as the program and the tool take them: "COMn", and on Windows the list of
// the system's device names they are picked from.
#pragma once

#include <string>

// The number of a "COMn" name: "COM" followed by 1 to 8 decimal digits and nothing else, n >= 1 (the
// port's Open takes no longer number), also in its device form "\\.\COMn"; 0 when the name is not
// one. The one rule by which a port's name is read, by the tool and by the window alike.
int ComPortNumber(const std::string& name);
int ComPortNumber(const std::wstring& name);

#ifdef _WIN32
// The system's MS-DOS device names (QueryDosDeviceW with no name): NUL-terminated names one after
// another, ended by an empty name; the buffer grows until the list fits. Empty when the system
// will not tell.
std::wstring DosDeviceNames();
#endif
