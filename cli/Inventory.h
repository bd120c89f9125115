// kordex-cli inventory: many instruments read side by side, never written. Its command line and
// its run are here; the fleet and its reading are in cli/InventoryFleet.h, what it shows of them
// (table, CSV, JSON, firmware census) in cli/InventoryOutput.h.
#pragma once

#include "cli/InventoryFleet.h"
#include "cli/InventoryOutput.h"
#include "policy/StopToken.h"

#include <cstdint>
#include <string>
#include <vector>

// Exit code of an inventory in which some instrument was not read whole (listed in the help).
constexpr int EXIT_PARTIAL = 10;

constexpr unsigned INVENTORY_DEFAULT_JOBS = 32;
constexpr unsigned INVENTORY_MAX_JOBS = 256;

struct InventoryOptions
{
    std::vector<std::string> ports; // --port, in order
    std::string portsFile;
    std::string jobs;    // as given; Jobs() reads it
    std::string csvFile; // --csv FILE
    bool force = false;  // --force: the CSV may replace an existing file
    bool json = false;
    bool firmware = false;
    std::string requireFirmware;
    std::string retries; // as given, 0 to 5
    std::string records; // --records DIR; empty: the default records folder
    bool help = false;

    unsigned Jobs() const { return jobs.empty() ? INVENTORY_DEFAULT_JOBS : static_cast<unsigned>(std::stoul(jobs)); }
    uint32_t RetryCount() const { return retries.empty() ? 2u : static_cast<uint32_t>(retries[0] - '0'); }
};

// Whether the call's command (its first argument that is no option nor an option's value) is
// "inventory".
bool IsInventoryCall(const std::vector<std::string>& args);
// Reads an inventory call (with CLI11, as every command's: cli/CommandLine.h ReadCommandLine);
// false with the problem in one sentence.
bool ParseInventoryCommandLine(const std::vector<std::string>& args, InventoryOptions& o, std::wstring& problem);
const char* InventoryHelpText();
// Every option the inventory knows, with its dashes.
std::vector<std::string> InventoryOptionNames();

// kordex-cli inventory ...: the exit code.
int RunInventory(const std::vector<std::string>& args, const CStopToken& stop);
