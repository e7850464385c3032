// ime: sets up the Fcitx5 module for the current user, without root.

#include "commands.h"
#include "ime_contract.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <cstdio>

namespace {

// The library file name that the installed conf's Library= line points to.
const QString kLibraryName = QStringLiteral("libpelkora-fcitx5.so");
// The file name of the conf shipped with the module and also of the user's copy.
const QString kConfName = QStringLiteral("pelkora.conf");

/// Where Fcitx5 reads the current user's addon descriptions.
QString userConfPath() {
    // GenericDataLocation is the user's writable data directory, so the file can be written
    // without root.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/fcitx5/addon/") + kConfName;
}

/// The module built beside this program (a build tree) or installed with it.
struct ModuleFiles {
    // Absolute path of the shared library to load.
    QString library;
    // Absolute path of the conf that install copies.
    QString conf;
};
// Tries the build-tree layout first and then the install layout, both relative to this executable.
// The first candidate wins when its conf exists and the library exists; the library is the
// --library path if given, else the candidate's own. Even with --library, the conf must be found
// in one of the two places.
ModuleFiles findModule(const std::optional<QString>& library) {
    const QDir here(QCoreApplication::applicationDirPath());
    const ModuleFiles candidates[] = {
        // build/…/tools/pelkora/pelkora → build/…/ime/fcitx5/
        {here.filePath(QStringLiteral("../../ime/fcitx5/") + kLibraryName),
         here.filePath(QStringLiteral("../../ime/fcitx5/share/fcitx5/addon/") + kConfName)},
        // <prefix>/bin/pelkora → <prefix>/<libdir>/fcitx5/ and <prefix>/share/fcitx5/addon/
        {here.filePath(QStringLiteral("../" PELKORA_INSTALL_LIBDIR "/fcitx5/") + kLibraryName),
         here.filePath(QStringLiteral("../" PELKORA_INSTALL_DATADIR "/fcitx5/addon/") + kConfName)},
    };
    for (const ModuleFiles& files : candidates) {
        // A --library path is checked as given, so a relative path is resolved against the working
        // directory, and it is then made absolute.
        if (QFileInfo::exists(files.conf) && QFileInfo::exists(library.value_or(files.library))) {
            return {QFileInfo(library.value_or(files.library)).absoluteFilePath(),
                    QFileInfo(files.conf).absoluteFilePath()};
        }
    }
    // A plain runtime_error, not FileError.
    throw std::runtime_error(
        "the Fcitx5 module is not built or installed beside this program (give --library PATH)");
}

/// Asks a running Fcitx5 to restart, which loads (or drops) addons. False
/// when none runs on the session bus.
bool restartFcitx5() {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.fcitx.Fcitx5"), QStringLiteral("/controller"),
        QStringLiteral("org.fcitx.Fcitx.Controller1"), QStringLiteral("Restart"));
    // Only one that runs: the bus would otherwise start Fcitx5 from its service file.
    call.setAutoStartService(false);
    // Only a ReplyMessage counts as success. An error reply, no session bus, or no answer within
    // 5000 ms gives false.
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

// Writes a line to standard output, unlike printError, which uses standard error.
void say(const QString& line) {
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

void sayRestart(bool restarted) {
    say(restarted ? QStringLiteral("Fcitx5 restarted.")
                  : QStringLiteral("No Fcitx5 is running: the change takes effect when it starts."));
}

// Finds the module and rewrites the Library= line of its conf to the library's absolute path
// without ".so". It then saves the result as the user's addon conf and asks a running Fcitx5 to
// restart.
QCoro::Task<int> install(Cli::Invocation& invocation) {
    const std::optional<QString> library = invocation.takeOption("library");
    invocation.expectEnd();
    const ModuleFiles module = findModule(library);
    QFile source(module.conf);
    if (!source.open(QIODevice::ReadOnly | QIODevice::Text)) {
        throw std::runtime_error("cannot read " + module.conf.toStdString());
    }
    // Fcitx5 loads "Library=" with ".so" appended; an absolute path loads from anywhere.
    QString conf = QString::fromUtf8(source.readAll());
    // MultilineOption makes ^ and $ match at each line, so every Library= line is replaced, not
    // just one at the start of the file.
    static const QRegularExpression libraryLine(QStringLiteral("^Library=.*$"),
                                                QRegularExpression::MultilineOption);
    QString path = module.library;
    // Drops the last 3 characters: "/opt/x/libpelkora-fcitx5.so" becomes
    // "/opt/x/libpelkora-fcitx5".
    path.chop(3);
    conf.replace(libraryLine, QStringLiteral("Library=") + path);

    const QString target = userConfPath();
    QSaveFile file(target);
    // The directory is created first so the save can succeed. A failure to create it, open, write
    // or commit is reported as one error naming the target.
    if (!QDir().mkpath(QFileInfo(target).absolutePath()) ||
        !file.open(QIODevice::WriteOnly | QIODevice::Text) || file.write(conf.toUtf8()) < 0 ||
        !file.commit()) {
        throw std::runtime_error("cannot write " + target.toStdString());
    }
    say(QStringLiteral("Installed %1 (module %2).").arg(target, module.library));
    sayRestart(restartFcitx5());
    co_return 0;
}

// A conf that does not exist is not an error; Fcitx5 is asked to restart either way.
QCoro::Task<int> uninstall(Cli::Invocation& invocation) {
    invocation.expectEnd();
    const QString target = userConfPath();
    if (QFileInfo::exists(target) && !QFile::remove(target)) {
        throw std::runtime_error("cannot remove " + target.toStdString());
    }
    say(QStringLiteral("Removed %1.").arg(target));
    sayRestart(restartFcitx5());
    co_return 0;
}

// Reports whether the user conf exists and whether the module's D-Bus service name is registered.
// The exit status depends only on the registration: 0 when active, 1 when not.
QCoro::Task<int> status(Cli::Invocation& invocation) {
    invocation.expectEnd();
    const QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a connected session bus the module counts as not active.
    const bool running = bus.isConnected() &&
                         bus.interface()->isServiceRegistered(QString::fromLatin1(pelkora::ime::kService));
    say(QStringLiteral("user setup: %1")
            .arg(QFileInfo::exists(userConfPath()) ? userConfPath() : QStringLiteral("none")));
    say(QStringLiteral("module: %1").arg(running ? QStringLiteral("active") : QStringLiteral("not active")));
    co_return running ? 0 : 1;
}

using Action = QCoro::Task<int> (*)(Cli::Invocation&);

QCoro::Task<int> runIme(Cli::Invocation& invocation) {
    static const std::pair<QString, Action> kActions[] = {
        {QStringLiteral("install"), install},
        {QStringLiteral("uninstall"), uninstall},
        {QStringLiteral("status"), status},
    };
    // The chosen action runs on the same Invocation, which still holds the arguments after the
    // subcommand.
    co_return co_await Cli::takeSubcommand(invocation, kActions, "ime")(invocation);
}

} // namespace

std::vector<Cli::Command> imeCommands() {
    return {
        {QStringLiteral("ime"), QStringLiteral("install [--library PATH]|uninstall|status"), runIme},
    };
}
