/*
 * Serves the texts of StringTable.inc from a constant array; the search runs from the front, so
 * the first of equal ids wins.
 */
#include "platform/StringTable.h"

namespace
{
const StringTableEntry kEntries[] = {
#include "StringTable.inc"
};
} // namespace

const StringTableEntry* StringTableEntries(std::size_t* count)
{
    *count = sizeof(kEntries) / sizeof(kEntries[0]);
    return kEntries;
}

const wchar_t* FindStringTableText(unsigned id)
{
    for (const StringTableEntry& e : kEntries)
        if (e.id == id)
            return e.text;
    return nullptr;
}
