// Speed of the history tab over a store of 10 000 items:
//   0. the tap on the tab in the app's shell → the first frame that shows the
//      list (goal: at most 100 ms), and the UI loop's longest stall from the
//      tap until the list has settled (goal: at most 16 ms); after the
//      start-up's read-ahead of the device's items, and with none;
//   1. first paint: from the moment the history list publishes its first
//      value (the device's items) to the first frame that shows it, the
//      median of several fresh loads of the page;
//   2. frames while flicking through the list for a few seconds: the interval
//      between frames and each frame's own work (from the window's update
//      request to the end of its swap), with the scene's part of it (animate,
//      polish: making and laying out cards, sync) before drawing starts;
//   3. typing a search, one character at a time as an input method commits
//      it, then Esc: for each keystroke the UI loop's longest stall from the
//      keystroke until the frame that shows its result (goal: at most 16 ms),
//      and that frame's delay after the keystroke.
// The backend is unreachable (a closed loopback port), so the list is the
// store's. Frames are made on the UI thread (QSG_RENDER_LOOP=basic unless set)
// so that a frame's work can be timed from start to end: the UI loop's stalls
// then include drawing, which the app's threaded loop (where the platform has
// one) does on its own thread. Text is drawn as the app draws it.
//
// Usage: bench_history_page [ITEMS]   (run with a display, e.g. an Xvfb, or offscreen)

#include "app/app_entry.h"
#include "app/service_registry.h"
#include "box_store/box_store.h"
#include "features/history/history_page_state.h"
#include "features/history/history_search.h"
#include "measure.h"
#include "services/api_client.h"
#include "services/history_provider.h"
#include "services/local_store.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

constexpr int kRuns = 5;
constexpr int kFlickMs = 4000;

/// Items of typical and long texts, newest first, in all three modes.
QList<HistoryItem> makeItems(int count) {
    static const char* const kModes[] = {"dictation", "translate", "speak_edit"};
    const QString raw =
        QString::fromUtf8("今天下午三点在会议室讨论第%1季度的预算，记得带上上次的报表，然后那个就是");
    const QString result = QString::fromUtf8("今天下午三点，在会议室讨论第%1季度预算。请带上上次的报表。");
    const QDateTime newest = QDateTime::currentDateTime();
    QList<HistoryItem> items;
    items.reserve(count);
    for (int n = 0; n < count; ++n) {
        const int repeat = 1 + n % 4; // one to four sentences: some cards cut at three lines
        items.append(HistoryItem(QStringLiteral("local-bench-%1").arg(n), QString::fromLatin1(kModes[n % 3]),
                                 raw.arg(n).repeated(repeat), result.arg(n).repeated(repeat),
                                 newest.addSecs(-37 * n)));
    }
    return items;
}

/// The item named @p name in the visual tree below @p from. The shell's
/// screens live in navigators, which do not parent them (as QObjects) to the
/// shell: QObject::findChild does not reach them.
QQuickItem* findItem(QQuickItem* from, const QString& name) {
    if (from->objectName() == name) {
        return from;
    }
    for (QQuickItem* child : from->childItems()) {
        if (QQuickItem* found = findItem(child, name)) {
            return found;
        }
    }
    return nullptr;
}

/// A left click at the centre of @p item, delivered as the window delivers
/// one from the windowing system.
void click(QQuickWindow& window, QQuickItem& item) {
    const QPointF centre = item.mapToScene(QPointF(item.width() / 2, item.height() / 2));
    const QPointF global = window.mapToGlobal(centre);
    QMouseEvent press(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &release);
}

/// A base URL on which nothing listens.
QString unreachableBaseUrl() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
}

double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

double percentile(QList<double> values, double share) {
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(std::min(values.size() - 1, qsizetype(share * values.size())));
}

/// Times every frame of a window: its interval from the previous one, its own
/// work from the update request that starts it to the end of the swap, and the
/// part of that before drawing starts.
class FrameClock : public QObject {
public:
    explicit FrameClock(QQuickWindow& window)
        : m_window(window) {
        m_clock.start();
        window.installEventFilter(this);
        connect(&window, &QQuickWindow::beforeRendering, this, [this] {
            if (m_recording && m_requestAt >= 0) {
                scene.append(m_clock.nsecsElapsed() / 1e6 - m_requestAt);
            }
        });
        connect(&window, &QQuickWindow::frameSwapped, this, [this] {
            const double now = m_clock.nsecsElapsed() / 1e6;
            if (m_recording) {
                if (m_lastSwap >= 0) {
                    intervals.append(now - m_lastSwap);
                }
                if (m_requestAt >= 0) {
                    work.append(now - m_requestAt);
                }
            }
            m_lastSwap = now;
            m_requestAt = -1;
        });
    }

