// Velmar::CryptoSettings: the built-in keys and constants of the engine's
// stored and exchanged formats, in one place.
//
// The defaults are the values every peer and every stored file uses; change
// them only for a deployment that owns all its data and peers.  The values
// are secrets of the formats: never log or display them.
//
// Thread-safety: set them at start-up, before any digest or cipher runs;
// afterwards they are only read.
#pragma once

#include <array>
#include <cstdint>

namespace Velmar {

struct CryptoSettings {
  // The key of SHA256Context's default constructor and of Initialize()
  // without a key.
  std::array<uint8_t, 16> sha256DefaultKey;
  // The IV the AES functions use when no usable IV is given, and that the
  // sealed-bytes format falls back on.
  std::array<uint8_t, 16> aesDefaultIV;
  // The filler generator of the shuffle format (state * multiplier +
  // increment, modulo 2^32).  Any values decode; they only vary the filler.
  uint32_t shuffleMultiplier;
  uint32_t shuffleIncrement;
  // The fixed first half of the password and the fixed salt of the
  // keystream that obscures the sign-in calculations stored in a file
  // reference (the file's modification stamp completes the password, the
  // stream's key overwrites the end of the salt).
  std::array<uint8_t, 4> fileRefStreamPassword;
  std::array<uint8_t, 8> fileRefStreamSalt;
  // The byte that fills the 20-byte default key under which ConnectToServer
  // and GetFileList obscure credentials.  Both sides must agree.  The key
  // protects nothing on a plain connection (TLS does).
  uint8_t connectObscuringByte;

  // The process-wide settings, holding the defaults until changed.
  static CryptoSettings& Current();
  static CryptoSettings Defaults();
};

}  // namespace Velmar
