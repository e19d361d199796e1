// Complétion : le document (texte et curseur), l'élément proposé, l'interface du compléteur et
// l'état du menu (éléments, choix, texte d'origine). Aucun terminal ici.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/fragments.hpp"

namespace velmora::terminal {

// Le texte de la saisie et la position du curseur (en octets).
struct Document {
  std::string texte;
  std::size_t curseur = 0;
  std::string_view texte_avant_curseur() const { return std::string_view(texte).substr(0, curseur); }
  bool operator==(const Document&) const = default;
};

// Ce qui déclenche une demande : `completion_requested` vrai pour Tab, faux pendant la frappe.
struct EvenementCompletion {
  bool completion_requested = false;
};

// Un élément proposé : le texte à insérer, où commence le texte remplacé (0 : au curseur ; -n : les
// n caractères, points de code, avant le curseur), ce que le menu montre et sa description.
struct ElementCompletion {
  std::string texte;
  int debut = 0;
  Fragments affichage;  // vide : le texte
  Fragments meta;
  bool operator==(const ElementCompletion&) const = default;
};

// Le compléteur : produit les éléments un à un pour `document` ; `recevoir` rend faux quand il n'en
// veut plus (le compléteur doit alors s'arrêter). Les exceptions du compléteur remontent.
class Completeur {
 public:
  virtual ~Completeur() = default;
  virtual void get_completions(const Document& document, const EvenementCompletion& evenement,
                               const std::function<bool(ElementCompletion&&)>& recevoir) = 0;
};

// Demande au plus `maximum` éléments.
std::vector<ElementCompletion> collecter(Completeur& c, const Document& d, const EvenementCompletion& e,
                                         std::size_t maximum);

// Le document après application de `element` : les -debut points de code avant le curseur (bornés
// au début du texte) sont remplacés par son texte, le curseur suit le texte inséré.
Document appliquer(const Document& d, const ElementCompletion& element);

// État d'un menu de complétion ouvert.
class EtatCompletion {
 public:
  // Ouvre sur `elements` pour le document `origine`, sans choix ; un état sans élément est fermé.
  void ouvrir(std::vector<ElementCompletion> elements, Document origine);
  void fermer();
  bool ouvert() const { return !_elements.empty(); }
  const std::vector<ElementCompletion>& elements() const { return _elements; }
  // Élément choisi (rien : aucun).
  std::optional<std::size_t> choix() const { return _choix; }
  const Document& origine() const { return _origine; }

  // Choisit un élément (rien : revient à aucun) ; sortie : le document à montrer (origine avec
  // l'élément appliqué, ou l'origine).
  Document choisir(std::optional<std::size_t> indice);
  // Suivant / précédent, en passant par « aucun » entre le dernier et le premier.
  Document suivant();
  Document precedent();
  // Déplace le choix de `pas` éléments, borné (sans passer par « aucun ») ; pour les colonnes.
  Document decaler(int pas);

 private:
  std::vector<ElementCompletion> _elements;
  std::optional<std::size_t> _choix;
  Document _origine;
};

}  // namespace velmora::terminal
