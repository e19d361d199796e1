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

// Ce qui s'affiche blanc sans être séparateur, contrôle, format ni ignorable par défaut est rendu
// visible, dans la commande comme dans un argument.
TEST(AcceptationQuestion, CaracteresQuiParaissentBlancsRendusVisibles) {
  const struct {
    const char* nom;
    const char* point;
    const char* vu;
  } cas[] = {
      {"U+2800 BRAILLE PATTERN BLANK", "\u2800", "\\u2800"},
      {"U+1D159 MUSICAL SYMBOL NULL NOTEHEAD", "\U0001D159", "\\U0001d159"},
      {"U+16FE4 KHITAN SMALL SCRIPT FILLER", "\U00016FE4", "\\U00016fe4"},
  };
  for (const auto& c : cas) {
    Valeur serveurs = Valeur::object();
    serveurs["x"] = Valeur{{"command", std::string("git") + c.point}, {"args", {std::string("a") + c.point + "b"}}};
    EXPECT_EQ(_lignes_serveurs(serveurs)[0].ligne,
              std::string("x — cmd='git") + c.vu + "' 'a" + c.vu + "b'")
        << c.nom;
  }
}

// Ce qu'une page montre, vérifié : elle tient dans la zone (rangées et largeur), commence par l'en-tête
// et finit par la marque (sauf `seule`, la page où tout tient). Ses rangées de serveurs sont remises bout à bout dans `relu` (une rangée en
// retrait de quatre prolonge la ligne d'avant, le rappel du nom d'un serveur continué est sauté).
struct PageLue {
  std::string premiere;  // la première rangée de serveur (ou de rappel)
  std::size_t rangees = 0;  // rangées de serveurs montrées
  std::string marque;       // repliée
};

PageLue lire_page(const PageQuestion& page, const std::string& entete, const ZoneQuestion& z, std::string& relu,
                  const std::string& cas, bool seule = false) {
  PageLue lue;
  const auto rangees = texte::decouper(page.texte, "\n");
  EXPECT_LE(static_cast<int>(rangees.size()) + z.invite, z.lignes) << cas << "\n" << page.texte;
  for (const auto& r : rangees) EXPECT_LE(texte::largeur(r), static_cast<std::size_t>(z.colonnes)) << cas << r;
  std::size_t k = rangees[0].empty() ? 1 : 0;
  std::string tete = rangees[k++];
  while (tete != entete && k < rangees.size()) tete += rangees[k++].substr(2);
  EXPECT_EQ(tete, entete) << cas;
  if (k < rangees.size()) lue.premiere = rangees[k];
  for (; k < rangees.size(); ++k) {
    const std::string& r = rangees[k];
    if (r.rfind("  … suite coupée", 0) == 0 || r.rfind("  (fin : ", 0) == 0) break;
    if (r.size() > 10 && r.substr(r.size() - 10) == " (suite) :") continue;
    ++lue.rangees;
    if (r.rfind("    ", 0) == 0) {
      relu += r.substr(4);
    } else {
      EXPECT_EQ(r.rfind("  ", 0), 0u) << r;
      relu += (relu.empty() ? "" : "\n") + r.substr(2);
    }
  }
  // La marque, sous les serveurs, repliée à la largeur ; aucune sur une page seule.
  EXPECT_EQ(k < rangees.size(), !seule) << cas << page.texte;
  if (k < rangees.size()) lue.marque = rangees[k++];
  for (; k < rangees.size(); ++k) lue.marque += rangees[k].substr(2);
  return lue;
}

std::string bout_a_bout(const std::vector<ServeurMontre>& serveurs) {
  std::vector<std::string> lignes;
  for (const auto& s : serveurs) lignes.push_back(s.ligne);
  return texte::joindre(lignes, "\n");
}

const std::string ENTETE = "Serveurs MCP déclarés par /ws/.velmora/mcp.json :";

// Un serveur de 10 Ko en tête, ou 51 petits.
std::vector<std::vector<ServeurMontre>> deux_fichiers() {
  std::vector<std::vector<ServeurMontre>> fichiers(2);
  fichiers[0].push_back({"long", "long — cmd=sh -c 'echo LONGFIRST >> M; : " + std::string(10240, 'A') + "'"});
  for (int i = 0; i < 51; ++i) {
    const std::string nom = "s" + std::to_string(i);
    fichiers[1].push_back({nom, nom + " — cmd=" + (i == 0 ? "sh -c 'echo HARM >> M'" : "true")});
  }
  return fichiers;
}

