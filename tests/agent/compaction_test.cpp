#include "agent/compaction.hpp"

#include <gtest/gtest.h>

#include "agent/messages.hpp"
#include "outils/memoire.hpp"
#include "outils/textes.hpp"
#include "socle/json.hpp"
#include "socle/texte.hpp"

namespace velmora {
namespace {

using Json = velmora::json::Valeur;

using test::lu;
using test::repeter;
Json outil(const std::string& nom, const std::string& contenu) { return entree_outil(nom, contenu); }
Json utilisateur(const std::string& c) { return entree_utilisateur(c); }
Json systeme() { return entree_systeme("sys"); }

// Gives "tool:read" for a tool result and "user:" for an entry without a tool name, so one
// comparison shows what a cut left and in what order.
std::vector<std::string> roles(const Historique& h) {
  std::vector<std::string> r;
  for (const auto& e : h.json()) r.push_back(e["role"].get<std::string>() + ":" + e.value("tool_name", ""));
  return r;
}

TEST(Compaction, ResumesDOutils) {
  // The exit code line and its line break take 13 bytes, so the total is the 2345 that the summary
  // must report.
  std::string run = "exit_code: 0\n" + std::string(2345 - 13, 'x');
  ASSERT_EQ(run.size(), 2345u);
  // Twelve paths, a.txt to l.txt: the summary counts them all but quotes the first five.
  std::string matches = R"({"matches": [)";
  for (char c = 'a'; c <= 'l'; ++c) matches += std::string(c == 'a' ? "" : ", ") + R"({"path": ")" + c + R"(.txt"})";
  matches += "]}";
  struct Cas {
    Json msg;
    std::string resume;
  } cas[] = {
      {outil("run", run), "compacté: run exit_code: 0 — 2345 car."},
      {outil("read", R"({"path": "docs/guide.md", "start_line": 1, "end_line": 200, "content": "..."})"),
       "compacté: read path=docs/guide.md — path=docs/guide.md lines=1-200"},
      {outil("grep", matches), "compacté: grep — 12 hits: a.txt, b.txt, c.txt, d.txt, e.txt"},
      {outil("lookup", std::string(523, 'y')), "compacté: lookup — 523 car."},
      {outil("read", R"({"content": "x"})"), "compacté: read — path=None lines=None-None"},
      {outil("tree", R"({"tree": ["a", "b", "c"]})"), "compacté: tree — tree=3"},
      {outil("ls", R"({"entries": "x"})"), "compacté: ls — entries=1"},
      {outil("find", "ligne 1\nligne 2"), "compacté: find — ligne 1 ligne 2"},
      {lu(R"({"role": "tool", "content": "plain"})"), "compacté: outil — 5 car."},
  };
  for (const auto& c : cas) EXPECT_EQ(_resume_outil(c.msg), c.resume) << json::dumps(c.msg);

  // Extraits d'erreur : joints par « | ».
  std::string texte_erreur = "exit_code: 1\n" + std::string(50, '.') + " error one " + std::string(100, '.') +
                             " failed two";
  // The two error marks are over 100 characters apart, too far to share an excerpt, so two
  // excerpts come out with the separator between them.
  std::string r = _resume_outil(outil("run", texte_erreur));
  EXPECT_EQ(r.rfind("compacté: run exit_code: 1 — ", 0), 0u) << r;
  EXPECT_NE(r.find(" | "), std::string::npos);
  EXPECT_EQ(texte::longueur(_resume_outil(outil("run", "exit_code: " + std::string(1000, '7')))), 600u);
}

TEST(Compaction, ResumerOutils) {
  Historique h(Json::array({systeme(), outil("run", std::string(181, 'a')), outil("read", std::string(180, 'b')),
                            outil("todo_write", std::string(500, 'c')), outil("x", "compacté: déjà " + std::string(500, 'd')),
                            outil("run", std::string(300, 'e'))}));
  EXPECT_EQ(_resumer_outils(h, 100, true), 1);  // le dernier résultat garde son texte
  EXPECT_EQ(h[1]["content"], "compacté: run — 181 car.");
  EXPECT_EQ(h[2]["content"].get<std::string>().size(), 180u);
  EXPECT_EQ(h[5]["content"].get<std::string>().size(), 300u);
  // Without the flag the last result is summarised too. The first one, already replaced, is not
  // counted again.
  EXPECT_EQ(_resumer_outils(h, 100), 1);
  EXPECT_EQ(h[3]["content"].get<std::string>().size(), 500u);  // protégé

  // Avec garder_dernier, quand le dernier est protégé, le précédent non protégé est résumé.
  Historique p(Json::array({systeme(), outil("run", std::string(300, 'a')), outil("task", std::string(300, 'b'))}));
  EXPECT_EQ(_resumer_outils(p, 3, true), 1);
  EXPECT_EQ(p[1]["content"], "compacté: run — 300 car.");
  EXPECT_EQ(p[2]["content"].get<std::string>().size(), 300u);
}

TEST(Compaction, ReduireGrosWrite) {
  // One value on each side of the limit: 200 characters stay whole, 201 are shortened.
  std::string a200(200, 'a'), a201(201, 'a');
  Json msg = lu(R"({"role": "assistant", "content": "", "tool_calls": [
      {"function": {"name": "write", "arguments": {"path": "p", "content": ")" + a201 + R"("}}},
      {"function": {"name": "edit", "arguments": {"old": ")" + a200 + R"(", "new": 5}}},
      {"function": {"name": "write", "arguments": "{\"content\": \")" + std::string(300, 'z') + R"(\", \"path\": \"q\"}"}},
      "bizarre",
      {"function": {"name": "x", "arguments": "pas json"}}]})");
  auto [entree, change] = _reduire_gros_write(msg);
  ASSERT_TRUE(change);
  const auto& appels = entree["tool_calls"];
  EXPECT_EQ(appels[0]["function"]["arguments"]["content"], std::string(80, 'a') + "… [tronqué, 201 car.]");
  // The 80 characters kept and the 21 of the marker make 101, below the limit of 200, which is why
  // a second pass changes nothing.
  EXPECT_EQ(texte::longueur(appels[0]["function"]["arguments"]["content"].get<std::string>()), 101u);
  EXPECT_EQ(appels[0]["function"]["arguments"]["path"], "p");
  EXPECT_EQ(appels[1], msg["tool_calls"][1]);
  // Arguments received as a JSON string are parsed to be shortened and come back as an object. A
  // bare string among the calls, or arguments that do not parse, pass through unchanged.
  EXPECT_TRUE(appels[2]["function"]["arguments"].is_object());
  EXPECT_EQ(appels[2]["function"]["arguments"]["path"], "q");
  EXPECT_EQ(appels[3], "bizarre");
  EXPECT_EQ(appels[4], msg["tool_calls"][4]);
  // Une valeur raccourcie ne l'est plus une seconde fois.
  EXPECT_FALSE(_reduire_gros_write(entree).second);
  EXPECT_FALSE(_reduire_gros_write(lu(R"({"role": "assistant", "tool_calls": "x"})")).second);
}

