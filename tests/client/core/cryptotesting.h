#pragma once

// What the tests of the QSimpleCrypto classes share: owning handles for the OpenSSL
// objects they make, and readers of the shape in which a failure escapes.

#include "opensslsupport.h"

#include <QByteArray>

#include <openssl/x509_vfy.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace cryptotesting {

using QSimpleCrypto::detail::Certificate;
using QSimpleCrypto::detail::Key;
using Store = std::unique_ptr<X509_STORE, QSimpleCrypto::detail::Deleter<X509_STORE_free>>;

// The text of a failure that escaped as a C string; a failure of any other shape, or
// none, is reported so that the test can tell the cases apart.
template <typename F>
std::optional<QByteArray> cStringFailure(F &&body)
{
    try {
        body();
    } catch (const char *text) {
        return QByteArray(text);
    } catch (...) {
        return QByteArray("<exception of another type>");
    }
    return std::nullopt;
}

// The text of a failure that escaped as a runtime error nesting one of the same text;
// any other shape, or no failure, gives a text naming what happened instead.
inline QByteArray nestedFailureText(const std::function<void()> &action)
{
    try {
        action();
    } catch (const std::runtime_error &outer) {
        if (!dynamic_cast<const std::nested_exception *>(&outer))
            return "<not nested> " + QByteArray(outer.what());
        try {
            std::rethrow_if_nested(outer);
        } catch (const std::runtime_error &inner) {
            if (QByteArray(inner.what()) != QByteArray(outer.what()))
                return "<nested text differs> " + QByteArray(inner.what());
        }
        return outer.what();
    } catch (bool) {
        return "<false thrown>";
    } catch (...) {
        return "<other exception>";
    }
    return "<no failure>";
}

} // namespace cryptotesting
