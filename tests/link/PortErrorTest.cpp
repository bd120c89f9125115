// What a failed open is called, and what the user is told about it.
#include "link/PortError.h"

#include "platform/TextFormat.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

TEST(PortError, SystemCodesNameTheirKind)
{
    struct Case
    {
        int code;
        PortFailureKind kind;
    } cases[] = {
        {ENOENT, PortFailureKind::Missing},       {ENODEV, PortFailureKind::Missing},
        {ENXIO, PortFailureKind::Missing},        {EBUSY, PortFailureKind::Busy},
        {EWOULDBLOCK, PortFailureKind::Busy},     {EACCES, PortFailureKind::NotPermitted},
        {EPERM, PortFailureKind::NotPermitted},   {ECONNREFUSED, PortFailureKind::Refused},
        {ETIMEDOUT, PortFailureKind::TimedOut},   {EIO, PortFailureKind::Other},
    };
    for (const Case& c : cases)
    {
        const PortFailure f = PortFailureFromErrno(c.code);
        EXPECT_EQ(f.m_kind, c.kind) << c.code;
        EXPECT_EQ(f.m_nCode, c.code);
        EXPECT_EQ(f.m_strReason, FromUtf8(std::strerror(c.code))) << c.code;
    }
}

TEST(PortError, EachKindHasItsOwnTextWithTheReason)
{
    struct Case
    {
        PortFailureKind kind;
        const wchar_t* words;
        bool systemReason; // the reason is the system's text (not our own Russian words)
    } cases[] = {
        {PortFailureKind::Missing, L"не найден", true},
        {PortFailureKind::Busy, L"занят другой программой", true},
        {PortFailureKind::NotPermitted, L"Нет доступа", true},
        {PortFailureKind::NotSerial, L"не последовательный порт", false},
        {PortFailureKind::BadName, L"tcp://УЗЕЛ:ПОРТ", false},
        {PortFailureKind::UnknownHost, L"узел не найден", true},
        {PortFailureKind::Refused, L"подключение отклонено", true},
        {PortFailureKind::TimedOut, L"не ответил", true},
        {PortFailureKind::Other, L"Не удалось открыть порт", true},
    };
    std::vector<std::wstring> texts;
    for (const Case& c : cases)
    {
        PortFailure f;
        f.m_kind = c.kind;
        f.m_strReason = L"причина системы";
        const std::wstring text = PortFailureText("/dev/ttyUSB7", f);
        EXPECT_NE(text.find(c.words), std::wstring::npos) << ToUtf8(text);
        EXPECT_NE(text.find(L"/dev/ttyUSB7"), std::wstring::npos) << ToUtf8(text);
        EXPECT_NE(text.find(L"(причина системы)"), std::wstring::npos) << ToUtf8(text);
        // The system's text (English on Linux) stands apart, after the sentence it explains.
        if (c.systemReason)
        {
            EXPECT_NE(text.find(std::wstring(c.words)), std::wstring::npos);
            EXPECT_NE(text.find(L". (причина системы)"), std::wstring::npos) << ToUtf8(text);
        }
        for (const std::wstring& other : texts)
            EXPECT_NE(text, other);
        texts.push_back(text);
    }
#if defined(__linux__)
    PortFailure denied = PortFailureFromErrno(EACCES);
    EXPECT_NE(PortFailureText("/dev/ttyUSB0", denied).find(L"dialout"), std::wstring::npos);
#endif
}
