/*
 * Builds, loads, signs and verifies X.509 certificates through OpenSSL. Each operation runs inside
 * raisingNested, so a failed step throws and the owning handles free what was made so far. A new
 * certificate stays in such a handle until the last step has succeeded, and only then passes to
 * the caller. Signing comes after the fields are filled in, because the signature covers them, and
 * the optional PEM file is written last.
 */
#include "qx509.h"

#include "opensslsupport.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <limits>

using namespace QSimpleCrypto::detail;

namespace QSimpleCrypto {

namespace {

constexpr char newFailure[] = "Couldn't initialize X509. X509_new(). Error: ";
constexpr char fileFailure[] = "Couldn't initialize certFile. BIO_new_file(). Error: ";
constexpr char writeFailure[] = "Couldn't write certificate file on disk. PEM_write_bio_X509(). Error: ";
constexpr char validityFailure[] = "Couldn't set validity period. X509_time_adj_ex(). Error: ";

constexpr qint64 secondsPerDay = 24 * 60 * 60;

// Offsets past 2^31 seconds (some 68 years) are common for long-lived test and device
// certificates; X509_gmtime_adj's long arithmetic on time_t would wrap them into the
// past, so the offset is split into days and seconds.
void setFromNow(ASN1_TIME *time, qulonglong offset)
{
    // The cast brings back a negative offset that was wrapped to unsigned. For -90000 seconds the
    // division truncates towards zero, giving -1 day and a remainder of -3600 seconds, so both
    // parts point the same way and add up to the offset.
    const auto seconds = static_cast<qint64>(offset);
    const qint64 days = seconds / secondsPerDay;
    // Checked before the narrowing to int below, which would otherwise turn a huge day count into
    // an unrelated date.
    if (days > std::numeric_limits<int>::max() || days < std::numeric_limits<int>::min())
        throwFailure(std::string(validityFailure) + "offset of " + std::to_string(seconds) + " seconds is out of range");
    // The null last argument makes OpenSSL count from the current time.
    if (!X509_time_adj_ex(time, int(days), long(seconds % secondsPerDay), nullptr))
        throwOpenSslFailure(validityFailure); // beyond the year 9999
}

// An empty name means that no file is wanted and is no failure. Opening with "w+" empties an
// existing file at once, so a write that fails afterwards does not leave the old certificate in
// place.
void writeIfNamed(X509 *certificate, const QByteArray &fileName)
{
    if (fileName.isEmpty())
        return;
    Bio file(BIO_new_file(fileName.constData(), "w+"));
    if (!file)
        throwOpenSslFailure(fileFailure);
    // The PEM text can still sit in a buffer when the write call returns; the flush brings out an
    // error such as a full disk while it can still be reported.
    if (!PEM_write_bio_X509(file.get(), certificate) || BIO_flush(file.get()) != 1)
        throwOpenSslFailure(writeFailure);
}

} // namespace

QX509::QX509() = default;

X509 *QX509::generateSelfSignedCertificate(EVP_PKEY *key, const QMap<QByteArray, QByteArray> &entries,
                                           const QByteArray &fileName, const EVP_MD *md, const qulonglong &notBefore,
                                           const qulonglong &notAfter, unsigned int serial, unsigned char version)
{
    return raisingNested([&] {
        Certificate certificate(X509_new());
        if (!certificate)
            throwOpenSslFailure(newFailure);
        X509 *x = certificate.get();

        if (!ASN1_INTEGER_set(X509_get_serialNumber(x), long(serial)))
            throwOpenSslFailure("Couldn't set serial number. ASN1_INTEGER_set(). Error: ");
        if (!X509_set_version(x, version))
            throwOpenSslFailure("Couldn't set version. X509_set_version(). Error: ");
        // Both offsets count from now, not from each other: 0 and 31536000 give a certificate
        // valid from now for 365 days.
        setFromNow(X509_getm_notBefore(x), notBefore);
        setFromNow(X509_getm_notAfter(x), notAfter);
        if (!X509_set_pubkey(x, key))
            throwOpenSslFailure("Couldn't set public key. X509_set_pubkey(). Error: ");

        // This pointer is the certificate's own subject name, so the entries added below change
        // the certificate directly and the name must not be freed here.
        X509_NAME *name = X509_get_subject_name(x);
        if (!name)
            throwOpenSslFailure("Couldn't initialize X509_NAME. X509_NAME(). Error: ");
        for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
            // The length of -1 makes OpenSSL measure the value as a C string, so it ends at the
            // first zero byte. The final -1 and 0 append each entry as a separate name component.
            if (!X509_NAME_add_entry_by_txt(name, it.key().constData(), MBSTRING_ASC,
                                            reinterpret_cast<const unsigned char *>(it.value().constData()), -1, -1, 0))
                throwOpenSslFailure("Couldn't set additional information. X509_NAME_add_entry_by_txt(). Error: ");
        }
        // The name is copied into the issuer field, so this has to follow the loop; entries added
        // later would be missing from the issuer.
        if (!X509_set_issuer_name(x, name))
            throwOpenSslFailure("Couldn't set issuer name. X509_set_issuer_name(). Error: ");
        // X509_sign returns the signature's size, so zero is the failure value. A field changed
        // after this point would invalidate the signature.
        if (!X509_sign(x, key, md))
            throwOpenSslFailure("Couldn't sign X509. X509_sign(). Error: ");

        // Written while the handle still owns the certificate: if the file fails, the certificate
        // is freed and the caller receives only the exception.
        writeIfNamed(x, fileName);
        return certificate.release();
    });
}

