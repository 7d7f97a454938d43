#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

namespace testsupport {

// A test CA and a server certificate it signs for the given subject alternative names
// (openssl's form: "IP:127.0.0.1,DNS:localhost"), made with the openssl tool into
// folder/<name>-*. The configuration serves that certificate (chain and key, no client
// verification); the CA is trusted nowhere until the caller adds it. False with *error.
bool makeTestCertificateChain(const QString &folder, const QString &name, const QString &altNames,
                              QSslConfiguration *configuration, QSslCertificate *caCertificate, QString *error);

} // namespace testsupport
