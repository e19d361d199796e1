/*
 * Runs the /mcp command: the first word picks an action, which either reads the manager's state or
 * edits a configuration file. An edit goes through `ecrire_pour_l_utilisateur`, which carries the
 * acceptance of the workspace file over to its new content, then through `_apres_mutation`, which
 * reconnects the servers and rebuilds the agent's tools. Enabling or disabling first passes
 * through `passer_l_acceptation`, which can stop the change before anything is written. Handlers
 * that need the manager get it from `_manager` and give up when it returns null.
 */
#include "cli/commandes/mcp.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

#include "cli/commandes/affichage.hpp"
#include "cli/console/ecran.hpp"
#include "cli/console/lignes_mcp.hpp"
#include "cli/lancement_interruption.hpp"
#include "mcp/acceptation.hpp"
#include "mcp/config.hpp"
#include "mcp/manager.hpp"
#include "socle/masquage.hpp"
#include "socle/reglages.hpp"
#include "socle/texte.hpp"

namespace velmora::commandes {

namespace cmd_mcp {

namespace {

using Json = json::Valeur;

// En plein écran, Échap et Ctrl-C arrêtent la « commande » du tour : ici, l'attente des connexions.
class ArretConnexions : public console::ProcessusTour {
 public:
  // The manager is held by reference and must outlive this object, which in turn lives as long as
  // its registration in `_recharger`.
  explicit ArretConnexions(mcp::McpManager& m) : _m(m) {}
  // No child process stands behind this object, so there is no real pid to give; a stop goes
  // through `tuer()`.
  pid_t pid() const override { return -1; }
  // The wait never declares itself finished: its end is the end of the registration, when `reload`
  // returns.
  bool termine() const override { return false; }
  void tuer() override { _m.interrompre(); }

