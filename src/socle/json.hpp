// JSON : l'écrivain de la forme du système et une lecture qui ne lève jamais.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::json {

using Valeur = nlohmann::ordered_json;

struct Options {
  bool ensure_ascii = false;  // \uXXXX minuscules (paires de substitution) pour tout caractère non ASCII
  bool sort_keys = false;     // clés triées par points de code
  int indent = -1;            // < 0 : une ligne avec ", " et ": " ; >= 0 : indentation (",", ": "), sans fin de ligne
};

// Écrit `v` dans la forme du système. Ne lève jamais : UTF-8 invalide remplacé par U+FFFD.
// Décimaux : forme la plus courte (1.0, 1e-05), NaN/Infinity écrits comme tels.
std::string dumps(const Valeur& v, const Options& o = {});
// Ajoute à `sortie` (évite les copies dans les boucles chaudes).
void dumps_dans(std::string& sortie, const Valeur& v, const Options& o = {});
// Nombre de caractères (points de code) qu'aurait `dumps(v, o)`, sans construire le texte.
std::size_t taille_dumps(const Valeur& v, const Options& o = {});

// Écriture d'un tableau dont les mêmes éléments reviennent d'un appel à l'autre (un historique de
// discussion renvoyé à chaque tour) : la forme écrite de chaque élément est gardée avec sa mise à plat
// exacte (types, tailles, octets des textes, bits des nombres, ordre des clés) et resservie tant que
// l'élément à la même place se met à plat à l'identique. Le texte produit est toujours exactement celui
// de `dumps_dans`. Sûre entre fils : un appel qui trouve la mémoire occupée
// écrit sans elle.
class MemoireTableau {
 public:
  explicit MemoireTableau(Options o = {}) : o_(o) {}
  // La forme écrite de `v` en morceaux ajoutés à `sortie` sans être joints : vues sur la mémoire, ou sur
  // `secours` (vidé puis rempli) quand la mémoire ne sert pas (occupée, `v` n'est pas un tableau, forme
  // indentée). Les vues restent valides tant que vit le verrou rendu (et que `secours` n'est pas touché).
  [[nodiscard]] std::unique_lock<std::mutex> morceaux(std::vector<std::string_view>& sortie, std::string& secours,
                                                      const Valeur& v);
  // Comme `morceaux`, sans relire d'abord les éléments déjà gardés (hors le premier, qui change le plus
  // souvent) : leur relecture se fait pendant l'envoi. `a_relire` reçoit, pour chaque morceau ajouté à
  // `sortie`, l'indice de l'élément à relire par `intact` avant de l'envoyer (-1 : rien à relire). Un
  // élément qui n'est plus intact rend les morceaux périmés : il faut alors tout reprendre par `morceaux`.
  [[nodiscard]] std::unique_lock<std::mutex> morceaux_a_relire(std::vector<std::string_view>& sortie,
                                                               std::vector<std::ptrdiff_t>& a_relire,
                                                               std::string& secours, const Valeur& v);
  // Vrai quand l'élément `i` de `v` s'écrit toujours comme le texte gardé. À appeler sous le verrou
  // rendu par `morceaux_a_relire`, avec le même `v`.
  bool intact(const Valeur& v, std::size_t i) const;

 private:
  struct Entree {
    std::string empreinte;  // l'élément mis à plat (types, tailles, octets), relu d'un trait
    std::string texte;
  };
  // `morceaux` (sans `a_relire`) ou `morceaux_a_relire`.
  std::unique_lock<std::mutex> prendre(std::vector<std::string_view>& sortie, std::vector<std::ptrdiff_t>* a_relire,
                                       std::string& secours, const Valeur& v);
  // Met à jour les entrées d'après `v` (un tableau), verrou tenu ; avec `premier_seulement`, les entrées
  // déjà gardées au-delà de la première ne sont pas relues.
  void actualiser(const Valeur& v, bool premier_seulement = false);

  Options o_;
  std::mutex verrou_;
  std::vector<Entree> entrees_;
};

// Lit un texte JSON complet. Absent en cas d'échec (texte illisible, UTF-8 invalide dans une chaîne,
// plus de 1000 niveaux d'imbrication) ; `erreur` reçoit alors un message lisible. Ne lève jamais.
std::optional<Valeur> parse(std::string_view texte, std::string* erreur = nullptr);

// Décode la chaîne JSON littérale dont le « " » ouvrant est à l'octet `i` de `texte`, l'ajoute à `sortie`
// et avance `i` après le « " » fermant. Faux, sans lever, pour une chaîne que `parse` refuserait
// (caractère de contrôle brut, échappement inconnu, \u mal formé ou substitut isolé, UTF-8 invalide,
// fin du texte) ; `i` et `sortie` sont alors indéfinis. Sert aux lecteurs rapides de petits objets.
bool lire_chaine(std::string_view texte, std::size_t& i, std::string& sortie);

// Forme des fichiers de réglages : indentation de deux espaces, non-ASCII gardé et fin de ligne finale.
std::string reglages(const Valeur& v);

}  // namespace velmora::json
