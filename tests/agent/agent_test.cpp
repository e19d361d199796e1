/*
 * Drives an Agent through requests against a scripted fake model, then checks the history, the
 * status lines, the tool events and the fake's counters. Banc supplies the parts: simulated tools
 * over a temporary space, neighbours that stand in for the index, the prompt and the task runner,
 * and callbacks that record. A test queues replies with ajouter, calls ask and compares. Several
 * tests set underscore fields or call inner steps directly to reach a state without a whole
 * conversation. The cancellation tests use a blocking reply or a callback to fix the moment of the
 * cancel.
 */
#include "agent/agent.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <unistd.h>

#include "agent/compaction.hpp"
#include "fakes/modele_faux.hpp"
#include "mcp/manager.hpp"
#include "outils/fils.hpp"
#include "outils/fixtures.hpp"
#include "outils/textes.hpp"
#include "securite.hpp"
#include "socle/json.hpp"
#include "socle/texte.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using Json = velmora::json::Valeur;
using test::lu;
using test::ModeleFaux;

// fn receives the arguments as Json and returns the text that goes into the history as the tool's
// result.
OutilPtr outil(const std::string& nom, std::vector<Parametre> params, std::function<std::string(const Json&)> fn) {
  auto o = std::make_shared<Outil>();
  o->nom = nom;
  o->parametres = std::move(params);
  o->fn = std::move(fn);
  return o;
}

// A parameter made here is required: PortesDesOutils calls read without its path and expects an
// error that names it.
Parametre req(const std::string& nom) { return {nom, "str", std::nullopt, ""}; }

// Un banc d'essai : un espace temporaire, un faux modèle, des outils de fichiers simulés et des voisins
// qui les fournissent ; les rappels sont enregistrés.
struct Banc {
  test::EspaceTemp espace;
  // Holds the scripted replies and the counters. options() gives it to the agent as its client; a
  // test that sets the client to nullptr can still receive it through nouveau_client.
  std::shared_ptr<ModeleFaux> modele = std::make_shared<ModeleFaux>();
  // Clients handed out so far. nouveau_client searches the list to know whether one of the same
  // kind was given before.
  std::vector<std::shared_ptr<ModeleFaux>> clients_crees;
  std::vector<std::string> statuts;
  std::vector<std::string> evenements;  // « start:nom », « end:nom »
  std::map<std::string, std::string> sorties_run;  // commande → texte du résultat
  int lectures = 0;
  // One entry for each grouped task run, listing its calls as "name:prompt".
  std::vector<std::vector<std::string>> lots_task;
  std::vector<std::string> index_maj;
  // A copy of the defaults, so the replacements below stay inside this bench; functions that are
  // not replaced keep their default.
  std::shared_ptr<Voisins> v = std::make_shared<Voisins>(*voisins_par_defaut());

  Banc() {
    // These lambdas capture the bench itself, so it must outlive the agents built on it; the tests
    // declare it before them.
    v->client_local = [this](const std::string&) { return nouveau_client(false); };
    v->client_cloud = [this] { return nouveau_client(true); };
    // Prefix test: "cloud-x:tag" is a cloud model, "ministral-3:3b" is not.
    v->est_catalogue_cloud = [](const std::string& n) { return n.rfind("cloud-", 0) == 0; };
    v->default_tools = [this](const OptionsOutils& o) {
      auto t = std::make_shared<Tools>();
      t->add(outil("read", {req("path")}, [this](const Json& a) {
        ++lectures;
        return json::dumps(Json{{"path", a["path"]}, {"content", "contenu de " + a["path"].get<std::string>()}});
      }));
      if (!o.read_only) {
        t->add(outil("write", {req("path"), req("content")}, [this](const Json& a) {
          std::string p = a["path"];
          // Must be asked before the write, which creates the file and would make the answer false
          // every time.
          bool cree = !espace.existe(p);
          espace.ecrire(p, a["content"].get<std::string>());
          return json::dumps(Json{{"path", p}, {"created", cree}});
        }));
        t->add(outil("run", {req("command")}, [this](const Json& a) {
          auto it = sorties_run.find(a["command"]);
          // A command without a scripted output succeeds with exit code 0.
          return it == sorties_run.end() ? std::string("exit_code: 0\n{\"exit_code\": 0}") : it->second;
        }));
        t->add(outil("mkdir", {req("path")}, [](const Json&) { return std::string("{}"); }));
      }
      return t;
    };
    v->build_system_prompt = [](const OptionsOutils& o) { return "PROMPT " + o.workspace; };
    v->maj_index = [this](const std::string&, const std::vector<std::string>& c) {
      index_maj.insert(index_maj.end(), c.begin(), c.end());
    };
    v->outils_task = [this](Agent&) {
      return std::vector<OutilPtr>{outil("task", {}, [this](const Json&) {
        // This event marks a task run alone through the registry; a grouped run leaves "lot-task"
        // instead.
        evenements.push_back("task-seul");
        return std::string(R"({"type": "explore", "modified": ["x.txt"]})");
      })};
    };
    v->executer_appels_task = [this](Agent&, const std::vector<std::pair<std::string, Json>>& appels) {
      std::vector<std::string> noms, r;
      for (const auto& [nom, args] : appels) {
        noms.push_back(nom + ":" + args.value("prompt", ""));
        // The prompt comes back as the modified path, so a test can see which result went to which
        // call: "p1" gives {"modified": ["p1"]}. Results keep the order of the calls.
        r.push_back(R"({"modified": [")" + args.value("prompt", "") + R"("]})");
      }
      lots_task.push_back(noms);
      evenements.push_back("lot-task");
      return r;
    };
  }

  ProviderPtr nouveau_client(bool cloud) {
    // Le premier client de chaque sorte est le faux modèle du banc ; les suivants sont neufs.
    for (const auto& c : clients_crees)
      if (c->cloud == cloud) {
        // Reached once a client of this kind exists, for instance when cancel() replaces one that
        // the agent owns. The new fake has an empty queue and its own counters.
        auto neuf = std::make_shared<ModeleFaux>();
        neuf->cloud = cloud;
        clients_crees.push_back(neuf);
        return neuf;
      }
    // The first local client is the bench's model; the first cloud client is a separate fake, so a
    // test reaches it through the agent.
    auto c = cloud ? std::make_shared<ModeleFaux>() : modele;
    c->cloud = cloud;
    clients_crees.push_back(c);
    return c;
  }

  OptionsAgent options() {
    OptionsAgent o;
    o.workspace = espace.racine().string();
    o.client = modele;
    o.voisins = v;
    o.on_status = [this](const std::string& s) { statuts.push_back(s); };
    o.on_tool = [this](const std::string& phase, const std::string& nom, const Json&) {
      evenements.push_back(phase + ":" + nom);
    };
    return o;
  }

  std::shared_ptr<Agent> agent(std::function<void(OptionsAgent&)> reglage = {}) {
    OptionsAgent o = options();
    // Runs after the defaults are set, so a test can override any of them, the client included.
    if (reglage) reglage(o);
    // files() fills the tool set; the plain constructor leaves it empty, as RechargerResetEtEspace
    // checks.
    return Agent::files(std::move(o));
  }
};

