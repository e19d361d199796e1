/*
 * Tests the commands that show or move the workspace and those that list, search and read files in
 * it. Each test builds a small tree in a temporary workspace, runs lines through Banc and compares
 * the output, mostly split into lines so that headers, counters and truncation marks can be
 * checked by index. Changing the workspace also resets the conversation and the plan, and moves
 * the process's current folder. Coloured output needs a terminal, so it is produced by a disabled
 * test run as a child and compared by its parent.
 */
#include "cli/commandes/espace.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli/commandes/banc.hpp"
#include "filesystem/sans_privileges.hpp"
#include "outils/enfant_terminal.hpp"
#include "socle/texte.hpp"

namespace velmora::commandes {
namespace {

namespace fs = std::filesystem;
using test_banc::Banc;
using test_banc::Json;

// The piece after the last newline is kept, so "a\n\n" gives three entries. This is why the
// expected sizes below end with two extra entries: the blank line and that empty piece.
std::vector<std::string> lignes(const std::string& s) { return texte::decouper(s, "\n"); }

TEST(Pwd, EspaceEtPathSansArgument) {
  Banc b;
  EXPECT_EQ(b.lancer("/pwd en plus").out, b.ws() + "\n\n");
  EXPECT_EQ(b.lancer("/path").out, "Workspace: " + b.ws() + "\n\n");
}

TEST(Path, DeplaceLEspaceDepuisLeDossierCourant) {
  Banc b;
  b.espace.creer_dossier("sub");
  b.espace.ecrire("notes.txt", "x");
  fs::current_path(b.ws());
  // Two messages and a plan are planted so that a refused move can be told from a successful one:
  // a refusal leaves both messages, a success leaves only the system message and an empty plan.
  b.agent->history = Json::array({{{"role", "system"}, {"content", "S"}}, {{"role", "user"}, {"content", "q"}}});
  b.agent->plan->ecrire(Json::array({{{"id", "1"}, {"content", "a"}, {"status", "pending"}}}), false);

  auto s = b.lancer("/path notes.txt");
  EXPECT_EQ(s.err, "Répertoire introuvable: " + b.ws() + "/notes.txt\n");
  EXPECT_EQ(b.agent->history.size(), 2u);
  s = b.lancer("/path absent");
  EXPECT_EQ(s.err, "Répertoire introuvable: " + b.ws() + "/absent\n");

  const std::string sub = b.ws() + "/sub";
  s = b.lancer("/path sub");
  EXPECT_EQ(s.out, "Workspace → " + sub + "\n\n");
  EXPECT_EQ(s.err, "");
  EXPECT_EQ(b.lancer("/pwd").out, sub + "\n\n");
  // The process follows the workspace, which is why "." in the next commands means sub and not the
  // starting folder.
  EXPECT_EQ(fs::current_path().string(), sub);
  EXPECT_EQ(b.agent->history.size(), 1u);
  EXPECT_TRUE(b.agent->plan->vide());

  // « . » et un argument vide : le dossier courant du processus.
  for (const char* ligne : {"/path .", "/path \"\""}) EXPECT_EQ(b.lancer(ligne).out, "Workspace → " + sub + "\n\n");
  // Un lien est résolu ; « ~ » mène au HOME.
  fs::create_directory_symlink(b.espace.racine(), b.home.chemin() / "lien");
  const std::string home = fs::canonical(b.home.chemin()).string();
  // The link in HOME leads back to the first workspace, and the resolved target is shown rather
  // than the link's path.
  EXPECT_EQ(b.lancer("/path ~/lien").out, "Workspace → " + fs::canonical(b.espace.racine()).string() + "\n\n");
  EXPECT_EQ(b.lancer("/path ~").out, "Workspace → " + home + "\n\n");
  EXPECT_EQ(b.ws(), home);
  s = b.lancer("/path ~utilisateur_inexistant_xyz/a");
  EXPECT_EQ(s.out, "");
  EXPECT_EQ(s.err, "Erreur système: dossier personnel introuvable pour ~utilisateur_inexistant_xyz\n");
  // A home folder that cannot be found leaves the workspace where it was.
  EXPECT_EQ(b.ws(), home);
}

TEST(Ls, ListeAPlatAvecTailles) {
  Banc b;
  b.espace.creer_dossier("src");
  b.espace.ecrire("README.md", std::string(2048, 'x'));
  b.espace.ecrire(".velmora/x", "");
  b.espace.creer_dossier(".git");
  b.espace.ecrire("petit", "abc");
  b.espace.creer_dossier("vide");
  fs::create_symlink("inexistant", b.espace / "pendant");
  // Entries are sorted by byte value, upper case before lower case, with folders and files mixed
  // and hidden ones included. The dangling link is listed without a size instead of making the
  // command fail.
  EXPECT_EQ(b.lancer("/ls").out, "[■] " + b.ws() +
                                     "\n\n"
                                     "  / .git\n"
                                     "  / .velmora\n"
                                     "  · README.md  2Ko\n"
                                     "  · pendant\n"
                                     "  · petit  3o\n"
                                     "  / src\n"
                                     "  / vide\n\n");
  EXPECT_EQ(b.lancer("/ls vide").out, "[■] " + b.ws() + "/vide\n\n\n");
  auto s = b.lancer("/ls manquant");
  EXPECT_EQ(s.err, "répertoire introuvable: " + b.ws() + "/manquant\n");
  EXPECT_EQ(s.out, "");
  EXPECT_EQ(b.lancer("/ls petit").err, "répertoire introuvable: " + b.ws() + "/petit\n");
  // Un dossier à côté de l'espace : chemin absolu dans l'en-tête.
  test::DossierTemp autre;
  // Both temporary folders are expected to share a parent, which makes the sibling reachable
  // through "..".
  const std::string rel = "../" + autre.canonique().filename().string();
  EXPECT_EQ(lignes(b.lancer("/ls " + rel).out)[0], "[■] " + autre.canonique().string());
  EXPECT_EQ(b.lancer("/ls ~utilisateur_inexistant_xyz").err,
            "Erreur système: dossier personnel introuvable pour ~utilisateur_inexistant_xyz\n");
}

// Refus du système pour un utilisateur sans droits : une ligne d'erreur en français, avec le chemin.
TEST(Ls, DossierIlisibleDonneUneLigneDErreur) {
  Banc b;
  const fs::path secret = b.espace.creer_dossier("secret");
  b.espace.ecrire("secret/f", "x");
  ::chmod(b.espace.racine().c_str(), 0755);
  // An unprivileged user needs the search bit for others on each ancestor. If one lacks it, access
  // would be refused higher up, before secret is reached, so the test is skipped.
  for (fs::path p = b.espace.racine().parent_path(); p != p.root_path(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && (st.st_mode & 0001) == 0) GTEST_SKIP() << "dossier parent fermé : " << p;
  }
  ::chmod(secret.c_str(), 0);
  struct Cas {
    std::string ligne;
    std::string err;
  };
  const std::vector<Cas> cas = {
      {"/ls secret", "Erreur système: " + b.ws() + "/secret: Permission refusée\n"},
      {"/read secret/f", "Erreur système: " + b.ws() + "/secret/f: Permission refusée\n"},
      {"/path " + b.ws() + "/secret", "Erreur système: " + b.ws() + "/secret: Permission refusée\n"},
  };
  // The function hands its result back as a number of mismatches, so a code of 0 means that all
  // three commands gave the expected line and no output. Details of a mismatch go to stderr.
  const int code = test::sans_privileges([&] {
    int echecs = 0;
    for (const Cas& c : cas) {
      const auto s = b.lancer(c.ligne);
      if (s.out.empty() && s.err == c.err) continue;
      std::fprintf(stderr, "%s -> out=[%s] err=[%s]\n", c.ligne.c_str(), s.out.c_str(), s.err.c_str());
      ++echecs;
    }
    return echecs;
  });
  ::chmod(secret.c_str(), 0755);
  EXPECT_EQ(code, 0);
}

TEST(Tree, ArbreEtTroncature) {
  Banc b;
  b.espace.ecrire("src/main.py", "");
  b.espace.ecrire("README.md", "");
  b.espace.ecrire(".git/x", "");
  b.espace.ecrire("node_modules/x", "");
  const std::string nom = fs::path(b.ws()).filename().string();
  // Folders come before files, since src precedes README.md here although /ls sorts them the other
  // way round. The .git and node_modules folders are left out.
  EXPECT_EQ(b.lancer("/tree").out, nom + "/\n├── src/\n│   └── main.py\n└── README.md\n\n");
  EXPECT_EQ(b.lancer("/tree src/main.py").err, "répertoire introuvable: " + b.ws() + "/src/main.py\n");
  b.espace.creer_dossier("gros");
  // Starting at 1000 gives names of equal width, so alphabetical order is also numerical order.
  // The 250 lines kept are the root plus 249 files, f1000 to f1248, and the last one kept gets the
  // closing corner.
  for (int i = 0; i < 300; ++i) b.espace.ecrire("gros/f" + std::to_string(1000 + i), "");
  const auto l = lignes(b.lancer("/tree gros").out);
  ASSERT_EQ(l.size(), 253u);  // 250 lignes, la marque, la ligne vide, le morceau après la dernière fin
  EXPECT_EQ(l[0], "gros/");
  EXPECT_EQ(l[249], "└── f1248");  // dernière des entrées retenues
  EXPECT_EQ(l[250], "… (tronqué)");
  EXPECT_EQ(l[251], "");
}

TEST(Find, EnTeteCompteurEtChemins) {
  Banc b;
  for (const char* f : {"a.md", "docs/b.md", "docs/c.md", "x.txt", ".cache/d.md"}) b.espace.ecrire(f, "");
  auto s = b.lancer("/find *.md");
  auto l = lignes(s.out);
  // Three header lines, three paths and the two closing entries; the match in the hidden .cache
  // folder is not counted.
  ASSERT_EQ(l.size(), 8u) << s.out;
  EXPECT_EQ(l[0], "[■] find '*.md' dans .");
  EXPECT_EQ(l[1], "  3 résultat(s)");
  EXPECT_EQ(l[2], "");
  // The paths are compared as a set because their order is not part of what this test checks.
  std::set<std::string> trouves(l.begin() + 3, l.begin() + 6);
  EXPECT_EQ(trouves, (std::set<std::string>{"  · " + b.ws() + "/a.md", "  · " + b.ws() + "/docs/b.md",
                                            "  · " + b.ws() + "/docs/c.md"}));
  l = lignes(b.lancer("/find *.md docs en-trop").out);
  EXPECT_EQ(l[0], "[■] find '*.md' dans docs");
  EXPECT_EQ(l[1], "  2 résultat(s)");
  // A pattern containing an apostrophe is shown between double quotes instead of single ones.
  EXPECT_EQ(lignes(b.lancer("/find \"it's\"").out)[0], "[■] find \"it's\" dans .");
  EXPECT_EQ(b.lancer("/find \"\"").out, "[■] find '' dans .\n  0 résultat(s)\n\n\n");
  // A file given as the search root yields zero results, whereas a missing one is an error.
  EXPECT_EQ(b.lancer("/find x.txt x.txt").out, "[■] find 'x.txt' dans x.txt\n  0 résultat(s)\n\n\n");
  s = b.lancer("/find x manquant");
  EXPECT_EQ(s.err, "racine introuvable: " + b.ws() + "/manquant\n");
  EXPECT_EQ(s.out, "");
}

TEST(Find, AuPlusCinquanteLignes) {
  struct Cas {
    int fichiers;
    std::string compteur;
    std::string fin;
  };
  // Two limits apply in turn: the search stops at 100 results and the display at 50 lines. With
  // 130 files the counter says 100, and the remainder is 100 - 50 = 50, not 80.
  for (const Cas& c : {Cas{50, "  50 résultat(s)", ""}, {51, "  51 résultat(s)", "  … et 1 de plus"},
                       {130, "  100 résultat(s)", "  … et 50 de plus"}}) {
    Banc b;
    for (int i = 0; i < c.fichiers; ++i) b.espace.ecrire(std::to_string(i) + ".md", "");
    const auto l = lignes(b.lancer("/find *.md").out);
    EXPECT_EQ(l[1], c.compteur);
    // Three header lines, 50 paths, the optional remainder line and the two closing entries: 55
    // entries for 50 files, 56 for 51.
    const std::size_t attendu = 3 + 50 + (c.fin.empty() ? 0 : 1) + 2;
    ASSERT_EQ(l.size(), attendu) << c.fichiers;
    if (!c.fin.empty()) {
      EXPECT_EQ(l[53], c.fin);
    }
  }
}

TEST(Grep, OccurrencesSansCasseCoupeesA80) {
  Banc b;
  const std::string longue = "    TODO " + std::string(111, 'y');  // 120 caractères
  b.espace.ecrire("a.py", "x\nTodo: un\nrien\n" + longue + "\n");
  b.espace.ecrire("img.bin", std::string("todo\0\0", 6));
  const auto l = lignes(b.lancer("/grep todo").out);
  ASSERT_EQ(l.size(), 7u);
  EXPECT_EQ(l[0], "[■] grep 'todo' dans .");
  EXPECT_EQ(l[1], "  2 occurrence(s)");
  EXPECT_EQ(l[3], "  " + b.ws() + "/a.py:2  Todo: un");
  // The cut at 80 counts the four leading spaces, which are kept.
  EXPECT_EQ(l[4], "  " + b.ws() + "/a.py:4  " + longue.substr(0, 80));
  EXPECT_EQ(b.lancer("/grep \"\"").err, "pattern requis\n");
  EXPECT_EQ(b.lancer("/grep x manquant").err, "racine introuvable: " + b.ws() + "/manquant\n");
}

TEST(Grep, AuPlusTrenteLignes) {
  Banc b;
  std::string contenu;
  for (int i = 0; i < 100; ++i) contenu += "clef " + std::to_string(i) + "\n";
  b.espace.ecrire("f.txt", contenu);
  const auto l = lignes(b.lancer("/grep clef").out);
  EXPECT_EQ(l[1], "  80 occurrence(s)");
  ASSERT_EQ(l.size(), 3u + 30 + 1 + 2);
  EXPECT_EQ(l[32], "  " + b.ws() + "/f.txt:30  clef 29");
  EXPECT_EQ(l[33], "  … et 50 de plus");
}

TEST(Read, EnTeteEtCentPremieresLignes) {
  Banc b;
  std::string contenu;
  for (int i = 1; i <= 250; ++i) contenu += "ligne " + std::to_string(i) + "\n";
  b.espace.ecrire("README.md", contenu);
  b.espace.ecrire("vide.txt", "");
  b.espace.ecrire("b.txt", "B");
  const auto l = lignes(b.lancer("/read README.md b.txt").out);
  // One header, 100 lines and the two closing entries; b.txt is ignored because only the first
  // argument is read.
  ASSERT_EQ(l.size(), 1u + 100 + 2);
  EXPECT_EQ(l[0], "── " + b.ws() + "/README.md (L1-100/250) ──");
  EXPECT_EQ(l[1], "1|ligne 1");
  EXPECT_EQ(l[100], "100|ligne 100");
  EXPECT_EQ(b.lancer("/read vide.txt").out, "── " + b.ws() + "/vide.txt (L1-1/0) ──\n\n\n");
  b.espace.creer_dossier("src");
  EXPECT_EQ(b.lancer("/read src").err, "fichier introuvable: " + b.ws() + "/src\n");
  // Le contenu n'atteint jamais le terminal avec ses caractères de contrôle.
  b.espace.ecrire("esc.txt", "a\x1b[31mb\x07");
  // Control bytes are shown in caret notation: ESC becomes ^[ and BEL becomes ^G.
  EXPECT_EQ(lignes(b.lancer("/read esc.txt").out)[1], "1|a^[[31mb^G");
}

TEST(Espace, UsagesSansArgument) {
  Banc b;
  for (const auto& [ligne, usage] : std::vector<std::pair<std::string, std::string>>{
           {"/find", "Usage: /find <motif> [where]\n"},
           {"/grep", "Usage: /grep <motif> [where]\n"},
           {"/read", "Usage: /read <fichier>\n"}}) {
    const auto s = b.lancer(ligne);
    EXPECT_EQ(s.err, usage);
    EXPECT_EQ(s.out, "");
  }
}

// Not a test in its own right: the prefix keeps it out of normal runs, and the environment
// variable ensures that it acts only when the parent test below starts it. It prints the raw
// listing between two marks, then the workspace path, which the parent could not know otherwise.
TEST(EspaceEnfant, DISABLED_dans_un_terminal) {
  if (std::getenv("VELMORA_ENFANT_ESPACE") == nullptr) GTEST_SKIP();
  Banc b;
  b.espace.creer_dossier("src");
  b.espace.ecrire("a.md", std::string(2048, 'x'));
  test::debut_brut("ls");
  b.session->agent = b.agent;
  run("/ls", *b.session);
  test::fin_brut("ls");
  test::montrer_valeur("ws", b.ws());
}

TEST(Ls, EnCouleurs) {
  const auto r = test::lancer_enfant_terminal("EspaceEnfant.DISABLED_dans_un_terminal", "VELMORA_ENFANT_ESPACE");
  // Stops here if the child printed nothing, since at() would throw on the missing key.
  ASSERT_EQ(r.count("ls"), 1u) << "l'enfant n'a rien imprimé";
  const std::string accent = "\x1b[38;2;255;107;26m", reset = "\x1b[0m";
  // The header is bold in the accent colour, the file name has a text colour of its own, the size
  // is dimmed and the folder name takes the accent. Each coloured part is closed by a reset before
  // the text goes on.
  EXPECT_EQ(r.at("ls"), accent + "\x1b[1m[■] " + r.at("ws") + reset + "\n\n  · \x1b[38;2;236;234;228ma.md" + reset +
                            "\x1b[2m  2Ko" + reset + "\n  / " + accent + "src" + reset + "\n\n");
}

}  // namespace
}  // namespace velmora::commandes
