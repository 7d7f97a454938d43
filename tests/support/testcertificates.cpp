/*
 * Builds a two-level certificate chain by running the openssl tool three times: a self-signed CA,
 * a server key with its signing request, and the CA's signature on that request. The results pass
 * through files in the caller's folder, which stay there, and are then read back into Qt objects.
 * The two output objects are written only after everything has been read successfully.
 */
#include "testcertificates.h"

#include "testsupport.h"

#include <QFile>
#include <QSslKey>
#include <QStringList>

namespace testsupport {

namespace {

// Sets *error only on failure, prefixed with the subcommand, as in "openssl req: ...".
bool openssl(const QStringList &arguments, QString *error)
{
    const ProgramResult result = runProgram(QStringLiteral("openssl"), arguments);
    if (!result.ok())
        *error = QStringLiteral("openssl %1: %2").arg(arguments.value(0), QString::fromLocal8Bit(result.err));
    return result.ok();
}

} // namespace

bool makeTestCertificateChain(const QString &folder, const QString &name, const QString &altNames,
                              QSslConfiguration *configuration, QSslCertificate *caCertificate, QString *error)
{
    const QString ca = folder + "/" + name + "-ca";
    const QString server = folder + "/" + name + "-server";
    // Shared by both key pairs. -nodes leaves the keys unencrypted, so signing and QSslKey need no
    // passphrase.
    const QStringList ecKey{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // The signing step takes the server's extensions from this file, because "x509 -req" does not
    // by default carry over those of a request.
    QFile extensions(server + ".ext");
    if (!extensions.open(QIODevice::WriteOnly)
        || extensions.write("subjectAltName=" + altNames.toUtf8()
                            + "\nbasicConstraints=CA:FALSE\n"
                              "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
               < 0) {
        *error = QStringLiteral("cannot write %1").arg(extensions.fileName());
        return false;
    }
    // Closing flushes the buffered text to disk before openssl, a separate process, reads it.
    extensions.close();
    const QString commonName = altNames.section(QLatin1Char(','), 0, 0).section(QLatin1Char(':'), 1);

    // The order matters, as the last command needs the CA pair and the request from the first two;
    // the chain stops at the first failure.
    if (!openssl(QStringList{"req", "-x509"} + ecKey
                     + QStringList{"-keyout", ca + ".key", "-out", ca + ".pem", "-days", "7", "-subj",
                                   "/CN=Velmorin " + name + " test CA", "-addext",
                                   "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"},
                 error)
        || !openssl(QStringList{"req"} + ecKey
                        + QStringList{"-keyout", server + ".key", "-out", server + ".csr", "-subj", "/CN=" + commonName},
                    error)
        || !openssl({"x509", "-req", "-in", server + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
                     "-set_serial", "2", "-days", "7", "-extfile", server + ".ext", "-out", server + ".pem"},
                    error))
        return false;

    const QList<QSslCertificate> caCertificates = QSslCertificate::fromPath(ca + ".pem");
    const QList<QSslCertificate> serverCertificates = QSslCertificate::fromPath(server + ".pem");
    QFile keyFile(server + ".key");
    if (caCertificates.size() != 1 || serverCertificates.size() != 1 || !keyFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the %1 certificates").arg(name);
        return false;
    }
    // The algorithm has to match the "ec" keys requested above, or the key comes out null.
    const QSslKey key(&keyFile, QSsl::Ec);
    if (key.isNull()) {
        *error = QStringLiteral("cannot read the %1 server key").arg(name);
        return false;
    }
    *caCertificate = caCertificates.first();
    *configuration = QSslConfiguration::defaultConfiguration();
    // The server's own certificate goes first, followed by its issuer.
    configuration->setLocalCertificateChain({serverCertificates.first(), caCertificates.first()});
    configuration->setPrivateKey(key);
    configuration->setPeerVerifyMode(QSslSocket::VerifyNone);
    return true;
}

} // namespace testsupport