    void record(bool on) {
        m_recording = on;
        m_lastSwap = -1;
    }

    QList<double> intervals;
    QList<double> work;
    QList<double> scene;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &m_window && event->type() == QEvent::UpdateRequest) {
            m_requestAt = m_clock.nsecsElapsed() / 1e6;
        }
        return false;
    }

private:
    QQuickWindow& m_window;
    QElapsedTimer m_clock;
    bool m_recording = false;
    double m_lastSwap = -1;
    double m_requestAt = -1;
};

struct TapRun {
    double tapToPaintMs = -1;
    qint64 stallToPaintMs = 0; ///< the UI loop's longest stall from the tap to that paint
    qint64 longestStallMs = 0; ///< … and until the list has settled (the backend's merge)
};

/// Opens the app's shell over @p store, waits a while after its first frame
/// (reading the device's items ahead when @p prefetched, as start-up does),
/// then taps the history tab.
TapRun tapTheTab(LocalStore& store, const QString& baseUrl, int count, bool prefetched) {
    ServiceRegistry::Overrides overrides;
    overrides.apiClient = [baseUrl] {
        return std::make_unique<ApiClient>(baseUrl);
    };
    overrides.localStore = [&store]() -> LocalStore& {
        return store;
    };
    ServiceRegistry registry(std::move(overrides));
    QQuickView view;
    AppEntry::prepareEngine(*view.engine(), registry);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(430, 880);
    view.setSource(QUrl(QStringLiteral("qrc:/Pelkora/app/PelkoraApp.qml")));
    bool shown = false;
    const QMetaObject::Connection first =
        QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&] { shown = true; });
    view.show();
    Bench::spinUntil([&] { return shown; }, 10000);
    QObject::disconnect(first);
    if (prefetched) {
        registry.historyProvider().prefetch();
    }
    Bench::spinUntil([] { return false; }, 1500); // the user looks at the home screen first

    QQuickItem* tab = findItem(view.rootObject(), QStringLiteral("tab1"));
    if (!tab) {
        std::fprintf(stderr, "the shell has no history tab (tab1)\n");
        return {};
    }
    QElapsedTimer clock;
    TapRun run;
    QPointer<QQuickItem> list;
    Bench::LoopProbe probe;
    QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&] {
        if (run.tapToPaintMs >= 0) {
            return;
        }
        if (!list) {
            list = findItem(view.rootObject(), QStringLiteral("historyList"));
        }
        if (list && list->isVisible() && list->property("count").toInt() == count) {
            run.tapToPaintMs = clock.nsecsElapsed() / 1e6;
            run.stallToPaintMs = probe.maxGapSoFarMs();
        }
    });
    probe.start();
    clock.start();
    click(view, *tab);
    HistoryProvider& history = registry.historyProvider();
    Bench::spinUntil([&] { return run.tapToPaintMs >= 0 && !history.loading(); }, 30000);
    Bench::spinUntil([] { return false; }, 300);
    probe.stop();
    run.longestStallMs = probe.maxGapMs();
    return run;
}

struct Keystroke {
    QString typed;   ///< the query after it
    qsizetype found; ///< the rows its result shows
    double stallMs;  ///< the UI loop's longest stall until that frame
    double busyMs;   ///< … counting only the CPU time the UI thread spent in it
    double paintMs;  ///< from the keystroke to the frame that shows the result
};

