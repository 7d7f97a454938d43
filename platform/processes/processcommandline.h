#pragma once

#include <QStringList>
#include <QtGlobal>

namespace processes {

// The command line a running process was started with, split into its arguments (the
// program first), as the system reports it for any process (its PEB's command line); empty
// when the process is gone or cannot be read.
QStringList processCommandLine(qint64 processId);

} // namespace processes
