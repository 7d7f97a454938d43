#pragma once

// Start of the client with the user's login.
class Autostart
{
public:
    static bool isAutostart();
    static void setAutostart(bool enabled);
};