 private:
  mcp::McpManager& _m;
};

// Reconnecte les serveurs ; Ctrl-C (mode ligne) ou Échap et Ctrl-C (plein écran) interrompent l'attente.
std::vector<std::string> _recharger(mcp::McpManager& m, const std::optional<std::string>& workspace) {
  // Both guards are named locals set up before `reload`, so an interruption is possible during the
  // whole wait; as unnamed temporaries they would be destroyed at the end of their own line.
  cli::ActionInterruption action([&m] { m.interrompre(); });
  console::ProcessusEnregistre enregistrement(console::ecran(), std::make_shared<ArretConnexions>(m));
  return m.reload(workspace);
}

const char* const USAGE_MCP = "Usage : /mcp status | list | add | remove | enable | disable | tools | reload";

// Toute ligne de /mcp porte des noms, commandes, URL ou messages venus des fichiers et des serveurs :
// elle passe entière par l'assainissement (elle ne porte aucun style à nous).
void dire(std::string_view texte_ligne, bool err = false) { out(texte::assainir(texte_ligne), err); }

// Une écriture faite par l'utilisateur (/mcp add, remove, enable, disable). Quand elle change le fichier
// de l'espace et que son contenu d'avant était accepté (ou ne déclarait aucun serveur), le nouveau contenu
// est accepté aussi : l'utilisateur vient de l'écrire lui-même. Un contenu d'avant non accepté le reste,
// nouveau contenu compris (la question viendra au rechargement) : même éteintes, ses entrées n'ont
// jamais été montrées à l'utilisateur.
template <class Ecriture>
auto ecrire_pour_l_utilisateur(Session& session, Ecriture&& ecriture) {
  // The workspace is copied once, so that the reads before and after the write look at the same
  // place.
  const std::optional<std::string> ws = session.agent->workspace;
  // Must be read before the write: afterwards the old content is gone, and with it the means of
  // knowing whether it had been accepted.
  const auto avant = mcp::lire_fichier_espace(ws);
  const bool garder = !avant || avant->serveurs.empty() || mcp::est_accepte(*avant);
  // If the write throws, the exception goes straight through to the caller and no new content is
  // accepted.
  auto r = ecriture();
  if (garder) {
    const auto apres = mcp::lire_fichier_espace(ws);
    // Comparing contents limits the acceptance to writes that really changed the workspace file;
    // an edit of the user's file leaves both reads equal and accepts nothing.
    if (apres && (!avant || apres->contenu != avant->contenu)) {
      // A failed acceptance is only reported: the write has already taken place and its result is
      // still returned.
      if (auto echec = mcp::accepter(*apres)) dire(*echec, true);
    }
  }
  return r;
}

mcp::Cible cible(Session& session, bool dans_workspace) {
  mcp::Cible c;
  c.workspace = session.agent->workspace;
  c.dans_workspace = dans_workspace;
  return c;
}

// Three forms are tried in turn: `--url`, then `--`, then a bare command. "/mcp add docs -- outil
// a b" gives the command "outil" and the arguments ["a", "b"]; "/mcp add docs outil a b" gives the
// same entry.
void _add(Session& session, const std::vector<std::string>& args) {
  auto [mots, dans_ws] = _workspace_flag(args);
  if (mots.empty()) {
    dire("Usage : /mcp add <nom> -- <cmd> [args…]  |  /mcp add <nom> --url <url>  [--workspace]", true);
    return;
  }
  const std::string nom = mots.front();
  // Un nom sans lettre ni chiffre ASCII ne donnerait aucun nom d'outil propre (tous « mcp_x_… ») : refusé.
  // Un nom vide ou blanc garde le message du validateur.
  if (!texte::trim(nom).empty() &&
      std::none_of(nom.begin(), nom.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; })) {
    dire("nom de serveur invalide : il faut au moins une lettre ou un chiffre", true);
    return;
  }
  const std::vector<std::string> options(mots.begin() + 1, mots.end());
  Json entree = Json::object();
  entree["enabled"] = true;
  // Gives the index of the first word equal to `mot`; the match is exact, so "--url=…" written as
  // one word is not found.
  auto position = [&](const char* mot) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < options.size(); ++i) {
      if (options[i] == mot) return i;
    }
    return std::nullopt;
  };
  if (auto u = position("--url")) {
    // Tested before the next word is read: with "--url" as the last option, its index plus one
    // equals the size and there is no value to take.
    if (*u + 1 >= options.size()) {
      dire("--url requiert une URL", true);
      return;
    }
    entree["url"] = options[*u + 1];
    Json entetes = Json::object();
    // Headers are looked for among all the options, before or after the URL. A header and its pair
    // are skipped together, so the pair is not read again as an option.
    for (std::size_t j = 0; j < options.size();) {
      if (options[j] == "--header" && j + 1 < options.size()) {
        const std::string& paire = options[j + 1];
        const auto eq = paire.find('=');
        // The cut is at the first "=", so the value may contain others: "X-Filtre=a=b" gives the
        // header "X-Filtre" with the value "a=b". A repeated header keeps its last value.
        if (eq != std::string::npos) entetes[paire.substr(0, eq)] = paire.substr(eq + 1);
        j += 2;
      } else {
        j += 1;
      }
    }
    if (!entetes.empty()) entree["headers"] = entetes;
  } else if (auto d = position("--")) {
    if (*d + 1 >= options.size()) {
      dire("Commande stdio manquante après --", true);
      return;
    }
    entree["command"] = options[*d + 1];
    // The arguments start two places after "--", past the command. For {"--", "outil"} that place
    // is the end of the list, hence an empty array; the size test above keeps the start from going
    // beyond it.
    entree["args"] = Json(std::vector<std::string>(options.begin() + static_cast<long>(*d) + 2, options.end()));
  } else if (!options.empty()) {
    entree["command"] = options.front();
    entree["args"] = Json(std::vector<std::string>(options.begin() + 1, options.end()));
  } else {
    dire("Précise -- <cmd> … ou --url <url>", true);
    return;
  }
  std::filesystem::path chemin;
  try {
    // Validation runs inside the write function, before the save: an invalid entry throws while
    // the file is still untouched. Only validation errors are handled here; other exceptions go up
    // to the caller.
    chemin = ecrire_pour_l_utilisateur(
        session, [&] { return mcp::sauver_serveur(nom, mcp::valider_entree(entree), cible(session, dans_ws)); });
  } catch (const mcp::ErreurValidation& e) {
    dire(e.what(), true);
    return;
  }
  // Printed before the reload, so the user knows where the entry went even if the connections are
  // slow or interrupted.
  dire("Serveur « " + nom + " » enregistré → " + chemin.string());
  _apres_mutation(session);
}

