#pragma once

#include <QMetaType>
#include <QString>

namespace qelv {

// One application of per-application split tunnelling.
struct InstalledAppInfo
{
    QString appName;
    QString packageName;
    QString appPath;
};

// The same application: equal package names, or equal paths when the left record has no
// package name. appName never counts; the test is one-sided when only one side has a
// package name, and lists and QVariants of records compare with it.
inline bool operator==(const InstalledAppInfo &left, const InstalledAppInfo &right)
{
    if (left.packageName.isEmpty())
        return left.appPath == right.appPath;
    return left.packageName == right.packageName;
}

inline bool operator!=(const InstalledAppInfo &left, const InstalledAppInfo &right)
{
    return !(left == right);
}

// Registers "qelv::InstalledAppInfo" by name; returns its meta-type id.
int registerInstalledAppInfoMetaType();

} // namespace qelv

Q_DECLARE_METATYPE(qelv::InstalledAppInfo)
