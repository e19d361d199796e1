#include "cli/palette/invite.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "cli/console/couleurs.hpp"
#include "cli/console/ecran.hpp"
#include "cli/console/flux.hpp"
#include "cli/palette/completion.hpp"
#include "cli/palette/style.hpp"
#include "cli/saisie.hpp"
#include "socle/texte.hpp"
#include "socle/verrou_ordonne.hpp"
#include "terminal/application.hpp"
#include "terminal/barre_outils.hpp"
#include "terminal/disposition.hpp"
#include "terminal/editeur.hpp"

namespace velmora::palette {

namespace {

using namespace terminal;

constexpr std::chrono::milliseconds INTERVALLE_DESSIN{80};

// Rangée vide qui réserve sous la saisie la place du menu ouvert (l'invite occupe des lignes sous le curseur).
struct Reserve : Composant {
  std::function<int(int)> lignes;
  int hauteur_voulue(int largeur) override { return lignes(largeur); }
  void dessiner(Grille&, const Zone&) override {}
};

}  // namespace

struct LignesAuDessus::EnAttente {
  verrous::VerrouOrdonne m{verrous::Rang::GARDEES, "LignesAuDessus::EnAttente::m"};
  std::string texte;  // lignes reçues, chacune finie par « \n »
};

LignesAuDessus::LignesAuDessus(Application& app) : _app(app), _attente(std::make_shared<EnAttente>()) {
  // Chaque dessin commence par écrire ce qui attend : la première trame de la boucle prend aussi les
  // lignes arrivées avant qu'elle tourne, quand la file des tâches refusait encore tout.
  _app.avant_dessin([attente = _attente](Application& a) {
    std::string t;
    {
      std::lock_guard l(attente->m);
      t.swap(attente->texte);
    }
    if (t.empty()) return;
    t.pop_back();
    a.ecrire_au_dessus(t);
  });
}

Application::Fin LignesAuDessus::executer(const std::function<void()>& avant_boucle) {
  console::installer_sortie_au_dessus([&app = _app, attente = _attente](const std::string& ligne) {
    {
      std::lock_guard l(attente->m);
      attente->texte += ligne;
      attente->texte += '\n';
    }
    // Refusé tant que la boucle ne tourne pas : sa première trame écrira la ligne.
    app.invalider();
    return true;  // gardée jusqu'à ce que la boucle ou la fin de l'invite l'écrive
  });
  struct Retrait {
    std::shared_ptr<EnAttente> attente;
    ~Retrait() {
      console::installer_sortie_au_dessus({});
      std::string reste;
      {
        std::lock_guard l(attente->m);
        reste.swap(attente->texte);
      }
      if (reste.empty()) return;
      try {
        console::ecrire_flux(stdout, reste);
        console::vider_flux(stdout);
      } catch (const std::exception&) {
        // Sortie fermée : ces lignes n'ont plus où aller.
      }
    }
  } retrait{_attente};
  if (avant_boucle) avant_boucle();
  return _app.executer();
}

namespace {

// La session de saisie du processus : créée à la première lecture, jamais détruite.
struct SessionInvite {
  std::shared_ptr<Editeur> editeur;
  std::unique_ptr<Application> app;
  std::unique_ptr<LignesAuDessus> au_dessus;
  Fragments invite;
  std::optional<std::string> acceptee;
  bool fin = false;
  bool interrompue = false;

