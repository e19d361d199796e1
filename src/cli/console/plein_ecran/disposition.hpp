// Textes des rangées fixes de la session plein écran (bandeau, règle, statut, barre d'aide, invite et
// préfixe des rangées de la saisie) et construction de l'application : sept rangées (bandeau, journal,
// barre de retour, statut, règle, saisie, aide), menu de complétion flottant, liaisons de touches,
// styles, options.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "terminal/fragments.hpp"

namespace velmora::terminal {
class Application;
class Completeur;
class Composant;
class FeuilleStyles;
class Editeur;
}  // namespace velmora::terminal

namespace velmora::console {
class EcranPlein;
}

namespace velmora::console::plein {

// Barre d'aide (balisage de classes de la palette).
inline constexpr std::string_view BARRE_AIDE =
    "  <bar-brand>[■] Velmora</bar-brand><bar-dim>  │  </bar-dim><bar-key>@</bar-key><bar-dim> fichier  ·  "
    "</bar-dim><bar-key>/</bar-key><bar-dim>  ·  </bar-dim><bar-key>Tab</bar-key><bar-dim>  ·  </bar-dim>"
    "<bar-key>↑↓</bar-key><bar-dim> saisie  ·  </bar-dim><bar-key>PgUp</bar-key><bar-dim> lire  ·  </bar-dim>"
    "<bar-key>Échap</bar-key><bar-dim> stop  ·  </bar-dim><bar-key>clic ▸</bar-key><bar-dim> détail  ·  "
    "</bar-dim><bar-key>clic</bar-key><bar-dim> copier code</bar-dim>";

// Règle : « ─ » répété sur toute la largeur (au moins une fois).
terminal::Fragments _regle(int colonnes);
// Ligne de statut lue comme texte coloré, ou une espace.
terminal::Fragments _statut(const std::optional<std::string>& statut_texte);
// Invite : « [■] Velmora › », le chemin (raccourci par la gauche au budget max(8, colonnes − 40)), « $ ».
terminal::Fragments _invite(const std::string& chemin, int colonnes);
// Le bandeau animé (lignes jointes par « \n », lues comme texte coloré), peint selon `couleurs`.
terminal::Fragments _bandeau(bool cloud, double phase, int lignes, bool couleurs);
// Styles de l'application : la palette, puis « rule » et « selection ».
std::shared_ptr<const terminal::FeuilleStyles> styles_plein_ecran();

// L'application et sa saisie.
struct Construction {
  std::unique_ptr<terminal::Application> app;
  std::shared_ptr<terminal::Editeur> saisie;
  std::shared_ptr<terminal::Composant> racine;  // ce que l'application dessine
};

// Bâtit l'application de l'écran (sans la lancer) sur les descripteurs donnés.
Construction _construire(EcranPlein& ecran, std::shared_ptr<terminal::Completeur> completeur, int fd_entree,
                         int fd_sortie);

}  // namespace velmora::console::plein
