// Mise en pages de la question d'acceptation des serveurs MCP d'un espace : ce qui tient dans la zone
// où elle s'écrit (terminal en mode ligne, journal en plein écran) est montré en entier ; sinon la
// description est coupée en pages, chacune marquée de ce qui reste, et lue page après page avant de
// répondre ; chaque page est faite, à partir de ce qui n'a pas encore été montré, pour la zone du moment
// où elle s'écrit (une fenêtre redimensionnée entre deux pages). Une page commence toujours par
// l'en-tête, et un serveur ne commence jamais en bas d'une page où il ne tiendrait pas : son nom et sa
// commande ouvrent une page ; un serveur plus long qu'une page continue sur les suivantes, chacune
// rappelant son nom.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::cli {

// Un serveur tel que la question le montre : son nom et sa ligne entière (« nom — … »), chacun déjà
// rendu sur une seule ligne logique.
struct ServeurMontre {
  std::string nom;
  std::string ligne;
};

// Où la question s'écrit : `lignes` × `colonnes` de texte, dont `invite` rangées gardées sous le texte
// pour l'invite et la réponse (0 quand l'invite s'écrit ailleurs, dans le champ de saisie).
struct ZoneQuestion {
  int lignes = 24;
  int colonnes = 80;
  int invite = 1;
};

// Où en est la lecture de la question : le serveur dont la suite n'a pas encore été montrée, l'octet de
// sa ligne où elle reprend (0 : le serveur entier), et le nombre de pages déjà montrées.
struct PositionQuestion {
  std::size_t serveur = 0;
  std::size_t octet = 0;
  std::size_t pages = 0;
};

// Une page : son texte (rangées coupées à la largeur de la zone, sans fin de ligne finale), `suite`
// quand une autre page la suit, et où commence cette suite (`apres`).
struct PageQuestion {
  std::string texte;
  bool suite = false;
  PositionQuestion apres;
};

// La page qui commence à `depuis`, mise en pages pour `zone` : `entete` puis les serveurs qui restent,
// une rangée blanche au-dessus quand la place le permet. Tout tient dès la première page : une seule
// page, sans marque. Sinon chaque page porte sous ses serveurs la marque de la coupe (« … suite coupée :
// N lignes de plus (serveurs X à Y sur Y), page k sur n — « s » puis Entrée : page suivante »), et la
// dernière « (fin : page n sur n) » ; ces nombres sont ceux de la zone donnée, qui peut changer d'une
// page à l'autre (fenêtre redimensionnée). `peint` : couleurs de la question.
// Sortie : jamais de rangée plus large que la zone, jamais plus de rangées que la zone n'en laisse.
PageQuestion _page_question(std::string_view entete, const std::vector<ServeurMontre>& serveurs,
                            const ZoneQuestion& zone, bool peint, const PositionQuestion& depuis = {});

// Toutes les pages de la question pour une zone qui ne change pas (au moins une).
std::vector<PageQuestion> _pages_question(std::string_view entete, const std::vector<ServeurMontre>& serveurs,
                                          const ZoneQuestion& zone, bool peint);

// Vrai pour « s » ou « suite » (casse et blancs des bords ignorés).
bool _demande_suite(std::string_view reponse);

}  // namespace velmora::cli
