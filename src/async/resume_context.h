#pragma once

#include <QObject>

/// The calling thread's own receiver for queued resumptions: a coroutine that
/// awaited work elsewhere continues on the thread (and loop) it came from.
QObject& threadResumeContext();
