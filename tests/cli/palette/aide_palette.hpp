// Aides des tests de la palette : éléments de complétion rendus lisibles, collecte d'un générateur et
// faux fournisseur dont la liste de modèles est fixée (ou qui échoue).
#pragma once

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/fournisseur.hpp"
#include "cli/palette/suggestions.hpp"
#include "terminal/completion.hpp"

namespace velmora::palette::test_aide {

// Un élément à plat : texte inséré, départ, icône (texte et classe), libellé (texte et classe), description.
struct Vu {
  std::string texte;
  int debut = 0;
  std::string icone, classe_icone, libelle, classe_libelle, meta;
  bool operator==(const Vu&) const = default;
};

inline std::ostream& operator<<(std::ostream& o, const Vu& v) {
  return o << "{" << v.texte << "|" << v.debut << "|" << v.icone << "|" << v.classe_icone << "|" << v.libelle << "|"
           << v.classe_libelle << "|" << v.meta << "}";
}

inline Vu vu(const terminal::ElementCompletion& e) {
  Vu v;
  v.texte = e.texte;
  v.debut = e.debut;
  if (e.affichage.size() == 2) {
    v.icone = e.affichage[0].texte;
    v.classe_icone = e.affichage[0].style;
    v.libelle = e.affichage[1].texte;
    v.classe_libelle = e.affichage[1].style;
  }
  if (e.meta.size() == 1) v.meta = e.meta[0].texte;
  return v;
}

// Collecte tout ce que produit `g` (appelé avec un receveur).
template <class G>
std::vector<Vu> collecter(G&& g) {
  std::vector<Vu> r;
  g([&](terminal::ElementCompletion&& e) {
    r.push_back(vu(e));
    return true;
  });
  return r;
}

inline std::vector<std::string> textes(const std::vector<Vu>& vus) {
  std::vector<std::string> t;
  for (const auto& v : vus) t.push_back(v.texte);
  return t;
}

// Fournisseur dont `list` rend les noms donnés, ou échoue quand `echoue`.
class ListeFixe : public ModelProvider {
 public:
  explicit ListeFixe(std::vector<std::string> noms, bool echoue = false) : _noms(std::move(noms)), _echoue(echoue) {}
  ChatReply chat(const std::string&, const json::Valeur&,
                 const std::optional<std::vector<OutilPtr>>&) override {
    throw std::runtime_error("pas de conversation");
  }
  json::Valeur list() override {
    if (_echoue) throw std::runtime_error("injoignable");
    json::Valeur m = json::Valeur::array();
    for (const auto& n : _noms) m.push_back({{"model", n}});
    return {{"models", m}};
  }
  void close() override {}

 private:
  std::vector<std::string> _noms;
  bool _echoue;
};

}  // namespace velmora::palette::test_aide
