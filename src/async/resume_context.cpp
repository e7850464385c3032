/*
 * One QObject per thread, made on first call, receiving queued resumptions.
 */
#include "async/resume_context.h"

QObject& threadResumeContext() {
    thread_local QObject context;
    return context;
}
