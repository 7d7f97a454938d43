#pragma once

#include <QByteArray>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

class QFile;
class QFileInfo;

namespace QSimpleCrypto {

// Configures OpenSSL certificate stores. Each function returns true when its OpenSSL
// call succeeds; a failure escapes as a std::runtime_error nesting the step's runtime
// error with the same text, and any other exception as a thrown false.
class QX509Store
{
public:
    QX509Store();

    bool addCertificateToStore(X509_STORE *store, X509 *certificate);
    bool addLookup(X509_STORE *store, X509_LOOKUP_METHOD *method);

    // Loads the certificates of a PEM file, plus a hashed certificate folder when one is
    // given. A missing file gives false and raises nothing. The file OpenSSL reads is the
    // one checked: dirPath + "/" + fileName, or the file's absolute path.
    bool loadLocations(X509_STORE *store, const QByteArray &fileName, const QByteArray &dirPath);
    bool loadLocations(X509_STORE *store, const QFile &file);
    bool loadLocations(X509_STORE *store, const QFileInfo &fileInfo);

    bool loadStoreDefaultCertificates(X509_STORE *store);
    bool setDepth(X509_STORE *store, unsigned int depth);
    bool setFlag(X509_STORE *store, unsigned int flag);
    bool setPurpose(X509_STORE *store, unsigned char purpose);
    bool setTrust(X509_STORE *store, unsigned char trust);
};

} // namespace QSimpleCrypto
