// JSON : l'écrivain de la forme du système et une lecture qui ne lève jamais.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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
