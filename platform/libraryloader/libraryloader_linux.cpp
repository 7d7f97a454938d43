#include "libraryloader.h"

#include "lasterror/lasterror.h"

#include <QFile>

#include <dlfcn.h>

namespace libraryloader {

namespace {

// "name.dll" is the shared object "libname.so"; other names are taken as they are.
QByteArray sharedObjectName(const QString &fileName)
{
    static const QLatin1String windowsSuffix(".dll");
    if (!fileName.endsWith(windowsSuffix, Qt::CaseInsensitive) || fileName.contains(u'/'))
        return QFile::encodeName(fileName);
    return QFile::encodeName(QStringLiteral("lib%1.so").arg(fileName.chopped(windowsSuffix.size())));
}

} // namespace

ModuleHandle loadLibrary(const QString &fileName)
{
    // Called from the program itself, so its run path is the one searched.
    void *module = dlopen(sharedObjectName(fileName).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        lasterror::setLastError(lasterror::errorModNotFound);
        return nullptr;
    }
    lasterror::setLastError(lasterror::errorSuccess);
    return module;
}

void *getProcAddress(ModuleHandle module, const char *procName)
{
    void *address = module && procName ? dlsym(module, procName) : nullptr;
    lasterror::setLastError(address ? lasterror::errorSuccess : lasterror::errorProcNotFound);
    return address;
}

} // namespace libraryloader