void _remove(Session& session, const std::vector<std::string>& args) {
  auto [mots, dans_ws] = _workspace_flag(args);
  if (mots.empty()) {
    dire("Usage : /mcp remove <nom> [--workspace]", true);
    return;
  }
  const std::string nom = mots.front();
  std::optional<std::filesystem::path> chemin;
  try {
    chemin = ecrire_pour_l_utilisateur(session, [&] {
      // The requested file is tried first, the other one only if the name was not there. At most
      // one entry goes: a name present in both files remains in the second. Both attempts share
      // one call of the helper, so acceptance is handled whichever file changes.
      auto c = mcp::retirer_serveur(nom, cible(session, dans_ws));
      if (!c) c = mcp::retirer_serveur(nom, cible(session, !dans_ws));
      return c;
    });
  } catch (const mcp::ErreurValidation& e) {
    dire(e.what(), true);
    return;
  }
  // An empty path means that neither file held the name; nothing changed, so there is no reload.
  if (!chemin) {
    dire("Serveur inconnu : " + nom, true);
    return;
  }
  dire("Serveur « " + nom + " » retiré de " + chemin->string());
  _apres_mutation(session);
}

// La décision du gestionnaire sur `f` (sans gestionnaire : seule une acceptation retenue compte).
std::optional<mcp::Recours> admettre(Session& session, const mcp::FichierEspace& f) {
  // An empty result means "go ahead"; a value says what the user can still do to have the file
  // accepted.
  if (session.mcp) return session.mcp->admettre(f);
  return mcp::est_accepte(f) ? std::nullopt : std::optional(mcp::Recours::interactif);
}

// `/mcp enable|disable nom` qui activerait une entrée du fichier de l'espace, ou la copierait dans le
// fichier de l'utilisateur (d'où elle démarrerait dans tous les dossiers), passe d'abord par l'acceptation
// de ce fichier.
struct Passage {
  bool refuse = false;               // la modification n'a pas lieu (sa ligne est écrite)
  std::optional<mcp::Entree> copie;  // l'entrée à copier, lue dans le fichier accepté ; absente : cours ordinaire
};

// Take a server declared only in the workspace file. "disable" without the flag has to copy it to
// the user's file, so acceptance is needed even to turn it off; "enable --workspace" needs it too,
// but copies nothing; "disable --workspace" goes through without a check. An empty `Passage` means
// the ordinary course.
Passage passer_l_acceptation(Session& session, const std::string& nom, bool enabled, bool dans_ws) {
  const std::string n = texte::trim(nom);
  const auto f = mcp::lire_fichier_espace(session.agent->workspace);
  if (!f || !f->serveurs.contains(n)) return {};
  // Without the flag the change aims at the user's file; if the name is not there, the entry has
  // to be copied from the workspace.
  const bool copie = !dans_ws && !mcp::serveurs_globaux().contains(n);
  if (!copie && !(dans_ws && enabled)) return {};
  if (!mcp::est_accepte(*f)) {
    // La question montre le fichier tel qu'il tournera : ce serveur-là activé.
    mcp::FichierEspace vue = *f;
    // Only the copy shown in the question is altered; `f` keeps the entries as read from disk.
    if (enabled) vue.serveurs[n]["enabled"] = true;
    if (const auto refus = admettre(session, vue)) {
      const std::string recours = *refus == mcp::Recours::question
                                      ? std::string("relance la commande et réponds « o » à la question")
                                      : mcp::texte_recours(*refus);
      dire("Serveur « " + n + " » non " + (enabled ? "activé" : "désactivé") + " : " + f->chemin.string() +
               " n'est pas accepté — pour l'accepter, " + recours + ".",
           true);
      return {.refuse = true};
    }
  }
  if (!copie) return {};
  // Taken from the file as read above, not from a new read: what is copied is what was checked,
  // with only `enabled` changed.
  mcp::Entree entree = f->serveurs[n];
  entree["enabled"] = enabled;
  return {.copie = std::move(entree)};
}

