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

/// box dump|stat|put|delete|clear|compact: one box's files, opened as the app opens them.
std::vector<Cli::Command> boxCommands();

/// local list|delete|clear|merge: the history store in the app's (or a given) data directory.
std::vector<Cli::Command> localCommands();

/// dictionary list|add|remove|import|export: the personal dictionary in the app's (or a given) data
/// directory.
std::vector<Cli::Command> dictionaryCommands();

/// process: an audio file through the workbench's upload and session polling.
std::vector<Cli::Command> workbenchCommands();

/// ime install|uninstall|status: the Fcitx5 module set up for the current user.
std::vector<Cli::Command> imeCommands();
