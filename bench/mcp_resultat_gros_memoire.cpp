// Mémoire d'un gros résultat d'outil MCP sur tout son chemin : un serveur stdio (tests/fakes/faux_mcp.mjs)
// rend un texte de 32 Mio à un appel que le modèle demande ; le résultat entre dans l'historique, part en
// entier au modèle dans la requête suivante, puis une nouvelle demande allège l'historique (le résultat,
// devenu ancien, y est résumé) avant sa propre requête. Le modèle est un faux serveur Ollama HTTP tenu par
// un processus enfant (sa mémoire ne compte pas) : les corps passent par le vrai client local.
// Mesure : la pointe de la mémoire résidente du processus pendant les deux demandes, rapportée à la taille
// du résultat. But : au plus 4 fois la taille.
#include <cstdio>
#include <stdexcept>
#include <string>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "agent/agent.hpp"
#include "agent/fournisseur_local.hpp"
#include "commun.hpp"
#include "fakes/pairs_mcp.hpp"
#include "fakes/serveur_http.hpp"
#include "mcp/manager.hpp"
#include "mcp/wrappers.hpp"
#include "outils/fixtures.hpp"
#include "outils/memoire.hpp"
#include "socle/json.hpp"

using namespace velmora;
using Json = velmora::json::Valeur;

namespace {

constexpr std::size_t OCTETS = std::size_t{32} << 20;
constexpr const char* OUTIL = "mcp_g_gros";

// Réponse d'Ollama à une requête de chat : selon la dernière entrée, l'appel de l'outil (première
// demande), la taille du résultat reçu (il doit être arrivé entier), ou un texte.
std::string repondre_chat(const std::string& corps) {
  Json message = Json::object();
  message["role"] = "assistant";
  message["content"] = "";
  auto lu = json::parse(corps);
  const Json* derniere = nullptr;
  if (lu && lu->is_object() && (*lu)["messages"].is_array() && !(*lu)["messages"].empty())
    derniere = &(*lu)["messages"].back();
  if (derniere && (*derniere)["role"] == "user" && (*derniere)["content"] == "appelle") {
    message["tool_calls"] = Json::array(
        {{{"function", {{"name", OUTIL}, {"arguments", {{"octets", static_cast<std::int64_t>(OCTETS)}}}}}}});
  } else if (derniere && (*derniere)["role"] == "tool") {
    const Json& c = (*derniere)["content"];
    message["content"] = "reçu " + std::to_string(c.is_string() ? c.get_ref<const std::string&>().size() : 0);
  } else {
    message["content"] = "ok";
  }
  return Json{{"model", "m"}, {"message", message}, {"done", true}}.dump();
}

// Le faux Ollama dans un enfant : il écrit son port sur `sortie`, puis sert jusqu'à la fermeture de `entree`.
[[noreturn]] void servir_modele(int entree, int sortie) {
  {
    test::FauxServeurHttp s;
    s.gestionnaire([](const test::RequeteRecue& r) {
      if (r.chemin != "/api/chat") return test::ReponseScriptee::json("{}", 404);
      return test::ReponseScriptee::json(repondre_chat(r.corps));
    });
    const std::string port = std::to_string(s.port()) + "\n";
    if (::write(sortie, port.data(), port.size()) < 0) ::_exit(1);
    ::close(sortie);
    char c;
    while (::read(entree, &c, 1) > 0) {
    }
  }
  ::_exit(0);
}

struct Enfant {
  pid_t pid = -1;
  int vers_enfant = -1;
  int port = 0;
};

// À lancer avant tout fil : l'enfant ne garde que le faux serveur.
Enfant lancer_modele() {
  int aller[2], retour[2];
  if (::pipe(aller) != 0 || ::pipe(retour) != 0) throw std::runtime_error("pipe impossible");
  Enfant e;
  e.pid = ::fork();
  if (e.pid < 0) throw std::runtime_error("fork impossible");
  if (e.pid == 0) {
    ::close(aller[1]);
    ::close(retour[0]);
    servir_modele(aller[0], retour[1]);
  }
  ::close(aller[0]);
  ::close(retour[1]);
  e.vers_enfant = aller[1];
  std::string lu;
  char c;
  while (::read(retour[0], &c, 1) == 1 && c != '\n') lu += c;
  ::close(retour[0]);
  if (lu.empty()) throw std::runtime_error("le faux modèle n'a pas démarré");
  e.port = std::stoi(lu);
  return e;
}

void arreter(Enfant& e) {
  if (e.pid <= 0) return;
  ::close(e.vers_enfant);
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(e.pid, nullptr, WNOHANG) == e.pid) return;
    ::usleep(10'000);
  }
  ::kill(e.pid, SIGKILL);
  ::waitpid(e.pid, nullptr, 0);
}

}  // namespace

