// Pair : le client officiel du SDK TypeScript (bench/mcp_objet_large_sdk.mjs), face au même serveur stdio
// (bench/mcp_objet_large_serveur.mjs) qui rend des résultats écrits d'avance. Deux cas, les tours des
// deux côtés alternés : (a) un tools/call dont le résultat porte un `structuredContent` de 100 000 clés,
// sur une connexion tenue ouverte ; (b) la connexion (lancement du serveur, initialize) et le tools/list
// d'un seul outil dont le schéma d'entrée pèse 5 Mo. Mesure : pour chaque cas, médiane des rapports des
// tours ; la ligne retient le plus grand des deux.
#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "commun.hpp"
#include "fakes/pairs_mcp.hpp"
#include "mcp/manager.hpp"
#include "mcp_sdk.hpp"
#include "outils/fixtures.hpp"
#include "socle/json.hpp"

using namespace velmora;
using json::Valeur;

namespace {

constexpr int TOURS = 7;

// Résultat de tools/call : un texte et un `structuredContent` de `cles` clés.
std::string resultat_appel(int cles) {
  std::string s = R"({"content":[{"type":"text","text":"ok"}],"structuredContent":{)";
  for (int i = 0; i < cles; ++i) {
    if (i) s += ',';
    s += "\"cle_" + std::to_string(i) + "\":" + std::to_string(i);
  }
  return s + "}}";
}

// Résultat de tools/list : un outil dont les propriétés du schéma d'entrée pèsent au moins `octets`.
std::string resultat_liste(std::size_t octets) {
  std::string s = R"({"tools":[{"name":"large","description":"Schéma large","inputSchema":{"type":"object","properties":{)";
  const std::size_t debut = s.size();
  for (int i = 0; s.size() - debut < octets; ++i) {
    if (i) s += ',';
    const std::string n = std::to_string(i);
    s += "\"champ_" + n + R"(":{"type":"string","description":"Champ numéro )" + n + R"( du schéma large"})";
  }
  return s + "}}}]}";
}

}  // namespace

int main() {
  try {
    const bool court = bench::court();
    test::DossierTemp donnees;
    test::ecrire_fichier(donnees.chemin() / "appel.json", resultat_appel(court ? 1000 : 100000));
    test::ecrire_fichier(donnees.chemin() / "liste.json", resultat_liste(court ? 50000 : 5u << 20));
    const std::string serveur = std::string(VELMORA_SOURCE_DIR) + "/bench/mcp_objet_large_serveur.mjs";
    test::HomeTemp home;
    test::ecrire_fichier(
        home / ".velmora/mcp.json",
        Valeur{{"mcpServers", {{"large", {{"command", test::node()}, {"args", {serveur, donnees.chemin().string()}}}}}}}
            .dump());
    bench::ClientSdk sdk({test::node(), serveur, donnees.chemin().string()}, "", "mcp_objet_large_sdk.mjs");
    auto chrono = [](auto&& f) {
      const auto d = std::chrono::steady_clock::now();
      f();
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - d).count();
    };

    bench::Mesure appel;
    {
      mcp::McpManager m;
      m.sur_erreurs_serveurs([](const std::string&, const std::string&) {});
      auto avert = m.start();
      if (!avert.empty()) throw std::runtime_error(avert[0]);
      auto nous = [&] {
        std::string r;
        const double t = chrono([&] { r = m.call_tool("large", "large", Valeur::object()); });
        if (r.rfind(R"({"structured": {"cle_0": 0,)", 0) != 0) throw std::runtime_error("réponse inattendue : " + r.substr(0, 200));
        return t;
      };
      auto pair = [&] { return sdk.demander(Valeur{{"cas", "appel"}}); };
      appel = bench::medianes_alternees_mesurees(nous, pair, TOURS);
      m.stop();
    }

    auto nous = [&] {
      mcp::McpManager m;
      m.sur_erreurs_serveurs([](const std::string&, const std::string&) {});
      std::vector<std::string> avert;
      const double t = chrono([&] { avert = m.start(); });
      if (!avert.empty()) throw std::runtime_error(avert[0]);
      const auto outils = m.tools();
      if (outils.size() != 1 || !outils[0].input_schema.contains("properties"))
        throw std::runtime_error("liste inattendue");
      m.stop();
      return t;
    };
    auto pair = [&] { return sdk.demander(Valeur{{"cas", "liste"}}); };
    const bench::Mesure liste = bench::medianes_alternees_mesurees(nous, pair, TOURS);

    if (std::getenv("BENCH_DETAIL"))
      std::printf("  appel : rapport %.3f ; connexion et liste : rapport %.3f\n", appel.ratio, liste.ratio);
    const bench::Mesure pire = appel.ratio >= liste.ratio ? appel : liste;
    bench::rapporter("mcp_objet_large", pire, 1.0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mcp_objet_large : %s\n", e.what());
    return 1;
  }
  return 0;
}
