// The Windows platform services: texts from the STRINGTABLE resource (compiled by the resource
// compiler from the generated script) and the debugger output.
#include "platform/Platform.h"
#include "platform/StringTable.h"
#include "platform/TextFormat.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

TEST(WinStringTable, ResourceTextsEqualThePortableLookupForEveryId)
{
    // The resource compiler reads the script as UTF-8 and stores UTF-16; the C++ compiler turns the
    // same lines into wide literals. Any difference (code page, quotes, backslashes, percent signs,
    // a lost or truncated line) shows here.
    for (unsigned id = 101; id <= 250; ++id)
    {
        const wchar_t* portable = FindStringTableText(id);
        ASSERT_NE(portable, nullptr) << id;
        EXPECT_EQ(LoadText(id), std::wstring(portable)) << id;
    }
    // Every later range as well, each id once.
    std::size_t count = 0;
    const StringTableEntry* entries = StringTableEntries(&count);
    ASSERT_GE(count, 291u - 101u + 1u);
    for (std::size_t i = 0; i < count; ++i)
    {
        EXPECT_EQ(LoadText(entries[i].id), std::wstring(entries[i].text)) << entries[i].id;
        if (i > 0)
        {
            EXPECT_LT(entries[i - 1].id, entries[i].id);
        }
    }
}

TEST(WinStringTable, IdsOutsideTheTableAreEmpty)
{
    for (unsigned id : {0u, 1u, 96u, 100u, 292u, 293u, 65535u})
        EXPECT_EQ(LoadText(id), L"") << id;
}

TEST(WinStringTable, ResourceHoldsCyrillicAsUtf16)
{
    // Read through the plain Win32 call too, into a buffer of our own: not through a pointer
    // into the resource.
    wchar_t buf[64] = {};
    const int len = LoadStringW(GetModuleHandleW(nullptr), 177, buf, 64);
    ASSERT_GT(len, 0);
    EXPECT_EQ(std::wstring(buf, static_cast<std::size_t>(len)), FindStringTableText(177));
    bool cyrillic = false;
    for (int i = 0; i < len; ++i)
        cyrillic = cyrillic || (buf[i] >= 0x0400 && buf[i] <= 0x04FF);
    EXPECT_TRUE(cyrillic);
    EXPECT_EQ(FormatTextId(104, 3, 4), FormatText(FindStringTableText(104), 3, 4));
}

TEST(WinDebugOutput, GoesToTheInstalledSinkAsWell)
{
    std::vector<std::wstring> seen;
    SetDebugOutputSink([&seen](const std::wstring& t) { seen.push_back(t); });
    DebugOutput(L"\nNOPNP_Start\n");
    SetDebugOutputSink(nullptr);
    DebugOutput(L"dropped by the sink");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], L"\nNOPNP_Start\n");
}
