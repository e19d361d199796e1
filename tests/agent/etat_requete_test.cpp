/*
 * Tests the helpers that read tool results and commands during a request: missing dependencies,
 * installs, written paths, throwaway files, error excerpts and unfinished plans. They work on text
 * or JSON and have to cope with input of the wrong shape.
 */
#include "agent/etat_requete.hpp"

#include <gtest/gtest.h>

#include "agent/plan.hpp"
#include "socle/json.hpp"

namespace velmora {
namespace {

using Json = velmora::json::Valeur;

TEST(EtatRequete, DependanceManquanteEtInstallation) {
  struct Cas {
    std::string resultat;
    bool manque;
  } cas[] = {
      {"", false},
      {"exit_code: 127\n{\"exit_code\": 127}", true},
      {"exit_code: 1\n{\"stderr\": \"sh: foo: command not found\"}", true},
      {"exit_code: 1\n{\"stderr\": \"ModuleNotFoundError: No module named 'x'\"}", true},
      {"exit_code: 1\n{\"stderr\": \"Error: Cannot find module 'y'\"}", true},
      {"{\"error\": \"délai dépassé\"}", false},
      {"exit_code: 0\n{\"stdout\": \"ok\"}", false},
  };
  for (const auto& c : cas) EXPECT_EQ(dependance_manquante(c.resultat), c.manque) << c.resultat;

  // An empty command falls back to cmd, and a JSON string in place of an object is not an install.
  struct Inst {
    std::string args;
    bool install;
  } inst[] = {
      {R"({"cmd": "npm add left-pad"})", true},
      {R"({"command": "python3.12 -m pip install requests"})", true},
      {R"({"command": "apt-get update"})", false},
      {R"({"command": "", "cmd": "brew install jq"})", true},
      {R"("npm install x")", false},
  };
  for (const auto& c : inst) EXPECT_EQ(commande_install(*json::parse(c.args)), c.install) << c.args;
}

TEST(EtatRequete, ResultatsDEcriture) {
  // The exit code line keeps the text from parsing as JSON, so its error field is not seen. In a
  // real object the key alone counts, even when null.
  EXPECT_FALSE(_outil_en_erreur("exit_code: 1\n{\"error\": \"x\"}"));
  EXPECT_TRUE(_outil_en_erreur(R"({"error": null})"));
  EXPECT_FALSE(_outil_en_erreur("pas json"));
  EXPECT_EQ(_chemin_resultat(R"({"written": "a.txt", "path": ""})"), "a.txt");
  EXPECT_EQ(_chemin_resultat(R"({"path": "p", "error": "x"})"), "");
  EXPECT_EQ(_chemin_resultat(R"({"edited": "e"})"), "e");
  EXPECT_EQ(_chemin_resultat("[1]"), "");
  EXPECT_TRUE(_ecriture_nouvelle(R"({"path": "a", "created": true})"));
  EXPECT_FALSE(_ecriture_nouvelle(R"({"path": "a", "created": false})"));
  EXPECT_FALSE(_ecriture_nouvelle(R"({"created": true, "error": "x"})"));
}

TEST(EtatRequete, FichiersJetables) {
  for (const char* n : {"tmp_parse.sh", "extract-pdf.sh", "data.tmp.json", "notes_helper.sh", "temp.txt",
                        "src/TMP_x.py", "a/b/jetable.sh/"})
    EXPECT_TRUE(fichier_helper(n)) << n;
  // The last path component is what counts, hence tmp/main.sh is kept, and "template" does not
  // pass for "temp".
  for (const char* n : {"main.sh", "template.sh", "tmp/main.sh", "helpers.py"}) EXPECT_FALSE(fichier_helper(n)) << n;
}

TEST(EtatRequete, ExtraitsErreur) {
  std::string t = "exit_code: 2\n" + std::string(100, 'x') + "\nTraceback (most recent call last):\n  File \"a.py\"";
  auto e = _extraits_erreur(t, 1);
  ASSERT_EQ(e.size(), 1u);
  // The excerpt starts 20 characters before the mark: 19 x and the line break, which becomes a
  // space.
  EXPECT_EQ(e[0], std::string(19, 'x') + " Traceback (most recent call last):   File \"a.py\"");
  // The second mark falls within the first excerpt, so it adds none.
  EXPECT_EQ(_extraits_erreur("error and failed ok ...........").size(), 1u);
  EXPECT_TRUE(_extraits_erreur("").empty());
  // Positions en caractères, pas en octets.
  std::string accents;
  for (int i = 0; i < 30; ++i) accents += "é";
  auto a = _extraits_erreur(accents + "error", 3);
  ASSERT_EQ(a.size(), 1u);
  // 20 characters of "é" are 40 bytes.
  EXPECT_EQ(a[0], accents.substr(0, 20 * 2) + "error");
  // Four distant marks, but the default limit is three excerpts.
  EXPECT_EQ(_extraits_erreur("error x\n" + std::string(200, '.') + "fail y\n" + std::string(200, '.') + "erreur z\n" +
                             std::string(200, '.') + "failed w")
                .size(),
            3u);
}

TEST(EtatRequete, PlanInacheve) {
  Plan p;
  EXPECT_FALSE(_plan_inacheve(p));
  p.ecrire(*json::parse(R"([{"id": "1", "content": "a", "status": "completed"}, {"id": "2", "content": "b", "status": "cancelled"}])"));
  EXPECT_FALSE(_plan_inacheve(p));
  // Completed and cancelled tasks both count as finished; one in progress is enough to change the
  // answer.
  p.ecrire(*json::parse(R"([{"id": "3", "content": "c", "status": "in_progress"}])"));
  EXPECT_TRUE(_plan_inacheve(p));
}

}  // namespace
}  // namespace velmora