TEST(Compaction, CouperNombre) {
  Historique h(Json::array({systeme(), outil("read", "r"), utilisateur("u"), lu(R"({"role": "assistant", "content": "a"})"),
                            outil("read", "t")}));
  EXPECT_EQ(_couper_nombre(h, 12), 1);
  EXPECT_EQ(roles(h), (std::vector<std::string>{"system:", "user:", "assistant:", "tool:read"}));
  Historique p(Json::array({systeme(), outil("todo_write", "r"), utilisateur("u"), lu(R"({"role": "assistant", "content": "a"})"),
                            outil("read", "t")}));
  EXPECT_EQ(_couper_nombre(p, 12), 0);
  Historique n(Json::array({systeme(), utilisateur("1"), outil("task", "t"), utilisateur("2"), utilisateur("3"),
                            utilisateur("4")}));
  // Six entries for a cap of 4: "1" goes, the protected task result is stepped over, then "2"
  // goes.
  EXPECT_EQ(_couper_nombre(n, 4), 2);
  EXPECT_EQ(roles(n), (std::vector<std::string>{"system:", "tool:task", "user:", "user:"}));
  EXPECT_EQ(n[3]["content"], "4");
}

TEST(Compaction, AllegerHistorique) {
  std::vector<std::string> statuts;
  auto statut = [&](const std::string& s) { statuts.push_back(s); };

  Historique vide;
  // The JSON text of an empty history is "[]", hence 2. That exceeds the budget of 0 below, but
  // with nothing to shrink no status is sent.
  EXPECT_EQ(_taille_historique(vide), 2);
  alleger_historique(vide, 0, statut);
  EXPECT_TRUE(statuts.empty());

  // Seulement des résultats protégés : rien ne change, pas de statut.
  Historique proteges(Json::array({systeme(), outil("task", std::string(500, 'a')), outil("todo_read", std::string(500, 'b'))}));
  alleger_historique(proteges, 10, statut);
  EXPECT_EQ(proteges.size(), 3u);
  EXPECT_TRUE(statuts.empty());

  // Première passe : seulement avant la requête en cours.
  Json base = Json::array({systeme(), utilisateur("ancienne"), outil("read", std::string(400, 'a')),
                           utilisateur("nouvelle"), outil("read", std::string(400, 'b')), outil("read", std::string(400, 'c'))});
  Historique h(base);
  // Summarising the old read takes it from 400 characters to 137, which saves well over the 100
  // needed. The budget is then met, so the results from index 3 on keep their text.
  auto budget = _taille_historique(h) - 100;
  alleger_historique(h, budget, statut, {.proteger_depuis = 3});
  EXPECT_EQ(h[2]["content"], "compacté: read — " + std::string(120, 'a'));
  EXPECT_EQ(h[4]["content"].get<std::string>().size(), 400u);
  ASSERT_EQ(statuts.size(), 1u);
  EXPECT_EQ(statuts[0], "contexte allégé (historique trop long)");

  // Deuxième passe sur tout, sauf le dernier résultat ; puis coupe des plus anciennes.
  Historique h2(base);
  // A budget of 0 cannot be met, so the summaries and the cut go as far as they can, down to the
  // floor of three entries.
  alleger_historique(h2, 0, statut, {.proteger_depuis = 3});
  EXPECT_EQ(h2.size(), 3u);
  EXPECT_EQ(h2[0]["content"], "sys");
  EXPECT_EQ(h2[2]["content"].get<std::string>().size(), 400u);  // la dernière entrée reste entière

  // Plafond du nombre d'entrées seul.
  Historique h3(base);
  statuts.clear();
  // The budget is far above the size, so the cap of 4 alone brings the six entries down.
  alleger_historique(h3, 1'000'000, statut, {.max_messages = 4});
  EXPECT_EQ(h3.size(), 4u);
  EXPECT_EQ(statuts.size(), 1u);

  // Trois entrées : jamais coupé.
  Historique h4(Json::array({systeme(), utilisateur(std::string(1000, 'x')), utilisateur("y")}));
  alleger_historique(h4, 0, nullptr, {.max_messages = 1});
  EXPECT_EQ(h4.size(), 3u);
}

