/*
 * Holds the route table and the navigation state: a current tab index and a stack of locations
 * pushed over the shell. location() reads the top of that stack, or the current tab's location
 * when the stack is empty. push sends tab locations to goBranch and stacks every other location;
 * pop, showBranch and goBranch change the state and emit the signals the QML navigators mirror.
 * Each mutator first takes a snapshot of location() and hands it to setLocationFrom, which emits
 * locationChanged only when the visible location has moved.
 */
#include "app/router.h"

namespace {

const QString kNotFoundPage = QStringLiteral("app/NotFoundPage");

QString pageSourceOf(const QString& page) {
    return QStringLiteral("qrc:/Pelkora/%1.qml").arg(page);
}

// Linear search of the tab table: "/history" gives 1, while "/settings" is not a tab root and
// gives -1.
int branchIndexOf(const QString& location) {
    const auto& branches = Router::shellBranches();
    for (int i = 0; i < branches.size(); ++i) {
        if (branches[i].route.location == location) {
            return i;
        }
    }
    return -1;
}

} // namespace

Router::Router(const QString& platformDefaultRoute, QObject* parent)
    : QObject(parent) {
    // The start goes through push, so "/home" only selects branch 0 (already current, so no signal
    // fires), while any other start location lands on the root stack.
    push(initialLocation(platformDefaultRoute));
}

Router* Router::create(QQmlEngine*, QJSEngine*) {
    // Desktop platforms report no deep link at start: the default route.
    return new Router(QStringLiteral("/"));
}

const QList<ShellBranch>& Router::shellBranches() {
    static const QList<ShellBranch> branches{
        {{QStringLiteral("/home"), QStringLiteral("features/home/HomePage")},
         QStringLiteral("首页"),
         QStringLiteral("home"),
         QStringLiteral("home")},
        {{QStringLiteral("/history"), QStringLiteral("features/history/HistoryPage")},
         QStringLiteral("历史记录"),
         QStringLiteral("schedule"),
         QStringLiteral("access_time_filled")},
        {{QStringLiteral("/account"), QStringLiteral("features/account/AccountPage")},
         QStringLiteral("账户"),
         QStringLiteral("person_outline"),
         QStringLiteral("person")},
    };
    return branches;
}

const QList<Route>& Router::rootRoutes() {
    static const QList<Route> routes{
        {QStringLiteral("/dictation"), QStringLiteral("features/dictation/DictationPage")},
        {QStringLiteral("/workbench"), QStringLiteral("features/workbench/WorkbenchPage")},
        {QStringLiteral("/translate"), QStringLiteral("features/translate/TranslatePage")},
        {QStringLiteral("/speak-edit"), QStringLiteral("features/speak_edit/SpeakEditPage")},
        {QStringLiteral("/how-it-works"), QStringLiteral("features/how_it_works/HowItWorksPage")},
        {QStringLiteral("/privacy"), QStringLiteral("features/privacy/PrivacyPage")},
        {QStringLiteral("/settings"), QStringLiteral("features/settings/SettingsPage")},
        {QStringLiteral("/settings/dictionary"), QStringLiteral("features/dictionary/DictionaryPage")},
        {QStringLiteral("/settings/models"), QStringLiteral("features/local_models/LocalModelsPage")},
    };
    return routes;
}

QString Router::initialLocation(const QString& platformDefaultRoute) {
    return platformDefaultRoute == QLatin1String("/") ? QStringLiteral("/home") : platformDefaultRoute;
}

QString Router::location() const {
    // m_currentBranch stays in range because goBranch, its only writer, rejects out-of-range
    // indexes.
    return m_rootStack.isEmpty() ? shellBranches()[m_currentBranch].route.location : m_rootStack.constLast();
}

QVariantList Router::branches() const {
    QVariantList list;
    for (const ShellBranch& branch : shellBranches()) {
        list.append(QVariantMap{
            {QStringLiteral("location"), branch.route.location},
            {QStringLiteral("page"), pageSourceOf(branch.route.page)},
            {QStringLiteral("label"), branch.label},
            {QStringLiteral("icon"), branch.icon},
            {QStringLiteral("selectedIcon"), branch.selectedIcon},
        });
    }
    return list;
}

QString Router::pageSource(const QString& location) const {
    for (const Route& route : rootRoutes()) {
        if (route.location == location) {
            return pageSourceOf(route.page);
        }
    }
    const int branch = branchIndexOf(location);
    // Pushed screens are matched first, then tab roots; anything else, such as "/nowhere", gets
    // qrc:/Pelkora/app/NotFoundPage.qml.
    return pageSourceOf(branch >= 0 ? shellBranches()[branch].route.page : kNotFoundPage);
}

void Router::push(const QString& location) {
    // A tab location never enters m_rootStack. Pushing "/history" while screens are stacked
    // changes only the tab underneath, so location() still reports the top screen.
    const int branch = branchIndexOf(location);
    if (branch >= 0) {
        goBranch(branch, false);
        return;
    }
    const QString previous = this->location();
    // Nothing stops duplicates: pushing the same location twice stacks two entries, and two pops
    // are then needed.
    m_rootStack.append(location);
    Q_EMIT rootStackChanged();
    Q_EMIT pushed(location, pageSource(location));
    setLocationFrom(previous);
}

void Router::pop() {
    if (m_rootStack.isEmpty()) {
        return;
    }
    const QString previous = location();
    m_rootStack.removeLast();
    Q_EMIT rootStackChanged();
    Q_EMIT popped();
    setLocationFrom(previous);
}

void Router::showBranch(int index) {
    if (index < 0 || index >= shellBranches().size()) {
        return;
    }
    // Pops one at a time so the navigator gets one popped signal per screen and stays in step with
    // m_rootStack.
    while (!m_rootStack.isEmpty()) {
        pop();
    }
    goBranch(index, false);
}

void Router::goBranch(int index, bool initialLocation) {
    if (index < 0 || index >= shellBranches().size()) {
        return;
    }
    const QString previous = location();
    // branchReset fires even when the index is already current, so selecting the open tab again
    // returns it to its root.
    if (initialLocation) {
        Q_EMIT branchReset(index);
    }
    if (index != m_currentBranch) {
        m_currentBranch = index;
        Q_EMIT currentBranchChanged();
    }
    setLocationFrom(previous);
}

void Router::setLocationFrom(const QString& previous) {
    if (location() != previous) {
        Q_EMIT locationChanged();
    }
}
