/*
 * Gives the application record a run-time type name; repeated calls return the same id.
 */
#include "installedappinfo.h"

namespace qelv {

int registerInstalledAppInfoMetaType()
{
    return qRegisterMetaType<InstalledAppInfo>("qelv::InstalledAppInfo");
}

} // namespace qelv
