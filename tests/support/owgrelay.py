#!/usr/bin/env python3
"""An owg server's front for the tests, written from the wire form alone: it takes a client's
owg datagrams on LISTEN, hands them to a standard WireGuard server at UPSTREAM as standard
messages, and sends the server's answers back in the wire form.

  owgrelay.py LISTEN_HOST:PORT UPSTREAM_HOST:PORT SERVER_PUB CLIENT_PUB PARAMS

PARAMS is JSON of texts under the short names (Jc, Jmin, Jmax, S1-S4, H1-H4, I1-I5,
HeaderProtectionKey); the keys are Base64. The wire form, as read here:
- before each initiation the sender sends its special packets (I1-I5 that make bytes, in
  order), then Jc junk datagrams of Jmin to Jmax random bytes;
- each message is preceded by S1 (initiation), S2 (response), S3 (cookie reply) or S4
  (transport data) random bytes;
- its 32-bit little-endian type is drawn from H1-H4 ("low-high" or one number) in place of
  1, 2, 3, 4;
- with a header protection key and a prefix of 12 bytes or more, the message after the
  prefix (of transport data only its 16-byte header) is XORed with ChaCha20 under the key,
  block counter 0, nonce the datagram's first 12 bytes;
- mac1 (and mac2) cover the message as sent; a cookie reply seals the cookie for the mac1
  that was on the wire.

Prints "listening PORT" once ready, then one line per handshake message and per datagram
that is no message ("initiation type=T prefix=P lead=special1,junk:40,..."), and on SIGUSR1
a "stats" line with JSON counters, which the test reads.
"""

import base64
import hashlib
import json
import os
import re
import select
import signal
import socket
import struct
import sys
import time

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305

LABEL_MAC1 = b"mac1----"
LABEL_COOKIE = b"cookie--"
SIZES = {"init": 148, "response": 92, "cookie": 64}
STANDARD = {"init": 1, "response": 2, "cookie": 3, "transport": 4}
KINDS = ["init", "response", "cookie", "transport"]


def HASH(*parts):
    h = hashlib.blake2s()
    for part in parts:
        h.update(part)
    return h.digest()


def MAC(key, data):
    return hashlib.blake2s(data, key=key, digest_size=16).digest()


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


def xaead_open(key, nonce24, sealed, aad):
    return ChaCha20Poly1305(hchacha20(key, nonce24[:16])).decrypt(b"\0" * 4 + nonce24[16:], sealed, aad)


def xaead_seal(key, nonce24, plaintext, aad):
    return ChaCha20Poly1305(hchacha20(key, nonce24[:16])).encrypt(b"\0" * 4 + nonce24[16:], plaintext, aad)


def b64(text):
    return base64.b64decode(text + "=" * (-len(text) % 4))


