#pragma once

#include <QString>
#include <QtGlobal>

// The machine's local groups and their members (NetLocalGroupAdd,
// NetLocalGroupAddMembers, LookupAccountSid), over the local user and group database.
// Every call sets the thread's last error (lasterror.h).
namespace localgroups {

// Folder whose etc/ holds the user and group database the calls read and change, instead
// of the machine's own /etc; tests point it at a copy.
inline constexpr char accountsRootVariable[] = "VELMORIN_ACCOUNTS_ROOT";

bool groupExists(const QString &group);
bool isGroupMember(const QString &group, const QString &user);

// A system group; error 1379 when it exists already.
bool addGroup(const QString &group);

// Error 1387 when the user is unknown, 1378 when it is a member already, 2 when the group
// is unknown.
bool addGroupMember(const QString &group, const QString &user);

// The name of a local user; empty with error 1387 when there is none.
QString userName(quint32 uid);

} // namespace localgroups
