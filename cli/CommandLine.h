// kordex-cli's command line: what it asks for, read with CLI11, refused in the program's language
// when it is not a call the tool can carry out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CliOptions
{
    std::string command; // read, pnp, write, restore, ports, history, report, compare, help; "" for none
    std::string file;    // restore: the backup to put back; compare: a record or backup; report: the
                         // record; history: "show"
    std::string record;  // history show: the record
    std::string port;
    bool demo = false;
    std::string instrument;
    bool json = false;
    bool csv = false;
    std::string log;
    bool trace = false;
    bool write = false;
    bool force = false;
    std::string backup;
    std::vector<std::string> sets;
    std::string retries; // as given; RetryCount() reads it
    bool version = false;
    // The service records (cli/History.h).
    std::string records;  // the records folder; empty: the default one
    std::string reason;   // why the write is done
    std::string engineer; // who does it; empty: the system's user
    bool requireReason = false; // --require-reason, or KORDEX_REQUIRE_REASON set to 1
    bool verify = false;        // history --verify
    std::string output;         // report: the HTML file

    // How many times a request whose reply did not come is sent again (--retries, 0 to 5; 2 when not given).
    uint32_t RetryCount() const { return retries.empty() ? 2u : static_cast<uint32_t>(retries[0] - '0'); }

    bool Writes() const { return (command == "pnp" && write) || command == "write" || command == "restore"; }
    // Commands that need no instrument: they read the records folder.
    bool ReadsRecordsOnly() const { return command == "history" || command == "report"; }
};

// The program's arguments after its name, in UTF-8: on Windows from the wide command line (argv holds
// them in the ANSI code page, which loses most names that are not in it), elsewhere argv as given.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Reads the arguments (without the program's name) into `o`. A call asking for the help or the
// version is good whatever else it lacks, and the list of ports needs nothing else. Otherwise
// false, with the problem in one sentence in `problem` (e.g. "Неизвестный параметр: --prot. Может
// быть, --port?").
bool ParseCliCommandLine(const std::vector<std::string>& args, CliOptions& o, std::wstring& problem);

// The help (kordex-cli --help) and the version line (kordex-cli --version).
const char* CliHelpText();
std::string CliVersionText();

// Every long option the parser knows, with its dashes ("--port", ...).
std::vector<std::string> CliOptionNames();
// Whether `name` is an option of the parser that takes a value ("--port", "-o").
bool CliOptionTakesValue(const std::string& name);

// One option of a command line, for ReadCommandLine: its names as CLI11 takes them ("--port",
// "-o,--output") and, for an option that takes a value, what a call that leaves the value out is
// told (empty for a flag). `many`: it may come more than once, each value kept.
struct CommandLineOption
{
    std::string names;
    std::wstring missing;
    bool many = false;
};

// What ReadCommandLine found: each option's values in the order of the table (a flag: one empty
// value each time it is given), and the plain arguments in order.
struct CommandLineValues
{
    std::vector<std::vector<std::string>> values;
    std::vector<std::string> plain;
    std::string unknown; // the unknown option a call was refused for, without its value
};

// Reads `args` (without the program's name) with CLI11 as every command of the tool does: options
// with their values ("--port COM3" or "--port=COM3"), at most `plainCount` plain arguments (a "--"
// ends the options). False with the problem in one sentence: an unknown option (with the closest
// name of `options` as a hint), a flag given a value, a value that is missing (or is another
// option), an option given twice that is not `many`, an argument too many.
bool ReadCommandLine(const std::vector<std::string>& args, const std::vector<CommandLineOption>& options,
                     std::size_t plainCount, CommandLineValues& found, std::wstring& problem);

// The long names of `options` ("--output" of "-o,--output").
std::vector<std::string> LongOptionNames(const std::vector<CommandLineOption>& options);

// " Может быть, NAME?" for a suggestion, "" for none.
std::wstring SuggestionText(const std::string& suggestion);
