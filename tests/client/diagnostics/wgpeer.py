#!/usr/bin/env python3
"""An independent WireGuard handshake peer for the probe's tests, from the public protocol
description, over hashlib's BLAKE2s and python3-cryptography.

  initiation STATIC_PRIV SERVER_PUB EPHEMERAL_PRIV SENDER TIMESTAMP TYPE
      prints the hex of the 148-byte initiation made of these (keys Base64, the
      ephemeral key and the TAI64N timestamp hex, the numbers decimal)
  consume SERVER_PRIV PARAMS DATAGRAM [PARAMS DATAGRAM ...]
      reads each datagram (hex) as an owg server with the parameter set PARAMS (JSON of
      texts under the short names, "{}" for plain WireGuard) and its private key would,
      and prints what it found as a JSON array, one object per datagram
  relay SERVER_PUB CLIENT_PUB PARAMS [--upstream HOST:PORT] [--cookie right|wrong-key|wrong-index]
      an owg server's front on 127.0.0.1: it unwraps initiations (prefix, header
      protection, type range, mac1), forwards them to a standard server as type 1 with
      mac1 made again, and wraps the answers the owg way; with --cookie it answers every
      initiation itself with a cookie reply (under the right key, under a wrong one, or
      for another sender index). Prints "listening PORT" once ready, then one line per
      datagram it handled.
"""

import base64
import hashlib
import hmac
import json
import os
import select
import socket
import struct
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305

CONSTRUCTION = b"Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s"
IDENTIFIER = b"WireGuard v1 zx2c4 Jason@zx2c4.com"
LABEL_MAC1 = b"mac1----"
LABEL_COOKIE = b"cookie--"


def HASH(*parts):
    h = hashlib.blake2s()
    for part in parts:
        h.update(part)
    return h.digest()


def MAC(key, data):
    return hashlib.blake2s(data, key=key, digest_size=16).digest()


def HMAC(key, data):
    return hmac.new(key, data, hashlib.blake2s).digest()


def KDF(key, data, count):
    t0 = HMAC(key, data)
    out, previous = [], b""
    for i in range(1, count + 1):
        previous = HMAC(t0, previous + bytes([i]))
        out.append(previous)
    return out


def nonce(counter):
    return b"\0" * 4 + struct.pack("<Q", counter)


def AEAD(key, counter, plaintext, aad):
    return ChaCha20Poly1305(key).encrypt(nonce(counter), plaintext, aad)


def AEAD_OPEN(key, counter, sealed, aad):
    return ChaCha20Poly1305(key).decrypt(nonce(counter), sealed, aad)


def public(private):
    return X25519PrivateKey.from_private_bytes(private).public_key().public_bytes(
        serialization.Encoding.Raw, serialization.PublicFormat.Raw)


def DH(private, peer_public):
    return X25519PrivateKey.from_private_bytes(private).exchange(X25519PublicKey.from_public_bytes(peer_public))


def hchacha20(key, nonce16):
    def rotl(v, c):
        return ((v << c) & 0xffffffff) | (v >> (32 - c))

    def quarter(s, a, b, c, d):
        s[a] = (s[a] + s[b]) & 0xffffffff; s[d] = rotl(s[d] ^ s[a], 16)
        s[c] = (s[c] + s[d]) & 0xffffffff; s[b] = rotl(s[b] ^ s[c], 12)
        s[a] = (s[a] + s[b]) & 0xffffffff; s[d] = rotl(s[d] ^ s[a], 8)
        s[c] = (s[c] + s[d]) & 0xffffffff; s[b] = rotl(s[b] ^ s[c], 7)

    s = [0x61707865, 0x3320646e, 0x79622d32, 0x6b206574]
    s += list(struct.unpack("<8I", key)) + list(struct.unpack("<4I", nonce16))
    for _ in range(10):
        quarter(s, 0, 4, 8, 12); quarter(s, 1, 5, 9, 13); quarter(s, 2, 6, 10, 14); quarter(s, 3, 7, 11, 15)
        quarter(s, 0, 5, 10, 15); quarter(s, 1, 6, 11, 12); quarter(s, 2, 7, 8, 13); quarter(s, 3, 4, 9, 14)
    return struct.pack("<8I", *(s[0:4] + s[12:16]))


