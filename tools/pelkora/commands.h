#pragma once

#include "cli.h"

#include <vector>

// The command groups of `pelkora`. Each lives in its own file and hands its
// commands to main(), which lists every group in one table.

using CommandGroup = std::vector<Cli::Command> (*)();

/// health, transcribe, polish, translate, speak-edit, session, history.
std::vector<Cli::Command> apiCommands();

/// record: the default microphone through the app's recorder service.
std::vector<Cli::Command> recordCommands();
