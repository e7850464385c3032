/*
 * Lets the user pick one audio file, asking the desktop's file chooser over the session bus first
 * and falling back to a QFileDialog when the chooser is not offered or its OpenFile call fails.
 * pickWithPortal returns a Choice whose `answered` flag decides whether the fallback runs. An
 * empty path means the user dismissed the dialog, so no second dialog follows. Both dialogs are
 * fed the same filters from audioImportFilters() and open in lastImportFolder(). That folder is
 * read from and written to the "lastFolder" key of import.ini, shared through importSettings(). A
 * chosen path is remembered first and then handed to lookAtChosenFile for its size.
 */
#include "platform/open_file_dialog.h"

#include "platform/audio_file_reading.h"
#include "platform/dialog_parent.h"

#include <QCoro/QCoroDBus>
#include <QCoro/QCoroSignal>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QSettings>
#include <QStandardPaths>
#include <QTreeView>
#include <QUrl>
#include <stdexcept>

namespace {

// The title shown by both the portal's chooser and Qt's dialog.
const QString kTitle = QStringLiteral("导入音频");

/// The endings whose MIME type the upload knows.
constexpr const char* kAudioEndings[] = {"aac", "flac", "m4a", "mp3", "mp4", "ogg", "wav", "webm"};

/// "mp3" → "*.[mM][pP]3": a glob that every file chooser (Qt's, GTK's, the
/// portal's) matches in any letter case.
QString anyCaseGlob(QLatin1String ending) {
    QString glob = QStringLiteral("*.");
    for (const char c : ending) {
        const QChar letter = QLatin1Char(c);
        // Only letters get a bracket pair, so "m4a" becomes "*.[mM]4[aA]": the digit is copied as
        // it is.
        if (letter.isLetter()) {
            glob += QLatin1Char('[') + letter.toLower() + letter.toUpper() + QLatin1Char(']');
        } else {
            glob += letter;
        }
    }
    return glob;
}

// Each call opens a fresh QSettings over import.ini in the app's config folder, so readers and
// writers share nothing but that file.
QSettings importSettings() {
    return QSettings(QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
                         .filePath(QStringLiteral("import.ini")),
                     QSettings::IniFormat);
}

void rememberFolderOf(const QString& path) {
    // The file's folder is stored, not the file, so the next dialog opens beside it.
    importSettings().setValue(QStringLiteral("lastFolder"), QFileInfo(path).absolutePath());
}

// --- The desktop's file chooser, over the portal's D-Bus interface -------

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kFileChooser = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

/// One pattern of a portal filter: type 0 is a glob, 1 a MIME type.
struct PortalRule {
    // Only type 0 is produced here: portalFilters() turns every glob into a glob rule.
    uint type = 0;
    QString pattern;
};
/// A portal filter, a(us) under its label.
struct PortalFilter {
    QString label;
    QList<PortalRule> rules;
};

} // namespace

// Q_DECLARE_METATYPE specializes a template at global scope, which is why the anonymous namespace
// is closed around these two lines.
Q_DECLARE_METATYPE(PortalRule)
Q_DECLARE_METATYPE(PortalFilter)

namespace {

// Marshals a rule as the D-Bus struct (us); the field order must match operator>>.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalRule& rule) {
    argument.beginStructure();
    argument << rule.type << rule.pattern;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalRule& rule) {
    argument.beginStructure();
    argument >> rule.type >> rule.pattern;
    argument.endStructure();
    return argument;
}
// A filter goes out as (sa(us)), its rules through the PortalRule operator above.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalFilter& filter) {
    argument.beginStructure();
    argument << filter.label << filter.rules;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalFilter& filter) {
    argument.beginStructure();
    argument >> filter.label >> filter.rules;
    argument.endStructure();
    return argument;
}

QList<PortalFilter> portalFilters() {
    // The static local runs the registrations once, on first use, before any filter list is put in
    // a QVariant for the bus.
    static const bool registered = [] {
        qDBusRegisterMetaType<PortalRule>();
        qDBusRegisterMetaType<QList<PortalRule>>();
        qDBusRegisterMetaType<PortalFilter>();
        qDBusRegisterMetaType<QList<PortalFilter>>();
        return true;
    }();
    Q_UNUSED(registered);
    QList<PortalFilter> filters;
    for (const FileNameFilter& filter : Platform::audioImportFilters()) {
        PortalFilter portal{filter.label, {}};
        for (const QString& glob : filter.globs) {
            portal.rules.append(PortalRule{0, glob});
        }
        filters.append(portal);
    }
    return filters;
}

