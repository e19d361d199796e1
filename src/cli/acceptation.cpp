#include "cli/acceptation.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "cli/acceptation_pages.hpp"
#include "cli/console/couleurs.hpp"
#include "cli/console/ecran.hpp"
#include "cli/console/flux.hpp"
#include "cli/console/ligne_tty.hpp"
#include "cli/saisie.hpp"
#include "cli/saisie_terminal.hpp"
#include "mcp/acceptation.hpp"
#include "run_policy.hpp"
#include "socle/masquage.hpp"
#include "socle/mots_shell.hpp"
#include "socle/texte.hpp"
#include "terminal/largeur.hpp"
#include "terminal/taille.hpp"

namespace velmora::cli {

namespace {

using console::C;
using console::paint;

// L'en-tête de la question : le fichier qui déclare les serveurs.
std::string entete_question(const mcp::FichierEspace& f) {
  return "Serveurs MCP déclarés par " + _sur_une_ligne(f.chemin.string()) + " :";
}

// Vrai quand on peut demander : la session plein écran tourne, ou l'entrée et la sortie sont au terminal.
bool on_peut_demander() { return console::ecran().actif() || saisie::_is_tty(); }

// Où s'écrit la question : le journal du plein écran (l'invite est dans le champ de saisie), sinon le
// terminal, dont le bas garde la place de l'invite et de la réponse.
ZoneQuestion zone_question() {
  const console::ZoneTexte journal = console::ecran().actif() ? console::ecran().zone_texte() : console::ZoneTexte{};
  if (journal.lignes > 0 && journal.colonnes > 0) return {journal.lignes, journal.colonnes, 0};
  ZoneQuestion z;
  const auto t = terminal::lire_taille(STDOUT_FILENO);
  if (t && t->lignes > 0 && t->colonnes > 0) z = {t->lignes, t->colonnes, 1};
  // La plus longue des deux invites et quelques caractères de réponse, repliés à la largeur.
  const int invite = std::max(terminal::largeur_texte(INVITE_ACCORD), terminal::largeur_texte(INVITE_SUITE));
  z.invite = (invite + 4) / z.colonnes + 1;
  return z;
}

// Vrai quand une page écrite pour la zone `avant` est encore à l'écran en entier dans la zone
// `maintenant` : aucune colonne perdue (rien n'est replié de nouveau), et assez de rangées pour elle et
// l'invite (le terminal garde le bas quand il rétrécit).
bool encore_a_l_ecran(const PageQuestion& page, const ZoneQuestion& avant, const ZoneQuestion& maintenant) {
  const long rangees = static_cast<long>(std::count(page.texte.begin(), page.texte.end(), '\n')) + 1;
  return maintenant.colonnes >= avant.colonnes && rangees + maintenant.invite <= maintenant.lignes;
}

void fermer_ligne() {
  console::ecrire_flux(stdout, "\n");
  console::vider_flux(stdout);
}

// La réponse à l'invite, telle que tapée : comme à la question de confirmation, Échap y reste (montré
// « ^[ ») ; dans le champ de saisie du plein écran, Échap annule. Absente quand la question est annulée
// (Échap au plein écran, Ctrl-C, fin de l'entrée), la ligne alors fermée.
// Exceptions : std::system_error quand le terminal ne répond pas.
std::optional<std::string> lire_reponse(std::string_view invite, bool plain) {
  // Le champ de saisie du plein écran montre l'invite telle quelle : sans style.
  if (console::ecran().actif()) return console::ecran().demander_saisie(std::string(invite), false);
  const std::string peinte = !plain && console::colors_enabled() ? paint(invite, C::INK) : std::string(invite);
  // Ce qu'une lecture rend après la réponse revient au prompt simple quand c'est lui qui suit.
  if (plain || !console::terminal_dessine()) saisie::noter_prompt_simple();
  try {
    if (std::optional<std::string> r = saisie::lire_reponse_au_terminal("", invite, peinte)) return r;
    // Terminal qui ne quitte pas le mode canonique : la ligne telle qu'il la rend.
    const console::LigneTty lue = console::lire_ligne_tty([&] {
      console::ecrire_flux(stdout, peinte);
      console::vider_flux(stdout);
    });
    if (lue.fin == console::LigneTty::Fin::ligne) return lue.texte;
  } catch (const FinDeSaisie&) {
  } catch (const InterruptionClavier&) {
  }
  fermer_ligne();
  return std::nullopt;
}

// Pose la question, page après page quand elle ne tient pas ; vrai pour « o »/« oui » sur la dernière
// page, encore à l'écran en entier. Sur une page que d'autres suivent, « s » montre la suivante, et « o »
// aussi : rien n'est accepté sans avoir été montré. Chaque page est mise en pages pour la zone du moment
// où elle s'écrit, à partir de ce qui n'a pas encore été montré ; une page que la fenêtre a cessé de
// montrer en entier est montrée de nouveau. Toute autre réponse, Échap, fin d'entrée et Ctrl-C refusent.
bool demander(const mcp::FichierEspace& f, bool plain) {
  const std::string entete = entete_question(f);
  const std::vector<ServeurMontre> serveurs = _lignes_serveurs(f.serveurs);
  PositionQuestion depuis;
  for (;;) {
    const ZoneQuestion zone = zone_question();
    const PageQuestion page = _page_question(entete, serveurs, zone, !plain && console::colors_enabled(), depuis);
    console::afficher(page.texte);
    const std::optional<std::string> reponse = lire_reponse(page.suite ? INVITE_SUITE : INVITE_ACCORD, plain);
    // Une réponse qui a tenu Échap, seul ou dans la séquence d'une touche, n'est pas un oui.
    if (!reponse || reponse->find('\x1b') != std::string::npos) return false;
    const bool oui = interpreter_reponse(*reponse) == Decision::OUI;
    if (page.suite ? !(oui || _demande_suite(*reponse)) : !oui) return false;
    if (!encore_a_l_ecran(page, zone, zone_question())) continue;
    if (!page.suite) return true;
    depuis = page.apres;
  }
}

}  // namespace

std::string _sur_une_ligne(std::string_view t) {
  const std::string sur = texte::assainir(t);
  std::string r;
  r.reserve(sur.size());
  for (std::size_t i = 0; i < sur.size();) {
    const std::size_t debut = i;
    const char32_t cp = texte::lire_point(sur, i);
    if (cp == U'\n') {
      r += "^J";
    } else if (cp == U'\t') {
      r += "^I";
    } else if (cp < 0x80 || (texte::imprimable(cp) && !texte::ignorable(cp) && !texte::parait_blanc(cp))) {
      r.append(sur, debut, i - debut);
    } else {
      char tampon[16];
      std::snprintf(tampon, sizeof tampon, cp < 0x10000 ? "\\u%04x" : "\\U%08x", static_cast<unsigned>(cp));
      r += tampon;
    }
  }
  return r;
}

std::string _description_serveur(const mcp::Entree& entree) {
  std::string d;
  // Le transport se décide comme à la connexion : une URL non blanche fait un serveur HTTP.
  if (const std::optional<std::string> url = mcp::url_http(entree)) {
    d = "url=" + masquage::url_masquee(*url);
    auto h = entree.find("headers");
    if (h != entree.end() && h->is_object() && !h->empty()) {
      std::vector<std::string> noms;
      for (auto it = h->begin(); it != h->end(); ++it) noms.push_back(mots_shell::citer(it.key()));
      d += " · en-têtes " + texte::joindre(noms, ", ");
    }
  } else {
    d = "cmd=" + mots_shell::citer(mcp::texte_membre(entree, "command"));
    auto a = entree.find("args");
    if (a != entree.end() && a->is_array()) {
      for (const auto& mot : *a) d += " " + mots_shell::citer(texte::texte_de(mot));
    } else if (a != entree.end() && !a->is_null()) {
      d += " args=" + texte::texte_de(*a);  // forme refusée à la connexion, montrée telle quelle
    }
    auto e = entree.find("env");
    if (e != entree.end() && e->is_object() && !e->empty()) {
      std::vector<std::string> paires;
      for (auto it = e->begin(); it != e->end(); ++it)
        paires.push_back(mots_shell::citer(it.key()) + "=" + mots_shell::citer(texte::texte_de(it.value())));
      d += " · env " + texte::joindre(paires, " ");
    }
  }
  if (!mcp::serveur_active(entree)) d += " (désactivé)";
  return d;
}

std::vector<ServeurMontre> _lignes_serveurs(const mcp::Serveurs& serveurs) {
  std::vector<ServeurMontre> lignes;
  for (auto it = serveurs.begin(); it != serveurs.end(); ++it)
    lignes.push_back({_sur_une_ligne(it.key()), _sur_une_ligne(it.key() + " — " + _description_serveur(it.value()))});
  return lignes;
}

std::vector<PageQuestion> _texte_question(const mcp::FichierEspace& f, bool plain, const ZoneQuestion& zone) {
  return _pages_question(entete_question(f), _lignes_serveurs(f.serveurs), zone, !plain && console::colors_enabled());
}

mcp::Accord fabriquer_accord(const OptionsAccord& o) {
  return [o](const mcp::FichierEspace& f) -> std::optional<mcp::Recours> {
    using mcp::Recours;
    if (mcp::est_accepte(f) || o.oui) return std::nullopt;
    if (o.lecture_seule) return Recours::lecture_seule;
    if (!on_peut_demander()) return Recours::interactif;
    if (!demander(f, o.plain)) return o.interactif ? Recours::question : Recours::interactif;
    if (auto echec = mcp::accepter(f)) console::afficher(*echec, true);
    return std::nullopt;
  };
}

}  // namespace velmora::cli
