/*
 * Hashes the whole input in one OpenSSL call, then spells each digest byte as two hex digits.
 */
#include "socle/hachage.hpp"

#include <openssl/sha.h>

namespace velmora::hachage {

std::string sha256_hex(std::string_view contenu) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(contenu.data()), contenu.size(), d);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string r(2 * SHA256_DIGEST_LENGTH, '0');
  for (std::size_t i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
    // The high nibble comes first, so byte 0x3a becomes '3' then 'a'.
    r[2 * i] = HEX[d[i] >> 4];
    r[2 * i + 1] = HEX[d[i] & 15];
  }
  return r;
}

}  // namespace velmora::hachage