// Flattens the history into "role:content" strings. It starts at 1 by default because entry 0 is
// the system prompt, whose text changes with the state block. An assistant entry with empty
// content and tool calls reads "assistant:[appels]".
std::vector<std::string> contenus(const Agent& a, std::size_t depuis = 1) {
  std::vector<std::string> r;
  for (std::size_t i = depuis; i < a.history.size(); ++i) {
    const Json& e = a.history[i];
    std::string role = e["role"];
    std::string c = e.contains("content") ? e["content"].get<std::string>() : "";
    if (e.contains("tool_calls")) c += "[appels]";
    r.push_back(role + ":" + c);
  }
  return r;
}

// --- Réglages -------------------------------------------------------------------------

TEST(Agent, ReglagesEntiers) {
  test::VariablesEnv env;
  for (const char* n : {"OLLAMA_MODEL", "OLLAMA_HOST", "MAX_TOOL_ROUNDS", "MAX_MALFORMED_RETRIES", "MAX_CONTEXT_RETRIES",
                        "CONTEXT_CHAR_BUDGET", "ASK_CHAR_BUDGET", "MAX_MESSAGES_ENVOI"})
    env.retirer(n);
  // Read with the variables removed, so the values are the built-in defaults and not those of the
  // machine.
  auto r = lire_reglages_agent();
  EXPECT_EQ(r.DEFAULT_MODEL, "ministral-3:3b");
  EXPECT_EQ(r.DEFAULT_HOST, "http://127.0.0.1:11434");
  EXPECT_EQ(r.ASK_CHAR_BUDGET, 0);
  EXPECT_EQ(r.MAX_MESSAGES_ENVOI, 320);
  // Set but empty differs from missing: the model name becomes empty and does not fall back to the
  // default. For an integer setting, the empty text is refused below.
  env.poser("OLLAMA_MODEL", "");
  env.poser("MAX_TOOL_ROUNDS", " 12 ");
  env.poser("ASK_CHAR_BUDGET", "-1");
  r = lire_reglages_agent();
  EXPECT_EQ(r.DEFAULT_MODEL, "");
  EXPECT_EQ(r.MAX_TOOL_ROUNDS, 12);
  EXPECT_EQ(r.ASK_CHAR_BUDGET, -1);
  // An integer must be the whole text: "12a" and "1.5" are refused, not cut to 12 and 1. The
  // message must name the variable and quote the value.
  for (const char* mauvais : {"abc", "1.5", "", "12a"}) {
    env.poser("MAX_MESSAGES_ENVOI", mauvais);
    try {
      lire_reglages_agent();
      // Records a failure without leaving the loop, so the other bad values are still tried.
      ADD_FAILURE() << "accepté : " << mauvais;
    } catch (const ReglageInvalide& e) {
      EXPECT_NE(std::string(e.what()).find("MAX_MESSAGES_ENVOI"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(texte::repr(mauvais)), std::string::npos) << e.what();
    }
  }
}

// --- Construction et cycle de vie ------------------------------------------------------

TEST(Agent, RegleDesClients) {
  Banc b;
  auto sans_client = [&](const std::string& modele) {
    return b.agent([&](OptionsAgent& o) {
      // Without a client, the agent makes its own through the neighbours and owns it; the model
      // name then decides between local and cloud.
      o.client = nullptr;
      o.model = modele;
    });
  };
  auto local = sans_client("ministral-3:3b");
  EXPECT_FALSE(local->_cloud);
  EXPECT_TRUE(local->_owns_client);
  EXPECT_EQ(local->client(), local->_local_client.get());
  auto cloud = sans_client("cloud-x:tag");
  EXPECT_TRUE(cloud->_cloud);
  EXPECT_EQ(cloud->client(), cloud->_cloud_client.get());

  // set_client(cloud) puis cancel : le client actif est le nouveau client cloud.
  local->set_client(true);
  // Held before the cancel, to compare it with the replacement and read how often it was closed.
  auto ancien = local->client();
  local->cancel();
  EXPECT_NE(local->client(), ancien);
  EXPECT_EQ(local->client(), local->_cloud_client.get());
  EXPECT_EQ(static_cast<ModeleFaux&>(*ancien).fermetures, 1);

  // Un client donné : il est les trois clients ; cancel ne ferme ni ne remplace rien.
  auto donne = b.agent([](OptionsAgent& o) { o.model = "cloud-x"; });
  // The model name starts with "cloud-", yet the flag stays false: with a given client the name
  // does not decide.
  EXPECT_FALSE(donne->_cloud);
  EXPECT_FALSE(donne->_owns_client);
  EXPECT_EQ(donne->_cloud_client.get(), b.modele);
  donne->cancel();
  EXPECT_EQ(donne->client(), b.modele);
  EXPECT_EQ(b.modele->fermetures, 0);
}

TEST(Agent, RechargerResetEtEspace) {
  Banc b;
  auto a = b.agent();
  // The order is checked too: file tools from default_tools, then the two plan tools, then task.
  EXPECT_EQ(a->tools->names(),
            (std::vector<std::string>{"read", "write", "run", "mkdir", "todo_write", "todo_read", "task"}));
  // Compared in canonical form, since the temporary directory may be reached through a symbolic
  // link.
  EXPECT_EQ(a->_system, "PROMPT " + fs::canonical(b.espace.racine()).string());
  b.modele->ajouter(ModeleFaux::texte("bonjour"));
  EXPECT_EQ(a->ask("salut"), "bonjour");
  // System, user and assistant. The request has also added the state block to the system entry.
  ASSERT_EQ(a->history.size(), 3u);
  EXPECT_NE(a->history[0]["content"].get<std::string>().find("ÉTAT:"), std::string::npos);

  // Without an argument the conversation stays and the system entry goes back to the bare prompt.
  // With true, below, the entries after it are dropped and the plan is emptied.
  a->recharger_fichiers();
  EXPECT_EQ(a->history.size(), 3u);
  EXPECT_EQ(a->history[0]["content"], a->_system);
  a->plan->ecrire(lu(R"([{"id": "1", "content": "x"}])"));
  a->recharger_fichiers(true);
  EXPECT_EQ(a->history.size(), 1u);
  EXPECT_TRUE(a->plan->vide());

  // Les outils donnés au constructeur restent ; `files` les remplace.
  auto propres = std::make_shared<Tools>();
  Agent direct(b.options());
  EXPECT_TRUE(direct.tools->empty());
  OptionsAgent o = b.options();
  o.tools = propres;
  Agent garde(o);
  EXPECT_EQ(garde.tools, propres);
  EXPECT_NE(b.agent([&](OptionsAgent& x) { x.tools = propres; })->tools, propres);

  // Sous-agent : ni `task` ni MCP.
  a->_est_sous_agent = true;
  // The flag alone changes nothing in the existing tool set; it takes effect when the set is
  // rebuilt.
  a->recharger_fichiers();
  EXPECT_EQ(a->tools->names(), (std::vector<std::string>{"read", "write", "run", "mkdir", "todo_write", "todo_read"}));
  a->_est_sous_agent = false;
  a->recharger_fichiers();

  b.modele->ajouter(ModeleFaux::texte("ok"));
  a->ask("q");
  // A value set by hand, so that the return to 0 is visible after the reset.
  a->_chars_envoyes = 42;
  a->reset();
  EXPECT_EQ(a->history.size(), 1u);
  EXPECT_EQ(a->history[0]["content"], a->_system);
  EXPECT_EQ(a->_chars_envoyes, 0);
  // Four file tools, two plan tools and task: a reset clears the conversation but keeps the tools.
  EXPECT_EQ(a->tools->size(), 7u);

  test::HomeTemp home;
  // The path does not exist. The home part is still expanded and made canonical, and the rest is
  // appended to it.
  a->set_workspace("~/nexiste/pas");
  EXPECT_EQ(a->workspace, (fs::canonical(home.chemin()) / "nexiste/pas").string());
  EXPECT_EQ(a->_system, "PROMPT " + a->workspace);
  EXPECT_EQ(a->history.size(), 1u);
}

TEST(Agent, OutilsMcpEtChangementDEspace) {
  Banc b;
  int appels_espace = 0;
  b.v->outils_mcp = [](mcp::McpManager&) {
    return std::vector<OutilPtr>{outil("srv_outil", {}, [](const Json&) { return std::string("mcp"); })};
  };
  b.v->mcp_set_workspace = [&](mcp::McpManager&, const std::string&) -> std::vector<std::string> {
    ++appels_espace;
    // Counts the call, then throws: the agent must have tried once and still finish the change of
    // workspace.
    throw std::runtime_error("serveur en panne");
  };
  auto a = b.agent([](OptionsAgent& o) { o.mcp = std::make_shared<mcp::McpManager>(); });
  EXPECT_EQ(a->tools->names().back(), "srv_outil");
  a->_est_sous_agent = true;
  a->recharger_fichiers();
  EXPECT_EQ(a->tools->names().back(), "todo_read");
  a->_est_sous_agent = false;
  test::DossierTemp ailleurs;
  a->set_workspace(ailleurs.chemin().string());  // l'échec du gestionnaire est ignoré
  EXPECT_EQ(appels_espace, 1);
  EXPECT_EQ(a->workspace, ailleurs.canonique().string());
  EXPECT_EQ(a->tools->names().back(), "srv_outil");
}

// --- Boucle -----------------------------------------------------------------------------

TEST(Agent, BudgetDeToursNul) {
  Banc b;
  // With no round allowed, the one model call is the closing one: the budget message is added and
  // the call carries no tools.
  auto a = b.agent([](OptionsAgent& o) { o.max_rounds = 0; });
  b.modele->ajouter(ModeleFaux::texte("résumé"));
  EXPECT_EQ(a->ask("fais"), "résumé");
  EXPECT_EQ(contenus(*a), (std::vector<std::string>{"user:fais", std::string("user:") + _BUDGET, "assistant:résumé"}));
  ASSERT_EQ(b.modele->nb_appels(), 1u);
  EXPECT_FALSE(b.modele->recus()[0].avec_outils);
}

TEST(Agent, LotsRepetes) {
  Banc b;
  auto a = b.agent();
  auto lire = ModeleFaux::appels({{"read", {{"path", "a.txt"}}}});
  // The same batch comes three times. The first runs; the second and third get its result again
  // under the _DEJA notice, and the read counter stays at 1. After the second repeat the agent
  // asks for a summary without tools, which takes the fourth reply.
  b.modele->ajouter({lire, lire, ModeleFaux::appels({{"read", {{"path", "a.txt"}}}}), ModeleFaux::texte("résumé")});
  EXPECT_EQ(a->ask("lis"), "résumé");
  EXPECT_EQ(b.lectures, 1);
  std::string premier = R"({"path": "a.txt", "content": "contenu de a.txt"})";
  std::string deja = std::string("tool:") + _DEJA + "\n" + premier;
  EXPECT_EQ(contenus(*a), (std::vector<std::string>{"user:lis", "assistant:[appels]", "tool:" + premier,
                                                     "assistant:[appels]", deja, "assistant:[appels]", deja,
                                                     std::string("user:") + _BUDGET, "assistant:résumé"}));
  EXPECT_FALSE(b.modele->recus().back().avec_outils);
  // The repeats raise no tool events either: on_tool sees one start and one end.
  EXPECT_EQ(b.evenements, (std::vector<std::string>{"start:read", "end:read"}));
}

TEST(Agent, SignatureDesLots) {
  Appels a1 = {{"read", lu(R"({"a": 1, "b": {"y": 2, "x": "é"}})")}, {"run", lu(R"({})")}};
  // Same content as a1 with the keys in another order at both levels, so the signature must be
  // equal. a3 swaps the two calls and a4 changes one value; both must differ.
  Appels a2 = {{"read", lu(R"({"b": {"x": "é", "y": 2}, "a": 1})")}, {"run", lu(R"({})")}};
  Appels a3 = {{"run", lu(R"({})")}, {"read", lu(R"({"a": 1, "b": {"y": 2, "x": "é"}})")}};
  Appels a4 = {{"read", lu(R"({"a": 2, "b": {"y": 2, "x": "é"}})")}, {"run", lu(R"({})")}};
  EXPECT_EQ(Agent::_signature_appels(a1), Agent::_signature_appels(a2));
  EXPECT_NE(Agent::_signature_appels(a1), Agent::_signature_appels(a3));
  EXPECT_NE(Agent::_signature_appels(a1), Agent::_signature_appels(a4));
  // Keys are sorted in the signature text at both levels, which makes the comparison independent
  // of the order the model wrote them in.
  EXPECT_EQ(Agent::_signature_appels(a1)[0].second, R"({"a": 1, "b": {"x": "é", "y": 2}})");
}

TEST(Agent, LotRepeteApresEcritureRejoueEtCiteParPosition) {
  Banc b;
  auto a = b.agent();
  auto ecrire = ModeleFaux::appels({{"write", {{"path", "a.txt"}, {"content", "x"}}}});
  // The second batch repeats the first and still runs, because a write that succeeded clears the
  // set of batches already seen. The last two replies are both "fini": the first draws the request
  // for verification that follows a change of files, and the second ends the request.
  b.modele->ajouter({ecrire, ecrire, ModeleFaux::appels({{"read", {{"path", "a"}}}}),
                     ModeleFaux::appels({{"write", {{"path", "a.txt"}, {"content", "x"}}}, {"read", {{"path", "z"}}}}),
                     ModeleFaux::texte("fini"), ModeleFaux::texte("fini")});
  a->ask("écris");
  // Les deux écritures ont tourné ; le 4e lot (nouveau) a tourné aussi.
  int ecritures = 0;
  for (const auto& e : b.evenements) ecritures += e == "end:write";
  // Two identical writes, plus the one in the fourth batch.
  EXPECT_EQ(ecritures, 3);
  EXPECT_EQ(b.index_maj, (std::vector<std::string>{"a.txt", "a.txt", "a.txt"}));
}

// Une mise à jour de l'index qui échoue n'arrête pas la requête mais se signale par une ligne d'état.
TEST(Agent, IndexNonMisAJourSignale) {
  Banc b;
  b.v->maj_index = [](const std::string&, const std::vector<std::string>&) {
    throw std::runtime_error("base verrouillée");
  };
  auto a = b.agent();
  b.modele->ajouter({ModeleFaux::appels({{"write", {{"path", "a.txt"}, {"content", "x"}}}}), ModeleFaux::texte("fini"),
                     ModeleFaux::texte("fini")});
  EXPECT_EQ(a->ask("écris"), "fini");
  // The failure is the first line because it happens during the batch; the request for
  // verification adds its line later.
  ASSERT_FALSE(b.statuts.empty());
  EXPECT_EQ(b.statuts.front(), "index de recherche non mis à jour : base verrouillée");
}

TEST(Agent, LotRepeteAvecPlusDAppelsQueDeResultats) {
  Banc b;
  auto a = b.agent();
  // The third batch equals the first, but the last one that ran is the second, with a single
  // result. Position 0 therefore cites the result for "3" and position 1 has nothing to cite.
  b.modele->ajouter({ModeleFaux::appels({{"read", {{"path", "1"}}}, {"read", {{"path", "2"}}}}),
                     ModeleFaux::appels({{"read", {{"path", "3"}}}}),
                     ModeleFaux::appels({{"read", {{"path", "1"}}}, {"read", {{"path", "2"}}}}), ModeleFaux::texte("f")});
  EXPECT_EQ(a->ask("x"), "f");
  auto c = contenus(*a);
  // Le lot répété cite les résultats du dernier lot exécuté, par position ; le 2e n'a que _DEJA.
  ASSERT_EQ(c.size(), 10u);
  EXPECT_EQ(c[7], std::string("tool:") + _DEJA + "\n" + R"({"path": "3", "content": "contenu de 3"})");
  EXPECT_EQ(c[8], std::string("tool:") + _DEJA);
}

TEST(Agent, QuatreRappelsDansLOrdre) {
  Banc b;
  b.sorties_run["installer"] = "exit_code: 127\n{\"exit_code\": 127, \"stderr\": \"installer: not found\"}";
  auto a = b.agent();
  // A plan item still in progress when the request starts, which is what brings the last of the
  // reminders.
  a->plan->ecrire(lu(R"([{"id": "1", "content": "étape", "status": "in_progress"}])"));
  // The replies follow the reminders. The blank one draws _REPONSE_VIDE, then three times "fini"
  // draws the installation, the verification and the plan in turn. "vraiment fini" finds nothing
  // pending and is returned.
  b.modele->ajouter({ModeleFaux::appels({{"run", {{"command", "installer"}}}, {"write", {{"path", "b.txt"}, {"content", "y"}}}}),
                     ModeleFaux::texte("  \n"), ModeleFaux::texte("fini"), ModeleFaux::texte("fini"),
                     ModeleFaux::texte("fini"), ModeleFaux::texte("vraiment fini")});
  EXPECT_EQ(a->ask("go"), "vraiment fini");
  auto c = contenus(*a);
  std::vector<std::string> rappels;
  for (const auto& l : c)
    if (l.rfind("user:", 0) == 0) rappels.push_back(l.substr(5));
  // The question itself is a user entry, so "go" comes before the four reminders.
  EXPECT_EQ(rappels, (std::vector<std::string>{"go", _REPONSE_VIDE, _RELANCE_INSTALL, _RELANCE, _RELANCE_PLAN}));
  // Three lines for four reminders: the one for an empty answer is silent.
  EXPECT_EQ(b.statuts, (std::vector<std::string>{"installation demandée", "vérification demandée", "plan inachevé — relance"}));
  // Le résultat du run porte l'indice d'installation, une seule fois.
  std::string run = a->history[3]["content"];
  EXPECT_EQ(run, "exit_code: 127\n{\"exit_code\": 127, \"stderr\": \"installer: not found\"}\n\n" + std::string(_HINT_INSTALL));
  // The text already holds the hint, so a second pass returns it unchanged.
  EXPECT_EQ(a->_enrichir_run(run, Json::object()), run);
}

TEST(Agent, SousAgentSansRappelsDeVerificationNiDePlan) {
  Banc b;
  auto a = b.agent();
  a->_est_sous_agent = true;
  a->plan->ecrire(lu(R"([{"id": "1", "content": "étape"}])"));
  // After a write with an open plan, a main agent would ask for more. Two replies are enough here
  // because the sub-agent's first text ends the request.
  b.modele->ajouter({ModeleFaux::appels({{"write", {{"path", "b.txt"}, {"content", "y"}}}}), ModeleFaux::texte("fini")});
  EXPECT_EQ(a->ask("go"), "fini");
  EXPECT_TRUE(b.statuts.empty());
}

TEST(Agent, DeuxReponsesVides) {
  Banc b;
  auto a = b.agent();
  b.modele->ajouter({ModeleFaux::texte(""), ModeleFaux::texte(" ")});
  // One reminder is given for an empty answer; the second blank is returned as it stands.
  EXPECT_EQ(a->ask("?"), " ");
  EXPECT_EQ(contenus(*a), (std::vector<std::string>{"user:?", "assistant:", std::string("user:") + _REPONSE_VIDE, "assistant: "}));
  EXPECT_TRUE(b.statuts.empty());
}

TEST(Agent, InstallationReussieEffaceLaDependance) {
  Banc b;
  b.sorties_run["x"] = "exit_code: 127\n{}";
  b.sorties_run["pip install x"] = "exit_code: 0\n{}";
  b.sorties_run["npm install y"] = "exit_code: 1\n{}";
  auto a = b.agent();
  // Exit code 127 raises the flag. An installation that fails and another command that succeeds
  // both leave it up; an installation that succeeds takes it down.
  a->_enrichir_run(b.sorties_run["x"], Json::object());
  EXPECT_TRUE(a->_dependance_manquante);
  a->_enrichir_run(b.sorties_run["npm install y"], Json{{"command", "npm install y"}});
  EXPECT_TRUE(a->_dependance_manquante);
  a->_enrichir_run("exit_code: 0\n{}", Json{{"command", "ls"}});
  EXPECT_TRUE(a->_dependance_manquante);
  // The command is under "cmd" here and under "command" above: both keys are read.
  a->_enrichir_run(b.sorties_run["pip install x"], Json{{"cmd", "pip install x"}});
  EXPECT_FALSE(a->_dependance_manquante);
}

TEST(Agent, AppelsLusDansLeTexte) {
  Banc b;
  auto a = b.agent();
  b.modele->ajouter({ModeleFaux::texte("```json\n{\"name\": \"read\", \"arguments\": {\"path\": \"t\"}}\n```"),
                     ModeleFaux::appels({{"read", {{"path", "n"}}}}, R"({"name": "read", "arguments": {"path": "t"}})"),
                     ModeleFaux::texte("ok")});
  a->ask("x");
  // A call found in the text is stored like a native one, and the content that held it is emptied.
  EXPECT_EQ(json::dumps(a->history[2]),
            R"({"role": "assistant", "content": "", "tool_calls": [{"function": {"name": "read", "arguments": {"path": "t"}}}]})");
  // One line for two replies with JSON in their text: the second had a native call, so nothing was
  // recovered from it.
  EXPECT_EQ(b.statuts, std::vector<std::string>{"appel d'outil récupéré depuis le texte"});
  // Appels natifs et JSON dans le texte : seuls les natifs tournent, l'entrée reste celle du modèle.
  EXPECT_EQ(a->history[4]["content"], R"({"name": "read", "arguments": {"path": "t"}})");
  EXPECT_EQ(a->history[5]["content"], R"({"path": "n", "content": "contenu de n"})");
  EXPECT_EQ(b.lectures, 2);
}

TEST(Agent, RepriseSurJsonCasse) {
  Banc b;
  b.modele->cloud = true;
  auto a = b.agent();
  // Set by hand because a given client leaves it false, and without it no turn is opened (see the
  // "local" case of ToursCloud).
  a->_cloud = true;
  // Four failures for three retries: the fourth leaves ask() as an exception, so the history holds
  // three correction messages.
  for (int i = 0; i < 4; ++i) b.modele->ajouter(ModeleFaux::echec("error parsing tool call: invalid json"));
  EXPECT_THROW(a->ask("x"), std::runtime_error);
  auto c = contenus(*a);
  EXPECT_EQ(std::count(c.begin(), c.end(), std::string("user:") + _JSON_CASSE), 3);
  EXPECT_EQ(b.statuts.size(), 3u);
  EXPECT_EQ(b.modele->commits, 0);
  // The retries share one turn, which is abandoned once when the request fails.
  EXPECT_EQ(b.modele->abandons, 1);
}

TEST(Agent, RepriseSurErreurServeurPuisJsonDAbord) {
  Banc b;
  auto a = b.agent();
  // Three failures for two retries: the third is rethrown with its message unchanged.
  for (int i = 0; i < 3; ++i) b.modele->ajouter(ModeleFaux::echec("Internal Server Error (status code: 500)"));
  try {
    a->ask("x");
    FAIL();
  } catch (const AgentInterrupted&) {
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Internal Server Error (status code: 500)");
  }
  EXPECT_EQ(std::count(b.statuts.begin(), b.statuts.end(), "erreur serveur — historique réduit, nouvel essai"), 2);
  // Erreur serveur et JSON cassé à la fois : le budget du JSON cassé sert d'abord.
  Banc b2;
  auto a2 = b2.agent();
  // The message matches both kinds of failure. The status line shows which one was chosen: the
  // JSON retry, not the one that shortens the history.
  b2.modele->ajouter({ModeleFaux::echec("invalid character 'x' (status code: 500)"), ModeleFaux::texte("ok")});
  EXPECT_EQ(a2->ask("x"), "ok");
  EXPECT_EQ(b2.statuts, std::vector<std::string>{"JSON d'outil invalide — nouvel essai"});
}

TEST(Agent, RepriseSurContexteTropGros) {
  Banc b;
  auto a = b.agent();
  // One system entry and 28 old ones, so the first call carries 30 messages once the question is
  // added.
  Json h = Json::array({entree_systeme("s")});
  for (int i = 0; i < 28; ++i) h.push_back(entree_utilisateur("ancien " + std::to_string(i)));
  a->history = h;
  for (int i = 0; i < 3; ++i) b.modele->ajouter(ModeleFaux::echec_cloud("Requête trop volumineuse", "context_too_large"));
  b.modele->ajouter(ModeleFaux::texte("ok"));
  EXPECT_EQ(a->ask("x"), "ok");
  auto recus = b.modele->recus();
  ASSERT_EQ(recus.size(), 4u);
  EXPECT_EQ(recus[0].messages.size(), 30u);
  // The retries shorten what is sent, from 30 messages to 15 and then 12, so a retry is not the
  // same request again.
  EXPECT_EQ(recus[1].messages.size(), 15u);
  EXPECT_EQ(recus[2].messages.size(), 12u);
  EXPECT_EQ(std::count(b.statuts.begin(), b.statuts.end(), "contexte trop long — historique réduit, nouvel essai"), 3);
  // Une quatrième fois : l'échec remonte.
  for (int i = 0; i < 4; ++i) b.modele->ajouter(ModeleFaux::echec_cloud("x", "request_too_large"));
  // The retry count starts again with a new request: three retries are spent before the fourth
  // failure comes out.
  EXPECT_THROW(a->ask("y"), CloudError);
}

TEST(Agent, RepriseAuDernierTourPuisResume) {
  Banc b;
  auto a = b.agent([](OptionsAgent& o) { o.max_rounds = 1; });
  // The failure uses up the single round. The retry is therefore the closing call, without tools,
  // and its text is the answer.
  b.modele->ajouter({ModeleFaux::echec("status code: 500"), ModeleFaux::texte("résumé")});
  EXPECT_EQ(a->ask("x"), "résumé");
  ASSERT_EQ(b.modele->nb_appels(), 2u);
  EXPECT_FALSE(b.modele->recus()[1].avec_outils);
}

TEST(Agent, BudgetDeLaRequete) {
  Banc b;
  // A budget of 0 does not call for a summary: the first request is answered normally.
  auto a = b.agent([](OptionsAgent& o) { o.ask_char_budget = 0; });
  b.modele->ajouter(ModeleFaux::texte("ok"));
  a->ask("x");
  // Budget égal à la taille mesurée : le résumé est demandé.
  Historique essai(a->history.json());
  essai.push_back(entree_utilisateur("y"));
  a->ask_char_budget = _taille_historique(essai);
  b.modele->ajouter(ModeleFaux::texte("résumé"));
  EXPECT_EQ(a->ask("y"), "résumé");
  EXPECT_EQ(b.statuts.back(), "fenêtre pleine — résumé demandé");
  EXPECT_EQ(contenus(*a, a->history.size() - 2), (std::vector<std::string>{std::string("user:") + _BUDGET_ASK, "assistant:résumé"}));
}

TEST(Agent, EchecNonReprisGardeLHistorique) {
  Banc b;
  b.modele->cloud = true;
  auto a = b.agent();
  a->_cloud = true;
  // A full round succeeds before the failure, so there is something to keep. A refused connection
  // is not among the failures that are retried.
  b.modele->ajouter({ModeleFaux::appels({{"read", {{"path", "a"}}}}), ModeleFaux::echec("Connection refused")});
  EXPECT_THROW(a->ask("x"), std::runtime_error);
  // System, question, call and result: unlike a cancel, a failure does not roll the history back.
  EXPECT_EQ(a->history.size(), 4u);
  EXPECT_EQ(b.modele->ouverts, 1);
  EXPECT_EQ(b.modele->abandons, 1);
  EXPECT_EQ(b.modele->commits, 0);
  // No turn identifier may remain, or a later cancel would abandon this turn again.
  EXPECT_FALSE(a->_tour_id());
}

// --- Exécution des outils -------------------------------------------------------------------

TEST(Agent, PortesDesOutils) {
  Banc b;
  std::vector<std::string> demandes;
  auto a = b.agent([&](OptionsAgent& o) {
    o.on_before_tool = [&](const std::string& nom, const Json&) {
      demandes.push_back(nom);
      // Accepts read alone, so run and mkdir show the two refusal messages.
      return nom == "read";
    };
  });
  // Calls the tool step directly, so the results sit at 1 to 3, right after the system entry. read
  // passes the gate, then fails on its missing path.
  a->_executer({{"run", lu(R"({"command": "ls"})")}, {"mkdir", lu(R"({"path": "d"})")}, {"read", Json::array()}});
  EXPECT_EQ(a->history[1]["content"], R"({"error": "commande refusée par l'utilisateur", "tool": "run"})");
  EXPECT_EQ(a->history[2]["content"], R"({"error": "action refusée", "tool": "mkdir"})");
  EXPECT_EQ(a->history[3]["content"],
            R"({"error": "argument requis: path. Paramètres : path", "tool": "read"})");
  // A refused run is recorded as the last run too, with "erreur" in place of an exit code.
  EXPECT_EQ(a->_dernier_run, "exit erreur — {\"error\": \"commande refusée par l'utilisateur\", \"tool\": \"run\"}");

  a->read_only = true;
  demandes.clear();
  a->_executer({{"write", lu(R"({"path": "x", "content": "y"})")}});
  // In read-only mode the refusal comes before the confirmation, so the user is not asked about a
  // call that cannot run.
  EXPECT_TRUE(demandes.empty());
  EXPECT_EQ(a->history.back()["content"],
            R"x({"error": "mode lecture seule : outil interdit (edit, write, mkdir et run sont désactivés)", "tool": "write"})x");
  EXPECT_FALSE(b.espace.existe("x"));
  // Four calls with a start and an end, refusals included.
  EXPECT_EQ(b.evenements.size(), 8u);
}

TEST(Agent, LotDeTachesParalleles) {
  Banc b;
  auto a = b.agent();
  // Two tasks in one batch run together before anything else, although read stands between them.
  // Their results and events then take the places of their calls, which keeps results and calls
  // aligned in the history.
  a->_executer({{"task", lu(R"({"prompt": "p1"})")}, {"read", lu(R"({"path": "r"})")}, {"task", lu(R"({"prompt": "p2"})")}});
  EXPECT_EQ(b.evenements, (std::vector<std::string>{"lot-task", "start:task", "end:task", "start:read", "end:read",
                                                     "start:task", "end:task"}));
  EXPECT_EQ(b.lots_task, (std::vector<std::vector<std::string>>{{"task:p1", "task:p2"}}));
  EXPECT_EQ(a->history[1]["content"], R"({"modified": ["p1"]})");
  EXPECT_EQ(a->history[3]["content"], R"({"modified": ["p2"]})");
  EXPECT_EQ(a->_modifies, (std::vector<std::string>{"p1", "p2"}));
  // Files changed by a task are listed, but do not count as a change made by this agent.
  EXPECT_FALSE(a->_mutation);
  // Une seule tâche : par le registre, à sa place.
  b.evenements.clear();
  a->_executer({{"read", lu(R"({"path": "r"})")}, {"task", lu(R"({"prompt": "p"})")}});
  EXPECT_EQ(b.evenements, (std::vector<std::string>{"start:read", "end:read", "start:task", "task-seul", "end:task"}));
}

TEST(Agent, GrosWriteReduitApresLeLot) {
  Banc b;
  auto a = b.agent();
  // Long enough to be cut. The tool must receive the whole text, so the shortening has to wait
  // until the batch has run.
  std::string gros(5000, 'z');
  b.modele->ajouter({ModeleFaux::appels({{"write", {{"path", "g.txt"}, {"content", gros}}}}), ModeleFaux::texte("ok"),
                     ModeleFaux::texte("ok")});
  a->ask("écris");
  EXPECT_EQ(b.espace.lire("g.txt"), gros);
  // The history keeps the first 80 characters and a note with the full length.
  EXPECT_EQ(a->history[2]["tool_calls"][0]["function"]["arguments"]["content"],
            std::string(80, 'z') + "… [tronqué, 5000 car.]");
}

// --- État de la requête ---------------------------------------------------------------------

TEST(Agent, BlocDEtat) {
  Banc b;
  auto a = b.agent();
  a->_publier_etat();
  // With nothing to report, the system entry stays the bare prompt, without an empty block.
  EXPECT_EQ(a->history[0]["content"], a->_system);
  a->_demande = std::string(800, 'd');
  // 35 names for a list that shows the last 30: f0 to f4 drop out and the line runs from f5 to
  // f34.
  for (int i = 0; i < 35; ++i) {
    std::string f = "f";
    f += std::to_string(i);
    a->_modifies.push_back(f);
  }
  a->_dernier_run = "exit 0";
  a->_chars_envoyes = 1234;
  a->context_char_budget = 5000;
  a->plan->ecrire(lu(R"([{"id": "1", "content": "c"}])"));
  std::string bloc = a->_rendre_etat();
  auto lignes = texte::decouper(bloc, "\n");
  // Request, plan heading, its one item, modified files, last run and window: six lines.
  ASSERT_EQ(lignes.size(), 6u);
  EXPECT_EQ(lignes[0], "Demande: " + std::string(500, 'd'));
  EXPECT_EQ(lignes[1], "Plan:");
  EXPECT_EQ(lignes[3].rfind("Modifiés: f5, f6, ", 0), 0u);
  EXPECT_EQ(lignes[3].substr(lignes[3].size() - 5), ", f34");
  EXPECT_EQ(lignes[5], "Fenêtre (approx): 1234/5000");
  a->_publier_etat();
  // Published twice on purpose: the block must be rebuilt from the bare prompt, not appended to
  // the previous one.
  a->_publier_etat();
  EXPECT_EQ(a->history[0]["content"], a->_system + "\n\nÉTAT:\n" + bloc);
  a->_demande = std::string(3000, 'e');
  a->_dernier_run.clear();
  a->_modifies.clear();
  a->_chars_envoyes = 0;
  a->plan->clear();
  a->_demande = std::string(5000, 'e');
  // The other fields were cleared, so one line remains: "Demande: " is 9 characters and the
  // request is cut to 500, which makes 509.
  EXPECT_EQ(texte::longueur(a->_rendre_etat()), 509u);
}

TEST(Agent, NoterResultats) {
  Banc b;
  auto a = b.agent();
  // A passed run and a batch already seen are put in place first, so that their clearing by a
  // change can be observed.
  a->_run_vert = true;
  Signature deja{{"x", "{}"}};
  a->_vus.insert(deja);
  // A result with an error changed no file, so it must leave the state as it was.
  a->_noter_resultat("edit", R"({"error": "pas trouvé"})");
  EXPECT_FALSE(a->_mutation);
  // A write in the scratch folder is neither a change of the project nor something to index.
  a->_noter_resultat("write", R"({"path": ".velmora/scratch/t.py", "created": true})");
  EXPECT_FALSE(a->_mutation);
  EXPECT_TRUE(b.index_maj.empty());
  // A real edit makes the earlier successful run worthless as proof and lets earlier batches run
  // again, since their results may now differ.
  a->_noter_resultat("edit", R"({"path": "src/a.c"})");
  EXPECT_TRUE(a->_mutation);
  EXPECT_FALSE(a->_run_vert);
  EXPECT_TRUE(a->_vus.empty());
  // The repeated path and the empty one are dropped. The next result carries an error, so its "z"
  // is not taken.
  a->_noter_resultat("task", R"({"modified": ["src/a.c", "b.c", ""]})");
  a->_noter_resultat("task", R"({"error": "x", "modified": ["z"]})");
  EXPECT_EQ(a->_modifies, (std::vector<std::string>{"src/a.c", "b.c"}));
  a->_noter_resultat("run", "exit_code: 2\n{\"stdout\": \"" + std::string(50, '.') + "\\nTraceback: boom\"}");
  EXPECT_EQ(a->_dernier_run.rfind("exit 2 — ", 0), 0u) << a->_dernier_run;
  // Without an exit_code line the run counts as failed, even though its output reports no error.
  a->_noter_resultat("run", "{\"stdout\": \"rien\"}");
  EXPECT_EQ(a->_dernier_run, "exit erreur");
  EXPECT_FALSE(a->_run_vert);
  a->_noter_resultat("run", "exit_code: 0\n{}");
  EXPECT_TRUE(a->_run_vert);
}

TEST(Agent, ScriptsJetablesSupprimesEnFinDeRequete) {
  Banc b;
  // Exists before the request, so writing it below reports created as false.
  b.espace.ecrire("tmp_old.sh", "ancien");
  auto a = b.agent();
  // Four writes, of which two must be gone at the end: tmp_check.sh, new and with the "tmp_"
  // prefix, and the scratch file. check.sh lacks the prefix and tmp_old.sh was there before.
  b.modele->ajouter({ModeleFaux::appels({{"write", {{"path", "tmp_check.sh"}, {"content", "x"}}},
                                         {"write", {{"path", "check.sh"}, {"content", "x"}}},
                                         {"write", {{"path", "tmp_old.sh"}, {"content", "x"}}},
                                         {"write", {{"path", ".velmora/scratch/a"}, {"content", "x"}}}}),
                     ModeleFaux::texte("fini"), ModeleFaux::texte("fini")});
  a->ask("go");
  EXPECT_FALSE(b.espace.existe("tmp_check.sh"));
  EXPECT_TRUE(b.espace.existe("check.sh"));
  EXPECT_TRUE(b.espace.existe("tmp_old.sh"));
  EXPECT_FALSE(b.espace.existe(".velmora/scratch/a"));
  // The scratch folder is emptied, not removed.
  EXPECT_TRUE(b.espace.existe(".velmora/scratch"));
  // The list records what was written, so it still names the deleted tmp_check.sh; scratch files
  // are left out.
  EXPECT_EQ(a->_modifies, (std::vector<std::string>{"tmp_check.sh", "check.sh", "tmp_old.sh"}));
}

TEST(Agent, SousAgentNeVidePasLeScratchPartage) {
  Banc b;
  b.espace.ecrire(".velmora/scratch/parent.txt", "x");
  auto a = b.agent();
  a->_est_sous_agent = true;
  b.modele->ajouter(ModeleFaux::texte("ok"));
  // A sub-agent's request ends while its parent may still be using the folder, so the cleaning at
  // the end is skipped.
  a->ask("x");
  EXPECT_TRUE(b.espace.existe(".velmora/scratch/parent.txt"));
}

// --- Tours cloud -------------------------------------------------------------------------------

TEST(Agent, ToursCloud) {
  struct Cas {
    const char* nom;
    std::string id = "tour-1";
    bool commit_echoue = false;
    bool sous_agent = false;
    bool cloud = true;
    // Expected counts on the fake. A turn opened with an empty identifier counts as opened, but
    // there is nothing to commit or abandon. A failed commit does not raise the commit count.
    int ouverts, commits, abandons;
  } cas[] = {
      {"normal", "tour-1", false, false, true, 1, 1, 0},
      {"id vide", "", false, false, true, 1, 0, 0},
      {"commit échoué", "tour-1", true, false, true, 1, 0, 0},
      {"sous-agent", "tour-1", false, true, true, 0, 0, 0},
      {"local", "tour-1", false, false, false, 0, 0, 0},
  };
  for (const auto& c : cas) {
    Banc b;
    // The client is a cloud one in all five cases; the agent's own flag, set below, is what the
    // "local" case changes.
    b.modele->cloud = true;
    b.modele->prochain_tour = c.id;
    b.modele->commit_echoue = c.commit_echoue;
    auto a = b.agent();
    a->_cloud = c.cloud;
    a->_est_sous_agent = c.sous_agent;
    b.modele->ajouter(ModeleFaux::texte("ok"));
    EXPECT_EQ(a->ask("x"), "ok") << c.nom;
    EXPECT_EQ(b.modele->ouverts, c.ouverts) << c.nom;
    EXPECT_EQ(b.modele->commits, c.commits) << c.nom;
    EXPECT_EQ(b.modele->abandons, c.abandons) << c.nom;
    EXPECT_FALSE(a->_tour_ouvert) << c.nom;
    if (c.commit_echoue) {
      EXPECT_EQ(b.statuts, std::vector<std::string>{"consommation Cloud en attente d'enregistrement"});
      // The identifier outlives the failed commit, which is what lets the cancel below abandon the
      // turn.
      EXPECT_EQ(a->_tour_id(), "tour-1");
      a->_clore_tour();  // une seconde fois : rien
      EXPECT_EQ(b.statuts.size(), 1u);
      a->cancel();  // annule le tour resté en attente
      EXPECT_EQ(b.modele->tours_abandonnes(), std::vector<std::string>{"tour-1"});
    }
  }
}

// --- Annulation --------------------------------------------------------------------------------

TEST(Agent, AnnulationPendantLAppelAvecClientPossede) {
  Banc b;
  b.modele->cloud = false;
  // With no client given, the agent asks client_local, and the bench hands out its model as the
  // first local client. The agent therefore owns the very fake that the test scripts.
  auto a = b.agent([](OptionsAgent& o) { o.client = nullptr; });
  ASSERT_EQ(a->client(), b.modele);
  // The first reply leaves a call and a result in the history, so the rollback has something to
  // remove. The second holds the agent inside the model call.
  b.modele->ajouter({ModeleFaux::appels({{"read", {{"path", "a"}}}}), b.modele->bloquer()});
  b.espace.ecrire(".velmora/scratch/x", "x");
  auto avant = a->history.json();
  std::thread t([&] {
    // Waits until the model call is blocked, so that the cancel falls inside it and not before the
    // request.
    b.modele->attendre_blocage();
    a->cancel();
  });
  try {
    a->ask("long");
    ADD_FAILURE();
  } catch (const AgentInterrupted& e) {
    EXPECT_STREQ(e.what(), "requête interrompue");
  }
  t.join();
  EXPECT_EQ(a->history.size(), avant.size());
  EXPECT_EQ(a->history[0]["role"], "system");
  // An owned client is closed by the cancel and then replaced, as a closed one cannot serve the
  // next request.
  EXPECT_EQ(b.modele->fermetures, 1);
  EXPECT_NE(a->client(), b.modele);
  // The scratch folder is emptied after an interrupted request too.
  EXPECT_FALSE(b.espace.existe(".velmora/scratch/x"));
}

TEST(Agent, AnnulationAvecClientPartageEtTourCloud) {
  Banc b;
  b.modele->cloud = true;
  auto a = b.agent();
  a->_cloud = true;
  b.modele->ajouter(b.modele->bloquer());
  std::thread t([&] {
    b.modele->attendre_blocage();
    a->cancel();
    b.modele->liberer();  // le client n'est pas fermé : sa réponse arrive et doit être jetée
  });
  EXPECT_THROW(a->ask("long"), AgentInterrupted);
  t.join();
  EXPECT_EQ(a->history.size(), 1u);
  // The client was given from outside, so the cancel must not close it under its other users.
  EXPECT_EQ(b.modele->fermetures, 0);
  EXPECT_EQ(b.modele->commits, 0);
  // Deux abandons du même tour : celui de cancel et celui de la fin de requête.
  EXPECT_EQ(b.modele->tours_abandonnes(), (std::vector<std::string>{"tour-1", "tour-1"}));
  EXPECT_FALSE(a->_tour_id());
}

TEST(Agent, AnnulationAvantLaRequeteEtReservation) {
  Banc b;
  auto a = b.agent();
  a->cancel();
  b.modele->ajouter(ModeleFaux::texte("ok"));
  EXPECT_EQ(a->ask("x"), "ok");  // une annulation d'avant ne vise pas cette requête
  // Réservée avant le lancement du fil de travail, l'annulation vise la requête qui vient.
  a->_cancel.get()->reserver();
  a->cancel();
  EXPECT_THROW(a->ask("y"), AgentInterrupted);
  // System, "x" and its answer: the interrupted "y" has left nothing.
  EXPECT_EQ(a->history.size(), 3u);
  b.modele->ajouter(ModeleFaux::texte("ok"));
  // The reservation and its cancel were used up by "y", so the next request runs normally.
  EXPECT_EQ(a->ask("z"), "ok");
}

TEST(Agent, AnnulationPendantUnLotSansExecuterLaSuite) {
  Banc b;
  auto a = b.agent();
  a->on_before_tool = [&](const std::string& nom, const Json&) {
    // Cancels from inside the batch, just before run starts, and still returns true. The call
    // under way is finished, then the batch stops: run has its start and end events, and read is
    // not started.
    if (nom == "run") a->cancel();
    return true;
  };
  b.modele->ajouter(ModeleFaux::appels({{"run", {{"command", "ls"}}}, {"read", {{"path", "x"}}}}));
  EXPECT_THROW(a->ask("x"), AgentInterrupted);
  EXPECT_EQ(b.lectures, 0);
  // The question, the calls and the result of run are rolled back together.
  EXPECT_EQ(a->history.size(), 1u);
  EXPECT_EQ(b.evenements, (std::vector<std::string>{"start:run", "end:run"}));
}

TEST(Agent, RetourEnArriereApresAllegement) {
  Banc b;
  auto a = b.agent();
  Json h = Json::array({entree_systeme("s")});
  for (int i = 0; i < 10; ++i) h.push_back(entree_utilisateur("ancien " + std::to_string(i)));
  a->history = h;
  a->context_char_budget = 0;  // chaque tour coupe les entrées anciennes
  // Two rounds, so that old entries are cut between the start of the request and the cancel. The
  // length noted at the start no longer marks where the request began.
  b.modele->ajouter({ModeleFaux::appels({{"read", {{"path", "a"}}}}), ModeleFaux::appels({{"read", {{"path", "b"}}}})});
  a->on_tool = [&](const std::string& phase, const std::string&, const Json& d) {
    // The result of the second read contains "b" in quotes, which singles out the moment after the
    // cut.
    if (phase == "end" && d.get<std::string>().find("\"b\"") != std::string::npos) a->cancel();
  };
  EXPECT_THROW(a->ask("nouvelle"), AgentInterrupted);
  // Checks by content that no trace of the request is left. The size is not fixed, because the cut
  // may also have removed old entries.
  for (const auto& e : a->history.json()) {
    EXPECT_NE(e["content"], "nouvelle");
    EXPECT_NE(e["role"], "tool");
    EXPECT_NE(e["role"], "assistant");
  }
  EXPECT_GE(a->history.size(), 1u);
  EXPECT_EQ(a->history[0]["role"], "system");
}

TEST(Agent, UneRequeteALaFois) {
  Banc b;
  auto a = b.agent();
  b.modele->ajouter({b.modele->bloquer("premier"), ModeleFaux::texte("second")});
  std::string r1, r2;
  std::thread t1([&] { r1 = a->ask("1"); });
  // The first request must be inside the model before the second thread starts, otherwise the
  // order of the two would be left to chance.
  b.modele->attendre_blocage();
  std::atomic<pid_t> tid2{0};
  std::thread t2([&] {
    // Published before ask(), because the main thread needs the identifier to see this thread go
    // to sleep.
    tid2 = ::gettid();
    r2 = a->ask("2");
  });
  while (tid2.load() == 0) std::this_thread::yield();
  // La seconde attend la fin de la première : son fil s'endort sans appeler le modèle.
  EXPECT_TRUE(test::attendre_fil_bloque(tid2.load(), [&] { return b.modele->nb_appels() > 1; }));
  EXPECT_EQ(b.modele->nb_appels(), 1u);
  b.modele->liberer();
  t1.join();
  t2.join();
  EXPECT_EQ(r1, "premier");
  EXPECT_EQ(r2, "second");
  // The two exchanges follow each other whole, with no entry of one inside the other.
  EXPECT_EQ(contenus(*a), (std::vector<std::string>{"user:1", "assistant:premier", "user:2", "assistant:second"}));
}

TEST(Agent, AnnulationsConcurrentesSansCourse) {
  Banc b;
  auto a = b.agent([](OptionsAgent& o) { o.client = nullptr; });
  // Des clients qui répondent toujours par un appel d'outil : la boucle tourne jusqu'à l'annulation.
  b.v->client_local = [](const std::string&) {
    auto m = std::make_shared<ModeleFaux>();
    // The paths differ from one reply to the next: a repeated batch would be answered from memory
    // and soon end the request. Clients are replaced by the cancels, so a new one must come
    // already scripted.
    for (int i = 0; i < 2000; ++i) m->ajouter(ModeleFaux::appels({{"read", {{"path", std::to_string(i)}}}}));
    return m;
  };
  a->cancel();  // installe un client scripté
  // High enough that the round limit does not end the loop before a cancel does.
  a->max_rounds = 1'000'000;
  std::atomic<bool> fini{false};
  std::thread annuleur([&] {
    while (!fini) {
      a->cancel();
      // Replaces the callback while a request may be using it, so that this access is exercised
      // together with the cancels.
      a->on_status = [](const std::string&) {};
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  for (int i = 0; i < 5; ++i) {
    try {
      // How a request ends depends on timing, so any standard exception is accepted. What counts
      // is that the threads finish and that the system entry still comes first.
      a->ask("boucle");
    } catch (const std::exception&) {
    }
  }
  fini = true;
  annuleur.join();
  EXPECT_EQ(a->history[0]["role"], "system");
}

}  // namespace
}  // namespace velmora
