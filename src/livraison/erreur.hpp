// L'échec de la mise à jour de l'exécutable et ses messages, tous fixes.
#pragma once

#include <stdexcept>
#include <string>

namespace velmora::livraison {

// Échec montrable à l'utilisateur, sans secret et sans contenu téléchargé.
// Son texte est une des phrases ci-dessous, montrée telle quelle ; la cause n'y est jamais jointe.
class LivraisonError : public std::runtime_error {
 public:
  explicit LivraisonError(const std::string& message) : std::runtime_error(message) {}
};

inline constexpr const char* ERR_SYSTEME = "Ce système n'est pas pris en charge.";
inline constexpr const char* ERR_ARCHITECTURE = "Cette architecture n'est pas prise en charge.";
inline constexpr const char* ERR_REDIRECTION = "Redirection refusée.";
inline constexpr const char* ERR_ADRESSE = "Adresse de téléchargement refusée.";
inline constexpr const char* ERR_TELECHARGEMENT = "Téléchargement impossible.";
inline constexpr const char* ERR_TROP_GROS = "Fichier trop volumineux.";
inline constexpr const char* ERR_MANIFESTE = "Manifeste illisible.";
inline constexpr const char* ERR_AUCUNE_VERSION = "Aucune version publiée pour cette machine.";
inline constexpr const char* ERR_ARCHIVE = "Archive refusée.";
inline constexpr const char* ERR_INTEGRITE = "Intégrité refusée. Mise à jour annulée.";
inline constexpr const char* ERR_REMPLACEMENT = "Impossible de remplacer le programme.";
inline constexpr const char* ERR_CIBLE = "Cible inconnue.";

}  // namespace velmora::livraison
