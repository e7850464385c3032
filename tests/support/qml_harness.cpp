#include "support/qml_harness.h"

#include "app/app_entry.h"
#include "app/router.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>
#include <QtQuickTest/quicktest.h>
#include <algorithm>

QmlHarness::QmlHarness(ServiceRegistry::Overrides overrides)
    : m_registry(std::make_unique<ServiceRegistry>(std::move(overrides)))
    , m_view(std::make_unique<QQuickView>()) {
    AppEntry::prepareEngine(*m_view->engine(), *m_registry);
    m_view->setResizeMode(QQuickView::SizeRootObjectToView);
}

QmlHarness::~QmlHarness() {
    // Views go before the services they read.
    m_view.reset();
    m_registry.reset();
}

bool QmlHarness::load(const QString& path, QSize size) {
    m_view->resize(size);
    m_view->setSource(QUrl(QStringLiteral("qrc:/Pelkora/") + path));
    if (m_view->status() != QQuickView::Ready) {
        for (const QQmlError& error : m_view->errors()) {
            m_errors += error.toString() + QLatin1Char('\n');
        }
        return false;
    }
    m_view->show();
    return QTest::qWaitForWindowExposed(m_view.get());
}

Router& QmlHarness::router() const {
    return *m_view->engine()->singletonInstance<Router*>(qmlTypeId("Pelkora", 1, 0, "Router"));
}

QObject* QmlHarness::findObject(QQuickItem* from, const QString& name) {
    if (!from) {
        return nullptr;
    }
    if (from->objectName() == name) {
        return from;
    }
    if (QObject* child = from->findChild<QObject*>(name, Qt::FindDirectChildrenOnly)) {
        return child;
    }
    for (QQuickItem* item : from->childItems()) {
        if (QObject* found = findObject(item, name)) {
            return found;
        }
    }
    return nullptr;
}

namespace {

bool isNavigator(const QQuickItem* item) {
    return item->inherits("QQuickStackView");
}

/// The first shown navigator below @p from, not looking inside other navigators.
QQuickItem* shownNavigator(QQuickItem* from) {
    for (QQuickItem* item : from->childItems()) {
        if (!item->isVisible()) {
            continue;
        }
        if (isNavigator(item)) {
            return item;
        }
        if (QQuickItem* found = shownNavigator(item)) {
            return found;
        }
    }
    return nullptr;
}

/// Whether a shown navigator at or below @p from is in a transition.
bool anyNavigatorBusy(QQuickItem* from) {
    if (!from->isVisible()) {
        return false;
    }
    if (isNavigator(from) && from->property("busy").toBool()) {
        return true;
    }
    const QList<QQuickItem*> children = from->childItems();
    return std::any_of(children.begin(), children.end(), anyNavigatorBusy);
}

} // namespace

QQuickItem* QmlHarness::topScreen() const {
    QQuickItem* screen = root();
    while (screen) {
        // The shell keeps showing the tab it had until the screen of the tab
        // it is asked for is built.
        const QVariant shownTab = screen->property("_shownBranch");
        if (shownTab.isValid() && shownTab.toInt() != router().currentBranch()) {
            return nullptr;
        }
        QQuickItem* navigator = shownNavigator(screen);
        if (!navigator) {
            return screen;
        }
        // A navigator whose first screen is still being built has none yet.
        screen = navigator->property("currentItem").value<QQuickItem*>();
    }
    return nullptr;
}

bool QmlHarness::waitForScreen(int timeoutMs) {
    // What is already queued (a deferred focus call, say) runs first.
    QCoreApplication::processEvents();
    const bool settled = QTest::qWaitFor(
        [this] {
            if (!root() || anyNavigatorBusy(root())) {
                return false;
            }
            QQuickItem* screen = topScreen();
            QQuickItem* focus = m_view->activeFocusItem();
            return screen && screen->isVisible() && focus && (focus == screen || screen->isAncestorOf(focus));
        },
        timeoutMs);
    return settled && QQuickTest::qWaitForPolish(m_view.get());
}

void QmlHarness::click(QQuickItem* item) {
    // Layouts place items when the window is next polished: a control whose
    // surroundings just changed may still stand where it was.
    QQuickTest::qWaitForPolish(m_view.get());
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, centre.toPoint());
}
