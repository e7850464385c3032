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

    /// Waits until the screen on top is in place: no navigator is moving a
    /// screen in or out (a covered screen is hidden by then), the top screen
    /// is built and holds the keyboard focus, and the window is laid out.
    /// False when that does not happen within @p timeoutMs.
    bool waitForScreen(int timeoutMs = 5000);
    /// The screen the user sees: the current item of the innermost shown
    /// navigator (the shell's tab navigators included), or the root; null
    /// while a navigator or the tab asked for has no screen yet.
    [[nodiscard]] QQuickItem* topScreen() const;

private:
    std::unique_ptr<ServiceRegistry> m_registry;
    std::unique_ptr<QQuickView> m_view;
    QString m_errors;
};