int main() {
  Enfant modele;
  try {
    modele = lancer_modele();
    test::HomeTemp home;
    test::DossierTemp espace;
    const Json serveur{{"command", test::node()}, {"args", {test::faux_mcp().string(), "normal"}}};
    test::ecrire_fichier(home / ".velmora/mcp.json", Json{{"mcpServers", {{"g", serveur}}}}.dump());
    auto manager = std::make_shared<mcp::McpManager>();
    auto avert = manager->start();
    if (!avert.empty()) throw std::runtime_error(avert[0]);
    mcp::McpToolInfo info;
    info.server = "g";
    info.name = "gros";
    auto outils = std::make_shared<Tools>();
    outils->add(mcp::_fabriquer(*manager, info));

    OptionsAgent o;
    o.model = "m";
    o.workspace = espace.chemin().string();
    o.tools = outils;
    o.client = client_local("http://127.0.0.1:" + std::to_string(modele.port));
    // Comme la requête unique : chaque résultat passe par le rappel de fin d'outil (la session
    // interactive, clavier surveillé, y ajoute la copie de la file de ses événements, non mesurée ici).
    std::size_t vus = 0;
    o.on_tool = [&vus](const std::string& phase, const std::string&, const Json& donnees) {
      if (phase == "end" && donnees.is_string()) vus += donnees.get_ref<const std::string&>().size();
    };
    Agent agent(std::move(o));

    std::size_t pointe_appel = 0, pointe = 0;
    {
      test::GardeMemoire garde(~std::size_t{0}, nullptr);
      const std::string r1 = agent.ask("appelle");
      pointe_appel = garde.pointe();
      if (r1 != "reçu " + std::to_string(OCTETS)) throw std::runtime_error("première réponse inattendue : " + r1);
      const std::string r2 = agent.ask("suite");
      if (r2 != "ok") throw std::runtime_error("seconde réponse inattendue : " + r2);
      pointe = garde.pointe();
    }
    // L'appel seul, hors de l'agent (détail du rapport), après les demandes : la mémoire qu'il laisse à la
    // bibliothèque d'allocation ne doit pas compter dans leur départ.
    std::size_t pointe_mcp = 0;
    {
      test::GardeMemoire garde(~std::size_t{0}, nullptr);
      const std::string r = manager->call_tool("g", "gros", Json{{"octets", static_cast<std::int64_t>(OCTETS)}});
      pointe_mcp = garde.pointe();
      if (r.size() != OCTETS) throw std::runtime_error("appel seul : " + r.substr(0, 200));
    }
    if (vus != OCTETS) throw std::runtime_error("résultat vu par la console : " + std::to_string(vus) + " octets");
    manager->stop();
    arreter(modele);
    if (std::getenv("BENCH_DETAIL"))
      std::printf("  pointe de l'appel MCP seul=%zu Mio, de la première demande=%zu Mio, des deux=%zu Mio, "
                  "résultat=%zu Mio\n",
                  pointe_mcp >> 20, pointe_appel >> 20, pointe >> 20, OCTETS >> 20);
    bench::rapporter("mcp_resultat_gros_memoire", static_cast<double>(pointe), static_cast<double>(OCTETS), 4.0);
  } catch (const std::exception& e) {
    arreter(modele);
    std::fprintf(stderr, "mcp_resultat_gros_memoire : %s\n", e.what());
    return 1;
  }
  return 0;
}