void _enable(Session& session, const std::vector<std::string>& args, bool enabled) {
  auto [mots, dans_ws] = _workspace_flag(args);
  if (mots.empty()) {
    dire(std::string("Usage : /mcp ") + (enabled ? "enable" : "disable") + " <nom> [--workspace]", true);
    return;
  }
  const std::string nom = mots.front();
  std::filesystem::path chemin;
  try {
    // Comes before the write, so a refusal leaves the files as they are and triggers no reload;
    // its message is already printed.
    const Passage passage = passer_l_acceptation(session, nom, enabled, dans_ws);
    if (passage.refuse) return;
    chemin = ecrire_pour_l_utilisateur(session, [&] {
      // Une entrée de l'espace copiée vers l'utilisateur l'est telle qu'elle a été acceptée.
      if (passage.copie) return mcp::sauver_serveur(nom, *passage.copie, cible(session, false));
      return mcp::definir_enabled(nom, enabled, cible(session, dans_ws));
    });
  } catch (const mcp::ServeurIntrouvable&) {
    dire("Serveur inconnu : " + nom, true);
    return;
  } catch (const mcp::ErreurValidation& e) {
    dire(e.what(), true);
    return;
  }
  dire("Serveur « " + nom + " » " + (enabled ? "activé" : "désactivé") + " → " + chemin.string());
  _apres_mutation(session);
}

void _tools(Session& session, const std::vector<std::string>& args) {
  mcp::McpManager* m = _manager(session);
  if (m == nullptr) return;
  // Without an argument the filter stays empty and the tools of every server are requested.
  std::optional<std::string> filtre;
  if (!args.empty()) filtre = args.front();
  const auto outils = m->tools(filtre);
  if (outils.empty()) {
    dire(std::string("Aucun outil MCP connecté.") + (filtre ? " (" + *filtre + ")" : ""));
    return;
  }
  std::vector<std::string> lignes{"Outils MCP :"};
  for (const auto& o : outils) {
    std::string l = "  · " + o.qualified();
    const std::string d = _description_courte(o.description);
    if (!d.empty()) l += " — " + d;
    lignes.push_back(texte::assainir(l));
  }
  dire(texte::joindre(lignes, "\n"));
}

void _reload(Session& session) {
  mcp::McpManager* m = _manager(session);
  if (m == nullptr) return;
  const auto avertissements = _recharger(*m, session.agent->workspace);
  // The agent rebuilds its tools after the reconnection; in the reverse order it would work from
  // the previous connections. The count below is also taken after the reload.
  session.agent->recharger_fichiers();
  const auto n = m->tools().size();
  dire("MCP rechargé — " + std::to_string(n) + " outil(s) exposé(s).");
  for (const auto& a : avertissements) dire(console::ligne_avertissement_mcp(a, session.plain), true);
}

}  // namespace

// The error line is printed here, so callers simply return on null. The pointer is not owned: it
// is valid while the session keeps its manager.
mcp::McpManager* _manager(Session& session) {
  if (!session.mcp) {
    dire("Client MCP indisponible dans cette session.", true);
    return nullptr;
  }
  return session.mcp.get();
}

// The flag may stand anywhere: {"docs", "-w", "outil"} gives {"docs", "outil"} and true. The order
// of the other words is kept.
std::pair<std::vector<std::string>, bool> _workspace_flag(const std::vector<std::string>& args) {
  std::vector<std::string> gardes;
  bool drapeau = false;
  for (const auto& a : args) {
    if (a == "-w" || a == "--ws" || a == "--workspace") {
      drapeau = true;
    } else {
      gardes.push_back(a);
    }
  }
  return {std::move(gardes), drapeau};
}

void _apres_mutation(Session& session) {
  // Without a manager the change stays on disk and the user only gets the unavailability line.
  mcp::McpManager* m = _manager(session);
  if (m == nullptr) return;
  const auto avertissements = _recharger(*m, session.agent->workspace);
  session.agent->recharger_fichiers();
  for (const auto& a : avertissements) dire(console::ligne_avertissement_mcp(a, session.plain), true);
}

void _status(Session& session) {
  mcp::McpManager* m = _manager(session);
  if (m == nullptr) return;
  const auto statuts = m->statuses();
  if (statuts.empty()) {
    dire("Aucun serveur MCP configuré. /mcp add …");
    return;
  }
  std::vector<std::string> lignes{"Serveurs MCP :"};
  for (const auto& s : statuts) {
    // The tool count appears only for a connected server, as in "connected, 3 outil(s)"; an error,
    // if there is one, follows after a dash.
    std::string detail = s.state;
    if (s.state == "connected") detail += ", " + std::to_string(s.tools) + " outil(s)";
    if (!s.error.empty()) detail += " — " + s.error;
    lignes.push_back(texte::assainir("  · " + s.name + " [" + s.transport + "/" + (s.enabled ? "on" : "off") + "] " + detail));
  }
  dire(texte::joindre(lignes, "\n"));
}

