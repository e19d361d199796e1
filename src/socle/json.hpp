// JSON : l'écrivain de la forme du système et une lecture qui ne lève jamais.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "socle/json_objet.hpp"

namespace velmora::json {

// Valeur JSON ; ses objets gardent l'ordre d'insertion de leurs clés (voir `Objet`).
using Valeur = nlohmann::basic_json<Objet>;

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

// Formes écrites gardées des éléments de tableaux renvoyés d'un appel à l'autre (un historique de
// discussion) : chaque élément porte une identité, un numéro qui ne désigne jamais deux contenus
// différents ; un élément déjà vu sous son identité n'est pas réécrit. Le texte produit est toujours
// exactement celui de `dumps_dans`. Un élément qui n'a servi à aucun des `appels_gardes` derniers appels
// est oublié. Sûre entre fils ; le verrou n'est tenu que le temps de consulter la table.
class MemoireElements {
 public:
  using Texte = std::shared_ptr<const std::string>;
  explicit MemoireElements(Options o = {}, std::uint64_t appels_gardes = 8);

  // Écrit `tableau`, dont l'élément i a l'identité `identites[i]`, en morceaux ajoutés à `vues` sans être
  // joints ; les textes qu'elles désignent sont retenus dans `textes` et vivent tant qu'ils y restent.
  // Une valeur qui n'est pas un tableau, des identités qui ne correspondent pas aux éléments ou une forme
  // indentée s'écrivent d'un bloc, sans la mémoire.
  void ecrire(const Valeur& tableau, std::span<const std::uint64_t> identites, std::vector<std::string_view>& vues,
              std::vector<Texte>& textes);

 private:
  // Où se trouve la forme écrite d'un élément : les éléments écrits lors d'un même appel se suivent dans
  // un tampon, séparés par « , » comme dans le tableau, et peuvent partir d'un seul morceau.
  struct Place {
    std::uint64_t identite = 0;
    std::uint64_t dernier_appel = 0;
    Texte tampon;
    std::size_t debut = 0, fin = 0;
  };
  Options _o;
  std::uint64_t _appels_gardes;
  std::mutex _verrou;
  std::uint64_t _appels = 0;
  std::vector<Place> _places;  // par identité croissante
};

// Lit un texte JSON complet. Absent en cas d'échec (texte illisible, UTF-8 invalide dans une chaîne,
// plus de 1000 niveaux d'imbrication) ; `erreur` reçoit alors un message lisible. Ne lève jamais.
std::optional<Valeur> parse(std::string_view texte, std::string* erreur = nullptr);

// Pourquoi `lire` refuse un texte.
enum class Refus {
  illisible,     // pas du JSON bien formé (ou UTF-8 invalide dans une chaîne)
  trop_profond,  // du JSON bien formé, mais plus de 1000 niveaux d'imbrication
};

// Comme `parse` (même valeur, mêmes refus), sans message d'erreur ni exception : un texte illisible ne
// coûte que ce qu'il faut pour voir qu'il l'est. `refus`, s'il est donné, reçoit la raison d'un refus ;
// un texte trop imbriqué n'est dit bien formé qu'après l'avoir vérifié en entier, sans récursion.
std::optional<Valeur> lire(std::string_view texte, Refus* refus = nullptr);

// Les membres de premier niveau d'un objet JSON bien formé, quelle que soit son imbrication, lus sans
// récursion ni construction du reste : les valeurs simples telles quelles, un objet ou un tableau
// remplacé par un objet ou un tableau vide. Absent quand le texte n'est pas un objet bien formé.
std::optional<Valeur> premier_niveau(std::string_view texte);

// Décode la chaîne JSON littérale dont le « " » ouvrant est à l'octet `i` de `texte`, l'ajoute à `sortie`
// et avance `i` après le « " » fermant. Faux, sans lever, pour une chaîne que `parse` refuserait
// (caractère de contrôle brut, échappement inconnu, \u mal formé ou substitut isolé, UTF-8 invalide,
// fin du texte) ; `i` et `sortie` sont alors indéfinis. Sert aux lecteurs rapides de petits objets.
bool lire_chaine(std::string_view texte, std::size_t& i, std::string& sortie);

// Forme des fichiers de réglages : indentation de deux espaces, non-ASCII gardé et fin de ligne finale.
std::string reglages(const Valeur& v);

}  // namespace velmora::json
