// The command line of kordex-sim: which files, and settings that override the instrument file.
#pragma once

#include "sim/SimConfig.h"

#include <string>
#include <utility>
#include <vector>

struct SimCommandLine
{
    std::string m_strInstrument; // --instrument FILE (required unless --help)
    std::string m_strLink;       // --link PATH: symlink to the pty's slave side
    std::string m_strLog;        // --log FILE: request log, JSON lines
    std::string m_strDump;       // --dump FILE: final state, JSON
    // A fleet in one process: --count N copies of the instrument with distinct serial numbers, or
    // --fleet DIR with an instrument file each; --tcp adds a loopback TCP port per instrument;
    // --list FILE gets the list that standard output shows.
    uint32_t m_nCount = 0;
    std::string m_strFleet;
    bool m_bTcp = false;
    std::string m_strList;
    bool m_bHelp = false;
    bool m_bVersion = false;     // --version
    // Settings that change the instrument, in command-line order: option name (without the
    // dashes) and its value ("" for a flag). Checked by ParseSimCommandLine, applied by
    // ApplySimCommandLine once the file is read.
    std::vector<std::pair<std::string, std::string>> m_settings;
};

// Parses the arguments after the program name. "--name value" and "--name=value" both work.
// False with a message for an unknown option (naming the closest one when there is one), a missing
// or malformed value, or no --instrument (which --help, --version and --fleet do not need); a fleet
// with --link, --log or --dump (one file each) or --count with --fleet.
bool ParseSimCommandLine(const std::vector<std::string>& args, SimCommandLine& out, std::string& error);

// Applies the settings to an instrument read from its file, then checks the result.
bool ApplySimCommandLine(const SimCommandLine& cl, SimConfig& config, std::string& error);

// What --help prints: the options in groups.
std::string SimHelpText();

// What --version prints.
std::string SimVersionText();
