#include "cli/CommandFailures.h"

#include "cli/Console.h"
#include "platform/TextFormat.h"
#include "res/Messages.h"

// Why a reply is missing: none came, or what came was damaged (the line showed damaged frames
// while the operation ran), which is no silent instrument but a poor line.
std::wstring NoReply(bool damaged)
{
    return damaged ? L"ответ прибора пришёл искажённым, линия связи плохая" : L"прибор не ответил на запрос";
}
std::wstring CpuNoReply(bool damaged)
{
    return damaged ? L"ответ центрального блока пришёл искажённым, линия связи плохая" : L"центральный блок не ответил";
}

// PlugAndPlay that ended early, before a write (`write`) or on its own.
std::wstring PnpEnded(bool damaged, bool write)
{
    return L"PlugAndPlay завершён без результата: " + CpuNoReply(damaged) + L"." +
           (write ? L" В прибор ничего не записано." : L"");
}

// Says why an operation failed and gives its exit code; `damaged`: the line showed damaged frames
// while it ran; `incomplete` says what an operation that ended early means, `stopped` what a stop
// by Ctrl+C means there.
std::wstring FailureText(SessionResult r, const std::string& device, bool damaged, const std::wstring& incomplete,
                         const wchar_t* stopped)
{
    switch (r)
    {
    case SessionResult::Ok:
        return {};
    case SessionResult::PortOpenFailed:
        return PortOpenFailedText(device) + L" (" + FromUtf8(device) + L")";
    case SessionResult::ThreadFailed:
        return L"Не удалось запустить поток обмена с прибором.";
    case SessionResult::NoData:
    case SessionResult::StoppedAnswering:
    case SessionResult::ConnectionClosed: // as an instrument that stopped answering, said at once
    case SessionResult::DeviceGone:
        return LinkFailureText(r, damaged);
    case SessionResult::NotConnected:
        return msg::kConnectFirst;
    case SessionResult::Incomplete:
        return !incomplete.empty() ? incomplete : L"Операция прервана: " + NoReply(damaged) + L".";
    case SessionResult::Stopped:
        return stopped ? stopped : L"Остановлено (Ctrl+C): в прибор ничего не записано.";
    }
    return {};
}

int FailureCode(SessionResult r)
{
    switch (r)
    {
    case SessionResult::Ok: return EXIT_OK_;
    case SessionResult::PortOpenFailed:
    case SessionResult::ThreadFailed:
    case SessionResult::NotConnected: return EXIT_PORT;
    case SessionResult::NoData: return EXIT_NO_DATA;
    case SessionResult::StoppedAnswering:
    case SessionResult::ConnectionClosed:
    case SessionResult::DeviceGone: return EXIT_SILENT;
    case SessionResult::Incomplete: return EXIT_INCOMPLETE;
    case SessionResult::Stopped: return EXIT_STOPPED;
    }
    return EXIT_INCOMPLETE;
}

// Says why an operation failed and gives its exit code (FailureText's arguments).
int ReportFailure(SessionResult r, const std::string& device, bool damaged, const std::wstring& incomplete,
                  const wchar_t* stopped)
{
    if (r == SessionResult::Ok)
        return EXIT_OK_;
    return Fail(FailureCode(r), FailureText(r, device, damaged, incomplete, stopped));
}
