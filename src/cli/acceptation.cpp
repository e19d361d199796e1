#include "cli/acceptation.hpp"

#include "cli/commandes/mcp.hpp"
#include "cli/console/couleurs.hpp"
#include "cli/console/ecran.hpp"
#include "cli/saisie.hpp"
#include "mcp/acceptation.hpp"
#include "run_policy.hpp"
#include "socle/texte.hpp"

namespace velmora::cli {

namespace {

using console::C;
using console::paint;

// Vrai quand on peut demander : la session plein écran tourne, ou l'entrée et la sortie sont au terminal.
bool on_peut_demander() { return console::ecran().actif() || saisie::_is_tty(); }

// Pose la question ; vrai pour « o »/« oui ». Fin d'entrée, Ctrl-C et Échap refusent.
bool demander(const mcp::FichierEspace& f, bool plain) {
  console::afficher(_texte_question(f, plain));
  // Le champ de saisie du plein écran montre l'invite telle quelle : sans style.
  const bool peint = !plain && console::colors_enabled() && !console::ecran().actif();
  const std::optional<std::string> reponse =
      saisie::poser_question(peint ? paint(INVITE_ACCORD, C::INK) : std::string(INVITE_ACCORD), false);
  return reponse && interpreter_reponse(*reponse) == Decision::OUI;
}

}  // namespace

std::vector<std::string> _lignes_serveurs(const mcp::Serveurs& serveurs) {
  std::vector<std::string> lignes;
  for (auto it = serveurs.begin(); it != serveurs.end(); ++it) {
    if (!mcp::serveur_active(it.value())) continue;
    lignes.push_back(texte::assainir(it.key() + " — " + commandes::cmd_mcp::_cible(it.value())));
  }
  return lignes;
}

std::string _texte_question(const mcp::FichierEspace& f, bool plain) {
  const bool peint = !plain && console::colors_enabled();
  const std::string entete = "Serveurs MCP déclarés par " + texte::assainir(f.chemin.string()) + " :";
  std::string t = "\n" + (peint ? paint(entete, C::RED, C::BOLD) : entete);
  for (const std::string& l : _lignes_serveurs(f.serveurs)) t += "\n  " + (peint ? paint(l, C::ACCENT) : l);
  return t;
}

mcp::Accord fabriquer_accord(const OptionsAccord& o) {
  return [o](const mcp::FichierEspace& f) -> std::optional<std::string> {
    if (mcp::est_accepte(f) || o.oui) return std::nullopt;
    if (o.lecture_seule || !on_peut_demander()) return mcp::ligne_refus(f);
    if (!demander(f, o.plain)) return mcp::ligne_refus(f);
    if (auto echec = mcp::accepter(f)) console::afficher(*echec, true);
    return std::nullopt;
  };
}

}  // namespace velmora::cli
