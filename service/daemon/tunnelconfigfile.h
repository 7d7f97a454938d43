#pragma once

#include <QString>

// The tunnel's interface section on its way from the per-tunnel service's start to the
// tunnel child. The section holds the private key, and a service's command line is
// readable by every local user, so the command line carries only the path of this file:
// a file open to the service's account alone, in a folder open to it alone, removed with
// the service. Every call sets the thread's last error.
class TunnelConfigFile
{
public:
    // "Configurations" in the tunnel data folder; empty when there is none.
    static QString folder();
    // The file of the named tunnel in that folder.
    static QString path(const QString &tunnelName);

    // Writes the section into the tunnel's file in place of an earlier one; false, with no
    // file left, when the folder or the file cannot be made private.
    static bool write(const QString &tunnelName, const QString &config);

    // Reads the section back (the tunnel child, from its argument); false unless the path
    // is a private file of the reader's account of at most a sensible size.
    static bool read(const QString &path, QString *config);

    // Removes the tunnel's file; true when it is gone.
    static bool remove(const QString &tunnelName);
};
