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

TEST(PortError, WindowsCodesOfADeviceThatWentAway)
{
    // The system's numbers: ERROR_FILE_NOT_FOUND 2, ERROR_ACCESS_DENIED 5, ERROR_INVALID_HANDLE 6,
    // ERROR_NOT_READY 21 (Wine, its pseudo-terminal closed), ERROR_BAD_COMMAND 22,
    // ERROR_GEN_FAILURE 31, ERROR_NO_SUCH_DEVICE 433, ERROR_DEVICE_NOT_CONNECTED 1167,
    // ERROR_DEVICE_REMOVED 1617. Not gone: success, ERROR_INVALID_PARAMETER 87 (a second event
    // wait), ERROR_IO_INCOMPLETE 996, ERROR_IO_PENDING 997, ERROR_OPERATION_ABORTED 995 (Wine's
    // routine end of an event wait, a line error under fAbortOnError), ERROR_SEM_TIMEOUT 121,
    // ERROR_COUNTER_TIMEOUT 1121, ERROR_INSUFFICIENT_BUFFER 122.
    const struct
    {
        unsigned long code;
        bool gone;
    } cases[] = {
        {2, true},   {5, true},    {6, true},     {21, true},    {22, true},    {31, true},
        {433, true}, {1167, true}, {1617, true},  {0, false},    {87, false},   {995, false},
        {996, false}, {997, false}, {121, false}, {1121, false}, {122, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WinErrorMeansDeviceGone(c.code), c.gone) << c.code;
}
