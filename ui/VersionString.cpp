#include "ui/VersionString.h"

#include "platform/TextFormat.h"

std::wstring FormatFileVersion(uint32_t versionMS, uint32_t versionLS)
{
    const int32_t build = static_cast<int32_t>(versionLS & 0xFFFF);
    std::wstring text = FormatText(L"%d.%d.%d.%d", static_cast<int32_t>(versionMS >> 16),
                                   static_cast<int32_t>(versionMS & 0xFFFF), static_cast<int32_t>(versionLS >> 16),
                                   build);
    if (build == 1)
        text += L" beta";
    else if (build == 2)
        text += L" alpha";
    return text;
}
