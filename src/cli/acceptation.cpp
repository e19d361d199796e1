#include "cli/acceptation.hpp"

#include <unistd.h>

#include <cstdio>

#include "cli/acceptation_pages.hpp"
#include "cli/console/couleurs.hpp"
#include "cli/console/ecran.hpp"
#include "cli/saisie.hpp"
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
  // L'invite et quelques caractères de réponse, repliés à la largeur.
  z.invite = (terminal::largeur_texte(INVITE_ACCORD) + 4) / z.colonnes + 1;
  return z;
}

// Pose la question, page après page quand elle ne tient pas ; vrai pour « o »/« oui » sur la dernière
// page. Sur une page que d'autres suivent, « s » montre la suivante, et « o » aussi : rien n'est accepté
// sans avoir été montré. Toute autre réponse, fin d'entrée, Ctrl-C et Échap refusent.
bool demander(const mcp::FichierEspace& f, bool plain) {
  const std::vector<PageQuestion> pages = _texte_question(f, plain, zone_question());
  // Le champ de saisie du plein écran montre l'invite telle quelle : sans style.
  const bool peint = !plain && console::colors_enabled() && !console::ecran().actif();
  const std::string invite = peint ? paint(INVITE_ACCORD, C::INK) : std::string(INVITE_ACCORD);
  for (const PageQuestion& page : pages) {
    console::afficher(page.texte);
    const std::optional<std::string> reponse = saisie::poser_question(invite, false);
    if (!reponse) return false;
    if (page.suite && (_demande_suite(*reponse) || interpreter_reponse(*reponse) == Decision::OUI)) continue;
    return interpreter_reponse(*reponse) == Decision::OUI;
  }
  return false;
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
    } else if (cp < 0x80 || (texte::imprimable(cp) && !texte::ignorable(cp))) {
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
  const std::string url = mcp::texte_membre(entree, "url");
  if (mcp::url_http(entree)) {
    d = "url=" + masquage::url_masquee(url);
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
  const std::string entete = "Serveurs MCP déclarés par " + _sur_une_ligne(f.chemin.string()) + " :";
  return _pages_question(entete, _lignes_serveurs(f.serveurs), zone, !plain && console::colors_enabled());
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
