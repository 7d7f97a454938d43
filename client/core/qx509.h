#pragma once

#include <QByteArray>
#include <QMap>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace QSimpleCrypto {

// X.509 certificates: made, loaded, signed and verified. A certificate returned by
// generateSelfSignedCertificate or loadCertificateFromFile belongs to the caller
// (X509_free); pointers passed in are borrowed. Failures escape as a std::exception that
// nests the std::runtime_error raised by the failing step, with the same text.
class QX509
{
public:
    QX509();

    // entries: subject name fields ("C", "O", "CN", ...) added in key order; the issuer is
    // the subject. notBefore and notAfter are seconds from now, read as signed 64-bit
    // numbers (a wrapped negative value lies in the past). With a file name the PEM form
    // is written there too. version is X.509's field value (2 for a v3 certificate).
    X509 *generateSelfSignedCertificate(EVP_PKEY *key, const QMap<QByteArray, QByteArray> &entries,
                                        const QByteArray &fileName, const EVP_MD *md, const qulonglong &notBefore,
                                        const qulonglong &notAfter, unsigned int serial, unsigned char version);
    X509 *loadCertificateFromFile(const QByteArray &fileName);
    // Makes issuer the certificate's issuer and signs it with issuerKey (SHA-256).
    X509 *signCertificate(X509 *certificate, X509 *issuer, EVP_PKEY *issuerKey, const QByteArray &fileName);
    // Returns certificate when it verifies against store, and raises otherwise.
    X509 *verifyCertificate(X509 *certificate, X509_STORE *store);
};

} // namespace QSimpleCrypto