/// The portal's answer to one request, or the screen going away first.
class PortalResponse : public QObject {
    Q_OBJECT

public:
    // The Response match is added here, before OpenFile is sent, on the path predicted by
    // requestPath().
    PortalResponse(QDBusConnection bus, const QString& requestPath, QObject* screen)
        : m_bus(std::move(bus))
        , m_requestPath(requestPath) {
        m_bus.connect(kPortalService, requestPath, kRequest, QStringLiteral("Response"), this,
                      SLOT(respond(uint, QVariantMap)));
        // If the screen is destroyed first, screenGone() ends the wait instead of the portal.
        connect(screen, &QObject::destroyed, this, &PortalResponse::screenGone);
    }
    ~PortalResponse() override {
        // Removes the match added in the constructor, using the same service, path, interface,
        // signal and slot.
        m_bus.disconnect(kPortalService, m_requestPath, kRequest, QStringLiteral("Response"), this,
                         SLOT(respond(uint, QVariantMap)));
    }

Q_SIGNALS:
    /// 0: chosen; 1: dismissed; 2: ended otherwise.
    void finished(uint code, const QVariantMap& results);

private Q_SLOTS:
    void respond(uint code, const QVariantMap& results) { Q_EMIT finished(code, results); }
    void screenGone() {
        // The chooser is the desktop's: it is asked to close with the screen.
        m_bus.asyncCall(
            QDBusMessage::createMethodCall(kPortalService, m_requestPath, kRequest, QStringLiteral("Close")));
        // Code 2 with no results makes the awaiting pickWithPortal treat the request as dismissed.
        Q_EMIT finished(2, {});
    }

private:
    QDBusConnection m_bus;
    QString m_requestPath;
};

/// The path the portal gives the request made with @p token: known before
/// the call, so the answer cannot arrive before we listen for it.
QString requestPath(const QDBusConnection& bus, const QString& token) {
    // A unique name ":1.42" becomes "1_42", giving ".../request/1_42/" followed by the token.
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return kPortalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

/// "x11:<id>" names the parent window to the portal; Wayland needs a handle
/// exported by the compositor, which Qt does not offer, so none is given there.
QString parentWindowId(QWindow* window) {
    if (window && QGuiApplication::platformName() == QLatin1String("xcb")) {
        // The native window id, in hex, after "x11:".
        return QStringLiteral("x11:") + QString::number(window->winId(), 16);
    }
    return {};
}

QCoro::Task<bool> portalOffered(QDBusConnection bus) {
    // With no bus or bus interface, the portal counts as not offered, so the Qt dialog is used.
    if (!bus.isConnected() || !bus.interface()) {
        co_return false;
    }
    const QDBusPendingCall ownerCall =
        bus.interface()->asyncCall(QStringLiteral("NameHasOwner"), kPortalService);
    // An error reply is not valid and counts as not running, so activation is checked next.
    const QDBusReply<bool> running = co_await ownerCall;
    if (running.isValid() && running.value()) {
        co_return true;
    }
    // Portals usually start on the first call to them.
    const QDBusPendingCall activatableCall =
        bus.interface()->asyncCall(QStringLiteral("ListActivatableNames"));
    const QDBusReply<QStringList> activatable = co_await activatableCall;
    co_return activatable.isValid() && activatable.value().contains(kPortalService);
}

struct Choice {
    // answered true with no path is a dismissal; the Qt dialog then does not open.
    bool answered = false;       ///< false: the chooser could not be used
    std::optional<QString> path; ///< the chosen file, none when dismissed
};

QCoro::Task<Choice> pickWithPortal(QDBusConnection bus, QPointer<QQuickItem> screen) {
    // Not offered: the default Choice has answered false, so the caller falls back.
    if (!co_await portalOffered(bus)) {
        co_return Choice{};
    }
    // The screen may have gone while the bus was queried; that counts as a dismissal.
    if (!screen) {
        co_return Choice{true, std::nullopt};
    }
    // A random 32-bit number after the fixed prefix keeps one request's path apart from the next.
    const QString token = QStringLiteral("pelkora%1").arg(QRandomGenerator::global()->generate());
    // The listener lives in this coroutine frame and is destroyed at any co_return, which removes
    // its bus match.
    PortalResponse response(bus, requestPath(bus, token), screen);

    const QList<PortalFilter> filters = portalFilters();
    // current_filter is the first filter, the audio one, which audioImportFilters() always puts
    // first.
    QVariantMap options{
        {QStringLiteral("handle_token"), token},
        {QStringLiteral("modal"), true},
        {QStringLiteral("multiple"), false},
        {QStringLiteral("filters"), QVariant::fromValue(filters)},
        {QStringLiteral("current_filter"), QVariant::fromValue(filters.first())},
        // A byte string ending in NUL, as the interface has it.
        {QStringLiteral("current_folder"), QFile::encodeName(Platform::lastImportFolder()) + '\0'},
    };
    QDBusMessage call =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, kFileChooser, QStringLiteral("OpenFile"));
    // On Wayland the parent id is empty, so the chooser opens without a parent window.
    call << parentWindowId(screen->window()) << kTitle << options;
    const QDBusPendingCall openCall = bus.asyncCall(call);
    const QDBusMessage opened = co_await openCall;
    // An error reply means no file chooser answers behind the portal; the caller then uses Qt's
    // dialog.
    if (opened.type() != QDBusMessage::ReplyMessage) {
        co_return Choice{}; // no file chooser behind the portal
    }
    // If the screen was destroyed while OpenFile was pending, finished was already emitted with
    // nobody waiting, so awaiting it now would never end.
    if (!screen) {
        co_return Choice{true, std::nullopt};
    }
    // Resumes on the portal's Response or on screenGone(), whichever fires first.
    const auto [code, results] = co_await qCoro(&response, &PortalResponse::finished);
    const QStringList uris = results.value(QStringLiteral("uris")).toStringList();
    if (code != 0 || uris.isEmpty()) {
        co_return Choice{true, std::nullopt};
    }
    // A URI that is not a local file yields an empty path, which is returned as a dismissal.
    const QString path = QUrl(uris.first()).toLocalFile();
    co_return Choice{true, path.isEmpty() ? std::nullopt : std::optional<QString>(path)};
}

