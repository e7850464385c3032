#pragma once

#include "async/async_latch.h"
#include "box_store/box.h"

#include <QHash>

/// The boxes of one store that are open or being opened, by lower-case name.
/// Shared with its boxes, so a closed box can leave it.
class BoxRegistry {
public:
    struct Opening {
        AsyncLatch done;
        std::shared_ptr<Box> box;
        std::exception_ptr error;
    };

    QHash<QString, std::shared_ptr<Box>> open;
    QHash<QString, std::shared_ptr<Opening>> opening;
};

/// The embedded key-value store: named boxes, each a data file of checksummed
/// frames in one directory, read whole into memory when opened.
class BoxStore {
public:
    /// A store that is not initialised yet: opening a box fails until init().
    BoxStore();
    explicit BoxStore(const QString& directory);

    /// The process-wide store that start-up initialises.
    static BoxStore& instance();

    /// Makes @p directory (created when missing) the home of the boxes.
    void init(const QString& directory);
    [[nodiscard]] bool isInitialised() const { return !m_directory.isEmpty(); }
    [[nodiscard]] const QString& directory() const { return m_directory; }

    /// Opens the box @p name (compared without regard to case). A box that is
    /// open is returned as it is; an open under way is shared.
    QCoro::Task<std::shared_ptr<Box>> openBox(QString name);

private:
    QString m_directory;
    std::shared_ptr<BoxRegistry> m_registry = std::make_shared<BoxRegistry>();
};
