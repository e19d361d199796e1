// Pair : le client officiel du SDK TypeScript (bench/mcp_call_sdk.mjs) se connecte au même
// server-everything et fait les mêmes appels tools/call « echo », 200 à la suite par série, en stdio,
// en HTTP « streamable » et en HTTPS (AC de test que les deux clients reconnaissent) ; chaque côté
// garde sa connexion d'un appel à l'autre. Mesure : durée médiane d'un aller-retour de chaque côté.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "commun.hpp"
#include "fakes/pairs_mcp.hpp"
#include "mcp/manager.hpp"
#include "outils/fixtures.hpp"
#include "outils/tls.hpp"
#include "socle/processus.hpp"

using namespace velmora;
using Valeur = nlohmann::ordered_json;

namespace {

constexpr int APPELS = 200;  // appels par série

// Durée médiane (secondes) d'un appel par notre client.
double nous(const Valeur& entree, std::optional<std::string> paquet_ac = std::nullopt) {
  test::HomeTemp home;
  test::ecrire_fichier(home / ".velmora/mcp.json", Valeur{{"mcpServers", {{"every", entree}}}}.dump());
  mcp::McpManager m(mcp::McpManager::Delais{}, std::move(paquet_ac));
  auto avert = m.start();
  if (!avert.empty()) throw std::runtime_error(avert[0]);
  int i = 0;
  double d = bench::mediane([&] {
    for (int k = 0; k < APPELS; ++k) {
      auto r = m.call_tool("every", "echo", Valeur{{"message", "bonjour " + std::to_string(i++)}});
      if (r.rfind("Echo: ", 0) != 0) throw std::runtime_error("réponse inattendue : " + r);
    }
  });
  m.stop();
  return d / APPELS;
}

// Durée médiane (secondes) d'un appel par le client du SDK.
double pair(std::vector<std::string> args, const std::string& paquet_ac = "") {
  processus::Options o;
  if (!paquet_ac.empty()) {
    auto env = processus::environnement_courant();
    env["NODE_EXTRA_CA_CERTS"] = paquet_ac;
    o.env = env;
  }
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
      double b = pair({"stdio", test::node(), test::server_everything().string(), std::to_string(APPELS)});
      bench::rapporter("mcp_call_stdio", a, b, 1.0);
    }
    {
      test::EverythingHttp serveur;
      double a = nous(Valeur{{"url", serveur.url()}});
      double b = pair({"http", serveur.url(), std::to_string(APPELS)});
      bench::rapporter("mcp_call_http", a, b, 1.0);
    }
    {
      test::DossierTemp dossier;
      auto certs = test::generer_certificats(dossier.chemin());
      test::EverythingHttp serveur(test::EverythingHttp::Options{0, certs.cert.string(), certs.cle.string()});
      double a = nous(Valeur{{"url", serveur.url()}}, certs.ca_pem);
      double b = pair({"http", serveur.url(), std::to_string(APPELS)}, certs.ca.string());
      bench::rapporter("mcp_call_https", a, b, 1.0);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mcp_call : %s\n", e.what());
    return 1;
  }
  return 0;
}
