#include "app/app_entry.h"

#include "app/qt_texts.h"
#include "app/service_registry.h"
#include "box_store/box_store.h"
#include "platform/app_identity.h"
#include "platform/audio_recorder.h"
#include "services/audio_file_io.h"
#include "services/audio_recorder_service.h"
#include "services/history_provider.h"
#include "services/local_store.h"

#include <QCoro/QCoroFuture>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickView>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>
#include <stdexcept>

namespace {

/// How long after the first frame the recorder's libraries start loading in
/// the background: the first moments after the window appears keep the CPU.
constexpr int kRecorderPreloadDelayMs = 1000;

} // namespace

AppEntry::AppEntry(QQuickView& window, ServiceRegistry::Overrides overrides)
    : m_window(window)
    , m_overrides(std::move(overrides)) {}

AppEntry::~AppEntry() {
    m_pushToTalkOverlay.reset();
    m_window.setSource({});
    m_registry.reset();
}

void AppEntry::prepareEngine(QQmlEngine& engine, ServiceRegistry& registry) {
    // The module's qmldir sits at qrc:/Pelkora/qmldir.
    engine.addImportPath(QStringLiteral("qrc:/"));
    registry.attachTo(engine);
}

QCoro::Task<> AppEntry::start() {
    // 1. The UI bindings: the host has made the application object.
    if (!QGuiApplication::instance()) {
        throw std::logic_error("start-up needs a QGuiApplication");
    }
    installChineseQtTexts();
    // Text drawn from the font's own hinted glyphs: crisp at the app's fixed
    // sizes, and much cheaper to prepare for many CJK glyphs than distance fields.
    QQuickWindow::setTextRenderType(QQuickWindow::NativeTextRendering);

    // 2. The box store lives in the app-private data directory.
    BoxStore::instance().init(Platform::appDataDirectory());
    // 3. The history boxes open before the first screen is built. Their lock
    // is what keeps a second running instance out.
    try {
        co_await LocalStore::instance().init();
    } catch (const BoxLockedError& error) {
        throw AnotherInstanceError(std::string("another instance is already running: ") + error.what());
    }
    // Recordings a crash left behind go before any new one can start. Only
    // now: the store's lock has shown that no other instance is recording.
    QFuture<void> cleaning = QtConcurrent::run(&removeLeftoverRecordings);
    co_await cleaning;

    // 4. The root application inside a new registry.
    m_registry = std::make_unique<ServiceRegistry>(std::move(m_overrides));
    // The backend on this machine, when nothing answers there yet: it starts
    // while the first screen is built.
    m_registry->bringLocalBackend();
    prepareEngine(*m_window.engine(), *m_registry);
    m_window.setResizeMode(QQuickView::SizeRootObjectToView);
    m_window.setSource(QUrl(QStringLiteral("qrc:/Pelkora/app/PelkoraApp.qml")));
    if (m_window.status() == QQuickView::Error) {
        QStringList errors;
        for (const QQmlError& error : m_window.errors()) {
            errors << error.toString();
        }
        throw std::runtime_error("the root screen did not load: " + errors.join(u"; ").toStdString());
    }
    // Push-to-talk from other applications, drawn by its own overlay window.
    // It stays hidden until the input-method side reports the key.
    QQmlComponent overlay(m_window.engine(),
                          QUrl(QStringLiteral("qrc:/Pelkora/features/push_to_talk/PushToTalkOverlay.qml")));
    m_pushToTalkOverlay.reset(overlay.create());
    if (!m_pushToTalkOverlay) {
        throw std::runtime_error("the push-to-talk overlay did not load: " +
                                 overlay.errorString().toStdString());
    }
    // A recording needs libraries that the first frame does not: they load off
    // the UI thread once the window is up, and the recorder makes Qt's audio
    // backend on its own thread, so the first recording need not wait.
    // The history's items are read ahead the same way, so the history tab
    // shows them as soon as it opens.
    QObject::connect(
        &m_window, &QQuickWindow::frameSwapped, &m_window,
        [registry = QPointer<ServiceRegistry>(m_registry.get())] {
            if (registry) {
                registry->historyProvider().prefetch();
            }
            QTimer::singleShot(kRecorderPreloadDelayMs, qApp, [registry] {
                QThreadPool::globalInstance()->start(&Platform::preloadAudioRecorder);
                if (registry) {
                    registry->audioRecorderProvider().prepare();
                }
            });
        },
        Qt::SingleShotConnection);
    co_return;
}
