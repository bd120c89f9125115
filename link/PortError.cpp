/*
 * Maps operating system error codes to a PortFailure and a PortFailure to the Russian sentence the
 * user reads. The errno path fills code, reason and kind together; the sentence is then chosen by
 * kind alone and quotes the reason, so the numeric code never reaches the wording unless the
 * reason holds it. The functions share no state, and the device-gone test stands apart from the
 * rest: it only classifies a code.
 */
#include "link/PortError.h"

#include "platform/Platform.h"
#include "platform/TextFormat.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
std::wstring WindowsErrorReason(int code)
{
    std::wstring text = SystemMessage(static_cast<uint32_t>(code));
    // Strips a whole run of trailing stops and spaces, so "Access is denied. " becomes "Access is
    // denied". The empty test comes first because back() on an empty string is undefined; a text
    // of nothing but stops ends up empty and gets the numbered wording below.
    while (!text.empty() && (text.back() == L'.' || text.back() == L' '))
        text.pop_back();
    return text.empty() ? FormatText(L"ошибка %d", code) : text;
}
#endif

bool WinErrorMeansDeviceGone(unsigned long code)
{
    switch (code)
    {
    case 2:    // ERROR_FILE_NOT_FOUND
    case 5:    // ERROR_ACCESS_DENIED: what a USB adapter's driver answers once it is pulled out
    case 6:    // ERROR_INVALID_HANDLE
    case 21:   // ERROR_NOT_READY: what Wine answers once the pseudo-terminal behind the port closed
    case 22:   // ERROR_BAD_COMMAND
    case 31:   // ERROR_GEN_FAILURE
    case 433:  // ERROR_NO_SUCH_DEVICE
    case 1167: // ERROR_DEVICE_NOT_CONNECTED
    case 1617: // ERROR_DEVICE_REMOVED
        return true;
    default:
        return false;
    }
}

PortFailure PortFailureFromErrno(int code)
{
    PortFailure f;
    f.m_nCode = code;
    // strerror may reuse its buffer on a later call, so the text is converted into the failure's
    // own string at once.
    f.m_strReason = FromUtf8(std::strerror(code));
    switch (code)
    {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    // Part of the path is not a folder, so the device named below it cannot exist.
    case ENOTDIR:
        f.m_kind = PortFailureKind::Missing;
        break;
    case EBUSY:
    // flock answers this when asked not to wait for a lock that is already held.
    case EWOULDBLOCK:
        f.m_kind = PortFailureKind::Busy;
        break;
    case EACCES:
    case EPERM:
        f.m_kind = PortFailureKind::NotPermitted;
        break;
    case ECONNREFUSED:
        f.m_kind = PortFailureKind::Refused;
        break;
    case ETIMEDOUT:
        f.m_kind = PortFailureKind::TimedOut;
        break;
    default:
        // Code 0 lands here too: the result is never None, so call this only after a real failure.
        f.m_kind = PortFailureKind::Other;
        break;
    }
    return f;
}

std::wstring PortFailureText(const std::string& port, const PortFailure& failure)
{
    const std::wstring name = FromUtf8(port);
    const std::wstring& why = failure.m_strReason;
    switch (failure.m_kind)
    {
    case PortFailureKind::None:
        return FormatText(L"Порт %s открыт.", name);
    case PortFailureKind::Missing:
        return FormatText(L"Порт %s не найден. (%s) Проверьте имя порта и подключение адаптера; список "
                          L"портов: kordex-cli ports.",
                          name, why);
    case PortFailureKind::Busy:
        return FormatText(L"Порт %s занят другой программой. (%s) Закройте её и повторите.", name, why);
    case PortFailureKind::NotPermitted:
#if defined(__linux__)
        return FormatText(L"Нет доступа к порту %s. (%s) Добавьте пользователя в группу dialout "
                          L"(sudo usermod -aG dialout $USER) и войдите в систему заново.",
                          name, why);
#else
        return FormatText(L"Нет доступа к порту %s. (%s)", name, why);
#endif
    case PortFailureKind::NotSerial:
        return FormatText(L"%s — не последовательный порт (%s).", name, why);
    case PortFailureKind::BadName:
        return FormatText(L"Неверное имя сетевого порта %s (%s): нужно tcp://УЗЕЛ:ПОРТ, например "
                          L"tcp://192.168.1.20:4001.",
                          name, why);
    case PortFailureKind::UnknownHost:
        return FormatText(L"Сетевой порт %s: узел не найден. (%s)", name, why);
    case PortFailureKind::Refused:
        return FormatText(L"Сетевой порт %s: подключение отклонено. (%s) Проверьте номер порта и "
                          L"настройку сервера портов.",
                          name, why);
    case PortFailureKind::TimedOut:
        return FormatText(L"Сетевой порт %s: сервер портов не ответил на подключение. (%s)", name, why);
    // Leaves the switch for the general sentence below, which still quotes the system's reason.
    case PortFailureKind::Other:
        break;
    }
    return FormatText(L"Не удалось открыть порт %s. (%s)", name, why);
}
