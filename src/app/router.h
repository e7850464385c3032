#pragma once

#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

/// One screen of the route table.
struct Route {
    QString location; ///< "/dictation"
    QString page;     ///< the view that builds the screen, e.g. "features/dictation/DictationPage"
};

/// One tab of the shell.
struct ShellBranch {
    Route route;
    QString label;
    QString icon;         ///< unselected (outlined) icon
    QString selectedIcon; ///< selected (filled) icon
};

/// The route table and the navigation state: which shell branch is current
/// and the screens pushed above the shell on the root navigator. Every route
/// of the table is pushed on the root navigator, so a branch always shows its
/// tab root. One per QML engine, made on first use and kept for the
/// engine's life, so every rebuild of the root finds the same stacks.
///
/// The views mirror this object: the root navigator pushes and pops pages
/// when it signals, and a view built later replays the stacks it holds.
class Router : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(int currentBranch READ currentBranch NOTIFY currentBranchChanged)
    Q_PROPERTY(QStringList rootStack READ rootStack NOTIFY rootStackChanged)
    Q_PROPERTY(QString location READ location NOTIFY locationChanged)
    Q_PROPERTY(QVariantList branches READ branches CONSTANT)

public:
    explicit Router(const QString& platformDefaultRoute = QStringLiteral("/"), QObject* parent = nullptr);

    /// QML's factory: the platform reports the plain default route here.
    static Router* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

    /// The shell branches, in index order.
    [[nodiscard]] static const QList<ShellBranch>& shellBranches();
    /// The screens pushed above the shell, in route-table order.
    [[nodiscard]] static const QList<Route>& rootRoutes();
    /// "/" (the normal start) becomes "/home"; any other route is used as given.
    [[nodiscard]] static QString initialLocation(const QString& platformDefaultRoute);

    [[nodiscard]] int currentBranch() const { return m_currentBranch; }
    [[nodiscard]] QStringList rootStack() const { return m_rootStack; }
    /// Where the user is: the top pushed screen, else the current branch's top.
    [[nodiscard]] QString location() const;
    [[nodiscard]] QVariantList branches() const;

    /// The QML file that builds the screen at @p location ("qrc:/…"); the
    /// not-found page for a location that matches no route. A string, because
    /// that is what the views' navigators take.
    Q_INVOKABLE QString pageSource(const QString& location) const;

    /// Shows @p location: a branch location switches to that branch, any other
    /// location is pushed on the root navigator over the whole shell.
    Q_INVOKABLE void push(const QString& location);
    /// Closes the top screen of the root navigator, if any.
    Q_INVOKABLE void pop();
    /// Switches to branch @p index; with @p initialLocation the branch is also
    /// reset to its tab root (its view drops anything it stacked on it).
    Q_INVOKABLE void goBranch(int index, bool initialLocation);
    /// Closes every screen pushed over the shell, then switches to branch
    /// @p index (the tab keys from a pushed screen).
    Q_INVOKABLE void showBranch(int index);

Q_SIGNALS:
    void currentBranchChanged();
    void rootStackChanged();
    void locationChanged();
    /// The root navigator must show @p page for @p location on top.
    void pushed(const QString& location, const QString& page);
    void popped();
    /// Branch @p index was reset to its tab root.
    void branchReset(int index);

private:
    void setLocationFrom(const QString& previous);

    int m_currentBranch = 0;
    QStringList m_rootStack;
};
