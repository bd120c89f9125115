// The portable side of the program's string table, generated from res/strings.txt.
#pragma once

#include <cstddef>

struct StringTableEntry
{
    unsigned id;
    const wchar_t* text;
};

// All entries in the order of the source file.
const StringTableEntry* StringTableEntries(std::size_t* count);

// The text of an id, or null when the table does not hold it.
const wchar_t* FindStringTableText(unsigned id);
