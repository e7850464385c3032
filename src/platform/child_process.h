#pragma once

class QProcess;

namespace Platform {

/// Makes the program @p process is about to start end when this process
/// ends, even by a crash: a helper the app started never outlives it. Call
/// before QProcess::start(). A no-op where the system offers no such tie.
void tieToThisProcess(QProcess& process);

} // namespace Platform
