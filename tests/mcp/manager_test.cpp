/*
 * Drives McpManager against live peers: Node child processes over stdio, and HTTP servers. The
 * tests write an mcp.json into a temporary home or workspace, start the manager, call tools and
 * compare the exact strings that come back, errors included. The configuration has to be on disk
 * before start or reload, since later edits are seen at the next reload. Helpers read /proc to
 * count child processes and manager threads, which shows whether stop really released them.
 */
#include "mcp/manager.hpp"

#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <set>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "fakes/pairs_mcp.hpp"
#include "fakes/serveur_http.hpp"
#include "mcp/wrappers.hpp"
#include "outils/fixtures.hpp"
#include "socle/json.hpp"

using namespace velmora::mcp;
using namespace velmora::test;
using Valeur = velmora::json::Valeur;

namespace {

// Processus enfants directs du test (les serveurs MCP lancés par le gestionnaire).
std::set<int> enfants() {
  std::set<int> r;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string nom = e.path().filename();
    // Entries of /proc whose name is not a number, such as self, are not processes.
    if (nom.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream f(e.path() / "stat");
    std::string ligne;
    std::getline(f, ligne);
    // The command name sits in parentheses and may itself hold spaces or a closing parenthesis, so
    // parsing starts after the last one. For "12 (a) b) S 7", p + 2 skips the parenthesis and the
    // space, leaving "S 7": state S, parent 7.
    auto p = ligne.rfind(')');
    // A process can vanish between the listing and the read; the line is then empty and the entry
    // is skipped.
    if (p == std::string::npos) continue;
    std::istringstream in(ligne.substr(p + 2));
    char etat;
    int ppid;
    in >> etat >> ppid;
    // A zombie has already exited and only waits to be reaped, so it does not count as a living
    // child.
    if (ppid == ::getpid() && etat != 'Z') r.insert(std::stoi(nom));
  }
  return r;
}

// Nombre de fils « velmora-mcp » du processus (attend brièvement qu'il atteigne `attendu`).
int fils_mcp(int attendu) {
  // Polls up to 100 times, 10 ms apart, so about one second. The last count is returned even when
  // it never matched, which lets the caller's EXPECT_EQ print the real number.
  int n = 0;
  for (int essai = 0; essai < 100; ++essai) {
    // Each try counts from zero; otherwise threads seen in earlier tries would add up.
    n = 0;
    for (const auto& t : fs::directory_iterator("/proc/self/task")) {
      std::ifstream f(t.path() / "comm");
      std::string nom;
      std::getline(f, nom);
      if (nom == "velmora-mcp") ++n;
    }
    if (n == attendu) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return n;
}

// Attend (brièvement) qu'il ne reste aucun enfant : la fermeture d'un serveur abandonné est asynchrone.
bool plus_aucun_enfant() {
  // Gives up after 300 tries of 10 ms, about three seconds, and returns false so that the caller's
  // expectation fails instead of hanging.
  for (int i = 0; i < 300; ++i) {
    if (enfants().empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Builds a stdio server entry that runs node with the script path as first argument and the extra
// ones after it: stdio(s, {"x"}) gives args [s, "x"].
Valeur stdio(const fs::path& script, std::vector<std::string> args = {}) {
  Valeur a = Valeur::array();
  a.push_back(script.string());
  for (auto& x : args) a.push_back(x);
  return Valeur{{"command", node()}, {"args", a}};
}

// Wraps the servers in the mcpServers key and writes the whole file. A running manager keeps its
// old configuration until it is started or reloaded.
void ecrire_config(const fs::path& chemin, const Valeur& serveurs) {
  ecrire_fichier(chemin, Valeur{{"mcpServers", serveurs}}.dump());
}

// Each test gets its own home and workspace. They outlive the McpManager declared in the test
// body, so the manager is destroyed while its directories still exist.
class Gestionnaire : public ::testing::Test {
 protected:
  HomeTemp home;
  EspaceTemp espace;
  fs::path global() const { return home / ".velmora/mcp.json"; }
  fs::path projet() const { return espace.racine() / ".velmora/mcp.json"; }
  std::string ws() const { return espace.racine().string(); }
};

// Returns a copy of the status with that name. An unknown name gives a default record rather than
// an error, so callers should check the state before trusting other fields.
McpServerStatus statut(const McpManager& m, const std::string& nom) {
  for (auto& s : m.statuses())
    if (s.name == nom) return s;
  return {};
}

}  // namespace

// Before any start, the queries are empty and calls return a JSON error string instead of
// throwing. An unknown server and an unknown qualified name give different messages. Calling stop
// twice is allowed and must leave no thread behind.
TEST_F(Gestionnaire, AvantToutDemarrage) {
  McpManager m;
  EXPECT_FALSE(m.started());
  EXPECT_TRUE(m.statuses().empty());
  EXPECT_TRUE(m.tools().empty());
  EXPECT_TRUE(m.config().empty());
  EXPECT_TRUE(m.warnings().empty());
  EXPECT_FALSE(m.workspace());
  EXPECT_EQ(m.call_tool("docs", "x"), R"({"error": "serveur MCP non connecté: docs"})");
  EXPECT_EQ(m.call_qualified("mcp_a_b"), R"({"error": "outil MCP inconnu: mcp_a_b"})");
  EXPECT_TRUE(outils_mcp(m).empty());
  m.stop();
  m.stop();
  EXPECT_FALSE(m.started());
  EXPECT_EQ(fils_mcp(0), 0);
}

// Follows which calls keep the workspace and which replace it: start takes exactly what it is
// given, so no argument or an empty string clears it, while reload without argument and
// set_workspace(nullopt) keep the current one. The number of servers shows the effect: "g" comes
// from the home file, "w" from the workspace file.
TEST_F(Gestionnaire, EspaceRetenuEtRecharge) {
  // Serveurs éteints : rien n'est connecté, seules la configuration et les statuts comptent.
  ecrire_config(global(), {{"g", {{"command", "x"}, {"enabled", false}}}});
  ecrire_config(projet(), {{"w", {{"url", "  "}, {"enabled", false}}}});
  McpManager m;
  EXPECT_TRUE(m.reload().empty());  // démarre sans espace
  EXPECT_TRUE(m.started());
  // The manager's thread exists once started, even though both configured servers are disabled.
  EXPECT_EQ(fils_mcp(1), 1);
  EXPECT_EQ(m.config().size(), 1u);
  m.start(ws());
  // The path handed in is stored in canonical form, hence the comparison with canonique() and not
  // with racine().
  EXPECT_EQ(*m.workspace(), espace.canonique());
  EXPECT_EQ(m.config().size(), 2u);
  auto w = statut(m, "w");
  EXPECT_EQ(w.state, "disabled");
  EXPECT_FALSE(w.enabled);
  // The url of "w" holds only spaces, so it counts as absent and the transport is stdio, although
  // the entry has no command either.
  EXPECT_EQ(w.transport, "stdio");
  EXPECT_EQ(w.tools, 0);
  m.set_workspace(std::nullopt);  // garde l'espace
  EXPECT_EQ(m.config().size(), 2u);
  m.start();  // oublie l'espace
  EXPECT_FALSE(m.workspace());
  EXPECT_EQ(m.statuses().size(), 1u);
  m.reload(ws());
  EXPECT_EQ(m.statuses().size(), 2u);
  m.start("");
  EXPECT_FALSE(m.workspace());
  m.set_workspace(ws());
  m.stop();
  EXPECT_EQ(fils_mcp(0), 0);
  // stop drops the statuses but keeps the configuration and the workspace, which is what lets the
  // later reload bring both servers back.
  EXPECT_TRUE(m.statuses().empty());
  EXPECT_EQ(m.config().size(), 2u);  // ce que le dernier rechargement a lu
  EXPECT_EQ(*m.workspace(), espace.canonique());
  m.reload();  // redémarre avec l'espace retenu
  EXPECT_EQ(m.statuses().size(), 2u);
  EXPECT_TRUE(m.tools().empty());
  EXPECT_EQ(m.call_tool("g", "x"), R"({"error": "serveur MCP non connecté: g"})");
}

TEST_F(Gestionnaire, EverythingStdio) {
  ecrire_config(global(), {{"every-thing", stdio(server_everything(), {"stdio"})}});
  McpManager m;
  EXPECT_TRUE(m.start(ws()).empty());
  auto s = statut(m, "every-thing");
  EXPECT_EQ(s.state, "connected");
  EXPECT_EQ(s.transport, "stdio");
  EXPECT_GT(s.tools, 3);
  EXPECT_EQ(static_cast<std::size_t>(s.tools), m.tools().size());
  EXPECT_EQ(m.tools("every-thing").size(), m.tools().size());
  // The filter takes the name as configured, with its hyphen; the underscore form exists only
  // inside qualified names.
  EXPECT_TRUE(m.tools("every_thing").empty());
  const McpToolInfo* echo = nullptr;
  // echo points into this local vector, so the vector must live as long as the pointer is used.
  auto outils = m.tools();
  for (auto& t : outils)
    if (t.name == "echo") echo = &t;
  ASSERT_NE(echo, nullptr);
  EXPECT_EQ(echo->qualified(), "mcp_every_thing_echo");
  EXPECT_EQ(echo->description, "Echoes back the input string");
  EXPECT_EQ(echo->input_schema["properties"]["message"]["type"], "string");
  // Un outil qui n'est appelable qu'en tâche (ce client n'en offre pas) n'est pas offert.
  for (auto& t : outils) EXPECT_NE(t.name, "simulate-research-query");

  // The null argument is removed before sending, and the accented text must survive the round
  // trip.
  EXPECT_EQ(m.call_tool("every-thing", "echo", Valeur{{"message", "été"}, {"rien", nullptr}}), "Echo: été");
  EXPECT_EQ(m.call_qualified("mcp_every_thing_echo", Valeur{{"message", "q"}}), "Echo: q");
  // Une erreur d'outil du serveur devient l'objet d'erreur, avec son texte.
  EXPECT_EQ(m.call_tool("every-thing", "echo"),
            R"({"error": "MCP error -32602: Input validation error: Invalid arguments for tool echo: Invalid input: expected string, received undefined at message"})");
  EXPECT_EQ(enfants().size(), 1u);

  m.stop();
  EXPECT_TRUE(enfants().empty());
  EXPECT_TRUE(m.statuses().empty());
  EXPECT_EQ(m.call_tool("every-thing", "echo"), R"({"error": "serveur MCP non connecté: every-thing"})");
  EXPECT_EQ(m.config().size(), 1u);
}

TEST_F(Gestionnaire, EverythingHttpEtFilesystemStdio) {
  EverythingHttp serveur;
  fs::path dossier = espace.creer_dossier("docs");
  espace.ecrire("docs/a.txt", "bonjour é\n");
  // The url is surrounded by spaces and must be trimmed, a header value may be a number, and url
  // wins over command when both are present.
  ecrire_config(global(), {{"web", {{"url", " " + serveur.url() + " "}, {"headers", {{"X-Essai", 1}}}, {"command", "ignoré"}}},
                           {"fs", stdio(server_filesystem(), {dossier.string()})}});
  McpManager m;
  // The message operand is evaluated only when the expectation fails, that is when there is at
  // least one warning, so index 0 exists.
  EXPECT_TRUE(m.start(ws()).empty()) << m.warnings()[0];
  EXPECT_EQ(statut(m, "web").transport, "http");
  EXPECT_EQ(statut(m, "web").state, "connected");
  EXPECT_EQ(statut(m, "fs").state, "connected");
  EXPECT_EQ(m.call_tool("web", "echo", Valeur{{"message", "par HTTP"}}), "Echo: par HTTP");
  // When a result carries structured content, the call returns a JSON object holding it beside the
  // text, not the bare text.
  EXPECT_EQ(m.call_tool("fs", "read_text_file", Valeur{{"path", (dossier / "a.txt").string()}}),
            R"({"structured": {"content": "bonjour é\n"}, "content": "bonjour é\n"})");
  // Les outils des serveurs suivent l'ordre de connexion (ordre de la configuration).
  EXPECT_EQ(m.tools().front().server, "web");
  // One child is the filesystem server run by the manager, the other is the HTTP server run by the
  // test; stop ends only the first.
  EXPECT_EQ(enfants().size(), 2u);
  m.stop();
  EXPECT_EQ(enfants().size(), 1u);  // reste le serveur HTTP du test
}

// Puts nine failing servers, a disabled one and a working one in a single configuration. Each
// failure must give one warning, in configuration order, without preventing "ok" from connecting.
TEST_F(Gestionnaire, EchecsDeConnexionDonnentStatutEtAvertissement) {
  const fs::path non_executable = espace.ecrire("serveur.sh", "#!/bin/sh\n");  // mode 0644
  ecrire_config(global(), {
                              {"bad", Valeur::object()},
                              {"absent", {{"command", "programme-qui-n-existe-pas"}}},
                              {"dossier", {{"command", ws()}}},
                              {"non-executable", {{"command", non_executable.string()}}},
                              {"sortie", stdio(faux_mcp(), {"sortie"})},
                              {"refus", stdio(faux_mcp(), {"init_erreur"})},
                              {"version", stdio(faux_mcp(), {"version"})},
                              {"muet", stdio(faux_mcp(), {"muet"})},
                              {"arret", {{"url", "http://127.0.0.1:" + std::to_string(port_libre()) + "/mcp"}}},
                              {"off", {{"url", "  "}, {"enabled", false}}},
                              {"ok", stdio(faux_mcp())},
                          });
  McpManager::Delais d;
  // Shortens the connection delay to 2 s so that the mute server fails quickly; the same figure
  // appears in its warning.
  d.connexion = 2;
  McpManager m(d);
  auto avert = m.start();
  ASSERT_EQ(avert.size(), 9u);
  EXPECT_EQ(avert, m.warnings());
  EXPECT_EQ(avert[0], "MCP « bad » : command ou url requis");
  EXPECT_EQ(avert[1], "MCP « absent » : Fichier ou dossier introuvable: 'programme-qui-n-existe-pas'");
  EXPECT_EQ(avert[2], "MCP « dossier » : Est un dossier: '" + ws() + "'");
  EXPECT_EQ(avert[3], "MCP « non-executable » : Permission refusée: '" + non_executable.string() + "'");
  EXPECT_EQ(avert[4], "MCP « sortie » : le serveur MCP s'est arrêté (code 3)");
  EXPECT_EQ(avert[5], "MCP « refus » : initialisation refusée");
  EXPECT_EQ(avert[6], "MCP « version » : version du protocole MCP non prise en charge : 1999-01-01");
  EXPECT_EQ(avert[7], "MCP « muet » : délai d'attente dépassé (2 s)");
  // Only the prefix is compared, because the rest is the detail of the network error.
  EXPECT_EQ(avert[8].rfind("MCP « arret » : erreur HTTP : ", 0), 0u) << avert[8];
  auto bad = statut(m, "bad");
  EXPECT_EQ(bad.state, "error");
  EXPECT_TRUE(bad.enabled);
  EXPECT_EQ(bad.error, "command ou url requis");
  EXPECT_EQ(bad.tools, 0);
  EXPECT_EQ(statut(m, "off").state, "disabled");
  EXPECT_EQ(statut(m, "ok").state, "connected");
  // Eleven statuses: nine errors, one disabled, one connected. Failed and disabled servers stay
  // listed.
  EXPECT_EQ(m.statuses().size(), 11u);
  // Seul « ok » vit encore : le serveur muet a été arrêté à l'expiration de son attente.
  for (int i = 0; i < 300 && enfants().size() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(enfants().size(), 1u);
  m.stop();
  EXPECT_TRUE(plus_aucun_enfant());
}

TEST_F(Gestionnaire, AppelsVersUnServeurQuiFaute) {
  ecrire_config(projet(), {{"faux", stdio(faux_mcp())}, {"autre", stdio(faux_mcp())}});
  McpManager m;
  // Installed before start, since this test takes its enabled servers from the workspace's own
  // file. The callback returns an empty optional whatever file it receives.
  m.definir_accord([](const FichierEspace&) { return std::optional<Recours>(); });
  ASSERT_TRUE(m.start(ws()).empty());
  // Enfant lancé dans l'espace, avec ses arguments.
  EXPECT_EQ(m.call_tool("faux", "cwd"), espace.canonique().string());
  EXPECT_EQ(m.call_tool("faux", "args"), "[]");
  // Le serveur peut interroger le client (ping) pendant un appel.
  EXPECT_EQ(m.call_tool("faux", "ping_serveur"), R"({"jsonrpc":"2.0","id":"s1","result":{}})");
  EXPECT_EQ(m.call_tool("faux", "nope"), R"({"error": "outil inconnu : nope"})");
  EXPECT_EQ(m.call_tool("faux", "bruit"), R"({"error": "réponse tools/call invalide"})");
  // Arguments : null de premier niveau retirés, le reste tel quel.
  EXPECT_EQ(m.call_tool("faux", "echo_args", Valeur::parse(R"({"a": 1, "b": null, "c": {"x": null}, "d": ""})")),
            R"({"a":1,"c":{"x":null},"d":""})");
  // Arguments that are not an object, here an array, reach the server as an empty object.
  EXPECT_EQ(m.call_tool("faux", "echo_args", Valeur::array()), "{}");
  // Des arguments bien plus longs que le tube vers l'enfant partent entiers, écrits en plusieurs fois.
  const std::string long_texte(3 << 20, 'a');
  EXPECT_EQ(m.call_tool("faux", "echo_args", Valeur{{"t", long_texte}}), R"({"t":")" + long_texte + "\"}");

  // Un appel qui dépasse son délai rend l'objet d'erreur ; le gestionnaire sert les autres appels.
  EXPECT_EQ(m.call_tool("faux", "lent", Valeur{{"ms", 3000}}, 0.2), R"x({"error": "délai d'attente dépassé (0.2 s)"})x");
  // Le long appel est retenu par le serveur (reçu, puis libéré par le test) pendant qu'un autre passe.
  const fs::path marque = espace.racine() / "lent-recu", liberation = espace.racine() / "lent-libre";
  // Written by the calling thread and read by the test thread while both run, hence atomic.
  std::atomic<bool> long_fini{false};
  std::thread t([&] {
    EXPECT_EQ(m.call_tool("faux", "lent", Valeur{{"marque", marque.string()}, {"liberation", liberation.string()}}),
              "libéré");
    long_fini = true;
  });
  // Waits up to about 20 s for the server to create the marker file. Without this, the next call
  // could run before the long one arrived and would prove nothing.
  for (int i = 0; i < 2000 && !fs::exists(marque); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(marque));
  EXPECT_EQ(m.call_tool("faux", "echo_args", Valeur{{"k", 2}}, 20.0), R"({"k":2})");
  // The long call is still pending after the other has answered, so calls to one server do not
  // queue behind each other.
  EXPECT_FALSE(long_fini.load());
  // The temporary stream creates the empty file and closes it at once; its existence is what lets
  // the server answer the long call.
  std::ofstream{liberation};
  t.join();
  EXPECT_TRUE(long_fini.load());

  // Le serveur meurt au milieu d'un appel : objet d'erreur, puis la même cause aux appels suivants.
  EXPECT_EQ(m.call_tool("faux", "plante"), R"x({"error": "le serveur MCP s'est arrêté (code 7)"})x");
  EXPECT_EQ(m.call_tool("faux", "cwd"), R"x({"error": "le serveur MCP s'est arrêté (code 7)"})x");
  // The death of one server leaves the other connected and answering.
  EXPECT_EQ(m.call_tool("autre", "echo_args"), "{}");
  m.stop();
  EXPECT_TRUE(plus_aucun_enfant());
}

TEST_F(Gestionnaire, EnvironnementDeLEnfant) {
  VariablesEnv env;
  env.poser("VELMORA_VERSION", "9.9.9");
  env.poser("SECRET_DU_PROGRAMME", "x");
  // With this value, SHELL is missing from the keys expected below.
  env.poser("SHELL", "() { fonction; }");
  env.poser("TERM", "xterm");
  Valeur cfg = stdio(faux_mcp(), {"normal", "8080"});
  // Index 0 is the script path that stdio puts first, so this replaces "normal" and the list
  // becomes script, 8080, "8080".
  cfg["args"][1] = 8080;  // forme texte des arguments
  cfg["env"] = {{"AJOUT", "été"}, {"TERM", "dumb"}};
  ecrire_config(global(), {{"faux", cfg}});
  McpManager m;
  ASSERT_TRUE(m.start().empty());
  EXPECT_EQ(m.call_tool("faux", "args"), R"(["8080"])");
  EXPECT_EQ(m.call_tool("faux", "cwd"), fs::current_path().string());
  auto vu = Valeur::parse(m.call_tool("faux", "env"));
  std::set<std::string> cles;
  for (auto it = vu.begin(); it != vu.end(); ++it) cles.insert(it.key());
  std::set<std::string> attendues{"AJOUT", "TERM"};
  // These names are expected only if the test process has them, since some environments define no
  // USER or LOGNAME.
  for (const char* n : {"HOME", "LOGNAME", "PATH", "USER"})
    if (std::getenv(n)) attendues.insert(n);
  // Comparing whole sets also proves what is held back: the two variables set above,
  // VELMORA_VERSION and SECRET_DU_PROGRAMME, must not reach the child.
  EXPECT_EQ(cles, attendues);
  EXPECT_EQ(vu["AJOUT"], "été");
  // The entry's own env wins over the inherited value, xterm.
  EXPECT_EQ(vu["TERM"], "dumb");
  EXPECT_EQ(vu["HOME"], home.chemin().string());
}

TEST_F(Gestionnaire, HttpEnTetesSessionEtFluxDEvenements) {
  FauxServeurHttp faux;
  std::atomic<int> n{0};
  faux.gestionnaire([&](const RequeteRecue& r) {
    if (r.methode == "DELETE") return ReponseScriptee::texte("", 200);
    if (r.methode == "GET") return ReponseScriptee::texte("", 405);  // pas de flux autonome offert
    // DELETE and GET have been answered above, so only POST bodies are parsed as JSON.
    auto m = Valeur::parse(r.corps);
    std::string methode = m.value("method", "");
    ++n;
    if (methode == "initialize") {
      // Answers initialize as an event stream with a notification first and the result second. The
      // client must read past the first event to find the response bearing its id.
      auto rep = ReponseScriptee::sse(
          {{"event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\",\"params\":{}}\n\n", {}},
           {"data: {\"jsonrpc\":\"2.0\",\"id\":" + m["id"].dump() +
                ",\"result\":{\"protocolVersion\":\"2025-03-26\",\"capabilities\":{}}}\n\n",
            {}}});
      rep.entetes.emplace_back("Mcp-Session-Id", "sess-42");
      return rep;
    }
    // A message without an id is a notification: it is accepted with 202 and gets no JSON-RPC
    // response.
    if (!m.contains("id")) return ReponseScriptee::texte("", 202);
    if (methode == "tools/list")
      return ReponseScriptee::json(R"({"jsonrpc":"2.0","id":)" + m["id"].dump() +
                                   R"(,"result":{"tools":[{"name":"t","inputSchema":{"type":"object"}}]}})");
    return ReponseScriptee::sse({{"data: {\"jsonrpc\":\"2.0\",\"id\":" + m["id"].dump() +
                                      ",\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"é\"}]}}\n\n",
                                  {}}});
  });
  ecrire_config(global(), {{"h", {{"url", faux.url("/mcp")}, {"headers", {{"Authorization", "Bearer abc"}}}}}});
  McpManager m;
  ASSERT_TRUE(m.start().empty()) << m.warnings()[0];
  EXPECT_EQ(m.call_tool("h", "t"), "é");
  // Stops before the requests are read, so that the closing DELETE is among them.
  m.stop();
  // Le flux autonome est demandé une fois (GET) après « initialized » ; 405 : il n'y en a pas.
  std::vector<RequeteRecue> reqs, get;
  // The GET is set apart so that the fixed indexes used on reqs do not depend on when it arrived.
  for (auto& r : faux.requetes()) (r.methode == "GET" ? get : reqs).push_back(r);
  ASSERT_EQ(get.size(), 1u);
  EXPECT_EQ(get[0].entete("Accept").value_or(""), "text/event-stream");
  EXPECT_EQ(get[0].entete("Mcp-Session-Id").value_or(""), "sess-42");
  EXPECT_EQ(get[0].entete("Authorization").value_or(""), "Bearer abc");
  ASSERT_EQ(reqs.size(), 5u);  // initialize, initialized, tools/list, tools/call, DELETE
  for (const auto& r : reqs) {
    EXPECT_EQ(r.chemin, "/mcp");
    EXPECT_EQ(r.entete("Authorization").value_or(""), "Bearer abc");
  }
  EXPECT_FALSE(reqs[0].entete("Mcp-Session-Id"));
  EXPECT_EQ(reqs[0].entete("Accept").value_or(""), "application/json, text/event-stream");
  EXPECT_EQ(reqs[0].entete("Content-Type").value_or(""), "application/json");
  // Starts at 1 because initialize goes out before a session or an agreed version exists. The
  // client offers 2025-06-18 there, the server answers 2025-03-26, and the later requests must
  // carry the server's choice.
  for (std::size_t i = 1; i < reqs.size(); ++i) {
    EXPECT_EQ(reqs[i].entete("Mcp-Session-Id").value_or(""), "sess-42") << i;
    EXPECT_EQ(reqs[i].entete("MCP-Protocol-Version").value_or(""), "2025-03-26") << i;
  }
  EXPECT_EQ(Valeur::parse(reqs[1].corps).dump(), R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_EQ(reqs[4].methode, "DELETE");
  auto init = Valeur::parse(reqs[0].corps);
  EXPECT_EQ(init["params"]["protocolVersion"], "2025-06-18");
  EXPECT_EQ(init["params"]["clientInfo"]["name"], "velmora");
}

TEST_F(Gestionnaire, OutilsEnveloppesAppellentLeServeur) {
  ecrire_config(global(), {{"my-server", stdio(faux_mcp())}});
  McpManager m;
  ASSERT_TRUE(m.start().empty());
  auto outils = outils_mcp(m);
  ASSERT_EQ(outils.size(), 9u);
  std::map<std::string, velmora::OutilPtr> par_nom;
  for (auto& o : outils) par_nom[o->nom] = o;
  ASSERT_TRUE(par_nom.count("mcp_my_server_echo_args"));
  auto echo = par_nom["mcp_my_server_echo_args"];
  EXPECT_TRUE(echo->accepte_extra);
  // Keys the schema does not declare are forwarded because the wrapper accepts extras. The
  // top-level null is dropped, but the one inside the array stays.
  EXPECT_EQ(echo->fn(Valeur::parse(R"({"a": 1, "b": null, "inconnu": [null]})")), R"({"a":1,"inconnu":[null]})");
  auto defs = par_nom["mcp_my_server_defs"];
  EXPECT_EQ(*defs->description_mcp, "Schéma avec defs");
  // Index 3 relies on the position of defs in the list the fake server announces.
  EXPECT_EQ(defs->schema_mcp->dump(), m.tools()[3].input_schema.dump());
  EXPECT_TRUE(defs->schema_mcp->contains("defs"));
  // The description falls back to the server and tool names, here with the original hyphen rather
  // than the qualified form.
  EXPECT_EQ(*par_nom["mcp_my_server_bruit"]->description_mcp, "Outil MCP my-server/bruit");
  EXPECT_EQ(par_nom["mcp_my_server_cwd"]->schema_mcp->dump(), R"({"type":"object","properties":{}})");
  // Après un rechargement qui laisse le serveur déconnecté, l'outil répond « non connecté ».
  ecrire_config(global(), Valeur::object());
  m.reload();
  // The wrapper was obtained before the reload and is still held. Its call gives the same error as
  // call_tool on an unknown server, so it depends on the manager's current connections.
  EXPECT_EQ(echo->fn(Valeur::object()), R"({"error": "serveur MCP non connecté: my-server"})");
  EXPECT_TRUE(plus_aucun_enfant());
}
