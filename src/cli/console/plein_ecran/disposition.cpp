#include "cli/console/plein_ecran/disposition.hpp"

#include <chrono>
#include <cmath>
#include <functional>

#include "cli/console/banniere.hpp"
#include "cli/console/couleurs.hpp"
#include "cli/console/ecran_plein.hpp"
#include "cli/palette/style.hpp"
#include "socle/texte.hpp"
#include "terminal/ansi.hpp"
#include "terminal/application.hpp"
#include "terminal/disposition.hpp"
#include "terminal/editeur.hpp"
#include "terminal/fenetre.hpp"
#include "terminal/feuille_styles.hpp"

namespace velmora::console::plein {

using namespace velmora::terminal;

namespace {

// Un cran de molette n'importe où fait défiler le journal.
bool consommer_molette(EcranPlein& e, const Souris& s) {
  if (s.action != ActionSouris::Molette) return false;
  if (s.bouton == BoutonSouris::MoletteHaut) {
    e.vue().defiler(_PAS_MOLETTE, e.journal().nb_frags());
  } else if (s.bouton == BoutonSouris::MoletteBas) {
    e.vue().defiler(-_PAS_MOLETTE, e.journal().nb_frags());
  } else {
    return false;
  }
  e._invalider();
  return true;
}

// Rangée de texte fixe (jamais repliée, coupée au bord) ; la molette y fait défiler le journal.
class Molette : public Composant {
 public:
  Molette(EcranPlein& e, std::function<Fragments()> contenu, std::shared_ptr<const FeuilleStyles> feuille,
          std::function<bool(const Souris&)> clic = {})
      : _e(e), _contenu(std::move(contenu)), _feuille(std::move(feuille)), _clic(std::move(clic)) {}
  void dessiner(Grille& g, const Zone& z) override {
    g.remplir(z, Style{});
    const auto lignes = lignes_fragments(_contenu());
    for (int y = 0; y < z.hauteur && y < static_cast<int>(lignes.size()); ++y)
      g.ecrire_fragments(z.x, z.y + y, lignes[static_cast<std::size_t>(y)], *_feuille, z.x + z.largeur);
  }
  bool souris(const Souris& s) override {
    if (consommer_molette(_e, s)) return true;
    return _clic ? _clic(s) : false;
  }

 private:
  EcranPlein& _e;
  std::function<Fragments()> _contenu;
  std::shared_ptr<const FeuilleStyles> _feuille;
  std::function<bool(const Souris&)> _clic;
};

// Question en cours dans le champ, vue du fil de l'interface : son numéro (0 : aucune), son invite et
// le brouillon que le champ tenait avant elle.
struct QuestionChamp {
  unsigned long numero = 0;
  std::string invite;
  std::string brouillon;
};

// Le champ de saisie : la molette fait défiler le journal ; clics et glissers n'y font rien. Avant
// chaque touche, collage et dessin, il suit la question posée par le tour : champ vidé, privé (ni
// historique ni complétion), masqué pour un mot de passe ; la question finie, le brouillon revient.
class Saisie : public Editeur {
 public:
  Saisie(EcranPlein& e, Editeur::Options o, std::shared_ptr<const FeuilleStyles> f,
         std::shared_ptr<QuestionChamp> q)
      : Editeur(std::move(o), f), _e(e), _q(std::move(q)) {}
  bool souris(const Souris& s) override {
    if (consommer_molette(_e, s)) return true;
    return s.action == ActionSouris::Appui || s.action == ActionSouris::Relache ||
           s.action == ActionSouris::Glisse || s.action == ActionSouris::Mouvement;
  }
  bool touche(const Touche& t) override {
    synchroniser();
    return Editeur::touche(t);
  }
  bool collage(const Collage& c) override {
    synchroniser();
    return Editeur::collage(c);
  }

  void synchroniser() {
    std::optional<EcranPlein::Question> q;
    if (_e.saisie_en_attente()) q = _e.question();
    if (q) {
      if (_q->numero == q->numero) return;
      if (_q->numero == 0) _q->brouillon = tampon().texte();
      _q->numero = q->numero;
      _q->invite = q->invite;
      tampon().vider();
      definir_privee(true, q->masque ? "*" : "");
    } else if (_q->numero != 0) {
      _q->numero = 0;
      _q->invite.clear();
      definir_privee(false);
      tampon().definir(std::move(_q->brouillon));
      _q->brouillon.clear();
    }
  }

