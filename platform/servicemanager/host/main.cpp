#include "servicemanager/serviceregistry_linux.h"

#include <QString>

#include <cstdio>
#include <cstring>

// The service manager's host of one own-process service: started by the manager for each
// start, it runs the service's command line and records the process's end. The manager
// hands it the report pipe as descriptor 3.
int main(int argc, char **argv)
{
    if (argc != 3 || std::strcmp(argv[1], "--service") != 0) {
        std::fputs("usage: servicehost --service NAME (started by the service manager)\n", stderr);
        return 2;
    }
    return servicemanager::detail::runServiceHost(QString::fromUtf8(argv[2]), 3);
}
