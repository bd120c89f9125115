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
    bool m_bHelp = false;
    bool m_bVersion = false;     // --version
    // Settings that change the instrument, in command-line order: option name (without the
    // dashes) and its value ("" for a flag). Checked by ParseSimCommandLine, applied by
    // ApplySimCommandLine once the file is read.
    std::vector<std::pair<std::string, std::string>> m_settings;
};

// Parses the arguments after the program name. "--name value" and "--name=value" both work.
// False with a message for an unknown option (naming the closest one when there is one), a missing
// or malformed value, or no --instrument (which --help and --version do not need).
bool ParseSimCommandLine(const std::vector<std::string>& args, SimCommandLine& out, std::string& error);

// Applies the settings to an instrument read from its file, then checks the result.
bool ApplySimCommandLine(const SimCommandLine& cl, SimConfig& config, std::string& error);

// What --help prints: the options in groups.
std::string SimHelpText();

// What --version prints.
std::string SimVersionText();
