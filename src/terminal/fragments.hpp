// Texte mis en forme : une suite de fragments (texte de style, texte). Aussi lu depuis un balisage
// façon HTML dont les éléments sont des classes de style : « <bar-key>Tab</bar-key> ».
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::terminal {

struct Fragment {
  std::string style;  // texte de style (« class:bar-dim », « #ff6b1a bold »…), vide : style par défaut
  std::string texte;
  bool operator==(const Fragment&) const = default;
};
using Fragments = std::vector<Fragment>;

// Largeur d'affichage (voir largeur.hpp) et texte brut (textes joints).
int largeur_fragments(const Fragments& f);
std::string texte_fragments(const Fragments& f);

// Les fragments coupés à `largeur_max` colonnes (entre deux grappes ; un large qui ne tient plus est
// laissé de côté).
Fragments couper_fragments(const Fragments& f, int largeur_max);

// Les fragments répartis en rangées d'au plus `largeur` colonnes, coupées entre deux grappes (au moins
// une rangée). Une grappe plus large qu'une rangée entière est laissée de côté.
std::vector<Fragments> decouper_fragments(const Fragments& f, int largeur);

// Découpe sur les « \n » : une liste de lignes (au moins une), sauts retirés.
std::vector<Fragments> lignes_fragments(const Fragments& f);

// Chaque fragment reçoit `style` devant le sien (le sien l'emporte donc).
Fragments prefixer_style(Fragments f, std::string_view style);

// Lit le balisage : un élément <nom>…</nom> pose « class:nom » sur son texte (les éléments imbriqués
// cumulent leurs classes : « class:a,b ») ; les références &amp; &lt; &gt; &quot; &apos; &#N; &#xH;
// donnent leur caractère. Un « < » qui n'ouvre ni ne ferme un élément, une référence inconnue, une
// balise fermante qui ne correspond pas sont gardés comme texte : le balisage ne lève jamais.
Fragments depuis_balisage(std::string_view balisage);

// Échappe & < > " ' en références, pour glisser un texte quelconque dans un balisage.
std::string echapper_balisage(std::string_view texte);

}  // namespace velmora::terminal