# The HChaCha20 example of the XChaCha20 draft (draft-irtf-cfrg-xchacha, 2.2.1).
assert hchacha20(bytes(range(32)), bytes.fromhex("000000090000004a0000000031415927")) == bytes.fromhex(
    "82413b4227b27bfed30e42508a877d73a0f9e4d58a74a853c12ec41326d3ecdc")


def XAEAD(key, nonce24, plaintext, aad):
    return ChaCha20Poly1305(hchacha20(key, nonce24[:16])).encrypt(b"\0" * 4 + nonce24[16:], plaintext, aad)


def chacha20(key, nonce12, data):
    # cryptography's 16-byte ChaCha20 nonce is the 32-bit block counter, then the nonce.
    return Cipher(algorithms.ChaCha20(key, b"\0" * 4 + nonce12), mode=None).encryptor().update(data)


def b64(text):
    return base64.b64decode(text)


def initiation(static_private, server_public, ephemeral_private, sender, timestamp, message_type):
    c = HASH(CONSTRUCTION)
    h = HASH(HASH(c, IDENTIFIER), server_public)
    ephemeral = public(ephemeral_private)
    c = KDF(c, ephemeral, 1)[0]
    h = HASH(h, ephemeral)
    c, k = KDF(c, DH(ephemeral_private, server_public), 2)
    sealed_static = AEAD(k, 0, public(static_private), h)
    h = HASH(h, sealed_static)
    c, k = KDF(c, DH(static_private, server_public), 2)
    sealed_timestamp = AEAD(k, 0, timestamp, h)
    message = struct.pack("<II", message_type, sender) + ephemeral + sealed_static + sealed_timestamp
    return message + MAC(HASH(LABEL_MAC1, server_public), message) + b"\0" * 16


class Params:
    """An owg parameter set as a server reads it."""

    def __init__(self, text):
        params = json.loads(text) if text else {}

        def number(key):
            try:
                return int(params.get(key, "0"))
            except ValueError:
                return 0

        def type_range(key, standard):
            value = params.get(key, "")
            if not value:
                return (standard, standard)
            pieces = value.split("-")
            low = int(pieces[0])
            return (low, int(pieces[1]) if len(pieces) > 1 else low)

        self.prefixes = {"init": number("S1"), "response": number("S2"), "cookie": number("S3")}
        self.types = {"init": type_range("H1", 1), "response": type_range("H2", 2), "cookie": type_range("H3", 3)}
        key = params.get("HeaderProtectionKey", "")
        key = base64.b64decode(key + "=" * (-len(key) % 4)) if key else b""
        self.protection = key if len(key) == 32 else b""

    def unwrap(self, kind, datagram, size):
        prefix = self.prefixes[kind]
        if len(datagram) != prefix + size:
            return None
        message = datagram[prefix:]
        if self.protection and prefix >= 12:
            message = chacha20(self.protection, datagram[:12], message)
        return message

    def wrap(self, kind, message):
        prefix = os.urandom(self.prefixes[kind])
        if self.protection and len(prefix) >= 12:
            message = chacha20(self.protection, prefix[:12], message)
        return prefix + message

    def admits(self, kind, message_type):
        low, high = self.types[kind]
        return low <= message_type <= high

    def draw(self, kind):
        low, high = self.types[kind]
        return low + int.from_bytes(os.urandom(4), "little") % (high - low + 1)


