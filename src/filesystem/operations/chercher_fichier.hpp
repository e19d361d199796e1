// Recherche dans un fichier, lu par morceaux bornés : seules les lignes en cours d'examen et celles que
// le contexte demande encore sont tenues en mémoire.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "socle/json.hpp"

#include "filesystem/operations/chercher_rapide.hpp"
#include "socle/regex.hpp"

namespace velmora::confinement {
class Racine;
}

namespace velmora::chercher {

using Valeur = json::Valeur;

// Ce que cherche un appel, préparé une fois.
struct Chercheur {
  enum class Mode { regex, casse_ignoree, exact, impossible } mode = Mode::exact;
  std::optional<Regex> re;
  std::string motif;  // motif (exact) ou motif en minuscules (sans casse)
  bool motif_ascii = false;
  bool reparer_tout = false;     // le motif contient U+FFFD : chercher dans le texte réparé
  std::optional<Rapide> rapide;  // recherche rapide du motif, ou du littéral requis de l'expression
  // Séquences UTF-8 dont la présence dans des lignes annule pour elles la recherche rapide (caractères
  // non ASCII dont la casse rejoint une lettre ASCII du motif).
  std::vector<std::string> dangereuses;
  // Faux quand une occurrence de ce que cherche `rapide` peut chevaucher une fin de ligne de plusieurs
  // octets (motif qui n'est pas de l'UTF-8 valide) : les morceaux ne sont alors coupés qu'après une fin
  // de ligne d'un octet.
  bool coupe_multi = true;
};

struct Contexte {
  const confinement::Racine& racine;
  const Chercheur& chercheur;
  std::int64_t contexte;  // lignes de contexte de chaque côté (< 0 : aucune, pas même la ligne touchée)
  std::size_t plafond;    // correspondances au plus par fichier
  std::size_t morceau;    // octets lus à la fois (0 : lecture::MORCEAU)
};

// Cherche dans un fichier ; rend ses correspondances (au plus `plafond`), dans l'ordre du fichier. Un
// fichier qui ne peut être ouvert ou lu jusqu'au bout de la recherche ne rend rien.
std::vector<Valeur> chercher_fichier(const Contexte& cx, const std::string& chemin);

}  // namespace velmora::chercher
