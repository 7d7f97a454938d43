#pragma once

#include "permittedprocess.h"

#include <QStringList>

namespace qelv {

// The one TUN adapter the service's tun2socks makes: addresses and DNS servers go only
// there, and it is the only device a caller may name, so no caller can take an adapter
// name that another tunnel of the service needs.
inline constexpr char serviceTunAdapterName[] = "tun2";

// The arguments a caller may give a permitted program. Only tun2socks takes any: its
// "-device tun://tun2" and "-proxy socks5://..." pairs, in the order given; everything else
// is dropped. The other programs run with no caller-chosen arguments, so their list is
// always empty.
QStringList sanitizeArguments(PermittedProcess program, const QStringList &arguments);

} // namespace qelv
