#pragma once

#include "app/service_registry.h"

#include <QQuickItem>
#include <QQuickView>
#include <QString>
#include <memory>

class Router;

/// Shows a view of the app in an offscreen window, reading from a registry
/// that the test builds with its own overrides.
class QmlHarness {
public:
    explicit QmlHarness(ServiceRegistry::Overrides overrides = {});
    ~QmlHarness();

    /// Loads qrc:/Pelkora/<path> (e.g. "app/PelkoraApp.qml") at @p size.
    /// Returns false and leaves the errors in errors() when it fails.
    bool load(const QString& path, QSize size = {430, 880});

    [[nodiscard]] QQuickView& view() { return *m_view; }
    [[nodiscard]] QQuickItem* root() const { return m_view->rootObject(); }
    [[nodiscard]] ServiceRegistry& registry() { return *m_registry; }
    /// The navigation state of this view's engine.
    [[nodiscard]] Router& router() const;
    [[nodiscard]] QString errors() const { return m_errors; }

    /// The first object below the root whose objectName is @p name, searched
    /// through the visual tree (navigators give their pages no QObject parent).
    template <typename T = QQuickItem>
    T* find(const QString& name) const {
        return qobject_cast<T*>(findObject(root(), name));
    }

    static QObject* findObject(QQuickItem* from, const QString& name);

    /// Clicks the centre of @p item.
    void click(QQuickItem* item);

private:
    std::unique_ptr<ServiceRegistry> m_registry;
    std::unique_ptr<QQuickView> m_view;
    QString m_errors;
};
