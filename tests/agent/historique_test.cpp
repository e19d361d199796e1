#include "agent/historique.hpp"

#include <gtest/gtest.h>

#include <random>

#include "socle/json.hpp"
#include "socle/texte.hpp"

namespace velmora {
namespace {

using Json = velmora::json::Valeur;

std::size_t mesure(const Historique& h) { return texte::longueur(json::dumps(h.json())); }

TEST(HistoriqueAgent, TailleTenueAJourEgaleALaMesureComplete) {
  std::mt19937 alea(7);
  const std::string morceaux[] = {"é", "a", "\n", "\"", "\\", "\x01", "日本", "🎉", " "};
  auto texte_alea = [&] {
    std::string s;
    for (int i = 0, n = static_cast<int>(alea() % 40); i < n; ++i) s += morceaux[alea() % std::size(morceaux)];
    return s;
  };
  Historique h;
  EXPECT_EQ(h.taille(), 2u);
  for (int etape = 0; etape < 400; ++etape) {
    switch (alea() % 5) {
      case 0:
      case 1: h.push_back({{"role", "user"}, {"content", texte_alea()}, {"n", static_cast<int>(alea() % 1000)}}); break;
      case 2:
        if (!h.empty()) h.remplacer(alea() % h.size(), {{"role", "tool"}, {"tool_name", "run"}, {"content", texte_alea()}});
        break;
      case 3:
        if (h.size() > 3) h.effacer(1 + alea() % (h.size() - 2));
        break;
      default: {
        std::vector<bool> garder(h.size());
        for (std::size_t i = 0; i < garder.size(); ++i) garder[i] = alea() % 4 != 0;
        h.retenir(garder);
      }
    }
    ASSERT_EQ(h.taille(), mesure(h)) << "étape " << etape;
  }
  h.tronquer(2);
  EXPECT_EQ(h.taille(), mesure(h));
  h = Json::array();
  EXPECT_EQ(h.taille(), 2u);
}

TEST(HistoriqueAgent, NumerosDOrdre) {
  Historique h(Json::array({Json{{"role", "system"}}, Json{{"role", "user"}}}));
  h.push_back({{"role", "user"}, {"content", "requête"}});
  const auto debut = h.id(2);
  h.push_back({{"role", "assistant"}});
  h.remplacer(2, {{"role", "user"}, {"content", "remplacée"}});
  EXPECT_EQ(h.id(2), debut);
  EXPECT_EQ(h.indice_depuis(debut), 2u);
  h.effacer(1);
  EXPECT_EQ(h.indice_depuis(debut), 1u);
  h.effacer(1);  // l'entrée de la requête elle-même part : on coupe à la suivante
  EXPECT_EQ(h.indice_depuis(debut), 1u);
  h.tronquer(1);
  EXPECT_EQ(h.indice_depuis(debut), 1u);  // borné à la taille
  // Les numéros ne sont jamais réutilisés : après un remplacement complet, toutes les entrées sont plus
  // récentes que la requête.
  h = Json::array({Json{{"role", "system"}}});
  EXPECT_EQ(h.indice_depuis(debut), 0u);
}

}  // namespace
}  // namespace velmora
