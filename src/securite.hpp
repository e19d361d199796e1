// Interrupteurs de sûreté : le mode lecture seule, la demande de bac à sable (forcé, coupé ou
// automatique), le moteur préféré et le réseau dans le bac à sable ; la liste des outils que la
// lecture seule refuse et les textes de refus. Aucun état : l'environnement est relu à chaque appel.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "filesystem/outils/catalogue.hpp"

namespace velmora {

// Les outils de fichiers qui changent le disque, dans l'ordre d'enregistrement.
inline constexpr auto OUTILS_MUTATION = adaptateurs::noms_outils_fichiers<&adaptateurs::OutilFichier::mutation>();
inline constexpr std::string_view ERREUR_LECTURE_SEULE =
    "mode lecture seule : outil interdit (edit, write, mkdir et run sont désactivés)";

// Vrai quand `texte` nomme, entre « ( » et « sont désactivés) », exactement `noms` dans leur ordre,
// écrits « a, b, c et d ».
template <std::size_t N>
constexpr bool _nomme_les_outils(std::string_view texte, const std::array<std::string_view, N>& noms) {
  constexpr std::string_view FIN = " sont désactivés)";
  const std::size_t debut = texte.find('(');
  const std::size_t fin = texte.find(FIN);
  if (N == 0 || debut == std::string_view::npos || fin == std::string_view::npos || fin < debut) return false;
  std::string_view liste = texte.substr(debut + 1, fin - debut - 1);
  for (std::size_t i = 0; i < N; ++i) {
    const std::string_view separateur = i + 2 < N ? ", " : i + 1 < N ? " et " : "";
    if (!liste.starts_with(noms[i])) return false;
    liste.remove_prefix(noms[i].size());
    if (!liste.starts_with(separateur)) return false;
    liste.remove_prefix(separateur.size());
  }
  return liste.empty();
}
// Le texte de refus est écrit à la main : il suit la table des outils de fichiers.
static_assert(_nomme_les_outils(ERREUR_LECTURE_SEULE, OUTILS_MUTATION),
              "ERREUR_LECTURE_SEULE doit nommer les outils qui changent des fichiers, dans l'ordre de la table");
inline constexpr std::string_view ERREUR_REFUS_RUN = "commande refusée par l'utilisateur";
inline constexpr std::string_view ERREUR_SHELL_LECTURE_SEULE =
    "mode lecture seule : le shell intégré est limité (cd, pwd, clear, help, history uniquement)";

bool est_outil_mutation(std::string_view nom);

// Vrai quand la variable `nom` tient un mot vrai (« 1 », « true », « yes », « on » ; blancs et casse
// ignorés).
bool drapeau_env(const char* nom);
// Lecture seule : `cli`, sinon VELMORA_READ_ONLY.
bool lecture_seule_demandee(bool cli = false);
// Demande de bac à sable : faux (coupé), vrai (forcé) ou absent (automatique).
std::optional<bool> sandbox_demande(bool cli_on = false, bool cli_off = false);
// Moteur préféré en minuscules, ou absent (choix automatique).
std::optional<std::string> sandbox_backend_demande(const std::optional<std::string>& cli = std::nullopt);
// Vrai quand une commande `run` sera vraiment confinée.
bool sandbox_effectif(std::optional<bool> demande,
                      const std::optional<std::string>& backend = std::nullopt);
// Vrai quand le réseau est permis dans le bac à sable.
bool sandbox_network_autorise(bool cli_no_net = false);
// Libellé court du confinement (nom du moteur) ou texte vide.
std::string libelle_sandbox(std::optional<bool> demande,
                            const std::optional<std::string>& backend = std::nullopt);

}  // namespace velmora