class Special:
    """One I1-I5 text as the template of the datagram it makes."""

    TAG = re.compile(r"<(\w+)(?:\s+([^>]*))?>")

    def __init__(self, spec):
        self.pieces = []
        for name, argument in self.TAG.findall(spec):
            argument = argument.strip()
            if name == "b":
                digits = argument[2:] if argument.startswith("0x") else argument
                digits = "".join(c for c in digits if c in "0123456789abcdefABCDEF")
                if len(digits) % 2:
                    digits = digits[:-1]
                if digits:
                    self.pieces.append(("b", bytes.fromhex(digits)))
            elif name in ("r", "rc", "rd"):
                count = int(argument) if argument.isdigit() else 0
                if 1 <= count <= 1400:
                    self.pieces.append((name, count))
            elif name == "t":
                self.pieces.append(("t", 4))

    def size(self):
        return sum(len(v) if kind == "b" else v for kind, v in self.pieces)

    def matches(self, datagram):
        if len(datagram) != self.size() or not self.pieces:
            return False
        at = 0
        for kind, value in self.pieces:
            length = len(value) if kind == "b" else value
            part = datagram[at:at + length]
            if kind == "b" and part != value:
                return False
            if kind == "rc" and not all(c in b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ" for c in part):
                return False
            if kind == "rd" and not all(c in b"0123456789" for c in part):
                return False
            if kind == "t" and abs(struct.unpack(">I", part)[0] - int(time.time())) > 600:
                return False
            at += length
        return True


class Params:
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

        self.junk = (number("Jc"), number("Jmin"), number("Jmax"))
        self.prefixes = {kind: number(key) for kind, key in zip(KINDS, ["S1", "S2", "S3", "S4"])}
        self.types = {kind: type_range(key, STANDARD[kind]) for kind, key in zip(KINDS, ["H1", "H2", "H3", "H4"])}
        self.specials = [Special(params[key]) for key in ("I1", "I2", "I3", "I4", "I5") if params.get(key)]
        key = b64(params.get("HeaderProtectionKey", "")) if params.get("HeaderProtectionKey") else b""
        self.protection = key if len(key) == 32 else b""

    def protects(self, kind):
        return self.protection and self.prefixes[kind] >= 12

    def xor(self, nonce12, data):
        return Cipher(algorithms.ChaCha20(self.protection, b"\0" * 4 + nonce12), mode=None).encryptor().update(data)

    def admits(self, kind, message_type):
        low, high = self.types[kind]
        return low <= message_type <= high

    def draw(self, kind):
        low, high = self.types[kind]
        return low + int.from_bytes(os.urandom(4), "little") % (high - low + 1)

    def wrap(self, kind, message):
        prefix = os.urandom(self.prefixes[kind])
        if self.protects(kind):
            covered = 16 if kind == "transport" else len(message)
            message = self.xor(prefix[:12], message[:covered]) + message[covered:]
        return prefix + message

    def unwrap(self, kind, datagram):
        """The standard-layout message in a datagram of that kind, its type not yet checked."""
        prefix = self.prefixes[kind]
        if kind == "transport":
            if len(datagram) < prefix + 32:
                return None
        elif len(datagram) != prefix + SIZES[kind]:
            return None
        message = datagram[prefix:]
        if self.protects(kind):
            covered = 16 if kind == "transport" else len(message)
            message = self.xor(datagram[:12], message[:covered]) + message[covered:]
        return message

    def lead(self):
        datagrams = []
        for special in self.specials:
            out = b""
            for kind, value in special.pieces:
                if kind == "b":
                    out += value
                elif kind == "r":
                    out += os.urandom(value)
                elif kind == "rc":
                    out += bytes(b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"[c % 52] for c in os.urandom(value))
                elif kind == "rd":
                    out += bytes(b"0123456789"[c % 10] for c in os.urandom(value))
                else:
                    out += struct.pack(">I", int(time.time()) & 0xffffffff)
            datagrams.append(out)
        count, low, high = self.junk
        for _ in range(count):
            datagrams.append(os.urandom(low + (int.from_bytes(os.urandom(4), "little") % (high - low + 1))))
        return datagrams


class Relay:
    def __init__(self, listen, upstream, server_public, client_public, params):
        self.params = params
        self.outside = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.outside.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        self.outside.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4 << 20)
        self.outside.bind(listen)
        self.inside = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.inside.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        self.inside.connect(upstream)
        # Messages to the server are made for its key, messages to the client for the client's.
        self.server_mac1 = HASH(LABEL_MAC1, server_public)
        self.client_mac1 = HASH(LABEL_MAC1, client_public)
        self.server_cookie_key = HASH(LABEL_COOKIE, server_public)
        self.client_cookie_key = HASH(LABEL_COOKIE, client_public)
        self.client = None
        self.lead = []
        self.server_issued = None
        self.client_issued = None
        # mac1 on the wire and as the other side saw it, by sender index.
        self.client_macs = {}
        self.server_macs = {}
        self.stats = {"from_client": {k: 0 for k in KINDS}, "to_client": {k: 0 for k in KINDS},
                      "client_types": {k: [None, None] for k in KINDS}, "other": 0, "junk": 0, "special": 0}

    def note_type(self, kind, message_type):
        seen = self.stats["client_types"][kind]
        seen[0] = message_type if seen[0] is None else min(seen[0], message_type)
        seen[1] = message_type if seen[1] is None else max(seen[1], message_type)

    def from_client(self, datagram, address):
        params = self.params
        for kind in ("init", "response", "cookie"):
            message = params.unwrap(kind, datagram)
            if message is None:
                continue
            message_type = struct.unpack("<I", message[:4])[0]
            if not params.admits(kind, message_type):
                continue
            if kind == "cookie":
                standard = self.cookie(message, self.server_macs, self.client_cookie_key, wire_is_open=False)
            else:
                standard = self.handshake(kind, message, self.server_mac1, self.client_macs, to_standard=True)
            if standard is None:
                continue
            self.client = address
            self.note_type(kind, message_type)
            self.stats["from_client"][kind] += 1
            if kind == "init":
                print("initiation type=%d prefix=%d lead=%s" % (message_type, params.prefixes[kind], ",".join(self.lead)),
                      flush=True)
                self.lead = []
            else:
                print("%s type=%d prefix=%d" % (kind, message_type, params.prefixes[kind]), flush=True)
            self.inside.send(standard)
            return
        message = params.unwrap("transport", datagram)
        if message is not None:
            message_type = struct.unpack("<I", message[:4])[0]
            if params.admits("transport", message_type):
                self.client = address
                self.note_type("transport", message_type)
                self.stats["from_client"]["transport"] += 1
                self.inside.send(struct.pack("<I", 4) + message[4:])
                return
        for number, special in enumerate(params.specials, 1):
            if special.matches(datagram):
                self.lead.append("special%d" % number)
                self.stats["special"] += 1
                return
        count, low, high = params.junk
        if low <= len(datagram) <= high:
            self.lead.append("junk:%d" % len(datagram))
            self.stats["junk"] += 1
            return
        self.lead.append("other:%d" % len(datagram))
        self.stats["other"] += 1

    def handshake(self, kind, message, receiver_mac1, macs, to_standard):
        """The message with its type and mac1 (mac2) for the other side; None when its mac1
        is not made for the receiver."""
        at = SIZES[kind] - 32
        if to_standard and MAC(receiver_mac1, message[:at]) != message[at:at + 16]:
            return None
        new_type = STANDARD[kind] if to_standard else self.params.draw(kind)
        body = struct.pack("<I", new_type) + message[4:at]
        new_mac1 = MAC(receiver_mac1, body)
        mac2 = message[at + 16:at + 32]
        # A cookie is the responder's, used by the other side in its messages to it.
        cookie = self.server_issued if to_standard else self.client_issued
        if mac2 != b"\0" * 16:
            mac2 = MAC(cookie, body + new_mac1) if cookie else b"\0" * 16
        sender = struct.unpack("<I", message[4:8])[0]
        macs[sender] = (message[at:at + 16], new_mac1) if to_standard else (new_mac1, message[at:at + 16])
        return body + new_mac1 + mac2

    def cookie(self, message, macs, key, wire_is_open):
        receiver = struct.unpack("<I", message[4:8])[0]
        if receiver not in macs:
            return None
        wire_mac1, standard_mac1 = macs[receiver]
        try:
            cookie = xaead_open(key, message[8:32], message[32:64], standard_mac1 if wire_is_open else wire_mac1)
        except Exception:
            return None
        nonce = os.urandom(24)
        sealed = xaead_seal(key, nonce, cookie, wire_mac1 if wire_is_open else standard_mac1)
        if wire_is_open:
            self.server_issued = cookie
            return struct.pack("<II", self.params.draw("cookie"), receiver) + nonce + sealed
        self.client_issued = cookie
        return struct.pack("<II", 3, receiver) + nonce + sealed

    def from_server(self, message):
        if self.client is None or len(message) < 4:
            return
        message_type = struct.unpack("<I", message[:4])[0]
        kinds = {1: "init", 2: "response", 3: "cookie", 4: "transport"}
        kind = kinds.get(message_type)
        if kind is None or (kind != "transport" and len(message) != SIZES[kind]):
            return
        if kind == "transport":
            wire = struct.pack("<I", self.params.draw(kind)) + message[4:]
        elif kind == "cookie":
            wire = self.cookie(message, self.client_macs, self.server_cookie_key, wire_is_open=True)
            if wire is None:
                return
        else:
            wire = self.handshake(kind, message, self.client_mac1, self.server_macs, to_standard=False)
        if kind == "init":
            for datagram in self.params.lead():
                self.outside.sendto(datagram, self.client)
        self.stats["to_client"][kind] += 1
        if kind != "transport":
            print("sent %s type=%d prefix=%d" % (kind, struct.unpack("<I", wire[:4])[0], self.params.prefixes[kind]),
                  flush=True)
        self.outside.sendto(self.params.wrap(kind, wire), self.client)

    def run(self):
        print("listening", self.outside.getsockname()[1], flush=True)
        while True:
            for ready in select.select([self.outside, self.inside], [], [])[0]:
                # Everything queued, before select again.
                for _ in range(256):
                    try:
                        if ready is self.outside:
                            datagram, address = self.outside.recvfrom(65535, socket.MSG_DONTWAIT)
                            self.from_client(datagram, address)
                        else:
                            self.from_server(self.inside.recv(65535, socket.MSG_DONTWAIT))
                    except BlockingIOError:
                        break
                    except ConnectionRefusedError:
                        break


def address(text):
    host, port = text.rsplit(":", 1)
    return (host, int(port))


def main(argv):
    relay = Relay(address(argv[1]), address(argv[2]), b64(argv[3]), b64(argv[4]), Params(argv[5]))
    signal.signal(signal.SIGUSR1, lambda *_: print("stats " + json.dumps(relay.stats), flush=True))
    relay.run()


if __name__ == "__main__":
    main(sys.argv)
