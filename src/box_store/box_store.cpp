/*
 * Opens the named boxes of a store's directory and shares each box among its callers. A registry
 * held through a shared pointer records the boxes already open and the opens still in flight. A
 * second caller asking for the same name either gets the open box or awaits the first caller's
 * latch, then receives its box or its exception. init() must run before openBox().
 */
#include "box_store/box_store.h"

BoxStore::BoxStore() = default;

BoxStore::BoxStore(const QString& directory) {
    init(directory);
}

BoxStore& BoxStore::instance() {
    // Never destroyed: its boxes stay open until the process ends.
    static auto* store = new BoxStore;
    return *store;
}

void BoxStore::init(const QString& directory) {
    m_directory = directory.endsWith(u'/') ? directory.chopped(1) : directory;
}

QCoro::Task<std::shared_ptr<Box>> BoxStore::openBox(QString name) {
    if (!isInitialised()) {
        throw BoxError(QStringLiteral("The box store has no directory yet: it must be initialised first."));
    }
    // Lower-casing makes "Notes" and "notes" one registry entry and one box.
    name = name.toLower();
    // The local copy keeps the registry alive while the coroutine is suspended.
    const std::shared_ptr<BoxRegistry> registry = m_registry;
    if (std::shared_ptr<Box> box = registry->open.value(name)) {
        co_return box;
    }
    if (std::shared_ptr<BoxRegistry::Opening> opening = registry->opening.value(name)) {
        co_await opening->done;
        if (opening->error) {
            std::rethrow_exception(opening->error);
        }
        co_return opening->box;
    }

    auto opening = std::make_shared<BoxRegistry::Opening>();
    registry->opening.insert(name, opening);
    std::shared_ptr<Box> box(new Box(m_directory, name, registry));
    try {
        co_await box->load();
        registry->open.insert(name, box);
        opening->box = box;
    } catch (...) {
        opening->error = std::current_exception();
    }
    // Removed before done is set, so a later caller finds the box in open, or after a failure
    // nothing, and then tries the open anew.
    registry->opening.remove(name);
    opening->done.set();
    if (opening->error) {
        std::rethrow_exception(opening->error);
    }
    co_return box;
}
