// Hachage d'octets : l'empreinte SHA-256 en hexadécimal.
#pragma once

#include <string>
#include <string_view>

namespace velmora::hachage {

// Empreinte SHA-256 d'octets, en 64 chiffres hexadécimaux minuscules.
std::string sha256_hex(std::string_view contenu);

}  // namespace velmora::hachage