/// Types @p query into the history screen's search field one character at a
/// time (each committed as an input method commits it), then presses Esc;
/// each step waits for the frame that shows its rows.
QList<Keystroke> typeSearch(QQuickView& view, const QString& query, const QList<HistoryItem>& items) {
    auto* state = view.rootObject()->property("pageState").value<HistoryPageState*>();
    auto* field = view.rootObject()->findChild<QQuickItem*>(QStringLiteral("searchField"));
    if (!state || !field) {
        std::fprintf(stderr, "the history screen has no search\n");
        return {};
    }
    field->forceActiveFocus();
    const HistorySearch::Index index(items);
    QList<Keystroke> strokes;
    for (qsizetype typed = 1; typed <= query.size() + 1; ++typed) {
        const bool clearing = typed > query.size();
        const QString text = clearing ? QString() : query.left(typed);
        const qsizetype expected = clearing ? items.size() : index.select(HistoryFilter{text, {}, {}}).size();
        bool painted = false;
        double paintMs = -1;
        QElapsedTimer clock;
        const QMetaObject::Connection swap = QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&] {
            if (!painted && state->model()->count() == expected && state->searching() == !clearing &&
                (clearing || state->countText() == QStringLiteral("找到 %1 条").arg(expected))) {
                painted = true;
                paintMs = clock.nsecsElapsed() / 1e6;
            }
        });
        Bench::LoopProbe probe;
        probe.start();
        clock.start();
        if (clearing) {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(&view, &escape);
        } else {
            QInputMethodEvent commit;
            commit.setCommitString(query.mid(typed - 1, 1));
            QCoreApplication::sendEvent(field, &commit);
        }
        Bench::spinUntil([&] { return painted; }, 10000);
        const qint64 stall = probe.maxGapSoFarMs();
        probe.stop();
        QObject::disconnect(swap);
        strokes.append({clearing ? QStringLiteral("(Esc)") : text, state->model()->count(), double(stall),
                        probe.maxBusyMs(), paintMs});
        Bench::spinUntil([] { return false; }, 150); // the user's pause between keys
    }
    return strokes;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QSG_RENDER_LOOP")) {
        qputenv("QSG_RENDER_LOOP", "basic");
    }
    QGuiApplication app(argc, argv);
    QQuickWindow::setTextRenderType(QQuickWindow::NativeTextRendering);
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10000;

    QTemporaryDir directory;
    BoxStore boxes(directory.path());
    LocalStore store(boxes);
    QCoro::waitFor(store.init());
    QCoro::waitFor(store.mergeHistoryFromRemote(makeItems(count)));
    const QString baseUrl = unreachableBaseUrl();

    std::printf("history tab, %d stored items, platform %s\n", count, qPrintable(app.platformName()));
    QElapsedTimer readClock;
    readClock.start();
    const qsizetype read = store.loadHistory().size();
    std::printf("(the store lists its %lld items in %.1f ms)\n", static_cast<long long>(read),
                readClock.nsecsElapsed() / 1e6);

    const auto summary = [](const char* what, const QList<double>& values, const char* goal) {
        std::printf("  %-52s median %6.1f ms, max %6.1f ms (%s; runs:", what, median(values),
                    *std::max_element(values.begin(), values.end()), goal);
        for (double value : values) {
            std::printf(" %.1f", value);
        }
        std::printf(")\n");
    };
    for (const bool prefetched : {true, false}) {
        QList<double> taps;
        QList<double> stallsToPaint;
        QList<double> stalls;
        for (int run = 0; run < kRuns; ++run) {
            const TapRun tap = tapTheTab(store, baseUrl, count, prefetched);
            if (tap.tapToPaintMs < 0) {
                std::fprintf(stderr, "the history tab never showed its list\n");
                return 1;
            }
            taps.append(tap.tapToPaintMs);
            stallsToPaint.append(double(tap.stallToPaintMs));
            stalls.append(double(tap.longestStallMs));
        }
        std::printf("tap on the history tab, %s:\n",
                    prefetched ? "items read ahead at start-up" : "nothing read ahead");
        summary("tap -> first paint of the list:", taps, "goal <= 100");
        summary("longest UI-loop stall until that paint:", stallsToPaint, "goal <= 16");
        summary("longest UI-loop stall until the list settled:", stalls, "goal <= 16");
    }

    QList<double> paints;
    QList<double> loads;
    QList<double> values;
    QList<double> scenes;
    std::unique_ptr<ServiceRegistry> registry;
    std::unique_ptr<QQuickView> view;
    for (int run = 0; run < kRuns; ++run) {
        view.reset();
        ServiceRegistry::Overrides overrides;
        overrides.apiClient = [baseUrl] {
            return std::make_unique<ApiClient>(baseUrl);
        };
        overrides.localStore = [&store]() -> LocalStore& {
            return store;
        };
        registry = std::make_unique<ServiceRegistry>(std::move(overrides));

        QElapsedTimer clock;
        qint64 valueAt = -1;
        qint64 paintAt = -1;
        qint64 drawAt = -1; // drawing of that frame starts
        // The first list published (the device's items: the backend's merge
        // follows, and repaints nothing when it brings nothing new). Connected
        // before the page's own connection, so the moment is taken before the
        // page takes in the list.
        HistoryProvider& history = registry->historyProvider();
        QObject::connect(&history, &HistoryProvider::itemsChanged, &history, [&] {
            if (valueAt < 0) {
                valueAt = clock.nsecsElapsed();
            }
        });
        view = std::make_unique<QQuickView>();
        AppEntry::prepareEngine(*view->engine(), *registry);
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->resize(430, 880);
        QObject::connect(view.get(), &QQuickWindow::beforeRendering, view.get(), [&] {
            if (valueAt >= 0 && drawAt < 0) {
                drawAt = clock.nsecsElapsed();
            }
        });
        QObject::connect(view.get(), &QQuickWindow::frameSwapped, view.get(), [&] {
            if (valueAt >= 0 && paintAt < 0) {
                paintAt = clock.nsecsElapsed();
            }
        });
        clock.start();
        view->setSource(QUrl(QStringLiteral("qrc:/Pelkora/features/history/HistoryPage.qml")));
        view->show();
        if (!Bench::spinUntil([&] { return paintAt >= 0; }, 30000)) {
            std::fprintf(stderr, "the list never showed\n");
            return 1;
        }
        paints.append((paintAt - valueAt) / 1e6);
        scenes.append((drawAt - valueAt) / 1e6);
        loads.append(paintAt / 1e6);
        values.append(valueAt / 1e6);
    }
    auto* list = view->rootObject()->findChild<QQuickItem*>(QStringLiteral("historyList"));
    if (!list || list->property("count").toInt() != count) {
        std::fprintf(stderr, "the list does not hold the %d items\n", count);
        return 1;
    }
    std::printf("first paint after the list value: median %.1f ms (runs:", median(paints));
    for (double paint : paints) {
        std::printf(" %.1f", paint);
    }
    std::printf("), goal <= 100 ms\n");
    std::printf("  of it until drawing starts (rows, cards, layout): median %.1f ms\n", median(scenes));
    std::printf("page load to first paint: median %.1f ms, of which until the list value: %.1f ms\n",
                median(loads), median(values));

    // Flick down through the list, a new fling every 300 ms.
    FrameClock frames(*view);
    frames.record(true);
    QTimer fling;
    QObject::connect(&fling, &QTimer::timeout, list, [list] {
        QMetaObject::invokeMethod(list, "flick", Q_ARG(qreal, 0), Q_ARG(qreal, -6000));
    });
    fling.start(300);
    QMetaObject::invokeMethod(list, "flick", Q_ARG(qreal, 0), Q_ARG(qreal, -6000));
    Bench::spinUntil([] { return false; }, kFlickMs);
    fling.stop();
    frames.record(false);

    const double travelled = list->property("contentY").toDouble();
    const auto janky = std::count_if(frames.intervals.begin(), frames.intervals.end(),
                                     [](double interval) { return interval > 25; });
    std::printf("flicking %d ms: %lld frames, %.0f px travelled (%.0f%% of the list)\n", kFlickMs,
                static_cast<long long>(frames.intervals.size()), travelled,
                100 * travelled / std::max(1.0, list->property("contentHeight").toDouble()));
    std::printf(
        "  frame interval: median %.1f ms, p95 %.1f ms, p99 %.1f ms, max %.1f ms, %lld over 25 ms\n",
        median(frames.intervals), percentile(frames.intervals, 0.95), percentile(frames.intervals, 0.99),
        frames.intervals.isEmpty() ? 0 : *std::max_element(frames.intervals.begin(), frames.intervals.end()),
        static_cast<long long>(janky));
    const auto report = [](const char* what, const QList<double>& values) {
        std::printf("  %-27s median %.1f ms, p95 %.1f ms, p99 %.1f ms, max %.1f ms\n", what, median(values),
                    percentile(values, 0.95), percentile(values, 0.99),
                    values.isEmpty() ? 0 : *std::max_element(values.begin(), values.end()));
    };
    report("frame work:", frames.work);
    report("  of it the scene's part:", frames.scene);

    // The first character finds every item (the worst case for the rows);
    // then the search narrows; Esc shows every item again.
    const QList<HistoryItem> stored = store.loadHistory();
    QList<double> keyStalls;
    QList<double> keyBusy;
    QList<double> keyPaints;
    for (int run = 0; run < kRuns; ++run) {
        list->setProperty("contentY", 0);
        const QList<Keystroke> strokes = typeSearch(*view, QString::fromUtf8("第12季度预算"), stored);
        if (strokes.isEmpty()) {
            return 1;
        }
        for (const Keystroke& stroke : strokes) {
            keyStalls.append(stroke.stallMs);
            keyBusy.append(stroke.busyMs);
            keyPaints.append(stroke.paintMs);
            if (run == 0) {
                std::printf("  typed %-14s %5lld rows: longest UI-loop stall %4.0f ms (CPU %4.1f ms), "
                            "shown after %5.1f ms\n",
                            qPrintable(stroke.typed), static_cast<long long>(stroke.found), stroke.stallMs,
                            stroke.busyMs, stroke.paintMs);
            }
        }
    }
    std::printf("search keystrokes (%lld over %d runs, typing then Esc):\n",
                static_cast<long long>(keyStalls.size()), kRuns);
    report("longest UI-loop stall:", keyStalls);
    // The same stalls without the time a busy machine gave other processes.
    report("  of it the UI thread's CPU time:", keyBusy);
    report("keystroke -> result shown:", keyPaints);
    view.reset();
    registry.reset();
    return 0;
}
