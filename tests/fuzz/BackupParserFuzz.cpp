// Fuzzes the backup parser with arbitrary text. Checks: it never crashes or hangs; a refusal names
// a line of the text (1 to the number of lines) and says something; an accepted text holds only
// values a backup can hold, and writing it out again gives a text that reads back the same.
#include "policy/Backup.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace
{
void Check(bool ok)
{
    if (!ok)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    StackBackup backup;
    BackupError error;
    if (!ParseBackup(text, backup, error))
    {
        const int lines = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
        Check(error.m_nLine >= 1 && error.m_nLine <= lines);
        Check(!error.m_strText.empty());
        return 0;
    }
    Check(backup.m_modules.size() <= STACK_SLOTS);
    for (uint32_t slot : backup.m_stackTable)
        Check(slot <= 0xFF);
    for (const BackupModule& m : backup.m_modules)
        Check(m.m_nSerial != 0 && m.m_nSerial <= 0xFFFFFF && m.m_nAddress <= 0x7F);

    StackBackup again;
    Check(ParseBackup(FormatBackup(backup), again, error));
    Check(again == backup);

    // The list a restore would write: when there is one, it holds every saved module once per
    // slot that names it, in slot order.
    std::vector<ModuleEntry> list;
    std::wstring why;
    if (RestoreList(backup, list, why))
    {
        Check(list.size() == backup.m_modules.size());
        for (std::size_t i = 0; i < list.size(); ++i)
            Check(list[i].Address() == backup.m_stackTable[i]);
    }
    else
        Check(!why.empty());
    return 0;
}
