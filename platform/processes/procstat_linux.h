#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

namespace processes::detail {

// The fields of /proc/<pid>/stat from the third (the state) on, so that field n of the
// proc(5) list is at index n - 3; empty when the process is gone. The name in field 2
// may hold spaces and parentheses, so the fields are counted after its last ')'.
QList<QByteArray> statFields(qint64 processId);

} // namespace processes::detail
