#include "testsupport.h"

#include <QDir>
#include <QStandardPaths>

#include <unistd.h>

namespace testsupport {

bool toolsRequired()
{
    return qEnvironmentVariableIsSet("VELMORIN_REQUIRE_TOOLS");
}

QString findTool(const QString &name)
{
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty()) // sbin is not on every user's PATH
        path = QStandardPaths::findExecutable(name, {"/usr/sbin", "/sbin", "/usr/local/sbin"});
    return path;
}

bool isRoot()
{
    return geteuid() == 0;
}

TemporaryHome::TemporaryHome()
{
    static const char *const names[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                                        "XDG_STATE_HOME"};
    for (const char *name : names)
        m_saved.append({name, qgetenv(name)});
    const QString root = m_dir.path();
    const QStringList sub = {"", ".local/share", ".config", ".cache", ".local/state"};
    for (int i = 0; i < sub.size(); ++i) {
        const QString p = sub[i].isEmpty() ? root : root + "/" + sub[i];
        QDir().mkpath(p);
        qputenv(names[i], QFile::encodeName(p));
    }
    QStandardPaths::setTestModeEnabled(false);
}

TemporaryHome::~TemporaryHome()
{
    for (const auto &[name, value] : m_saved) {
        if (value.isNull())
            qunsetenv(name.constData());
        else
            qputenv(name.constData(), value);
    }
}

} // namespace testsupport
