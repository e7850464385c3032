#pragma once

#include "app/service_registry.h"

#include <QCoroTask>
#include <memory>
#include <stdexcept>

class QObject;
class QQmlEngine;
class QQuickView;

/// Start-up found the history held by another running instance (one on
/// another session bus, which the single-instance check cannot see).
class AnotherInstanceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The library's entry: the start-up sequence, and the objects it keeps alive
/// for the rest of the run (the service registry and the root application).
class AppEntry {
public:
    /// @p overrides: the registry's test factories; the app itself passes none.
    explicit AppEntry(QQuickView& window, ServiceRegistry::Overrides overrides = {});
    /// Tears down the screens and the overlay before the registry, so none outlives a service.
    ~AppEntry();

    AppEntry(const AppEntry&) = delete;
    AppEntry& operator=(const AppEntry&) = delete;

    /// Readies @p engine to show the app's views reading from @p registry.
    /// Tests that load views use it too.
    static void prepareEngine(QQmlEngine& engine, ServiceRegistry& registry);

    /// Runs the start-up steps in order and shows the root application.
    /// Throws a std::exception naming the step that failed; AnotherInstanceError
    /// when another instance holds the history.
    QCoro::Task<> start();

    /// The run's registry, once start() has made it; null before.
    [[nodiscard]] ServiceRegistry* registry() const { return m_registry.get(); }

private:
    QQuickView& m_window;
    ServiceRegistry::Overrides m_overrides;
    std::unique_ptr<ServiceRegistry> m_registry;
    /// The push-to-talk overlay window, for dictation into other applications.
    std::unique_ptr<QObject> m_pushToTalkOverlay;
};
