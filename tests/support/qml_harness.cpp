#include "support/qml_harness.h"

#include "app/app_entry.h"
#include "app/router.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>
#include <QtQuickTest/quicktest.h>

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

void QmlHarness::click(QQuickItem* item) {
    // Layouts place items when the window is next polished: a control whose
    // surroundings just changed may still stand where it was.
    QQuickTest::qWaitForPolish(m_view.get());
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, centre.toPoint());
}
