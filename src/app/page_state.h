#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>

class ServiceRegistry;

/// Base of every screen's state object. A page makes its state object and
/// destroys it with itself; the state reads services from the run's registry
/// at the start of each operation.
class PageState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)

public:
    explicit PageState(QObject* parent = nullptr);

    void classBegin() override {}
    /// The page has made this state: the registry can be reached from here
    /// on (not yet in the constructor), so a screen that shows something at
    /// once starts it here.
    void componentComplete() override {}

    /// Uses @p registry instead of the one attached to the creating engine
    /// (tests drive states without QML this way).
    void setRegistry(ServiceRegistry* registry);

protected:
    /// The registry of this run. Throws std::logic_error when there is none,
    /// which is a wiring fault, never a user-facing condition.
    [[nodiscard]] ServiceRegistry& registry() const;

private:
    QPointer<ServiceRegistry> m_registry;
};
