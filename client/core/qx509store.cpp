/*
 * Fills OpenSSL certificate stores with trusted certificates and sets the rules by which they
 * verify. Each operation passes its OpenSSL result through check, which turns anything but 1 into
 * an exception, and raisingNestedOrFalse wraps that exception for the caller. The loadLocations
 * overloads meet in loadCheckedFile, where a missing file gives a plain false instead of an
 * exception. The store is borrowed throughout and is changed in place.
 */
#include "qx509store.h"

#include "opensslsupport.h"

#include <QFile>
#include <QFileInfo>

using namespace QSimpleCrypto::detail;

namespace QSimpleCrypto {

namespace {

// Never returns false: it yields true or throws, which lets callers return its result directly.
bool check(int result, const char *sentence)
{
    if (result != 1)
        throwOpenSslFailure(sentence);
    return true;
}

// OpenSSL is given the very path whose existence was checked; a bare file name would be
// read relative to the working folder instead, which can be another file or none.
bool loadCheckedFile(X509_STORE *store, const QString &path, const QString &directory)
{
    if (!QFileInfo::exists(path))
        return false;
    // Both encoded names are kept in locals because the raw pointers taken from them must stay
    // valid during the OpenSSL call.
    const QByteArray file = QFile::encodeName(path);
    const QByteArray dir = QFile::encodeName(directory);
    // An empty folder becomes a null pointer, which tells OpenSSL that there is no folder to
    // search.
    return check(X509_STORE_load_locations(store, file.constData(), dir.isEmpty() ? nullptr : dir.constData()),
                 "Couldn't load locations for X509_STORE. X509_STORE_load_locations(). Error: ");
}

} // namespace

QX509Store::QX509Store() = default;

bool QX509Store::addCertificateToStore(X509_STORE *store, X509 *certificate)
{
    return raisingNestedOrFalse([&] {
        return check(X509_STORE_add_cert(store, certificate),
                     "Couldn't add certificate to X509_STORE. X509_STORE_add_cert(). Error: ");
    });
}

bool QX509Store::addLookup(X509_STORE *store, X509_LOOKUP_METHOD *method)
{
    return raisingNestedOrFalse([&] {
        // The call returns a pointer to the lookup, which the store owns, so it is reduced to the
        // 1 or 0 that check expects.
        return check(X509_STORE_add_lookup(store, method) ? 1 : 0,
                     "Couldn't add lookup to X509_STORE. X509_STORE_add_lookup(). Error: ");
    });
}

bool QX509Store::loadLocations(X509_STORE *store, const QByteArray &fileName, const QByteArray &dirPath)
{
    return raisingNestedOrFalse([&] {
        const QString file = QFile::decodeName(fileName);
        const QString dir = QFile::decodeName(dirPath);
        // With "certs" and "ca.pem" the file is "certs/ca.pem", and "certs" is also searched as a
        // hashed folder. Without a folder the name is used as given.
        return loadCheckedFile(store, dir.isEmpty() ? file : dir + QLatin1Char('/') + file, dir);
    });
}

bool QX509Store::loadLocations(X509_STORE *store, const QFile &file)
{
    // Not wrapped here, since the overload it calls already wraps its failures; a second wrapper
    // would nest them once more.
    return loadLocations(store, QFileInfo(file));
}

bool QX509Store::loadLocations(X509_STORE *store, const QFileInfo &fileInfo)
{
    // The file's own folder is passed along too, so this overload also registers that folder for
    // hashed lookups.
    return raisingNestedOrFalse(
        [&] { return loadCheckedFile(store, fileInfo.absoluteFilePath(), fileInfo.absolutePath()); });
}

bool QX509Store::loadStoreDefaultCertificates(X509_STORE *store)
{
    return raisingNestedOrFalse([&] {
        return check(X509_STORE_set_default_paths(store),
                     "Couldn't set default paths for X509_STORE. X509_STORE_set_default_paths(). Error: ");
    });
}

bool QX509Store::setDepth(X509_STORE *store, unsigned int depth)
{
    return raisingNestedOrFalse([&] {
        return check(X509_STORE_set_depth(store, int(depth)),
                     "Couldn't set depth for X509_STORE. X509_STORE_set_depth(). Error: ");
    });
}

bool QX509Store::setFlag(X509_STORE *store, unsigned int flag)
{
    return raisingNestedOrFalse([&] {
        // OpenSSL adds the given bits to those already set, so repeated calls accumulate and
        // passing 0 clears nothing.
        return check(X509_STORE_set_flags(store, flag),
                     "Couldn't set flag for X509_STORE. X509_STORE_set_flags(). Error: ");
    });
}

bool QX509Store::setPurpose(X509_STORE *store, unsigned char purpose)
{
    return raisingNestedOrFalse([&] {
        // The purpose is one of OpenSSL's X509_PURPOSE ids, not a bit mask; an id that OpenSSL
        // does not know is refused and raises.
        return check(X509_STORE_set_purpose(store, purpose),
                     "Couldn't set purpose for X509_STORE. X509_STORE_set_purpose(). Error: ");
    });
}

bool QX509Store::setTrust(X509_STORE *store, unsigned char trust)
{
    return raisingNestedOrFalse([&] {
        // Likewise a single X509_TRUST id, so a later call replaces the earlier choice.
        return check(X509_STORE_set_trust(store, trust),
                     "Couldn't set trust for X509_STORE. X509_STORE_set_trust(). Error: ");
    });
}

} // namespace QSimpleCrypto
