#pragma once

#include <QStringList>

/// What the program's own options ask for. Qt's options (-platform …) are
/// taken out by the application object before the rest is read.
struct CommandLine {
    enum class Action {
        /// Start the app (in the background with `background`).
        Run,
        /// Print the usage on stdout and exit 0.
        Help,
        /// Print the version on stdout and exit 0.
        Version,
        /// An option or argument the program does not know: usage on stderr, exit 2.
        Misuse,
    };
    Action action = Action::Run;
    bool background = false;
    /// For Misuse: what was not understood.
    QString unknown;

    /// Reads @p arguments (without the program's name). --help and --version
    /// win over anything else, so they answer even beside an unknown option.
    [[nodiscard]] static CommandLine parse(const QStringList& arguments);
    /// The usage text, lines ending in '\n'.
    [[nodiscard]] static QString usage();
};
