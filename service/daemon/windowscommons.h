#pragma once

#include <QString>

// Small look-ups shared by the tunnel's pieces: its adapter, its data folder and its log.
class WindowsCommons
{
public:
    // Interface index of the tunnel adapter, -1 when there is none.
    static int vpnAdapterIndex();

    // "Velmorin/Data" below the Program Files folder; empty when that folder is unknown.
    static QString tunnelDataFolder();
    // Makes sure the tunnel data folder exists; nothing is reported.
    static void ensureTunnelDataFolder();

    // The tunnel's ring log file, in the first data folder that exists (the file itself
    // need not exist yet); empty when none does.
    static QString tunnelLogFile();
};