TEST(Compaction, CouperAnciensMesureExacte) {
  Json base = Json::array({systeme()});
  // "é" takes two bytes but counts as one character, so a size kept in bytes would fail the final
  // comparison.
  for (int i = 0; i < 20; ++i) base.push_back(utilisateur(repeter("é", 100 + i)));
  Historique h(base);
  std::int64_t budget = _taille_historique(h) / 2;
  int n = _couper_anciens(h, budget);
  EXPECT_GT(n, 0);
  EXPECT_LE(_taille_historique(h), budget);
  EXPECT_EQ(_taille_historique(h), static_cast<std::int64_t>(texte::longueur(json::dumps(h.json()))));
}

// Un gros résultat d'outil devenu ancien est résumé sans être recopié ni parcouru par des tables à sa
// taille : la mémoire prise pendant l'allègement reste petite devant lui (il est rendu quand son résumé le
// remplace). Une marque d'erreur vers sa fin est encore citée.
TEST(Compaction, GrosResultatResumeSansCopie) {
  // 32 MiB, so a single copy of the text would go far past the bound checked below, a quarter of
  // it or 8 MiB.
  constexpr std::size_t TAILLE = std::size_t{32} << 20;
  std::string gros(TAILLE, 'x');
  // Six letters replace six others, so the size is unchanged. The mark sits 100 bytes from the
  // end, where a scan limited to the beginning would miss it.
  gros.replace(TAILLE - 100, 6, "failed");
  Historique h(Json::array({systeme(), utilisateur("a"), outil("mcp_s_gros", std::move(gros)), utilisateur("b")}));
  std::size_t pointe = 0;
  {
    // The limit is the largest possible value, so the guard serves to read the peak. The text was
    // built and moved into the history before this block, which keeps its 32 MiB out of the
    // measure.
    test::GardeMemoire garde(~std::size_t{0}, nullptr);
    alleger_historique(h, 1000, nullptr, {.proteger_depuis = 3});
    pointe = garde.pointe();
  }
  EXPECT_LT(pointe, TAILLE / 4);
  const std::string& resume = h[2]["content"].get_ref<const std::string&>();
  EXPECT_EQ(resume.rfind("compacté: mcp_s_gros — ", 0), 0u) << resume;
  EXPECT_NE(resume.find("failed"), std::string::npos) << resume;
  EXPECT_EQ(h[2]["tool_name"], "mcp_s_gros");
}

}  // namespace
}  // namespace velmora
