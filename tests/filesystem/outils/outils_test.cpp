// De bout en bout : un agent de fichiers sur un espace temporaire, le vrai fournisseur local parlant HTTP
// à un faux serveur Ollama scripté, et les vrais outils. La conversation lit un fichier, l'édite, lance
// une commande et répond.
#include "filesystem/outils/outils.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "agent/agent.hpp"
#include "fakes/serveur_http.hpp"
#include "outils/fixtures.hpp"
#include "socle/json.hpp"

namespace fs = std::filesystem;
using velmora::test::EspaceTemp;
using velmora::test::FauxServeurHttp;
using velmora::test::HomeTemp;
using velmora::test::ReponseScriptee;
using Valeur = velmora::json::Valeur;

namespace {

// Réponse d'Ollama portant un appel d'outil natif.
ReponseScriptee appel(const std::string& nom, Valeur arguments) {
  // The arguments are sent as a JSON object, not as encoded text, and the content is empty because
  // the reply only asks for a tool.
  Valeur r = {{"model", "ministral-3:3b"},
              {"message",
               {{"role", "assistant"},
                {"content", ""},
                {"tool_calls", Valeur::array({{{"function", {{"name", nom}, {"arguments", std::move(arguments)}}}}})}}},
              {"done", true}};
  return ReponseScriptee::json(r.dump());
}

ReponseScriptee texte(const std::string& contenu) {
  // With no tool call in it, this reply ends the exchange and its content becomes the agent's
  // answer.
  Valeur r = {{"model", "ministral-3:3b"}, {"message", {{"role", "assistant"}, {"content", contenu}}}, {"done", true}};
  return ReponseScriptee::json(r.dump());
}

// Schémas attendus des dix outils de fichiers, tels que le modèle les reçoit.
Valeur schemas_fichiers() {
  auto prop = [](const char* type, const char* description) {
    return Valeur{{"type", type}, {"description", description}};
  };
  auto outil = [](const char* nom, const char* description, Valeur requis, Valeur proprietes) {
    Valeur parametres = {{"type", "object"}};
    // The required key is left out altogether when no parameter is required; an empty list would
    // not match the schema sent.
    if (!requis.empty()) parametres["required"] = std::move(requis);
    parametres["properties"] = std::move(proprietes);
    return Valeur{{"type", "function"},
                  {"function", {{"name", nom}, {"description", description}, {"parameters", parametres}}}};
  };
  const Valeur aucun = Valeur::array();
  // The order matters, since the test compares tools by position. Types appear under their JSON
  // Schema names, so int becomes integer, and defaults are not sent as separate keys. Descriptions
  // come without the Args and Sortie sections, but search keeps its second paragraph.
  return Valeur::array({
      outil("tree", "Cartographie un répertoire en arborescence courte.", aucun,
            {{"where", prop("string", "Point de départ (vide = espace de travail entier).")},
             {"max_depth", prop("integer", "Profondeur max. Défaut 2. Pour aller plus loin, viser un sous-dossier.")}}),
      outil("find", "Cherche des fichiers réels sur disque (obligatoire avant de nommer des fichiers).", aucun,
            {{"name_pattern", prop("string", "Motif glob (ex: ``*.py``, ``config*``).")},
             {"where", prop("string", "Racine de recherche.")},
             {"extensions", prop("string", "Extensions filtrées (ex: ``py,md,json``).")}}),
      outil("grep", "Cherche du texte dans les fichiers du workspace.", {"pattern"},
            {{"pattern", prop("string", "Texte à trouver.")},
             {"where", prop("string", "Racine de recherche.")},
             {"extensions", prop("string", "Limiter à certaines extensions (ex: ``py,js``).")}}),
      outil("read", "Lit un fichier (relatif au workspace ou absolu).", {"path"},
            {{"path", prop("string", "Chemin du fichier.")},
             {"start_line", prop("integer", "Ligne de départ (1-indexée).")},
             {"max_lines", prop("integer", "Nombre max de lignes (défaut 100).")}}),
      outil("edit", "Remplace un extrait unique, ou une plage de lignes.", {"path"},
            {{"path", prop("string", "Chemin du fichier existant.")},
             {"old", prop("string", "Extrait exact, sans le préfixe ``N|``. Vide si on utilise la plage.")},
             {"new", prop("string", "Texte de remplacement. Vide avec une plage : supprime ces lignes.")},
             {"start_line", prop("integer", "Début de plage, 1-indexé. 0 si on utilise seulement old.")},
             {"end_line", prop("integer",
                               "Fin de plage inclusive. 0 si on utilise seulement old. Si old est aussi fourni, la "
                               "plage n'est utilisée que lorsqu'elle recopie old.")}}),
      outil("write", "Crée ou remplace un fichier. Les dossiers parents sont créés.", {"path", "content"},
            {{"path", prop("string", "Chemin du fichier.")}, {"content", prop("string", "Contenu complet.")}}),
      outil("mkdir", "Crée un répertoire (relatif au workspace ou absolu).", {"path"},
            {{"path", prop("string", "Chemin du dossier.")},
             {"parents", prop("boolean", "Créer les parents manquants.")}}),
      outil("ls", "Liste le contenu réel d'un répertoire (obligatoire pour énumérer des fichiers).", aucun,
            {{"where", prop("string", "Répertoire à lister.")},
             {"recursive", prop("boolean", "Parcourir les sous-dossiers.")}}),
      outil("run", "Lance une commande shell dans l'espace de travail.", {"command"},
            {{"command", prop("string", "Ligne shell (tests, git, build). ``&&`` et les pipes sont permis.")},
             {"timeout", prop("integer",
                              "Secondes demandées. Par défaut 60 ; pour install / build / test le délai est allongé "
                              "automatiquement (jusqu'à 600 s). Passe une valeur > 60 pour forcer plus long, ou une "
                              "valeur basse pour couper plus tôt.")}}),
      outil("search",
            "Cherche dans l'index FTS du workspace (chemins, symboles, contenu).\n\n"
            "Préférer search à un tree profond sur un gros dépôt.",
            {"query"},
            {{"query", prop("string", "Mots ou symbole à trouver.")},
             {"limit", prop("integer", "Nombre max de résultats (plafonné).")}}),
  });
}

// Same message as in a scripted tool call, without the model and done fields. This is the form in
// which the call must come back in the history of later requests.
Valeur entree_appel(const std::string& nom, Valeur arguments) {
  return {{"role", "assistant"},
          {"content", ""},
          {"tool_calls", Valeur::array({{{"function", {{"name", nom}, {"arguments", std::move(arguments)}}}}})}};
}

// Corps de la table `docs` pour un chemin (texte vide s'il n'y est pas).
std::string corps_indexe(const fs::path& base, const std::string& chemin) {
  // Opened read-only, so the check cannot create or change the database. If opening or preparing
  // fails, the text stays empty and the caller's comparison fails.
  sqlite3* db = nullptr;
  sqlite3_open_v2(base.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  std::string r;
  if (sqlite3_prepare_v2(db, "SELECT body FROM docs WHERE path = ?", -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(st, 1, chemin.c_str(), -1, SQLITE_TRANSIENT);
    // The text returned by SQLite belongs to the statement, so it is copied into r before the
    // statement is finalised.
    if (sqlite3_step(st) == SQLITE_ROW) r = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  }
  // The statement goes first, because sqlite3_close refuses to close a connection that still has
  // one open. Finalising a null statement does nothing.
  sqlite3_finalize(st);
  sqlite3_close(db);
  return r;
}

}  // namespace

// Plays a whole conversation, then checks three things in turn: the final answer, the state of the
// disk and index, and each request the server received.
TEST(AgentDeFichiers, LitEditeLanceEtRepond) {
  HomeTemp home;
  EspaceTemp ws;
  ws.ecrire("calc.sh", "echo bonjour\n");
  ws.ecrire("notes.md", "rien\n");
  const fs::path racine = fs::canonical(ws.racine());

  FauxServeurHttp serveur;
  // One scripted reply for each request: read, edit, run, then the closing text. Each tool result
  // triggers the next request, so the server must see four of them.
  serveur.repondre_suite("POST", "/api/chat",
                         {appel("read", {{"path", "calc.sh"}}),
                          appel("edit", {{"path", "calc.sh"}, {"old", "echo bonjour"}, {"new", "echo salut"}}),
                          appel("run", {{"command", "sh calc.sh"}}),
                          texte("C'est fait : calc.sh affiche maintenant « salut ».")});

  velmora::OptionsAgent options;
  options.model = "ministral-3:3b";
  options.host = serveur.url();
  options.workspace = ws.racine().string();
  // Without confinement the prompt and the result of run are both predictable; the expected text
  // below ends with the sandbox marked off.
  options.sandbox = false;
  auto agent = velmora::Agent::files(std::move(options));
  const std::string reponse = agent->ask("Fais dire salut à calc.sh puis vérifie.");
  EXPECT_EQ(reponse, "C'est fait : calc.sh affiche maintenant « salut ».");

  // Le disque : le fichier édité, l'index mis à jour (construit en entier à sa première mise à jour),
  // le dossier jetable vidé.
  EXPECT_EQ(ws.lire("calc.sh"), "echo salut\n");
  EXPECT_EQ(ws.lire("notes.md"), "rien\n");
  const fs::path index = racine / ".velmora/index/fts.sqlite";
  // The index must hold the text from after the edit. Finding the old line here would mean that it
  // was not refreshed.
  EXPECT_EQ(corps_indexe(index, "calc.sh"), "echo salut\n");
  EXPECT_EQ(corps_indexe(index, "notes.md"), "rien\n");
  // is_empty throws when the directory does not exist, so this also requires the scratch directory
  // to be present.
  EXPECT_TRUE(fs::is_empty(racine / ".velmora/scratch"));

  // Chaque requête reçue par le serveur.
  const auto requetes = serveur.requetes();
  // Must stop the test on a different count: a fifth request would make the loop below read past
  // the end of suite.
  ASSERT_EQ(requetes.size(), 4u);
  // Built from the canonical root, since the agent was given the raw workspace path but must show
  // the resolved one.
  const std::string prompt = velmora::build_system_prompt(racine, {.sandbox = false});
  // The tool results are expected word for word, with the spaces after colons and commas that the
  // tools write. The model thus receives their text without any reformatting.
  const std::string lu =
      R"({"path": "calc.sh", "start_line": 1, "end_line": 1, "total_lines": 1, "content": "1|echo bonjour", )"
      R"("has_more": false})";
  const std::string edite = R"({"edited": "calc.sh", "replacements": 1})";
  const std::string lance = "exit_code: 0\n{\"command\": \"sh calc.sh\", \"cwd\": \"" + racine.string() +
                            "\", \"exit_code\": 0, \"output\": \"salut\\n\", \"truncated\": false, \"sandbox\": \"off\"}";
  // The full history without the system message: one question, then three pairs of call and
  // result, seven entries in all. Each request must contain a longer beginning of this list.
  std::vector<Valeur> suite = {
      {{"role", "user"}, {"content", "Fais dire salut à calc.sh puis vérifie."}},
      entree_appel("read", {{"path", "calc.sh"}}),
      {{"role", "tool"}, {"tool_name", "read"}, {"content", lu}},
      entree_appel("edit", {{"path", "calc.sh"}, {"old", "echo bonjour"}, {"new", "echo salut"}}),
      {{"role", "tool"}, {"tool_name", "edit"}, {"content", edite}},
      entree_appel("run", {{"command", "sh calc.sh"}}),
      {{"role", "tool"}, {"tool_name", "run"}, {"content", lance}},
  };
  const Valeur attendus = schemas_fichiers();
  for (std::size_t i = 0; i < requetes.size(); ++i) {
    SCOPED_TRACE("requête " + std::to_string(i + 1));
    EXPECT_EQ(requetes[i].methode, "POST");
    EXPECT_EQ(requetes[i].chemin, "/api/chat");
    const auto corps = velmora::json::parse(requetes[i].corps);
    ASSERT_TRUE(corps.has_value());
    EXPECT_EQ((*corps)["model"], "ministral-3:3b");
    EXPECT_EQ((*corps)["stream"], false);
    // Les dix outils de fichiers en tête, avec leurs schémas exacts ; puis ceux du plan et des sous-agents.
    const Valeur& outils = (*corps)["tools"];
    ASSERT_GE(outils.size(), 10u);
    // Only the first ten are compared, so tools added after them do not affect this test.
    for (std::size_t k = 0; k < 10; ++k) EXPECT_EQ(outils[k], attendus[k]) << outils[k].dump();
    // Le message système commence par le prompt de l'agent de fichiers non confiné.
    const Valeur& messages = (*corps)["messages"];
    // The first request holds the system message and the question, and each later one adds a call
    // and its result. For i = 3 that makes 8: the system message and the seven entries of suite.
    ASSERT_EQ(messages.size(), 2 + 2 * i);
    EXPECT_EQ(messages[0]["role"], "system");
    // Only the beginning is compared, because the agent may add more text after the file prompt.
    EXPECT_EQ(messages[0]["content"].get<std::string>().rfind(prompt, 0), 0u);
    for (std::size_t m = 1; m < messages.size(); ++m) {
      // Works on a copy so that the index key can be removed from each call. The scripted replies
      // have no such key, so the expected entries do not have it either.
      Valeur recu = messages[m];
      if (recu.contains("tool_calls"))
        for (auto& c : recu["tool_calls"]) c["function"].erase("index");
      // Shifted by one because messages starts with the system message, which suite leaves out.
      EXPECT_EQ(recu, suite[m - 1]) << recu.dump();
    }
  }
}