// --- Qt's file dialog ------------------------------------------------------

constexpr QSize kQtDialogSize{780, 480};

/// Names get the room left over; size, type and date keep what they need.
void makeColumnsReadable(QFileDialog& dialog) {
    // Looks up the tree view inside QFileDialog by the child name "treeView"; when there is no
    // such child, the columns are left alone.
    if (auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = view->header();
        // With the last section not stretching, column 0 alone takes the spare width.
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column < header->count(); ++column) {
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
        }
    }
}

QStringList qtNameFilters() {
    QStringList filters;
    for (const FileNameFilter& filter : Platform::audioImportFilters()) {
        // Yields entries like "label (*.[aA][aA][cC] *.[fF][lL][aA][cC] …)", the form from which
        // QFileDialog takes the globs.
        filters.append(filter.label + QStringLiteral(" (") + filter.globs.join(QLatin1Char(' ')) +
                       QLatin1Char(')'));
    }
    return filters;
}

QCoro::Task<std::optional<QString>> pickWithQtDialog(QQuickItem* screen) {
    // Created without a parent widget; runFileDialog ties it to the screen.
    auto* dialog = new QFileDialog(nullptr, kTitle, Platform::lastImportFolder());
    dialog->setObjectName(QStringLiteral("importDialog"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilters(qtNameFilters());
    // The labels alone: the any-case globs would crowd the filter box.
    dialog->setOption(QFileDialog::HideNameFilterDetails);
    dialog->setViewMode(QFileDialog::Detail);
    dialog->resize(kQtDialogSize);
    makeColumnsReadable(*dialog);
    // Closing the screen closes its dialog.
    co_return co_await Platform::runFileDialog(dialog, *screen);
}

class DesktopOpenFileDialog final : public OpenFileDialog {
public:
    QCoro::Task<std::optional<PickedFile>> pickAudioFile(QObject* requester) override {
        // The requester's enclosing Quick item is held through a QPointer, so the checks below see
        // when it has been destroyed.
        const QPointer<QQuickItem> screen = Platform::enclosingItem(requester);
        if (!screen || !screen->window()) {
            throw std::logic_error("the open-file dialog needs a shown screen to open over");
        }
        Choice choice = co_await pickWithPortal(QDBusConnection::sessionBus(), screen);
        if (!choice.answered) {
            // The screen closed while the portal was probed: no fallback dialog is opened over a
            // missing window.
            if (!screen) {
                co_return std::nullopt;
            }
            choice.path = co_await pickWithQtDialog(screen);
        }
        if (!choice.path) {
            co_return std::nullopt;
        }
        // The folder is saved before lookAtChosenFile runs, so it is kept even when that call
        // throws.
        rememberFolderOf(*choice.path);
        const Platform::ChosenFile file = co_await Platform::lookAtChosenFile(*choice.path);
        // The display name comes from the chosen path; path and size come from lookAtChosenFile.
        co_return PickedFile{QFileInfo(*choice.path).fileName(), file.path, file.size};
    }
};

} // namespace

namespace Platform {

QList<FileNameFilter> audioImportFilters() {
    FileNameFilter audio{QStringLiteral("音频文件"), {}};
    for (const char* ending : kAudioEndings) {
        audio.globs.append(anyCaseGlob(QLatin1String(ending)));
    }
    // Two filters, audio first; the portal code selects the first one as current.
    return {audio, FileNameFilter{QStringLiteral("所有文件"), {QStringLiteral("*")}}};
}

QString lastImportFolder() {
    const QString folder = importSettings().value(QStringLiteral("lastFolder")).toString();
    // A stored folder that is no longer a directory falls back to the home folder.
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

std::unique_ptr<OpenFileDialog> makeOpenFileDialog() {
    return std::make_unique<DesktopOpenFileDialog>();
}

} // namespace Platform

#include "open_file_dialog.moc"
