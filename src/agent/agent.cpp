// L'agent : cycle de vie, boucle de requête, exécution des outils, état de requête, tours cloud.
#include "agent/agent.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "agent/boucle_requete.hpp"
#include "agent/compaction.hpp"
#include "agent/etat_requete.hpp"
#include "securite.hpp"
#include "socle/fichiers.hpp"
#include "socle/json.hpp"
#include "socle/reglages.hpp"
#include "socle/texte.hpp"

namespace velmora {

namespace fs = std::filesystem;
using Json = json::Valeur;

namespace {

// Carries one request at a time from the user's message to the final text. ask clears the request
// state, opens a cloud turn and enters _boucle, which alternates model calls and tool runs until
// the model answers without tools or the rounds run out. Everything goes through history: entry 0
// is the system prompt, rewritten before each round with a state block bounded by these limits,
// and replies and tool results are appended behind it. cancel raises a shared flag that the steps
// check and turn into AgentInterrupted. On the way out, _fin_requete removes throwaway files, then
// closes or cancels the turn.
constexpr std::size_t MAX_DEMANDE_ETAT = 500;
constexpr std::size_t MAX_PLAN_ETAT = 1200;
constexpr std::size_t MAX_MODIFIES_ETAT = 30;
constexpr std::size_t MAX_RUN_ETAT = 400;
constexpr std::size_t MAX_ETAT = 2500;

}  // namespace

// --- Réglages --------------------------------------------------------------------

ReglagesAgent lire_reglages_agent() {
  ReglagesAgent r;
  if (auto v = reglages::env("OLLAMA_MODEL")) r.DEFAULT_MODEL = *v;
  if (auto v = reglages::env("OLLAMA_HOST")) r.DEFAULT_HOST = *v;
  // An unset variable leaves the default in place, while a value that is not a decimal integer
  // throws and names the variable: MAX_TOOL_ROUNDS=12 stores 12, MAX_TOOL_ROUNDS=abc stops the
  // reading.
  auto entier = [](const char* nom, std::int64_t& cible) {
    auto v = reglages::env(nom);
    if (!v) return;
    auto n = reglages::entier_decimal(*v);
    if (!n)
      throw ReglageInvalide(std::string("réglage invalide : ") + nom + " doit être un entier décimal (reçu " +
                            texte::repr(*v) + ")");
    cible = *n;
  };
  entier("MAX_TOOL_ROUNDS", r.MAX_TOOL_ROUNDS);
  entier("MAX_MALFORMED_RETRIES", r.MAX_MALFORMED_RETRIES);
  entier("MAX_CONTEXT_RETRIES", r.MAX_CONTEXT_RETRIES);
  entier("CONTEXT_CHAR_BUDGET", r.CONTEXT_CHAR_BUDGET);
  entier("ASK_CHAR_BUDGET", r.ASK_CHAR_BUDGET);
  entier("MAX_MESSAGES_ENVOI", r.MAX_MESSAGES_ENVOI);
  return r;
}

// Settings are read once, on first use, with a double-checked lock: the release store pairs with
// the acquire load, so a thread that sees the pointer also sees the filled structure. Neither the
// mutex nor the settings are ever freed, which keeps the returned reference valid until the
// process ends.
const ReglagesAgent& reglages_agent() {
  static std::mutex& m = *new std::mutex;
  static std::atomic<const ReglagesAgent*> lus{nullptr};
  if (const ReglagesAgent* r = lus.load(std::memory_order_acquire)) return *r;
  std::lock_guard l(m);
  if (const ReglagesAgent* r = lus.load(std::memory_order_acquire)) return *r;
  // Must come before the reading below, so that variables loaded here are taken into account. If
  // either step throws, the pointer stays null and the next call tries again.
  voisins_par_defaut()->load_env();
  const ReglagesAgent* r = new ReglagesAgent(lire_reglages_agent());
  lus.store(r, std::memory_order_release);
  return *r;
}

// --- Construction et cycle de vie ----------------------------------------------------

Agent::Agent(OptionsAgent o)
    : plan(std::make_shared<Plan>()), voisins(o.voisins ? o.voisins : voisins_par_defaut()) {
  const ReglagesAgent& r = reglages_agent();
  model = o.model.value_or(r.DEFAULT_MODEL);
  _host = o.host.value_or(r.DEFAULT_HOST);
  workspace = voisins->detect(o.workspace);
  tools = o.tools ? o.tools : std::make_shared<Tools>();
  max_rounds = o.max_rounds.value_or(r.MAX_TOOL_ROUNDS);
  context_char_budget = o.context_char_budget.value_or(r.CONTEXT_CHAR_BUDGET);
  ask_char_budget = o.ask_char_budget.value_or(r.ASK_CHAR_BUDGET);
  read_only = o.read_only;
  sandbox = o.sandbox;
  sandbox_network = o.sandbox_network;
  sandbox_backend = o.sandbox_backend;
  _mcp = o.mcp;
  // A client supplied by the caller remains the caller's: it serves as both local and cloud
  // client, and cancel neither closes nor replaces it.
  _owns_client = !o.client;
  if (o.client) {
    _local_client.set(o.client);
    _cloud_client.set(o.client);
    _client.set(o.client);
    _cloud = false;
  } else {
    ProviderPtr local = voisins->client_local(_host);
    ProviderPtr cloud = voisins->client_cloud();
    _local_client.set(local);
    _cloud_client.set(cloud);
    _cloud = false;
    _client.set(local);
    // _client is the one used for calls. The local and cloud clients are both kept beside it, so
    // set_client can switch without building a new one.
    if (voisins->est_catalogue_cloud(model)) {
      _cloud = true;
      _client.set(cloud);
    }
  }
  _system = o.system.value_or(SYSTEME_DEFAUT);
  on_thinking = std::move(o.on_thinking);
  on_tool = std::move(o.on_tool);
  on_status = std::move(o.on_status);
  on_before_tool = std::move(o.on_before_tool);
  _cancel.set(std::make_shared<Annulation>());
  // From here on entry 0 is the system prompt; recharger_fichiers and _publier_etat overwrite that
  // position without looking at its role.
  history.push_back(entree_systeme(_system));
}

// Tools and system prompt come from recharger_fichiers, which replaces the ones the constructor
// has just set from the options.
std::shared_ptr<Agent> Agent::files(OptionsAgent o) {
  auto v = o.voisins ? o.voisins : voisins_par_defaut();
  o.voisins = v;
  o.workspace = v->detect(o.workspace);
  auto agent = std::make_shared<Agent>(std::move(o));
  agent->recharger_fichiers(false);
  return agent;
}

// Rebuilds the tool set and system prompt from the current workspace and rights. With oublier the
// plan and conversation are dropped as well; without it only entry 0 changes and the conversation
// goes on.
void Agent::recharger_fichiers(bool oublier) {
  OptionsOutils oo{workspace, read_only, sandbox, sandbox_network, sandbox_backend};
  auto nouveaux = voisins->default_tools(oo);
  tools = nouveaux ? nouveaux : std::make_shared<Tools>();
  tools->extend(voisins->outils_plan(plan));
  // A sub-agent receives neither the task tools nor the MCP ones, so this tool set gives it no way
  // to start further sub-agents.
  if (!_est_sous_agent) {
    tools->extend(voisins->outils_task(*this));
    if (_mcp) tools->extend(voisins->outils_mcp(*_mcp));
  }
  _system = voisins->build_system_prompt(oo);
  if (oublier) plan->clear();
  if (oublier || history.empty()) history = Json::array({entree_systeme(_system)});
  else history.remplacer(0, entree_systeme(_system));
}

// Clears only what belongs to one request. The plan, the history and _chars_envoyes are left to
// the callers, which do not all treat them alike: ask keeps the plan, reset clears it.
void Agent::_vider_etat() {
  _demande.clear();
  _modifies.clear();
  _dernier_run.clear();
  _mutation = false;
  _run_vert = false;
  _dependance_manquante = false;
  _crees.clear();
  _vus.clear();
  _repetitions = 0;
}

void Agent::reset() {
  _vider_etat();
  plan->clear();
  _chars_envoyes = 0;
  history = Json::array({entree_systeme(_system)});
}

// The MCP manager is told of the new workspace before recharger_fichiers asks for its tools, so
// they are collected after the move. The plan and history are then dropped, and nothing said about
// the former workspace reaches the model.
void Agent::set_workspace(const std::string& path) {
  workspace = fichiers::resoudre(fichiers::expanser_tilde(path)).string();
  if (_mcp) {
    try {
      voisins->mcp_set_workspace(*_mcp, workspace);
    } catch (const std::exception&) {
      // Le gestionnaire MCP note lui-même l'échec de chaque serveur dans son état, que /mcp affiche ;
      // le changement d'espace de l'agent n'en dépend pas.
    }
  }
  _vider_etat();
  _chars_envoyes = 0;
  recharger_fichiers(true);
}

// Switches the client for later calls only: a chat in progress holds its own pointer, and model is
// left unchanged.
void Agent::set_client(bool cloud) {
  _cloud = cloud;
  _client.set(cloud ? _cloud_client.get() : _local_client.get());
}

// The flag goes up first, so that the error a closed client may raise in a running chat is read as
// an interruption and not as a failure to retry. The turn is cancelled before the close because
// that request goes through the same client.
void Agent::cancel() {
  _cancel.get()->set();
  _annuler_tour();
  if (!_owns_client) return;
  if (auto actif = _client.get()) {
    try {
      actif->close();
    } catch (const std::exception&) {
      // Fermeture au mieux d'un client abandonné : l'annulation reste acquise et un client neuf le remplace.
    }
  }
  // Both clients are renewed, since the closed one could otherwise be picked up by the next
  // request. The local or cloud choice is preserved.
  ProviderPtr local = voisins->client_local(_host);
  ProviderPtr cloud = voisins->client_cloud();
  _local_client.set(local);
  _cloud_client.set(cloud);
  _client.set(_cloud ? cloud : local);
}

// Checkpoint between steps: it does not stop a call already under way.
void Agent::_annulation() const {
  if (_cancel.get()->is_set()) throw AgentInterrupted();
}

void Agent::_statut(const std::string& ligne) const {
  if (auto f = on_status.get()) (*f)(ligne);
}

// --- Requête -----------------------------------------------------------------------

std::string Agent::ask(const std::string& message) {
  // Une requête ne commence jamais tant que la précédente tourne encore.
  std::lock_guard une_a_la_fois(_requete);
  // Un sous-agent laisse l'événement partagé tel qu'il le trouve : seul l'agent principal ouvre.
  if (!_est_sous_agent) _cancel.get()->ouvrir();
  _vider_etat();
  _chars_envoyes = 0;
  _demande = message;
  history.push_back(entree_utilisateur(message));
  // An id is kept rather than an index because trimming older entries shifts positions: if the
  // message sits at index 12 and five earlier entries go, it is at 7, and the id still finds it.
  const std::uint64_t id_debut = history.id(history.size() - 1);
  if (!_est_sous_agent) _ouvrir_tour();
  try {
    voisins->preparer_scratch(workspace);
  } catch (const std::system_error&) {
    // Sans dossier jetable la requête marche quand même : seuls les scripts jetables n'auront pas leur place.
  } catch (...) {
    // La requête échoue avant sa boucle : son tour ne doit pas être compté.
    if (!_est_sous_agent) {
      // _annuler_tour reads the stored id, so it has to run before the id is erased.
      _annuler_tour();
      _poser_tour_id(std::nullopt);
    }
    throw;
  }

  std::string texte;
  try {
    texte = _boucle(id_debut);
  } catch (const AgentInterrupted&) {
    // Les entrées de la requête partent, même quand l'allègement en a retiré de plus anciennes.
    history.tronquer(history.indice_depuis(id_debut));
    _fin_requete(true);
    throw;
  } catch (...) {
    // Unlike an interruption, any other failure leaves the request's entries in history.
    _fin_requete(true);
    throw;
  }
  _fin_requete(false);
  return texte;
}

// Ends the request on both success and failure. The turn is closed only if nothing failed and the
// cancel flag is down, which also covers a cancellation arriving after the last reply. A sub-agent
// leaves the turn to the main agent.
void Agent::_fin_requete(bool echec) {
  auto tour = [&] {
    if (_est_sous_agent) return;
    if (!echec && !_cancel.get()->is_set()) {
      _clore_tour();
    } else {
      _annuler_tour();
      _poser_tour_id(std::nullopt);
    }
  };
  try {
    _nettoyer_ephemeres();
  } catch (...) {
    // The lambda captures echec by reference, so a cleanup that throws makes an otherwise
    // successful request cancel its turn.
    echec = true;
    tour();
    throw;
  }
  tour();
}

std::string Agent::_boucle(std::uint64_t id_debut) {
  namespace br = boucle_requete;
  br::Etat etat = br::demarrer(*this);
  // Each pass uses up a round, including those restarted after an error or by relancer: with
  // max_rounds at 3, one recovered error leaves two. At 0 the loop is skipped and the model is
  // asked to conclude at once.
  for (std::int64_t tour = 0; tour < max_rounds; ++tour) {
    _annulation();
    if (br::plafond_atteint(*this, id_debut)) return _resume_final();
    // Done before each call so the model sees the files and run results of the previous round.
    _publier_etat();

    Json message;
    try {
      message = _appeler_modele(true);
    } catch (const AgentInterrupted&) {
      throw;
    } catch (const std::exception& e) {
      // A client closed by cancel may fail with an ordinary exception; the flag tells that case
      // apart before reprendre can start a retry.
      if (_cancel.get()->is_set()) throw AgentInterrupted();
      if (br::reprendre(*this, etat, e)) continue;
      throw;
    }

    const std::string texte = texte_message(membre(message, "content"));
    const Appels appels = br::appels_du_message(*this, etat, message, texte);
    if (!appels.empty()) {
      if (br::traiter_appels(*this, etat, appels) == br::Suite::conclure) break;
      continue;
    }
    if (br::relancer(*this, etat, texte)) continue;
    return texte;
  }
  // Tours épuisés, ou appels répétés : le modèle conclut sans outil.
  history.push_back(entree_utilisateur(_BUDGET));
  return _resume_final();
}

// No tools are offered and errors are not retried here; they go up to ask.
std::string Agent::_resume_final() {
  Json message = _appeler_modele(false);
  return texte_message(membre(message, "content"));
}

Json Agent::_appeler_modele(bool avec_outils) {
  _annulation();
  auto penser = on_thinking.get();
  std::optional<std::vector<OutilPtr>> outils;
  if (avec_outils) {
    auto liste = tools->for_llm();
    // An empty tool list is sent as no list at all, the same as a call without tools.
    if (!liste.empty()) outils = std::move(liste);
  }
  // Measured before sending, so the state block of the next round shows the size of this call.
  _chars_envoyes = _taille_historique(history);
  ChatReply reponse;
  {
    // The guard lives exactly as long as the chat: leaving the block destroys it, by return or by
    // exception, before the cancellation check that follows.
    std::unique_ptr<Garde> garde = penser ? (*penser)() : std::make_unique<_Rien>();
    // This local pointer keeps the client alive even if cancel replaces _client during the call.
    ProviderPtr client = _client.get();
    try {
      reponse = client->chat(model, history, outils);
    } catch (const AgentInterrupted&) {
      throw;
    } catch (const std::exception&) {
      if (_cancel.get()->is_set()) throw AgentInterrupted();
      throw;
    }
  }
  // A reply that arrives after a cancellation is dropped here and never enters history.
  _annulation();
  history.push_back(message_vers_dict(reponse.message));
  return reponse.message;
}

Signature Agent::_signature_appels(const Appels& appels) {
  Signature s;
  s.reserve(appels.size());
  // Sorted keys make the argument order irrelevant: {"b":1,"a":2} and {"a":2,"b":1} give the same
  // signature. The order of the calls still counts.
  for (const auto& [nom, args] : appels) s.emplace_back(nom, json::dumps(args, {.sort_keys = true}));
  return s;
}

// --- Exécution des outils ------------------------------------------------------------

void Agent::_executer(const Appels& appels) {
  std::vector<std::size_t> positions_task;
  for (std::size_t i = 0; i < appels.size(); ++i)
    if (appels[i].first == "task") positions_task.push_back(i);
  std::vector<std::optional<std::string>> prepares(appels.size());
  // Two or more task calls are handed over as one batch, and their texts return to their original
  // positions. For read, task, task, the positions are 1 and 2, and prepares[0] stays empty. A
  // single task takes the ordinary path through tools->run.
  if (positions_task.size() >= 2) {
    std::vector<std::pair<std::string, Json>> lot;
    for (std::size_t i : positions_task) lot.push_back(appels[i]);
    auto textes = voisins->executer_appels_task(*this, lot);
    // Bounded by both sizes: a call for which the batch returned no text stays empty and is run
    // individually below.
    for (std::size_t k = 0; k < positions_task.size() && k < textes.size(); ++k)
      prepares[positions_task[k]] = textes[k];
  }

  for (std::size_t i = 0; i < appels.size(); ++i) {
    _annulation();
    const std::string& nom = appels[i].first;
    const Json args = appels[i].second.is_object() ? appels[i].second : Json::object();
    if (auto f = on_tool.get()) (*f)("start", nom, args);
    std::string resultat;
    auto avant = on_before_tool.get();
    // Read-only mode is tested first, so the callback is not consulted about a mutation that is
    // refused anyway. Refusals become error texts in history, which lets the model read them and
    // choose another way.
    if (read_only && est_outil_mutation(nom)) {
      resultat = registre::texte_erreur(std::string(ERREUR_LECTURE_SEULE), nom);
    } else if (avant && !(*avant)(nom, args)) {
      resultat = registre::texte_erreur(nom == "run" ? std::string(ERREUR_REFUS_RUN) : "action refusée", nom);
    } else if (prepares[i]) {
      resultat = *prepares[i];
    } else {
      resultat = tools->run(nom, args);
    }
    if (nom == "run") resultat = _enrichir_run(resultat, args);
    // Le résultat passe dans son entrée sans copie ; le rappel et l'état de la requête le lisent là.
    Json entree = entree_outil(nom, std::move(resultat));
    if (auto f = on_tool.get()) (*f)("end", nom, entree["content"]);
    history.push_back(std::move(entree));
    _noter_resultat(nom, membre(history.back(), "content").get_ref<const std::string&>());
  }

  // Looks backwards for the latest assistant message with tool calls, the one that asked for this
  // batch, and shrinks its large write arguments now that they have been executed. Older messages
  // are not revisited.
  for (std::size_t i = history.size(); i-- > 0;) {
    const Json& msg = history[i];
    if (!a_le_role(msg, "assistant") || est_vide(membre(msg, "tool_calls"))) continue;
    auto [entree, change] = _reduire_gros_write(msg);
    if (change) history.remplacer(i, std::move(entree));
    break;
  }
}

std::string Agent::_enrichir_run(const std::string& resultat, const Json& args) {
  if (dependance_manquante(resultat)) {
    _dependance_manquante = true;
    // The marker shows that the output already carries a hint, so a second one is not added.
    if (resultat.find("[Velmora]") != std::string::npos) return resultat;
    return texte::trim_droite(resultat) + "\n\n" + _HINT_INSTALL;
  }
  auto code = voisins->exit_code_depuis(resultat);
  // Only an install command that exits with 0 lowers the flag; success of some other command says
  // nothing about the missing dependency.
  if (code && *code == 0 && commande_install(args)) _dependance_manquante = false;
  return resultat;
}

// --- État de la requête --------------------------------------------------------------

void Agent::_maj_index(const std::vector<std::string>& chemins) {
  try {
    voisins->maj_index(workspace, chemins);
  } catch (const std::exception& e) {
    // La requête continue ; la recherche indexée ne verra pas encore ce changement.
    _statut(std::string("index de recherche non mis à jour : ") + e.what());
  }
}

// Turns a tool result into the request's notes. Lists keep the order of first appearance without
// duplicates, and failed task, edit and write calls leave no trace.
void Agent::_noter_resultat(const std::string& nom, const std::string& resultat) {
  auto ajouter = [](std::vector<std::string>& liste, const std::string& c) {
    if (std::find(liste.begin(), liste.end(), c) == liste.end()) liste.push_back(c);
  };
  if (nom == "task") {
    if (_outil_en_erreur(resultat)) return;
    auto lu = json::parse(resultat);
    if (!lu || !lu->is_object()) return;
    const Json& modifies = membre(*lu, "modified");
    if (!modifies.is_array()) return;
    for (const auto& m : modifies)
      if (!est_vide(m)) ajouter(_modifies, texte::texte_de(m));
    return;
  }
  if (nom == "edit" || nom == "write") {
    if (_outil_en_erreur(resultat)) return;
    std::string chemin = _chemin_resultat(resultat);
    // Writing in the scratch folder is not a change to the project, so it neither counts as a
    // mutation nor invalidates an earlier successful run.
    if (!chemin.empty() && voisins->est_chemin_scratch(chemin, workspace)) return;
    _mutation = true;
    // A run that succeeded before this change proves nothing about the new content, and a call
    // repeated after it may give another result, so both records start afresh.
    _run_vert = false;
    _vus.clear();
    _repetitions = 0;
    if (chemin.empty()) return;
    ajouter(_modifies, chemin);
    // Only files that did not exist before can later be removed by _nettoyer_ephemeres; one that
    // was overwritten is never a candidate.
    if (nom == "write" && _ecriture_nouvelle(resultat)) ajouter(_crees, chemin);
    _maj_index({chemin});
    return;
  }
  if (nom == "run") {
    auto code = voisins->exit_code_depuis(resultat);
    if (code && *code == 0) _run_vert = true;
    auto extraits = _extraits_erreur(resultat, 1);
    // Gives for example "exit 2 — " followed by the first error extract, or "exit erreur" when the
    // result holds no exit code.
    _dernier_run = "exit " + (code ? std::to_string(*code) : std::string("erreur"));
    if (!extraits.empty()) _dernier_run += " — " + extraits[0];
  }
}

std::string Agent::_rendre_etat() const {
  std::vector<std::string> lignes;
  if (!_demande.empty()) lignes.push_back("Demande: " + texte::debut(_demande, MAX_DEMANDE_ETAT));
  std::string plan_texte = plan->render(MAX_PLAN_ETAT);
  if (!plan_texte.empty()) lignes.push_back(plan_texte);
  if (!_modifies.empty()) {
    // Keeps the most recent entries: with 45 modified files d is 15 and the last 30 are listed.
    std::size_t d = _modifies.size() > MAX_MODIFIES_ETAT ? _modifies.size() - MAX_MODIFIES_ETAT : 0;
    std::vector<std::string> derniers(_modifies.begin() + static_cast<std::ptrdiff_t>(d), _modifies.end());
    lignes.push_back("Modifiés: " + texte::joindre(derniers, ", "));
  }
  if (!_dernier_run.empty()) lignes.push_back("Dernier run: " + texte::debut(_dernier_run, MAX_RUN_ETAT));
  if (_chars_envoyes != 0)
    lignes.push_back("Fenêtre (approx): " + std::to_string(_chars_envoyes.load()) + "/" +
                     std::to_string(context_char_budget));
  // The file list is limited in number but not in length, so the whole block is capped again. The
  // cut falls at the end, which puts the window line at risk first and the request last.
  return texte::debut(texte::joindre(lignes, "\n"), MAX_ETAT);
}

void Agent::_publier_etat() {
  if (history.empty()) return;
  std::string bloc = _rendre_etat();
  // Starts from the bare _system each time, so successive state blocks replace one another and do
  // not pile up.
  history.remplacer(0, entree_systeme(bloc.empty() ? _system : _system + "\n\nÉTAT:\n" + bloc));
}

void Agent::_nettoyer_ephemeres() {
  // Le dossier scratch est partagé avec les sous-agents : seule la requête principale le vide.
  if (!_est_sous_agent) {
    try {
      voisins->nettoyer_scratch(workspace);
    } catch (const std::system_error&) {
      // Un dossier jetable qui ne se vide pas ne change rien à la réponse ; il sera vidé à la fin suivante.
    }
  }
  std::error_code ec;
  fs::path racine = fichiers::resoudre(workspace);
  const std::vector<std::string> crees = _crees;
  for (const std::string& chemin : crees) {
    // Of the files created by the request, only those fichier_helper recognises are removed; the
    // others are kept as its work.
    if (!fichier_helper(chemin)) continue;
    try {
      fs::path p = fs::path(chemin).is_absolute() ? fs::path(chemin) : fs::path(workspace) / chemin;
      // Seul un fichier du workspace peut être un script jetable créé par la requête.
      fs::path parent = fichiers::resoudre(p.parent_path());
      // The parent is resolved before the comparison, so ".." or a linked folder cannot lead
      // outside: in /w, "../x/t.py" gives /x and is skipped. The file name itself is not resolved,
      // so for a link it is the link that goes, not its target.
      if (!fichiers::est_sous(parent, racine)) continue;
      fs::path cible = parent / p.filename();
      if (fs::is_regular_file(cible, ec)) fs::remove(cible, ec);
    } catch (const std::system_error&) {
      // Fichier jetable introuvable ou déjà retiré : il n'y a plus rien à nettoyer.
    }
  }
}

// --- Tours cloud -----------------------------------------------------------------------

std::optional<std::string> Agent::_tour_id() const {
  std::lock_guard l(_tour_m);
  return _tour_id_valeur;
}

void Agent::_poser_tour_id(std::optional<std::string> id) {
  std::lock_guard l(_tour_m);
  _tour_id_valeur = std::move(id);
}

// The old id is erased first, so a local request or a client without turns cannot inherit it. An
// empty id counts as no open turn.
void Agent::_ouvrir_tour() {
  _tour_ouvert = false;
  _poser_tour_id(std::nullopt);
  if (!_cloud) return;
  ProviderPtr client = _client.get();
  ToursCloud* tours = client ? client->tours() : nullptr;
  if (!tours) return;
  std::string id = tours->ouvrir_tour();
  _poser_tour_id(id);
  _tour_ouvert = !id.empty();
}

void Agent::_clore_tour() {
  // The exchange lets a turn be closed once at most, and not at all if a cancellation has already
  // lowered the flag.
  if (!_tour_ouvert.exchange(false)) return;
  ProviderPtr client = _client.get();
  ToursCloud* tours = client ? client->tours() : nullptr;
  if (!tours) {
    _poser_tour_id(std::nullopt);
    return;
  }
  try {
    tours->clore_tour();
  } catch (const std::exception&) {
    // The id stays set on this path, so _tour_id still names the turn until the next request
    // opens.
    _statut("consommation Cloud en attente d'enregistrement");
    return;
  }
  _poser_tour_id(std::nullopt);
}

// Relies on the id and not on the flag, and leaves the id for the caller to erase. A cancelled
// request can therefore send the same id twice, from cancel and then from _fin_requete.
void Agent::_annuler_tour() {
  std::optional<std::string> id = _tour_id();
  _tour_ouvert = false;
  if (!id || id->empty()) return;
  ProviderPtr client = _client.get();
  ToursCloud* tours = client ? client->tours() : nullptr;
  if (!tours) return;
  try {
    tours->annuler_tour(*id);
  } catch (const std::exception&) {
    // Un tour qui ne s'annule pas n'est jamais validé : le service le laisse expirer sans le compter.
  }
}

}  // namespace velmora