void _list(Session& session) {
  mcp::McpManager* m = _manager(session);
  if (m == nullptr) return;
  const Json config = m->config();
  const mcp::Attente attente = m->en_attente();
  // Both must be empty: servers waiting for acceptance are absent from the merged configuration
  // but still deserve a list.
  if (config.empty() && attente.serveurs.empty()) {
    dire("Config MCP vide (global + workspace).");
    return;
  }
  std::vector<std::string> lignes{"Config fusionnée :"};
  auto ligne = [](const std::string& nom, const Json& entree) {
    // An entry counts as "on" when it has no `enabled` key or is not an object; otherwise the
    // truth of the value decides.
    const bool on = !entree.is_object() || !entree.contains("enabled") || reglages::vrai(entree["enabled"]);
    return "  · " + nom + " [" + (on ? "on" : "off") + "] " + _cible(entree);
  };
  for (const auto& [nom, entree] : config.items()) lignes.push_back(texte::assainir(ligne(nom, entree)));
  // Les serveurs d'un fichier d'espace non accepté : listés, avec la façon de les accepter.
  for (const auto& [nom, entree] : attente.serveurs.items())
    lignes.push_back(texte::assainir(ligne(nom, entree) + " — " + std::string(mcp::ETAT_EN_ATTENTE) + " (" +
                                     attente.recours + ")"));
  dire(texte::joindre(lignes, "\n"));
}

// A non-empty URL wins over a command. The tests run from left to right, so a key is read only
// from an object that contains it.
std::string _cible(const Json& entree) {
  const std::string url = entree.is_object() && entree.contains("url") && !entree["url"].is_null()
                              ? texte::texte_de(entree["url"])
                              : std::string();
  if (!url.empty()) return "url=" + masquage::url_masquee(url);
  std::vector<std::string> args;
  if (entree.is_object() && entree.contains("args") && entree["args"].is_array()) {
    for (const auto& a : entree["args"]) args.push_back(texte::texte_de(a));
  }
  const std::string commande = entree.is_object() && entree.contains("command") && !entree["command"].is_null()
                                   ? texte::texte_de(entree["command"])
                                   : std::string();
  // The right trim removes the blank left by an empty argument list: "cmd=outil" alone, "cmd=outil
  // a b" with two arguments.
  return texte::trim_droite("cmd=" + commande + " " + texte::joindre(args, " "));
}

std::string _description_courte(std::string_view description) {
  std::string d = texte::remplacer_tout(texte::trim(description), "\n", " ");
  // A text of 80 characters stays whole; one of 81 is cut to its first 77 plus the ellipsis, 78 in
  // all.
  if (texte::longueur(d) > 80) d = texte::debut(d, 77) + "…";
  return d;
}

}  // namespace cmd_mcp

void mcp_cmd(Session& session, const std::vector<std::string>& args) {
  using namespace cmd_mcp;
  // Only the action is lowercased: "/mcp ADD Docs" runs "add" with the name "Docs" intact.
  const std::string action = args.empty() ? std::string("status") : texte::minuscules(args.front());
  // The size test comes first because `begin() + 1` is invalid on an empty list.
  const std::vector<std::string> reste = args.size() > 1 ? std::vector<std::string>(args.begin() + 1, args.end())
                                                          : std::vector<std::string>{};
  if (action == "status" || action == "st") {
    _status(session);
  } else if (action == "list") {
    _list(session);
  } else if (action == "add") {
    _add(session, reste);
  } else if (action == "remove") {
    _remove(session, reste);
  } else if (action == "enable") {
    _enable(session, reste, true);
  } else if (action == "disable") {
    _enable(session, reste, false);
  } else if (action == "tools") {
    _tools(session, reste);
  } else if (action == "reload") {
    _reload(session);
  } else {
    dire(USAGE_MCP, true);
  }
}

}  // namespace velmora::commandes
