#!/usr/bin/env python3
"""Writes test vectors of the encrypted container format with an
independent implementation (python3-cryptography).

Run once; the output (Velmar/DBEngine/Container/testdata/encrypted_vectors.txt)
is committed and read by DBDataEncoders_test.cpp.  Each line:
  <key text> <text flag> <name> <plain hex> <encrypted hex>
with "-" for an empty name.  Randomness is fixed so the file is stable.

The format: 4 salt bytes in clear, then AES-128-GCM (no tag kept) over a
32-byte header (16 random bytes, a random byte whose low 4 bits give the
filler length P, the text flag, the name length as 2 bytes big-endian,
"QD12", the data length as 8 bytes big-endian), the data, the name, the
byte 32 and the SHA-256 of header, data and name, then P random bytes.
Key and GCM vector: PBKDF2-HMAC-SHA1 of the key bytes with the salt, 15
rounds, 64 bytes; key = bytes 0-15, vector = bytes 48-59.
"""
import hashlib
import os
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def encrypt(key, salt, rand17, filler, is_text, name, data):
    material = hashlib.pbkdf2_hmac("sha1", key, salt, 15, 64)
    header = rand17 + bytes([1 if is_text else 0]) + len(name).to_bytes(2, "big") + b"QD12"
    header += len(data).to_bytes(8, "big")
    digest = hashlib.sha256(header + data + name).digest()
    plain = header + data + name + bytes([32]) + digest + filler
    assert len(filler) == rand17[16] & 0x0F
    enc = Cipher(algorithms.AES(material[:16]), modes.GCM(material[48:60])).encryptor()
    return salt + enc.update(plain)


def main():
    out = os.path.join(os.path.dirname(__file__), "..", "Velmar", "DBEngine", "Container",
                       "testdata", "encrypted_vectors.txt")
    cases = [
        (b"secret", b"\x01\x02\x03\x04", bytes(range(16)) + b"\x05", b"\xaa" * 5, True, b"", b"abc"),
        (b"k", b"\xff\xee\xdd\xcc", bytes(range(100, 116)) + b"\x30", b"", False, b"photo.jpg",
         bytes(range(256)) * 3),
        (b"long key \xc3\xa9", b"\x00\x00\x00\x00", b"\x11" * 16 + b"\x0f", b"\x22" * 15, True, b"",
         "caf\u00e9 \u6f22".encode()),
    ]
    with open(out, "w") as f:
        f.write("# written by tools/gen_encrypted_vectors.py\n")
        for key, salt, rand17, filler, is_text, name, data in cases:
            enc = encrypt(key, salt, rand17, filler, is_text, name, data)
            f.write("%s %d %s %s %s\n" % (key.hex(), 1 if is_text else 0,
                                          name.decode() or "-", data.hex(), enc.hex()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
