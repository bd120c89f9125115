// kordex-cli's console: the exit codes, errors and notes on stderr, JSON documents on stdout, and
// the progress line.
#pragma once

#include "policy/LinkSession.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <string>

// Exit codes, also listed in the help.
enum Exit
{
    EXIT_OK_ = 0,
    EXIT_USAGE = 1,
    EXIT_PORT = 2,
    EXIT_NO_DATA = 3,
    EXIT_SILENT = 4,
    EXIT_INCOMPLETE = 5,
    EXIT_REFUSED = 6,
    EXIT_CHECK = 7,
    EXIT_CHAIN_BROKEN = 8, // history --verify: a chain of service records is broken
    EXIT_DIFFERS = 9,      // compare: the stack differs from the file
    EXIT_STOPPED = 130,
};

// Makes a Windows console show UTF-8 and take escape sequences, for this run; elsewhere nothing.
void PrepareConsole();
bool StderrIsTerminal();

// --json: failures also become a JSON document on stdout. Known before the options are read, so
// that a bad call is answered in the form asked for.
void SetJsonFailures(bool json);

void PrintError(const std::wstring& text);
void PrintNote(const std::wstring& text);
// Every document is an object; while a link runs, PrintJson adds the member "link" that `link`
// returns (the line's counters). Null: none.
void SetJsonLink(std::function<nlohmann::ordered_json()> link);
void PrintJson(const nlohmann::ordered_json& doc);

// Every failure ends here: the text on stderr and, with --json, the document on stdout.
int Fail(int code, const std::wstring& text, nlohmann::ordered_json doc = nlohmann::ordered_json::object());
// A call the tool cannot carry out, with the pointer to the help.
int Usage(const std::wstring& problem);

// The progress line: rewritten in place on a terminal, absent otherwise.
class Progress
{
public:
    explicit Progress(bool enabled) : m_bEnabled(enabled) {}
    ~Progress() { Clear(); }
    void Show(const SessionProgress& p);
    void ShowText(const std::wstring& text);
    void Clear();

private:
    void Erase();

    bool m_bEnabled;
    bool m_bShown = false;
    std::size_t m_nShownChars = 0; // the texts are Cyrillic and Latin: a character a column
};
