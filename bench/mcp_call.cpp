// Pair : le client officiel du SDK TypeScript (bench/mcp_call_sdk.mjs) se connecte au même
// server-everything et fait les mêmes appels tools/call « echo », 200 à la suite par série, en stdio,
// en HTTP « streamable » et en HTTPS (AC de test que les deux clients reconnaissent) ; chaque côté
// garde sa connexion d'un appel à l'autre, et les séries des deux côtés alternent. Mesure : médiane des
// rapports, série par série, des durées d'un aller-retour de chaque côté.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "commun.hpp"
#include "fakes/pairs_mcp.hpp"
#include "mcp/manager.hpp"
#include "mcp_sdk.hpp"
#include "outils/fixtures.hpp"
#include "outils/tls.hpp"

using namespace velmora;
using Valeur = velmora::json::Valeur;

namespace {

constexpr int APPELS = 200;  // appels par série
constexpr int SERIES = 7;

// Médianes (secondes par appel) de notre client et de celui du SDK, séries alternées.
void mesurer(const char* nom, const Valeur& entree, const std::vector<std::string>& args_sdk,
             std::optional<std::string> paquet_ac = std::nullopt, const std::string& fichier_ac = "") {
  test::HomeTemp home;
  test::ecrire_fichier(home / ".velmora/mcp.json", Valeur{{"mcpServers", {{"every", entree}}}}.dump());
  mcp::McpManager m(mcp::McpManager::Delais{}, std::move(paquet_ac));
  m.sur_erreurs_serveurs([](const std::string&, const std::string&) {});
  auto avert = m.start();
  if (!avert.empty()) throw std::runtime_error(avert[0]);
  bench::ClientSdk sdk(args_sdk, fichier_ac);
  int i = 0;
  auto nous = [&] {
    const auto d = std::chrono::steady_clock::now();
    for (int k = 0; k < APPELS; ++k) {
      auto r = m.call_tool("every", "echo", Valeur{{"message", "bonjour " + std::to_string(i++)}});
      if (r.rfind("Echo: ", 0) != 0) throw std::runtime_error("réponse inattendue : " + r);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - d).count() / APPELS;
  };
  auto pair = [&] { return sdk.serie(APPELS, "echo"); };
  const auto mesure = bench::medianes_alternees_mesurees(nous, pair, SERIES);
  m.stop();
  bench::rapporter(nom, mesure, 1.0);
}

}  // namespace

int main() {
  try {
    {
      Valeur cfg{{"command", test::node()}, {"args", {test::server_everything().string(), "stdio"}}};
      mesurer("mcp_call_stdio", cfg, {"stdio", test::node(), test::server_everything().string()});
    }
    {
      test::EverythingHttp serveur;
      mesurer("mcp_call_http", Valeur{{"url", serveur.url()}}, {"http", serveur.url()});
    }
    {
      test::DossierTemp dossier;
      auto certs = test::generer_certificats(dossier.chemin());
      test::EverythingHttp serveur(test::EverythingHttp::Options{0, certs.cert.string(), certs.cle.string()});
      mesurer("mcp_call_https", Valeur{{"url", serveur.url()}}, {"http", serveur.url()}, certs.ca_pem,
              certs.ca.string());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mcp_call : %s\n", e.what());
    return 1;
  }
  return 0;
}
