/*
 * Builds the path of a tunnel's configuration file and writes, reads and deletes that file through
 * the private-file helpers. Writing and removing start from the tunnel's name, whereas reading
 * takes a finished path. An empty data folder carries through to an empty path, which the callers
 * test for.
 */
#include "tunnelconfigfile.h"

#include "filesecurity/filesecurity.h"
#include "lasterror/lasterror.h"
#include "windowscommons.h"

namespace {

constexpr char folderName[] = "Configurations";
constexpr char fileSuffix[] = ".conf";
// An interface section is a few hundred bytes; anything this large is not one.
constexpr qint64 maximumConfigSize = 64 * 1024;

} // namespace

QString TunnelConfigFile::folder()
{
    const QString data = WindowsCommons::tunnelDataFolder();
    return data.isEmpty() ? QString() : data + u'/' + QLatin1String(folderName);
}

QString TunnelConfigFile::path(const QString &tunnelName)
{
    const QString configurations = folder();
    return configurations.isEmpty() ? QString() : configurations + u'/' + tunnelName + QLatin1String(fileSuffix);
}

bool TunnelConfigFile::write(const QString &tunnelName, const QString &config)
{
    const QString file = path(tunnelName);
    if (file.isEmpty())
        return lasterror::fail(lasterror::errorFileNotFound);
    // The folder comes first: if it cannot be made private, the && stops before the private key is
    // written to disk.
    return filesecurity::makePrivateFolder(folder()) && filesecurity::writePrivateFile(file, config.toUtf8());
}

bool TunnelConfigFile::read(const QString &path, QString *config)
{
    QByteArray contents;
    // On failure the caller's string is left as it was.
    if (!filesecurity::readPrivateFile(path, maximumConfigSize, &contents))
        return false;
    *config = QString::fromUtf8(contents);
    return true;
}

bool TunnelConfigFile::remove(const QString &tunnelName)
{
    const QString file = path(tunnelName);
    // Without a data folder there is no file to delete, so this counts as success.
    return file.isEmpty() ? lasterror::succeed() : filesecurity::deleteFile(file);
}
