#include "deviceidentity.h"

#include "buildconstants.h"
#include "secureqsettings.h"
#include "settingskeys.h"
#include "wireguardconfigurator.h"

#include <QDebug>
#include <QSysInfo>
#include <QUuid>

namespace qelv::peers {

namespace {

const QString deviceUidKey = QString::fromLatin1(settingskeys::peersDeviceUid);
const QString deviceNameKey = QString::fromLatin1(settingskeys::peersDeviceName);
const QString privateKeyKey = QString::fromLatin1(settingskeys::peersWgPrivateKey);
const QString publicKeyKey = QString::fromLatin1(settingskeys::peersWgPublicKey);

// The settings facade's native store, with a cache of its own; the four values are the
// store's peer secrets, which it keeps in the credential store only.
SecureQSettings &identitySettings()
{
    static SecureQSettings settings(QString::fromUtf8(build::organisationName), QString::fromUtf8(build::applicationName));
    return settings;
}

QString stored(const QString &key)
{
    return identitySettings().value(key, QString()).toString();
}

} // namespace

QString deviceName()
{
    const QString name = stored(deviceNameKey);
    if (!name.isEmpty())
        return name;
    const QString hostName = QSysInfo::machineHostName();
    return hostName.isEmpty() ? QStringLiteral("this device") : hostName;
}

QString deviceUid()
{
    const QString uid = stored(deviceUidKey);
    if (!uid.isEmpty())
        return uid;
    const QString made = QUuid::createUuid().toString(QUuid::WithoutBraces);
    identitySettings().setValue(deviceUidKey, made);
    identitySettings().sync();
    return made;
}

QString wgPrivateKey()
{
    const QString privateKey = stored(privateKeyKey);
    if (!privateKey.isEmpty())
        return privateKey;
    const WireguardConfigurator::ConnectionData pair = WireguardConfigurator::generateClientKeys();
    if (pair.clientPrivateKey.isEmpty())
        return QString();
    identitySettings().setValue(privateKeyKey, pair.clientPrivateKey);
    identitySettings().setValue(publicKeyKey, pair.clientPublicKey);
    identitySettings().sync();
    return pair.clientPrivateKey;
}

QString wgPublicKey()
{
    const QString publicKey = stored(publicKeyKey);
    if (!publicKey.isEmpty())
        return publicKey;
    const QString privateKey = wgPrivateKey();
    if (privateKey.isEmpty())
        return QString();
    if (const QString made = stored(publicKeyKey); !made.isEmpty())
        return made;

    // A private key kept without its public half (a write that did not land) would leave
    // the device without an identity for ever: the public key follows from it.
    const QString derived = WireguardConfigurator::publicKeyFromPrivateKey(privateKey);
    if (derived.isEmpty()) {
        qWarning() << "[PEERS] the stored WireGuard private key is no X25519 key; no public key";
        return QString();
    }
    identitySettings().setValue(publicKeyKey, derived);
    identitySettings().sync();
    return derived;
}

} // namespace qelv::peers
