#pragma once

// The failing random generator is installed through OpenSSL's older engine interface.
#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif

#include <openssl/rand.h>

namespace peerstesting {

// While it lives, OpenSSL's random generator gives no bytes, so no device key can be
// made; the default generator is back afterwards.
class RefusingRandom
{
public:
    RefusingRandom() { m_installed = RAND_set_rand_method(&refusing) == 1; }
    ~RefusingRandom() { RAND_set_rand_method(nullptr); }
    RefusingRandom(const RefusingRandom &) = delete;
    RefusingRandom &operator=(const RefusingRandom &) = delete;

    bool isInstalled() const { return m_installed; }

private:
    static int refuseBytes(unsigned char *, int) { return 0; }
    static int refuseStatus() { return 0; }
    static inline const RAND_METHOD refusing{nullptr, refuseBytes, nullptr, nullptr, refuseBytes, refuseStatus};

    bool m_installed = false;
};

} // namespace peerstesting
