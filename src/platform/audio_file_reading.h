#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

namespace Platform {

/// The whole audio file at @p path, read on a worker thread: a workbench
/// recording can be tens of megabytes, too slow to read on the UI loop.
/// Throws std::runtime_error, with the path and the reason, when it cannot be
/// read.
QCoro::Task<QByteArray> readAudioFile(QString path);

} // namespace Platform
