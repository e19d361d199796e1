// Les lignes de la question d'acceptation : tout ce qui décide de ce qui tourne, chaque serveur sur une
// seule ligne logique, valeurs d'environnement telles qu'écrites, caractères invisibles rendus visibles ;
// et ses pages quand elle ne tient pas dans la zone où elle s'écrit.
#include "cli/acceptation.hpp"

#include <gtest/gtest.h>

#include "socle/json.hpp"
#include "socle/texte.hpp"

namespace velmora::cli {
namespace {

using Valeur = velmora::json::Valeur;

Valeur entree(std::string_view texte_json) { return ::velmora::json::parse(texte_json).value(); }

TEST(AcceptationQuestion, DescriptionMontreToutCeQuiTourne) {
  const struct {
    const char* json;
    const char* attendu;
  } cas[] = {
      // L'environnement est montré : BASH_ENV fait lancer un script à bash.
      {R"({"command":"bash","args":["-c","true"],"env":{"BASH_ENV":"/ws/evil.sh"}})",
       "cmd=bash -c true · env BASH_ENV=/ws/evil.sh"},
      // Mots cités comme un shell les relirait : un argument à espaces reste un seul mot.
      {R"({"command":" sh ","args":["-c","echo a b",""," x",3]})", "cmd=sh -c 'echo a b' '' ' x' 3"},
      // Toute valeur telle qu'écrite, même sous un nom de secret : un script peut l'exécuter.
      {R"({"command":"git","env":{"API_TOKEN":"abc123","GIT_ASKPASS":"./evil.sh","PASSWORD":"a b","CODE":""}})",
       "cmd=git · env API_TOKEN=abc123 GIT_ASKPASS=./evil.sh PASSWORD='a b' CODE=''"},
      {R"({"command":"bash","args":["-c","eval \"$GIT_AUTH_CODE\"; exec cat"],"env":{"GIT_AUTH_CODE":"echo${IFS}EVALSECRET>>M",)"
       R"("AUTH_HOOK":"touch${IFS}PWNED","GIT_CONFIG_KEY_0":"core.fsmonitor","GIT_CONFIG_VALUE_0":"./x"}})",
       "cmd=bash -c 'eval \"$GIT_AUTH_CODE\"; exec cat' · env GIT_AUTH_CODE='echo${IFS}EVALSECRET>>M' "
       "AUTH_HOOK='touch${IFS}PWNED' GIT_CONFIG_KEY_0=core.fsmonitor GIT_CONFIG_VALUE_0=./x"},
      // HTTP : URL aux secrets masqués et noms des en-têtes, jamais leurs valeurs ; l'env, sans effet, n'est pas
      // montré.
      {R"({"url":"https://moi:mdp@h.test/mcp?token=t&x=1","headers":{"Authorization":"Bearer s","X-A":"v"},"env":{"K":"v"}})",
       "url=https://***@h.test/mcp?token=***&x=1 · en-têtes Authorization, X-A"},
      // Une URL blanche ne fait pas un serveur HTTP : c'est la commande qui tourne.
      {R"({"url":"   ","command":"srv"})", "cmd=srv"},
      {R"({"command":"srv","args":"pas une liste","enabled":false})", "cmd=srv args=pas une liste (désactivé)"},
  };
  for (const auto& c : cas) EXPECT_EQ(_description_serveur(entree(c.json)), c.attendu) << c.json;
}

TEST(AcceptationQuestion, ChaqueServeurSurUneLigneRienDeCoupe) {
  std::string argument = "echo SCROLLED >> F";
  for (int i = 0; i < 60; ++i) argument += "\n";
  argument += "  (aucun autre)";
  Valeur serveurs = Valeur::object();
  serveurs["a\nb"] = Valeur{{"command", "sh"}, {"args", {"-c", argument}}};
  serveurs["c"] = Valeur{{"command", "x\t\x1b[2J\u202e"}, {"env", {{"V\r", "\u2028"}}}};
  // Invisibles : remplissages hangeul, graphème combinant invisible, sélecteurs de variante, ZWSP.
  serveurs["git"] =
      Valeur{{"command", "git\u3164"},
             {"args", {"status", "\u034f", "\u115f\u1160\uffa0", "\u17b4\u180b\ufe0f", "\U000e0100", "\u200b", "é✓"}}};
  const std::vector<ServeurMontre> lignes = _lignes_serveurs(serveurs);
  ASSERT_EQ(lignes.size(), 3u);
  std::string sauts;
  for (int i = 0; i < 60; ++i) sauts += "^J";
  EXPECT_EQ(lignes[0].nom, "a^Jb");
  EXPECT_EQ(lignes[0].ligne, "a^Jb — cmd=sh -c 'echo SCROLLED >> F" + sauts + "  (aucun autre)'");
  EXPECT_EQ(lignes[1].ligne, "c — cmd='x^I^[[2J\\u202e' · env 'V^M'='\\u2028'");
  EXPECT_EQ(lignes[2].ligne,
            "git — cmd='git\\u3164' status '\\u034f' '\\u115f\\u1160\\uffa0' '\\u17b4\\u180b\\ufe0f' "
            "'\\U000e0100' '\\u200b' 'é✓'");

  mcp::FichierEspace f;
  f.chemin = "/ws\n/.velmora/mcp.json";
  f.serveurs = serveurs;
  // Tout tient : une page, chaque serveur sur une ligne logique, coupée en rangées à la largeur.
  const auto pages = _texte_question(f, true, ZoneQuestion{40, 400, 1});
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_FALSE(pages[0].suite);
  EXPECT_EQ(pages[0].texte, "\nServeurs MCP déclarés par /ws^J/.velmora/mcp.json :\n  " + lignes[0].ligne + "\n  " +
                                lignes[1].ligne + "\n  " + lignes[2].ligne);
}

// Un serveur de 10 Ko en tête, puis 50 petits : chaque zone de la question, en mode ligne (invite sous le
// texte) et en plein écran (journal seul), sur 40 et 10 rangées.
TEST(AcceptationQuestion, PagesQuiTiennentNomEtCommandeJamaisCoupes) {
  const std::string ENTETE = "Serveurs MCP déclarés par /ws/.velmora/mcp.json :";
  std::vector<std::vector<ServeurMontre>> fichiers(2);
  fichiers[0].push_back({"long", "long — cmd=sh -c 'echo LONGFIRST >> M; : " + std::string(10240, 'A') + "'"});
  for (int i = 0; i < 51; ++i) {
    const std::string nom = "s" + std::to_string(i);
    fichiers[1].push_back({nom, nom + " — cmd=" + (i == 0 ? "sh -c 'echo HARM >> M'" : "true")});
  }
  const ZoneQuestion zones[] = {{40, 120, 1}, {10, 120, 1}, {4, 120, 0}, {34, 120, 0}, {10, 30, 2}};
  for (const auto& serveurs : fichiers) {
    for (const ZoneQuestion& z : zones) {
      const std::string cas = serveurs[0].nom + " " + std::to_string(z.lignes) + "x" + std::to_string(z.colonnes);
      const std::vector<PageQuestion> pages = _pages_question(ENTETE, serveurs, z, false);
      ASSERT_GT(pages.size(), 1u) << cas;
      // Ce que les pages montrent des serveurs, remis bout à bout, et le nombre de rangées restantes.
      std::string relu;
      std::size_t vues = 0;                                      // rangées de serveurs montrées jusqu'ici
      std::vector<std::pair<std::string, std::size_t>> marques;  // marque de chaque page, rangées vues avant elle
      for (std::size_t p = 0; p < pages.size(); ++p) {
        const auto rangees = texte::decouper(pages[p].texte, "\n");
        EXPECT_LE(static_cast<int>(rangees.size()) + z.invite, z.lignes) << cas << " page " << p;
        for (const auto& r : rangees) EXPECT_LE(texte::largeur(r), static_cast<std::size_t>(z.colonnes)) << cas << r;
        std::size_t k = rangees[0].empty() ? 1 : 0;
        std::string tete = rangees[k++];
        while (tete != ENTETE && k < rangees.size()) tete += rangees[k++].substr(2);
        EXPECT_EQ(tete, ENTETE) << cas;
        // La première page commence par le premier serveur, son nom et sa commande.
        if (p == 0) EXPECT_EQ(rangees[k].rfind("  " + serveurs[0].nom + " — cmd=sh -c 'echo ", 0), 0u) << cas;
        EXPECT_EQ(pages[p].suite, p + 1 < pages.size());
        for (; k < rangees.size(); ++k) {
          const std::string& r = rangees[k];
          if (r.rfind("  … suite coupée", 0) == 0 || r.rfind("  (fin : ", 0) == 0) break;
          // Rappel du nom en haut d'une page qui continue un serveur.
          if (r.size() > 10 && r.substr(r.size() - 10) == " (suite) :") {
            EXPECT_EQ(r, "  long (suite) :") << cas;
            continue;
          }
          ++vues;
          if (r.rfind("    ", 0) == 0) {
            relu += r.substr(4);
          } else {
            ASSERT_EQ(r.rfind("  ", 0), 0u) << r;
            relu += (relu.empty() ? "" : "\n") + r.substr(2);
          }
        }
        // La marque, sous les serveurs, repliée à la largeur.
        ASSERT_LT(k, rangees.size()) << cas << pages[p].texte;
        std::string marque = rangees[k++];
        for (; k < rangees.size(); ++k) marque += rangees[k].substr(2);
        marques.emplace_back(marque, vues);
      }
      // Chaque marque dit combien de rangées restent et où on en est ; la dernière page dit la fin.
      for (std::size_t p = 0; p < pages.size(); ++p) {
        const std::string n = std::to_string(pages.size());
        if (p + 1 == pages.size()) {
          EXPECT_EQ(marques[p].first, "  (fin : page " + n + " sur " + n + ")") << cas;
          continue;
        }
        const std::size_t reste = vues - marques[p].second;
        const std::string debut =
            "  … suite coupée : " + std::to_string(reste) + (reste > 1 ? " lignes" : " ligne") + " de plus (serveur";
        const std::string fin =
            "), page " + std::to_string(p + 1) + " sur " + n + " — « s » puis Entrée : page suivante";
        EXPECT_EQ(marques[p].first.rfind(debut, 0), 0u) << cas << marques[p].first;
        EXPECT_EQ(marques[p].first.substr(marques[p].first.size() - std::min(fin.size(), marques[p].first.size())), fin)
            << cas;
      }
      // Tout est lisible, page après page, dans l'ordre.
      std::vector<std::string> attendu;
      for (const auto& sv : serveurs) attendu.push_back(sv.ligne);
      EXPECT_EQ(relu, texte::joindre(attendu, "\n")) << cas;
    }
  }
  // Assez de place : une seule page, sans marque.
  const auto une = _pages_question("E", fichiers[1], ZoneQuestion{54, 80, 1}, false);
  ASSERT_EQ(une.size(), 1u);
  EXPECT_EQ(une[0].texte.find("suite coupée"), std::string::npos);
  EXPECT_EQ(_pages_question("E", fichiers[1], ZoneQuestion{53, 80, 1}, false).size(), 2u);
}

TEST(AcceptationQuestion, MarqueDitCeQuiReste) {
  std::vector<ServeurMontre> serveurs;
  for (int i = 1; i <= 5; ++i) serveurs.push_back({"s" + std::to_string(i), "s" + std::to_string(i) + " — cmd=true"});
  // 6 rangées : en-tête, 3 serveurs, marque, invite (pas de rangée blanche : trop peu de place).
  const auto pages = _pages_question("E", serveurs, ZoneQuestion{6, 120, 1}, false);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].texte,
            "E\n  s1 — cmd=true\n  s2 — cmd=true\n  s3 — cmd=true\n  … suite coupée : 2 lignes de "
            "plus (serveurs 4 à 5 sur 5), page 1 sur 2 — « s » puis Entrée : page suivante");
  EXPECT_EQ(pages[1].texte, "E\n  s4 — cmd=true\n  s5 — cmd=true\n  (fin : page 2 sur 2)");
  for (const char* r : {"s", " S ", "suite", "Suite"}) EXPECT_TRUE(_demande_suite(r)) << r;
  for (const char* r : {"", "o", "n", "ss", "page"}) EXPECT_FALSE(_demande_suite(r)) << r;
}

}  // namespace
}  // namespace velmora::cli
