// pelkorakey: owns the process, makes the main window, registers the native
// facilities and hands over to the application library.

#include "app/app_entry.h"
#include "host/background_runner.h"
#include "host/command_line.h"
#include "host/native_facilities.h"
#include "host/window_placement.h"
#include "platform/single_instance.h"
#include "services/own_push_to_talk_key.h"

#include <QApplication>
#include <QCoroTask>
#include <QIcon>
#include <QMessageBox>
#include <QQmlEngine>
#include <QQuickView>
#include <cstdio>

namespace {

constexpr QSize kInitialFrame{430, 880};
constexpr QSize kMinimumFrame{360, 560};

void print(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
}

/// The history is held by an instance this start cannot reach (another
/// session bus with the same home): says so on stderr and in a dialog, and
/// ends the process once the dialog is closed.
void reportAnotherInstance(const AnotherInstanceError& error) {
    std::fprintf(stderr, "pelkorakey: %s\n", error.what());
    auto* dialog = new QMessageBox(QMessageBox::Warning, QStringLiteral("Pelkora输入法"),
                                   QStringLiteral("Pelkora输入法已在另一个会话中运行，历史记录正由它使用。"),
                                   QMessageBox::Close);
    dialog->setInformativeText(QStringLiteral("请先退出那里的 Pelkora输入法，再在这里打开。"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QMessageBox::finished, qApp, [] { QCoreApplication::exit(1); });
    dialog->open();
}

/// Start-up that cannot complete leaves no half-built window behind: the
/// failure is named on stderr and the process ends with a non-zero status.
/// With @p hidden (a start with the session) the main window stays closed.
QCoro::Task<> startOrExit(AppEntry& entry, QQuickView& window, BackgroundRunner& backgroundRunner,
                          bool hidden) {
    try {
        co_await entry.start();
        backgroundRunner.follow(entry.registry()->ownPushToTalkKeyProvider(),
                                entry.registry()->settingsProvider());
        if (!hidden) {
            window.show();
        }
    } catch (const AnotherInstanceError& error) {
        reportAnotherInstance(error);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pelkorakey: start-up failed: %s\n", error.what());
        // Queued: start-up may fail before the event loop has started.
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    }
}

/// Shows the window on top with the focus, as a second start asks.
void raise(QQuickView& window, const QString& startupToken) {
    if (!startupToken.isEmpty()) {
        // The desktop lets a window take the focus with the launcher's token.
        qputenv("XDG_ACTIVATION_TOKEN", startupToken.toUtf8());
    }
    window.show();
    window.raise();
    window.requestActivate();
}

} // namespace

int main(int argc, char* argv[]) {
    // --help and --version answer before anything needs a display.
    QStringList rawArguments;
    for (int index = 1; index < argc; ++index) {
        rawArguments << QString::fromLocal8Bit(argv[index]);
    }
    const CommandLine::Action early = CommandLine::parse(rawArguments).action;
    if (early == CommandLine::Action::Help) {
        print(stdout, CommandLine::usage());
        return 0;
    }
    if (early == CommandLine::Action::Version) {
        print(stdout, QStringLiteral("pelkorakey " PELKORA_VERSION "\n"));
        return 0;
    }

    // Widgets too: the tray icon's menu, and Qt's file dialog where the
    // desktop offers no chooser of its own.
    QApplication app(argc, argv);
    // What is left once Qt has taken its own options (-platform …).
    const CommandLine commandLine = CommandLine::parse(app.arguments().mid(1));
    if (commandLine.action == CommandLine::Action::Misuse) {
        print(stderr, QStringLiteral("pelkorakey: 未知的选项或参数：%1\n").arg(commandLine.unknown) +
                          CommandLine::usage());
        return 2;
    }
    // Started with the session: push-to-talk in the background, no window.
    const bool background = commandLine.background;
    registerNativeFacilities();

    // Started while running: the running window comes forward instead.
    SingleInstance instance;
    const SingleInstance::Claim claim = instance.claim();
    if (claim == SingleInstance::Claim::HeldByOther) {
        // Not the app: it is not asked to show anything. The window says so too.
        print(stderr, QStringLiteral("pelkorakey: ") + SingleInstance::heldByOtherNotice() + u'\n');
    }
    const bool alreadyRunning = claim == SingleInstance::Claim::AlreadyRunning;
    if (alreadyRunning && background) {
        // A start with the session finds the app already there: nothing to show.
        return 0;
    }
    if (alreadyRunning && instance.activateRunning(SingleInstance::startupTokenFromEnvironment())) {
        std::printf("Pelkora输入法已在运行，已切换到它的窗口。\n");
        return 0;
    }

    QQuickView window;
    window.setTitle(QStringLiteral("Pelkora输入法"));
    window.setMinimumSize(kMinimumFrame);
    const WindowPlacement placement(WindowPlacement::standardFilePath());
    placement.restore(window, kInitialFrame);
    // Kept when the window closes, to the tray or for good.
    QObject::connect(&window, &QWindow::visibleChanged, &window, [&placement, &window](bool visible) {
        if (!visible) {
            placement.remember(window);
        }
    });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &window, [&placement, &window] {
        if (window.isVisible()) {
            placement.remember(window);
        }
    });
    window.setColor(Qt::white);
    window.setIcon(QIcon(QStringLiteral(":/assets/brand/logo.png")));
    QObject::connect(window.engine(), &QQmlEngine::quit, &app, &QCoreApplication::quit);
    // Closing the main window ends the process, unless the input-method side
    // runs or the app's own push-to-talk key is on: then the app stays in the
    // tray for push-to-talk.
    BackgroundRunner backgroundRunner(window);
    if (background) {
        backgroundRunner.startHidden();
    }

    QObject::connect(&instance, &SingleInstance::activationRequested, &window,
                     [&window](const QString& token) {
                         // Before the first frame the window is on its way anyway.
                         if (window.rootObject()) {
                             raise(window, token);
                         }
                     });

    AppEntry entry(window);
    startOrExit(entry, window, backgroundRunner, background);
    return app.exec();
}