X509 *QX509::loadCertificateFromFile(const QByteArray &fileName)
{
    return raisingNested([&] {
        Certificate certificate(X509_new());
        if (!certificate)
            throwOpenSslFailure(newFailure);
        // Read only: a certificate in a read-only file or folder must load.
        Bio file(BIO_new_file(fileName.constData(), "r"));
        if (!file)
            throwOpenSslFailure(fileFailure);
        X509 *target = certificate.get();
        // OpenSSL may fill the object it is given or change the pointer to it, so it works on the
        // plain copy in target, and adoptRead receives the handle, the copy and the result
        // together. Only the first certificate in the file is read.
        X509 *read = PEM_read_bio_X509(file.get(), &target, nullptr, nullptr);
        return adoptRead(certificate, target, read,
                         "Couldn't read certificate file from disk. PEM_read_bio_X509(). Error: ");
    });
}

// Changes the passed certificate in place and returns the same pointer, so the caller gains no
// second object to free. issuerKey has to be the private key belonging to issuer, or the result
// will not verify against it. When only the file write fails, the certificate is already signed
// under its new issuer.
X509 *QX509::signCertificate(X509 *certificate, X509 *issuer, EVP_PKEY *issuerKey, const QByteArray &fileName)
{
    return raisingNested([&] {
        if (!X509_set_issuer_name(certificate, X509_get_subject_name(issuer)))
            throwOpenSslFailure("Couldn't set issuer name for X509. X509_set_issuer_name(). Error: ");
        if (!X509_sign(certificate, issuerKey, EVP_sha256()))
            throwOpenSslFailure("Couldn't sign X509. X509_sign(). Error: ");
        writeIfNamed(certificate, fileName);
        return certificate;
    });
}

X509 *QX509::verifyCertificate(X509 *certificate, X509_STORE *store)
{
    return raisingNested([&] {
        StoreContext context(X509_STORE_CTX_new());
        if (!context)
            throwOpenSslFailure("Couldn't create X509_STORE_CTX. X509_STORE_CTX_new(). Error: ");
        // The null last argument passes no extra untrusted certificates, so any intermediates
        // needed for the chain must be found through the store.
        if (!X509_STORE_CTX_init(context.get(), store, certificate, nullptr))
            throwOpenSslFailure("Couldn't initialize X509_STORE_CTX. X509_STORE_CTX_init(). Error: ");
        // Only 1 means verified; both 0 and negative results count as failure.
        if (X509_verify_cert(context.get()) != 1) {
            constexpr char sentence[] = "Couldn't verify cert. X509_verify_cert(). Error: ";
            // A certificate that does not verify queues no error; its reason is kept in
            // the store context.
            if (ERR_peek_error() == 0)
                throwFailure(sentence
                             + std::string(X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get()))));
            throwOpenSslFailure(sentence);
        }
        return certificate;
    });
}

} // namespace QSimpleCrypto