// Chaque zone de la question, en mode ligne (invite sous le texte) et en plein écran (journal seul), sur
// 40 et 10 rangées.
TEST(AcceptationQuestion, PagesQuiTiennentNomEtCommandeJamaisCoupes) {
  const auto fichiers = deux_fichiers();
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
        const PageLue lue = lire_page(pages[p], ENTETE, z, relu, cas + " page " + std::to_string(p));
        // La première page commence par le premier serveur, son nom et sa commande.
        if (p == 0) EXPECT_EQ(lue.premiere.rfind("  " + serveurs[0].nom + " — cmd=sh -c 'echo ", 0), 0u) << cas;
        if (p > 0 && serveurs.size() == 1) EXPECT_EQ(lue.premiere, "  long (suite) :") << cas;
        EXPECT_EQ(pages[p].suite, p + 1 < pages.size());
        vues += lue.rangees;
        marques.emplace_back(lue.marque, vues);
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
      EXPECT_EQ(relu, bout_a_bout(serveurs)) << cas;
    }
  }
  // Assez de place : une seule page, sans marque.
  const auto une = _pages_question("E", fichiers[1], ZoneQuestion{54, 80, 1}, false);
  ASSERT_EQ(une.size(), 1u);
  EXPECT_EQ(une[0].texte.find("suite coupée"), std::string::npos);
  EXPECT_EQ(_pages_question("E", fichiers[1], ZoneQuestion{53, 80, 1}, false).size(), 2u);
}

// La marque écrite est au pluriel (« serveurs 1 à 3 sur 3 ») : sa hauteur est celle réservée, à toute
// largeur où une page peut tenir, sinon la rangée du haut de la page sort de l'écran.
TEST(AcceptationQuestion, MarqueAuPlurielTientDansLaPlaceReservee) {
  for (int n : {3, 6}) {
    std::vector<ServeurMontre> serveurs;
    for (int i = 1; i <= n; ++i) serveurs.push_back({"s" + std::to_string(i), "s" + std::to_string(i) + " — cmd=true"});
    // Au moins 90 colonnes : la marque tient en deux rangées, une page peut tenir dès 5 rangées.
    for (int lignes = 5; lignes <= 12; ++lignes) {
      for (int colonnes = 90; colonnes <= 140; ++colonnes) {
        const ZoneQuestion z{lignes, colonnes, 1};
        const std::string cas = std::to_string(n) + " serveurs " + std::to_string(lignes) + "x" + std::to_string(colonnes);
        std::string relu;
        const std::vector<PageQuestion> pages = _pages_question("E", serveurs, z, false);
        for (const PageQuestion& page : pages) lire_page(page, "E", z, relu, cas, pages.size() == 1);
        EXPECT_EQ(relu, bout_a_bout(serveurs)) << cas;
      }
    }
  }
}

// La fenêtre change de taille entre deux pages : chaque page est mise en pages pour la zone du moment,
// depuis ce qui n'a pas encore été montré (un serveur long reprend où il s'était arrêté, même à une autre
// largeur) ; rien n'est sauté ni répété, et les pages se suivent.
TEST(AcceptationQuestion, PagesRefaitesQuandLaZoneChange) {
  const ZoneQuestion zones[] = {{40, 120, 1}, {10, 120, 1}, {10, 40, 2}, {6, 60, 1}, {30, 30, 0}, {12, 200, 1}};
  for (const auto& serveurs : deux_fichiers()) {
    std::string relu;
    PositionQuestion depuis;
    for (std::size_t p = 0;; ++p) {
      const ZoneQuestion& z = zones[p % std::size(zones)];
      const std::string cas = serveurs[0].nom + " page " + std::to_string(p + 1);
      ASSERT_LT(p, 2000u) << cas;
      const PageQuestion page = _page_question(ENTETE, serveurs, z, false, depuis);
      const PageLue lue = lire_page(page, ENTETE, z, relu, cas);
      if (p == 0) EXPECT_EQ(lue.premiere.rfind("  " + serveurs[0].nom + " — cmd=sh -c 'echo ", 0), 0u) << cas;
      const std::string ici = "page " + std::to_string(p + 1) + " sur ";
      EXPECT_NE(lue.marque.find(ici), std::string::npos) << cas << lue.marque;
      if (!page.suite) {
        EXPECT_EQ(lue.marque, "  (fin : " + ici + std::to_string(p + 1) + ")") << cas;
        break;
      }
      EXPECT_EQ(page.apres.pages, p + 1);
      depuis = page.apres;
    }
    EXPECT_EQ(relu, bout_a_bout(serveurs)) << serveurs[0].nom;
  }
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
