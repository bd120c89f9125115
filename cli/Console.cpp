#include "cli/Console.h"

#include "cli/Report.h"
#include "platform/TextFormat.h"

#include <cstdio>
#include <cstdlib>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace
{
// The progress line erases itself with ESC [ K where the terminal takes escape sequences, and by
// overwriting with spaces where it does not (an old Windows console).
bool g_bTerminalEscapes = true;

bool g_bJson = false;

#ifdef _WIN32
UINT g_nOldConsoleCodePage = 0;

void RestoreConsoleCodePage()
{
    if (g_nOldConsoleCodePage != 0)
        SetConsoleOutputCP(g_nOldConsoleCodePage);
}

// A Windows console shows our UTF-8 output in its own code page (866 or 437 as a rule) unless told
// otherwise, and takes escape sequences only when asked to. Both are set for this run only (the
// code page is put back at exit); output into a file or a pipe stays the same bytes.
void PrepareConsoleWin32()
{
    const UINT old = GetConsoleOutputCP();
    if (old != 0 && old != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
    {
        g_nOldConsoleCodePage = old;
        std::atexit(RestoreConsoleCodePage);
    }
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (err != nullptr && err != INVALID_HANDLE_VALUE && GetConsoleMode(err, &mode))
        g_bTerminalEscapes = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
                             SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}
#endif
} // namespace

void PrepareConsole()
{
#ifdef _WIN32
    PrepareConsoleWin32();
#endif
}

void SetJsonFailures(bool json)
{
    g_bJson = json;
}

bool StderrIsTerminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

void PrintError(const std::wstring& text)
{
    std::fprintf(stderr, "kordex-cli: %s\n", ToUtf8(text).c_str());
}

void PrintNote(const std::wstring& text)
{
    std::fprintf(stderr, "%s\n", ToUtf8(text).c_str());
    std::fflush(stderr);
}

namespace
{
std::function<nlohmann::ordered_json()> g_jsonLink;
} // namespace

void SetJsonLink(std::function<nlohmann::ordered_json()> link)
{
    g_jsonLink = std::move(link);
}

void PrintJson(const nlohmann::ordered_json& doc)
{
    if (g_jsonLink && doc.is_object())
    {
        nlohmann::ordered_json withLink = doc;
        withLink["link"] = g_jsonLink();
        std::fputs((withLink.dump(2) + "\n").c_str(), stdout);
        std::fflush(stdout);
        return;
    }
    std::fputs((doc.dump(2) + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Every failure ends here: the text on stderr and, with --json, the document on stdout.
int Fail(int code, const std::wstring& text, nlohmann::ordered_json doc)
{
    PrintError(text);
    if (g_bJson)
    {
        doc["error"] = ToUtf8(text);
        doc["exit"] = code;
        PrintJson(doc);
    }
    return code;
}

int Usage(const std::wstring& problem)
{
    PrintError(problem + L" Справка: kordex-cli --help");
    if (g_bJson)
        PrintJson({{"error", ToUtf8(problem)}, {"exit", static_cast<int>(EXIT_USAGE)}});
    return EXIT_USAGE;
}

void Progress::Show(const SessionProgress& p)
{
    if (m_bEnabled)
        ShowText(ProgressText(p));
}

void Progress::ShowText(const std::wstring& text)
{
    if (!m_bEnabled)
        return;
    Erase();
    std::fprintf(stderr, "%s", ToUtf8(text).c_str());
    std::fflush(stderr);
    m_nShownChars = text.size();
    m_bShown = true;
}
void Progress::Clear()
{
    if (m_bShown)
    {
        Erase();
        std::fprintf(stderr, "\r");
        std::fflush(stderr);
    }
    m_bShown = false;
}

void Progress::Erase()
{
    if (g_bTerminalEscapes)
        std::fprintf(stderr, "\r\033[K");
    else if (m_bShown)
        std::fprintf(stderr, "\r%s\r", std::string(m_nShownChars, ' ').c_str());
    else
        std::fprintf(stderr, "\r");
}