def consume(server_private, params, datagram):
    found = {"size": len(datagram)}
    message = params.unwrap("init", datagram, 148)
    if message is None:
        found["kind"] = "other"
        return found
    server_public = public(server_private)
    message_type, sender = struct.unpack("<II", message[:8])
    found.update({"kind": "initiation", "type": message_type, "sender": sender,
                  "mac1": MAC(HASH(LABEL_MAC1, server_public), message[:116]) == message[116:132],
                  "mac2": message[132:148].hex()})
    c = HASH(CONSTRUCTION)
    h = HASH(HASH(c, IDENTIFIER), server_public)
    ephemeral = message[8:40]
    c = KDF(c, ephemeral, 1)[0]
    h = HASH(h, ephemeral)
    c, k = KDF(c, DH(server_private, ephemeral), 2)
    try:
        static = AEAD_OPEN(k, 0, message[40:88], h)
        h = HASH(h, message[40:88])
        c, k = KDF(c, DH(server_private, static), 2)
        timestamp = AEAD_OPEN(k, 0, message[88:116], h)
    except Exception as error:  # an initiation that does not open
        found["opened"] = False
        found["error"] = type(error).__name__
        return found
    found.update({"opened": True, "static": base64.b64encode(static).decode(), "timestamp": timestamp.hex()})
    return found


def cookie_reply(mode, server_public, sender, mac1, params):
    key = HASH(LABEL_COOKIE, server_public if mode != "wrong-key" else os.urandom(32))
    receiver = sender if mode != "wrong-index" else sender ^ 0x5a5a5a5a
    nonce24 = os.urandom(24)
    reply = struct.pack("<II", params.draw("cookie"), receiver) + nonce24 + XAEAD(key, nonce24, os.urandom(16), mac1)
    return params.wrap("cookie", reply)


def relay(server_public, client_public, params, upstream, cookie):
    listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    listener.bind(("127.0.0.1", 0))
    forward = None
    if upstream:
        host, port = upstream.rsplit(":", 1)
        forward = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        forward.connect((host, int(port)))
    print("listening", listener.getsockname()[1], flush=True)
    mac1_key = HASH(LABEL_MAC1, server_public)
    client_mac1_key = HASH(LABEL_MAC1, client_public)
    client = None
    sockets = [listener] + ([forward] if forward else [])
    while True:
        for ready in select.select(sockets, [], [])[0]:
            if ready is listener:
                datagram, sender_address = listener.recvfrom(65535)
                message = params.unwrap("init", datagram, 148)
                if message is None:
                    print("other", len(datagram), flush=True)
                    continue
                message_type, sender = struct.unpack("<II", message[:8])
                if not params.admits("init", message_type):
                    print("bad-type", message_type, flush=True)
                    continue
                if MAC(mac1_key, message[:116]) != message[116:132]:
                    print("bad-mac1", flush=True)
                    continue
                print("initiation", message_type, flush=True)
                client = sender_address
                if cookie:
                    listener.sendto(cookie_reply(cookie, server_public, sender, message[116:132], params), client)
                elif forward:
                    standard = struct.pack("<I", 1) + message[4:116]
                    forward.send(standard + MAC(mac1_key, standard) + message[132:148])
            else:
                answer = forward.recv(65535)
                message_type = struct.unpack("<I", answer[:4])[0]
                if len(answer) != 92 or message_type != 2 or client is None:
                    print("upstream-other", len(answer), message_type, flush=True)
                    continue
                response = struct.pack("<I", params.draw("response")) + answer[4:60]
                response += MAC(client_mac1_key, response) + answer[76:92]
                listener.sendto(params.wrap("response", response), client)
                print("response", flush=True)


def main(argv):
    command = argv[1]
    if command == "initiation":
        print(initiation(b64(argv[2]), b64(argv[3]), bytes.fromhex(argv[4]), int(argv[5]), bytes.fromhex(argv[6]),
                         int(argv[7])).hex())
    elif command == "consume":
        print(json.dumps([consume(b64(argv[2]), Params(params), bytes.fromhex(datagram))
                          for params, datagram in zip(argv[3::2], argv[4::2])]))
    elif command == "relay":
        options = dict(zip(argv[5::2], argv[6::2]))
        relay(b64(argv[2]), b64(argv[3]), Params(argv[4]), options.get("--upstream"), options.get("--cookie"))
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main(sys.argv)
