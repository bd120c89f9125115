#include "Entries.h"

#include "catalogue/Catalogue.h"

#include <gtest/gtest.h>

TEST(ModuleName, ByTypeCodeWithPositionOrGasSlotSuffix)
{
    struct Case
    {
        uint32_t address;
        uint32_t modification;
        const wchar_t* name;
    } cases[] = {
        {0x04, 0, L"ИМТ(M1)"},
        {0x05, 0, L"ИМТ(M2)"},
        {0x08, 0, L"ДТП(M1)"},
        {0x0F, 0, L"АЦП(M4)"},
        {0x00, 0, L"Неизвестный(M1)"},
        {0x16, 0, L"Неизвестный(M3)"},  // type code 5
        {0x7F, 0, L"Неизвестный(M4)"},  // type code 31
        {0x49, 0, L"КРАН2(M2)"},
        {0x4D, 0, L"КРАН4(M2)"},
        {0x52, 0, L"Подж(M3)"},
        {0x54, 0, L"Холод(M1)"},
        {0x5B, 0, L"КЛАПАН(M4)"},
        {0x5C, 0, L"ПрогИсп(M1)"},
        {0x61, 0, L"ГелийКрио(M2)"},
        {0x64, 0, L"ИндУтеч(M1)"},
        {0x68, 0, L"ИВН РИД(M1)"},
        {0x6D, 0, L"Управление переходной линией(M2)"},
        // Classic gas controllers: name of the type code, position index.
        {0x41, 0, L"ГН(M2)"},
        {0x46, 0, L"ВВ(M3)"},
        {0x44, 40000, L"ВВ(M1)"},  // satisfies no predicate: stays classic
        {0x41, 100000, L"ГН(M2)"}, // r = 0: not unified
        // Unified: name by function digit, suffix by gas slot, whatever the type code.
        {0x45, 10001, L"ГН(M6)"},
        {0x41, 25000, L"ВВ(M2)"},
        {0x40, 30000, L"ИНД(M1)"},
        {0x47, 115000, L"ГН(M8)"}, // r = 15000
    };
    for (const Case& c : cases)
        EXPECT_EQ(ModuleName(Entry(c.address, c.modification)), c.name)
            << std::hex << "address 0x" << c.address << std::dec << " m " << c.modification;
}