 private:
  EcranPlein& _e;
  std::shared_ptr<QuestionChamp> _q;
};

// Position (ligne pliée, caractère) d'un événement sur le contenu du journal.
std::optional<Position> indice_journal(EcranPlein& e, const Souris& s) {
  const auto& frags = e.journal().frags();
  const long n = static_cast<long>(frags.size());
  if (n == 0) return std::nullopt;
  const long idx = s.y - e.vue().pad;
  if (idx < 0) return Position{0, 0};
  if (idx >= n) {
    const std::string t = _texte_frag(_fragment(frags.back()));
    return Position{n - 1, static_cast<long>(texte::longueur(t))};
  }
  return Position{idx, colonne_caractere(_texte_frag(_fragment(frags[static_cast<std::size_t>(idx)])), std::max(0, s.x))};
}

bool souris_journal(EcranPlein& e, const Souris& s) {
  if (consommer_molette(e, s)) return true;
  auto& sel = e.selection();
  switch (s.action) {
    case ActionSouris::Appui:
      sel.commencer(indice_journal(e, s));
      e._invalider();
      return true;
    case ActionSouris::Glisse:
      if (!sel.glisser) return false;
      sel.etendre(indice_journal(e, s));
      e._invalider();
      return true;
    case ActionSouris::Relache:
      if (!sel.glisser) return false;
      sel.etendre(indice_journal(e, s));
      e.terminer_selection();
      e._invalider();
      return true;
    default:
      return false;
  }
}

double phase_bandeau() {
  const double s =
      std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count() * 0.875;
  return s - std::floor(s);
}


// Taille de l'écran, lue par les rangées qui en dépendent.
using LireTaille = std::function<Taille()>;

// Entrée dans le champ de saisie : réponse à la question du tour, réponse à une confirmation, ligne mise en
// attente pendant un tour ou soumise. Un secret tapé est masqué dans l'historique.
// Sortie : vrai quand l'éditeur doit garder la ligne dans son historique et vider le champ lui-même.
bool accepter_ligne(EcranPlein& e, Tampon& t, const QuestionChamp& question, terminal::Historique* historique) {
  const std::string purge = _purger_souris(t.texte());
  if (purge != t.texte()) t.definir(purge);
  if (question.numero != 0) {
    // Champ tenu par une question du tour : la réponse, telle que tapée, hors historique, n'est jamais
    // soumise comme ligne (une question déjà abandonnée ne reçoit rien).
    std::string reponse = t.texte();
    t.vider();
    e._repondre_saisie(std::move(reponse));
    return false;
  }
  const std::string texte = texte::trim(t.texte());
  if (historique != nullptr && masquer_secret(texte) != texte) historique->remplacer_derniere(masquer_secret(texte));
  if (e.confirmation_en_attente()) {
    t.vider();
    e._trancher_confirmation(texte);
    return false;
  }
  if (texte.empty()) return true;
  if (e.occupe()) {
    e.mettre_en_attente(texte);
    return false;
  }
  e.soumettre(texte);
  return false;
}

// Le champ de saisie : complétion en frappe, invite (ou celle de la question en cours), Entrée.
std::shared_ptr<Saisie> champ_saisie(EcranPlein& e, std::shared_ptr<Completeur> completeur, const LireTaille& taille,
                                     std::shared_ptr<const FeuilleStyles> feuille) {
  Editeur::Options eo;
  eo.completeur = std::move(completeur);
  eo.completion_en_frappe = true;
  auto question = std::make_shared<QuestionChamp>();
  eo.prefixe = [&e, taille, question](int, int repli) -> Fragments {
    if (repli != 0) return {{"class:bar-dim", "  "}};
    if (question->numero != 0) return {{"", "  "}, {"class:prompt-path", question->invite}};
    return _invite(e.espace(), taille().colonnes);
  };
  // L'historique du champ, connu une fois le champ bâti.
  auto historique = std::make_shared<terminal::Historique*>(nullptr);
  eo.accepter = [&e, historique, question](Tampon& t) { return accepter_ligne(e, t, *question, *historique); };
  auto saisie = std::make_shared<Saisie>(e, eo, std::move(feuille), question);
  *historique = &saisie->historique();
  return saisie;
}

// Le journal : ses rangées pliées à la largeur, calées en bas tant que la vue suit la fin, la sélection
// surlignée ; barre de défilement ; souris.
std::shared_ptr<Fenetre> fenetre_journal(EcranPlein& e, std::shared_ptr<const FeuilleStyles> feuille) {
  Fenetre::Options fo;
  fo.contenu = [&e](int largeur, int hauteur) -> Contenu {
    const auto& lignes = e.journal().fragments(largeur);
    const int n = static_cast<int>(lignes.size());
    int pad = 0;
    auto& vue = e.vue();
    if (hauteur > 0) {
      vue.hauteur_vue = hauteur;
      e._noter_zone(hauteur, largeur);
      vue.debut_pour(static_cast<std::size_t>(n), hauteur);
      if (vue.suivre.load() && n < hauteur) pad = hauteur - n;
    }
    vue.pad = pad;
    return Contenu{std::max(pad + n, 1), [&e, &lignes, pad, n](int i) -> Fragments {
                     if (i < pad || i >= pad + n) return {{"", ""}};
                     const long idx = i - pad;
                     Fragments f = _fragment(lignes[static_cast<std::size_t>(idx)]);
                     if (auto b = e.selection().bornes_ligne(idx)) return _surligner(f, b->first, b->second);
                     return f;
                   }};
  };
  fo.defilement = [&e] { return e.vue().debut; };
  fo.marge_droite = barre_defilement;
  fo.souris = [&e](const Souris& s) { return souris_journal(e, s); };
  return std::make_shared<Fenetre>(fo, std::move(feuille));
}

// Les sept rangées de haut en bas : bandeau, journal, barre de retour (quand la vue est décalée), statut
// (quand il y en a un), règle, saisie, aide.
// L'état des couleurs est lu une fois, à la construction : le bandeau animé se redessine une douzaine
// de fois par seconde sans redemander le mode du terminal.
std::shared_ptr<Pile> rangees(EcranPlein& e, std::shared_ptr<Fenetre> journal, std::shared_ptr<Saisie> saisie,
                              const LireTaille& taille, const std::shared_ptr<const FeuilleStyles>& feuille) {
  const bool couleurs = colors_enabled();
  auto bandeau = std::make_shared<Molette>(
      e, [&e, taille, couleurs] { return _bandeau(e.cloud(), phase_bandeau(), taille().lignes, couleurs); },
      feuille);
  auto saut = std::make_shared<Molette>(
      e, [&e] { return _saut(e.vue(), e.journal().nb_frags()); }, feuille, [&e](const Souris& s) {
        if (s.action == ActionSouris::Appui || s.action == ActionSouris::Relache) {
          e.vue().suivre = true;
          e._invalider();
        }
        return true;
      });
  auto etat = std::make_shared<Molette>(e, [&e] { return _statut(e.statut_texte()); }, feuille);
  auto regle = std::make_shared<Molette>(e, [taille] { return _regle(taille().colonnes); }, feuille);
  auto barre = std::make_shared<Molette>(e, [] { return depuis_balisage(BARRE_AIDE); }, feuille);

  auto corps = std::make_shared<Pile>();
  corps->ajouter({bandeau, [&e, taille](int) {
                    // Le nombre de rangées ne dépend pas des couleurs.
                    return hauteur_fixe(
                        static_cast<int>(lignes_bandeau(e.cloud(), 0.0, taille().lignes, false).size()));
                  },
                  {}});
  corps->ajouter({std::move(journal), [](int) { return hauteur_ponderee(1, 1); }, {}});
  corps->ajouter({saut, [](int) { return hauteur_fixe(1); }, [&e] { return e.vue().decale(e.journal().nb_frags()); }});
  corps->ajouter({etat, [](int) { return hauteur_fixe(1); },
                  [&e] { return e.statut_texte() && !e.statut_texte()->empty(); }});
  corps->ajouter({regle, [](int) { return hauteur_fixe(1); }, {}});
  corps->ajouter({saisie, [saisie](int l) { return hauteur_souple(1, 6, saisie->hauteur_voulue(l)); }, {}});
  corps->ajouter({barre, [](int) { return hauteur_fixe(1); }, {}});
  return corps;
}

// Touches de l'écran : pages du journal, Ctrl-C, Ctrl-D sur un champ vide, Échap pendant un tour.
void lier_touches(Raccourcis& r, EcranPlein& e, const std::shared_ptr<Saisie>& saisie) {
  r.ajouter(touche(CodeTouche::PagePrecedente), [&e](const Touche&) { e.vue().page(true, e.journal().nb_frags()); });
  r.ajouter(touche(CodeTouche::PageSuivante), [&e](const Touche&) { e.vue().page(false, e.journal().nb_frags()); });
  r.ajouter(ctrl('c'), [&e](const Touche&) { e.ctrl_c(); });
  // Ctrl-D sur un champ vide : fin de l'entrée, qui annule la question en cours ou, sans question, quitte.
  r.ajouter(
      ctrl('d'),
      [&e](const Touche&) {
        if (e.saisie_en_attente())
          e._abandonner_saisie();
        else
          e.quitter();
      },
      [saisie] { return saisie->tampon().texte().empty(); });
  r.ajouter(
      touche(CodeTouche::Echap),
      [&e](const Touche&) {
        if (e.saisie_en_attente())
          e._abandonner_saisie();
        else if (e.confirmation_en_attente())
          e._trancher_confirmation("n");
        else
          e.echap();
      },
      [&e] { return e.occupe(); });
}

}  // namespace

Fragments _regle(int colonnes) {
  std::string t;
  for (int i = 0; i < std::max(1, colonnes); ++i) t += "─";
  return {{"class:rule", std::move(t)}};
}

Fragments _statut(const std::optional<std::string>& statut_texte) {
  if (!statut_texte || statut_texte->empty()) return {{"", " "}};
  return lire_ansi(*statut_texte);
}

Fragments _invite(const std::string& chemin, int colonnes) {
  const std::size_t budget = static_cast<std::size_t>(std::max(8, colonnes - 40));
  std::string p = chemin;
  const std::size_t n = texte::longueur(p);
  if (n > budget) p = "…" + texte::fin(p, budget - 1);
  return depuis_balisage("  <prompt-star>[■]</prompt-star> <prompt-brand>Velmora</prompt-brand> "
                         "<prompt-arrow>›</prompt-arrow> <prompt-path>" +
                         echapper_balisage(p) + "</prompt-path> <prompt-dollar>$</prompt-dollar> ");
}

Fragments _bandeau(bool cloud, double phase, int lignes, bool couleurs) {
  return lire_ansi(texte::joindre(lignes_bandeau(cloud, phase, lignes, couleurs), "\n"));
}

std::shared_ptr<const FeuilleStyles> styles_plein_ecran() {
  static const std::shared_ptr<const FeuilleStyles> s = std::make_shared<const FeuilleStyles>(
      FeuilleStyles::fusionner(*palette::PALETTE_STYLE(),
                               FeuilleStyles({{"rule", "#5c5a54"}, {"selection", "bg:#ff6b1a #1a1008"}})));
  return s;
}

Construction _construire(EcranPlein& e, std::shared_ptr<Completeur> completeur, int fd_entree, int fd_sortie) {
  auto feuille = styles_plein_ecran();
  Construction c;
  // L'application, posée plus bas : les rappels ne servent qu'une fois elle bâtie.
  auto app = std::make_shared<Application*>(nullptr);
  const LireTaille taille = [fd_sortie, app]() -> Taille {
    if (*app != nullptr && (*app)->taille().lignes > 0) return (*app)->taille();
    return lire_taille(fd_sortie).value_or(Taille{24, 80});
  };

  auto saisie = champ_saisie(e, std::move(completeur), taille, feuille);
  auto racine = std::make_shared<Superposition>(rangees(e, fenetre_journal(e, feuille), saisie, taille, feuille));
  racine->ajouter({saisie->menu(), [saisie](const Zone& z) { return saisie->zone_menu(z); }});

  Application::Options ao;
  ao.plein_ecran = true;
  ao.souris = true;
  ao.collage = true;
  ao.effacer_a_la_fin = true;
  ao.intervalle = std::chrono::milliseconds(80);
  ao.fd_entree = fd_entree;
  ao.fd_sortie = fd_sortie;
  c.app = std::make_unique<Application>(racine, ao);
  *app = c.app.get();
  c.app->focaliser(saisie);
  lier_touches(c.app->raccourcis(), e, saisie);

  c.app->avant_dessin([&e, saisie](Application&) {
    e._avant_rendu();
    saisie->synchroniser();
    auto& t = saisie->tampon();
    if (t.texte().find('\x1b') != std::string::npos || t.texte().find('[') != std::string::npos) {
      std::string p = _purger_souris(t.texte());
      if (p != t.texte()) t.definir(std::move(p));
    }
  });
  c.saisie = saisie;
  c.racine = racine;
  return c;
}

}  // namespace velmora::console::plein
