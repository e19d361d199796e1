// Pair : le client officiel du SDK TypeScript (bench/mcp_call_sdk.mjs) fait le même appel que nous au
// même faux serveur MCP HTTP (tests/fakes/faux_mcp_http.mjs) : un tools/call « gros » dont le résultat,
// un texte de 8 Mo, arrive en flux d'événements (SSE) sur une session déjà ouverte. Les appels des deux
// côtés alternent. Mesure : médiane des rapports, appel par appel, des durées des deux côtés.
#include <cstdio>
#include <stdexcept>
#include <string>

#include "commun.hpp"
#include "fakes/pairs_mcp.hpp"
#include "mcp/manager.hpp"
#include "mcp_sdk.hpp"
#include "outils/fixtures.hpp"

using namespace velmora;
using Valeur = velmora::json::Valeur;

namespace {
constexpr int OCTETS = 8 << 20;
constexpr int SERIES = 11;
}  // namespace

int main() {
  try {
    test::FauxMcpHttp serveur;
    test::HomeTemp home;
    test::ecrire_fichier(home / ".velmora/mcp.json", Valeur{{"mcpServers", {{"gros", {{"url", serveur.url()}}}}}}.dump());
    mcp::McpManager m;
    auto avert = m.start();
    if (!avert.empty()) throw std::runtime_error(avert[0]);
    bench::ClientSdk sdk({"http", serveur.url()});
    const Valeur args{{"octets", OCTETS}};
    auto nous = [&] {
      const auto d = std::chrono::steady_clock::now();
      const std::string r = m.call_tool("gros", "gros", args);
      const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - d).count();
      if (r.size() != static_cast<std::size_t>(OCTETS)) throw std::runtime_error("réponse inattendue : " + r.substr(0, 200));
      return t;
    };
    auto pair = [&] { return sdk.serie(1, "gros", args); };
    const auto mesure = bench::medianes_alternees_mesurees(nous, pair, SERIES);
    m.stop();
    bench::rapporter("mcp_call_http_gros", mesure, 1.2);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mcp_call_http_gros : %s\n", e.what());
    return 1;
  }
  return 0;
}
