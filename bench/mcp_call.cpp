// Aller-retour tools/call « echo » vers server-everything, en stdio et en HTTP « streamable » :
// McpManager contre le client officiel du SDK TypeScript, mesurés dans la même exécution.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "commun.hpp"
#include "fakes/pairs_mcp.hpp"
#include "mcp/manager.hpp"
#include "outils/fixtures.hpp"
#include "socle/processus.hpp"

using namespace velmora;
using Valeur = nlohmann::ordered_json;

namespace {

constexpr int kAppels = 200;  // appels par série

// Durée médiane (secondes) d'un appel par notre client.
double nous(const Valeur& entree) {
  test::HomeTemp home;
  test::ecrire_fichier(home / ".velmora/mcp.json", Valeur{{"mcpServers", {{"every", entree}}}}.dump());
  mcp::McpManager m;
  auto avert = m.start();
  if (!avert.empty()) throw std::runtime_error(avert[0]);
  int i = 0;
  double d = bench::mediane([&] {
    for (int k = 0; k < kAppels; ++k) {
      auto r = m.call_tool("every", "echo", Valeur{{"message", "bonjour " + std::to_string(i++)}});
      if (r.rfind("Echo: ", 0) != 0) throw std::runtime_error("réponse inattendue : " + r);
    }
  });
  m.stop();
  return d / kAppels;
}

// Durée médiane (secondes) d'un appel par le client du SDK.
double pair(std::vector<std::string> args) {
  processus::Options o;
  o.argv = {test::node(), std::string(VELMORA_SOURCE_DIR) + "/bench/mcp_call_sdk.mjs",
            test::modules_pairs().string()};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.delai = std::chrono::minutes(5);
  auto r = processus::executer(o);
  if (r.code != 0) throw std::runtime_error("client du SDK en échec : " + r.erreurs.texte());
  return std::stod(r.sortie.texte());
}

}  // namespace

int main() {
  try {
    {
      Valeur cfg{{"command", test::node()}, {"args", {test::server_everything().string(), "stdio"}}};
      double a = nous(cfg);
      double b = pair({"stdio", test::node(), test::server_everything().string(), std::to_string(kAppels)});
      bench::rapporter("mcp_call_stdio", a, b, 1.0);
    }
    {
      test::EverythingHttp serveur;
      double a = nous(Valeur{{"url", serveur.url()}});
      double b = pair({"http", serveur.url(), std::to_string(kAppels)});
      bench::rapporter("mcp_call_http", a, b, 1.0);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mcp_call : %s\n", e.what());
    return 1;
  }
  return 0;
}
