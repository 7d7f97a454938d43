#include "logger.h"
#include "systemservice.h"
#include "utils.h"

#include <QtGlobal>

#include <cstring>

int main(int argc, char **argv)
{
    Utils::initializePath(Logger::systemLogDir());
    Logger::init(true);

    if (argc > 1 && std::strcmp(argv[1], "-i") == 0) {
        SystemService service(argc, argv);
        int result = service.exec();
        if (result == 0 && !SystemService::ensureServiceGroup())
            result = -1;
        return result;
    }

    qInfo("Started as system service");
    SystemService service(argc, argv);
    return service.exec();
}
