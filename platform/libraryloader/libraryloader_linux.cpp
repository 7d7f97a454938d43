#include "libraryloader.h"

#include "lasterror/lasterror.h"

#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

namespace libraryloader {

namespace {

constexpr QLatin1String windowsSuffix(".dll");

// "name.dll" is the shared object "libname.so"; other names are taken as they are.
QString sharedObjectName(const QString &fileName)
{
    if (!fileName.endsWith(windowsSuffix, Qt::CaseInsensitive) || fileName.contains(u'/'))
        return fileName;
    return QStringLiteral("lib%1.so").arg(fileName.chopped(windowsSuffix.size()));
}

// The folder of the running program, searched first as Windows searches the application's
// folder. Asked of the kernel, not of the dynamic linker: a dlopen wrapped by a sanitizer's
// interceptor runs with the interceptor's run path, not the program's.
QString programFolder()
{
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

} // namespace

ModuleHandle loadLibrary(const QString &fileName)
{
    QString name = sharedObjectName(fileName);
    if (!name.isEmpty() && !name.contains(u'/')) {
        const QString besideProgram = programFolder() + u'/' + name;
        if (QFileInfo(besideProgram).isFile())
            name = besideProgram;
    }
    void *module = dlopen(QFile::encodeName(name).constData(), RTLD_NOW | RTLD_LOCAL);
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
