#pragma once

#include <QString>

// How the peers API knows this installation: a device id and an X25519 key pair made on
// first use, and a device name. They live in the credential store, through a settings
// store of their own that reads and writes the client's native store; never in the
// settings file. Called on the GUI thread: making a missing value is not guarded against
// a second thread making it at the same time.
namespace qelv::peers {

// The stored device name; else the machine's host name; else "this device". Stores nothing.
QString deviceName();

// A random UUID without braces, made and stored on the first call that finds none.
QString deviceUid();

// Base64 of the 32-byte private key, the pair made and stored on the first call that finds
// none; empty when no key could be made (nothing is stored then).
QString wgPrivateKey();

// Base64 of the matching public key; made with the pair when there is none, or derived
// again from a stored private key whose public half went missing; empty on failure.
QString wgPublicKey();

} // namespace qelv::peers
