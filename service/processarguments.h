#pragma once

#include "permittedprocess.h"

#include <QStringList>

namespace qelv {

// The arguments a caller may give a permitted program. Only tun2socks takes any: its
// "-device tun://..." and "-proxy socks5://..." pairs, in the order given; everything else
// is dropped. The other programs run with no caller-chosen arguments, so their list is
// always empty.
QStringList sanitizeArguments(PermittedProcess program, const QStringList &arguments);

} // namespace qelv