  explicit SessionInvite(commandes::Session& state) {
    // NO_COLOR coupe toutes les couleurs, celles de l'invite et de sa barre d'aide aussi.
    const auto& styles = console::colors_enabled() ? PALETTE_STYLE() : PALETTE_STYLE_SANS_COULEURS();
    Editeur::Options eo;
    eo.completeur = std::make_shared<SlashCompleter>(state);
    eo.completion_en_frappe = true;
    eo.menu.multi_colonnes = true;
    eo.prefixe = [this](int ligne, int repli) {
      if (ligne == 0 && repli == 0) return invite;
      return Fragments{};
    };
    eo.accepter = [this](Tampon& t) {
      acceptee = t.texte();
      app->quitter();
      return true;  // la ligne reste à l'écran
    };
    editeur = std::make_shared<Editeur>(eo, styles);

    auto pile = std::make_shared<Pile>();
    pile->ajouter({editeur, {}, {}});
    auto reserve = std::make_shared<Reserve>();
    reserve->lignes = [this](int l) { return app && app->finie() ? 0 : editeur->menu()->hauteur_voulue(l); };
    pile->ajouter({reserve, {}, {}});
    pile->ajouter({std::make_shared<BarreOutils>([] { return depuis_balisage(_bottom_toolbar()); }, styles, ""),
                   {},
                   [this] { return !(app && app->finie()); }});
    auto racine = std::make_shared<Superposition>(pile);
    racine->ajouter({editeur->menu(), [this](const Zone& z) -> std::optional<Zone> {
                       if (app && app->finie()) return std::nullopt;
                       return editeur->zone_menu(z);
                     }});

    Application::Options ao;
    ao.plein_ecran = false;
    ao.intervalle = INTERVALLE_DESSIN;
    app = std::make_unique<Application>(racine, ao);
    au_dessus = std::make_unique<LignesAuDessus>(*app);
    app->focaliser(editeur);
    app->raccourcis().ajouter(
        ctrl('d'),
        [this](const Touche&) {
          fin = true;
          app->quitter();
        },
        [this] { return editeur->tampon().texte().empty(); });
    app->raccourcis().ajouter(ctrl('c'), [this](const Touche&) {
      interrompue = true;
      app->quitter();
    });
  }
};

SessionInvite*& _SESSION() {
  static SessionInvite* s = nullptr;
  return s;
}

}  // namespace

std::string _bottom_toolbar() {
  return "  <bar-brand>[\u25a0] Velmora</bar-brand>  <bar-dim>  \u2502  </bar-dim>"
         "  <bar-key>@</bar-key><bar-dim> fichier  \u00b7  </bar-dim>"
         "  <bar-key>/</bar-key><bar-dim> commandes  \u00b7  </bar-dim>"
         "  <bar-key>Tab</bar-key><bar-dim> shell \u00b7 chemins  \u00b7  </bar-dim>"
         "  <bar-key>\u2191\u2193</bar-key><bar-dim> naviguer  \u00b7  </bar-dim>"
         "  <bar-key>Entrée</bar-key><bar-dim> valider  \u00b7  un texte remplace la requête</bar-dim>";
}

std::string _styled_prompt(const commandes::Session& state) {
  const std::string ws = state.agent ? state.agent->workspace : "";
  return "<prompt-star>[\u25a0]</prompt-star> <prompt-brand>Velmora</prompt-brand> "
         "<prompt-arrow>\u203a</prompt-arrow> <prompt-path>" +
         echapper_balisage(ws) + "</prompt-path> <prompt-dollar>$</prompt-dollar> ";
}

std::size_t _taille_historique() {
  SessionInvite* s = _SESSION();
  return s ? s->editeur->historique().entrees().size() : 0;
}

std::string read_line(commandes::Session& state) {
  SessionInvite*& s = _SESSION();
  if (s == nullptr) s = new SessionInvite(state);
  else s->editeur->definir_completeur(std::make_shared<SlashCompleter>(state));
  s->invite = depuis_balisage(_styled_prompt(state));
  s->acceptee.reset();
  s->fin = false;
  s->interrompue = false;
  s->editeur->tampon().vider();
  const Application::Fin issue = s->au_dessus->executer();
  if (s->interrompue) throw InterruptionClavier{};
  if (s->fin || issue == Application::Fin::FinEntree || !s->acceptee) throw FinDeSaisie{};
  return texte::trim(*s->acceptee);
}

}  // namespace velmora::palette
