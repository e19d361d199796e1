/*
 * Exercises the .env loader on real files in temporary folders, reading the results back from the
 * process environment. Some tests hand one file to _parse_env_file to check the line grammar and
 * the refused keys. Others move the current folder and check which files _candidate_env_files
 * lists and which one load_env picks. Variables and the _LOADED flag are shared by the whole
 * process, so a test clears the keys it uses and resets the flag before calling load_env.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "environnement.hpp"
#include "filesystem/sans_privileges.hpp"
#include "outils/fixtures.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::DossierTemp;
using test::ecrire_fichier;
using test::VariablesEnv;

// Keeps an unset variable (nullopt) apart from one set to an empty string, a difference that
// getenv alone shows through a null pointer.
std::optional<std::string> lire_env(const std::string& k) {
  const char* v = std::getenv(k.c_str());
  return v ? std::optional<std::string>(v) : std::nullopt;
}

TEST(Environnement, GrammaireDesLignes) {
  DossierTemp d;
  VariablesEnv env;
  const char* cles[] = {"VT_A", "VT_B", "VT_C", "VT_D", "VT_E", "VT_F", "VT_G", "VT_H", "VT_I", "VT_J",
                        "VT_K", "VT_L", "VT_M", "VT_N", "VT_O", "VT_P", "VT_Q", "VT_R", "VT_S", "_X",
                        "1X", "CLÉ_É", "VT_DEJA", "VT_VIDE", "VT_T", "VT_U", "VT_W", "VT_CRLF"};
  // A value already in the environment wins over the file, so a leftover from the calling shell
  // would falsify the results.
  for (auto k : cles) env.retirer(k);
  env.poser("VT_DEJA", "shell");
  // Set but empty still counts as set: the file must not replace it.
  env.poser("VT_VIDE", "");
  // Each line isolates one rule. The key ends at the first "=", so VT_E keeps "a=b". "export"
  // counts as a prefix only in lower case and followed by spaces: the tab and the upper-case forms
  // set nothing. Lines without "=" or with an empty key are skipped.
  const std::string contenu =
      "# commentaire\n"
      "   # commentaire indenté\n"
      "VT_A=1\n"
      "export VT_B=2\n"
      "export     VT_C=3\n"
      "export\tVT_T=non\n"
      "EXPORT VT_U=non\n"
      "VT_D = valeur \n"
      "VT_E=a=b\n"
      "VT_F=\n"
      "VT_G=\"  entre guillemets  \"\n"
      "VT_H='simple'\n"
      "VT_I=\"mal'\n"
      "VT_J=\"\n"
      "VT_K=\"\"\n"
      "VT_L=valeur # note\n"
      "VT_M=\"cité\" # note\n"
      "VT_N=$HOME\\n\n"
      "VT_O=premier\n"
      "VT_O=second\n"
      "VT_P=\"début\n"
      "suite sans signe\n"
      "VT-Q=tiret\n"
      "VT.R=point\n"
      "VT S=espace\n"
      "___=soulignés\n"
      "=rien\n"
      "_X=x\n"
      "1X=y\n"
      "CLÉ_É=accent\n"
      "VT_DEJA=fichier\n"
      "VT_VIDE=fichier\n"
      "VT_CRLF=ok\r\n"
      "VT_W=w\xe2\x80\xa8VT_S=apres_separateur\n";
  ecrire_fichier(d / ".env", contenu);
  _parse_env_file(d / ".env");

  struct Cas {
    const char* cle;
    std::optional<std::string> valeur;
  };
  // Quotes go only as a matching pair around the whole value: VT_I mixes two kinds, VT_J has a
  // single character and VT_M has text after the closing quote, so all three keep theirs. "# note"
  // stays in the value, $HOME is not expanded, and a quoted value does not run on to the next line
  // (VT_P). VT_O keeps "premier", since by the second line the variable is already set. The
  // separator after "w" ends a line just as a newline does, which is why VT_S gets its own value.
  const Cas attendus[] = {
      {"VT_A", "1"},
      {"VT_B", "2"},
      {"VT_C", "3"},
      {"VT_T", std::nullopt},
      {"VT_U", std::nullopt},
      {"VT_D", "valeur"},
      {"VT_E", "a=b"},
      {"VT_F", ""},
      {"VT_G", "  entre guillemets  "},
      {"VT_H", "simple"},
      {"VT_I", "\"mal'"},
      {"VT_J", "\""},
      {"VT_K", ""},
      {"VT_L", "valeur # note"},
      {"VT_M", "\"cité\" # note"},
      {"VT_N", "$HOME\\n"},
      {"VT_O", "premier"},
      {"VT_P", "\"début"},
      {"VT_Q", std::nullopt},
      {"VT_R", std::nullopt},
      {"_X", "x"},
      {"1X", "y"},
      {"CLÉ_É", "accent"},
      {"VT_DEJA", "shell"},
      {"VT_VIDE", ""},
      {"VT_CRLF", "ok"},
      {"VT_W", "w"},
      {"VT_S", "apres_separateur"},
  };
  for (const auto& c : attendus) EXPECT_EQ(lire_env(c.cle), c.valeur) << c.cle;
  // Underscores alone do not make a key, although "_X", "1X" and an accented name do.
  EXPECT_EQ(lire_env("___"), std::nullopt);
}

TEST(Environnement, MarqueDOrdreEnTeteEtFichierNonUtf8) {
  DossierTemp d;
  VariablesEnv env;
  for (auto k : {"VT_BOM1", "VT_BOM2", "VT_BIN"}) env.retirer(k);
  // The byte order mark sticks to the first key and spoils that line only; VT_BOM2 on the next
  // line is still read.
  ecrire_fichier(d / "a.env", "\xef\xbb\xbfVT_BOM1=a\nVT_BOM2=b\n");
  _parse_env_file(d / "a.env");
  EXPECT_EQ(lire_env("VT_BOM1"), std::nullopt);
  EXPECT_EQ(lire_env("VT_BOM2"), "b");
  // Un fichier qui n'est pas de l'UTF-8 valide ne pose rien et n'échoue pas.
  ecrire_fichier(d / "b.env", "VT_BIN=\xff\xfe\n");
  _parse_env_file(d / "b.env");
  EXPECT_EQ(lire_env("VT_BIN"), std::nullopt);
}

TEST(Environnement, ClesRefuseesDepuisLeFichier) {
  DossierTemp d;
  VariablesEnv env;
  for (auto k : CLES_ENV_REFUSEES) env.retirer(std::string(k));
  env.retirer("OLLAMA_HOST");
  // OLLAMA_HOST is the accepted witness: its value proves that the file was read and that the
  // other keys were refused one by one.
  std::string contenu = "OLLAMA_HOST=http://autre:1\n";
  for (auto k : CLES_ENV_REFUSEES) contenu += std::string(k) + "=1\n";
  ecrire_fichier(d / ".env", contenu);
  // The capture has to surround the parse, which reports each refused key on stderr.
  testing::internal::CaptureStderr();
  _parse_env_file(d / ".env");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(lire_env("OLLAMA_HOST"), "http://autre:1");
  for (auto k : CLES_ENV_REFUSEES) {
    EXPECT_EQ(lire_env(std::string(k)), std::nullopt) << k;
    EXPECT_NE(err.find(std::string(k) + " ignoré"), std::string::npos) << k;
  }
  // Une ligne par clé.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), static_cast<long>(std::size(CLES_ENV_REFUSEES)));
}

TEST(Environnement, RechercheVersLaRacine) {
  DossierTemp d;
  VariablesEnv env;
  for (auto k : {"VT_PROCHE", "VT_LOIN"}) env.retirer(k);
  fs::create_directories(d / "a/b/c/.env");  // un dossier nommé .env n'est pas un fichier
  ecrire_fichier(d / "a/b/.env", "VT_PROCHE=oui\n");
  ecrire_fichier(d / "a/.env", "VT_LOIN=oui\nVT_PROCHE=non\n");
  test::DossierCourant ici(d / "a/b/c");
  // Candidates are compared with the canonical path, which can differ from d when the temporary
  // folder is reached through a link.
  const fs::path base = d.canonique();

  auto candidats = _candidate_env_files();
  // Three levels are created below d and d itself is the fourth, hence at least 4; the folders
  // above it depend on the machine.
  ASSERT_GE(candidats.size(), 4u);
  EXPECT_EQ(candidats[0], base / "a/b/c/.env");
  EXPECT_EQ(candidats[1], base / "a/b/.env");
  EXPECT_EQ(candidats[2], base / "a/.env");

  // Without this reset, an earlier load in the same process would make load_env return nullopt at
  // once.
  _LOADED = false;
  // The folder named .env is still a candidate but is passed over, and the search stops at the
  // first regular file: VT_LOIN, one level higher, stays unset.
  EXPECT_EQ(load_env(), base / "a/b/.env");
  EXPECT_EQ(lire_env("VT_PROCHE"), "oui");
  EXPECT_EQ(lire_env("VT_LOIN"), std::nullopt);
  // Un second appel ne lit plus rien.
  env.retirer("VT_PROCHE");
  EXPECT_EQ(load_env(), std::nullopt);
  EXPECT_EQ(lire_env("VT_PROCHE"), std::nullopt);
}

TEST(Environnement, FichierChoisiIllisible) {
  DossierTemp d;
  VariablesEnv env;
  for (auto k : {"VT_ILL", "VT_HAUT"}) env.retirer(k);
  ecrire_fichier(d / "a/b/.env", "VT_ILL=1\n");
  ::chmod((d / "a/b/.env").c_str(), 0);
  // A readable file higher up shows whether the search goes on after a failed read. It must not:
  // load_env returns the nearer path and sets nothing.
  ecrire_fichier(d / "a/.env", "VT_HAUT=1\n");
  // Le dossier temporaire doit rester traversable par l'utilisateur sans privilèges.
  for (fs::path p = d / "a/b"; p != d.chemin().parent_path(); p = p.parent_path()) ::chmod(p.c_str(), 0755);
  // Sans les droits de root, qui lit tout, le fichier choisi est vraiment illisible.
  const int code = test::sans_privileges([&] {
    test::DossierCourant ici(d / "a/b");
    _LOADED = false;
    // Each check has its own return number, so the value compared with 0 at the end tells which
    // one failed.
    if (load_env() != d.canonique() / "a/b/.env") return 1;
    if (lire_env("VT_ILL") != std::nullopt) return 2;
    if (lire_env("VT_HAUT") != std::nullopt) return 3;
    return 0;
  });
  EXPECT_EQ(code, 0);
}

TEST(Environnement, DossierDuProgrammeEcarte) {
  DossierTemp d;
  const fs::path produit = _product_env();
  EXPECT_EQ(produit.filename(), ".env");
  EXPECT_EQ(produit.parent_path(), fs::canonical("/proc/self/exe").parent_path());
  // Un lien `.env` qui mène au `.env` du dossier du programme est écarté ; un lien vers un candidat plus
  // lointain retire ce candidat-là.
  fs::create_directories(d / "a/b");
  // The test creates the target of neither link, so the comparison has to work on where a link
  // leads even when nothing is there.
  fs::create_symlink(produit, d / "a/b/.env");
  fs::create_symlink(d.canonique() / ".env", d / "a/.env");
  test::DossierCourant ici(d / "a/b");
  const fs::path base = d.canonique();
  auto candidats = _candidate_env_files();
  ASSERT_GE(candidats.size(), 1u);
  // a/b/.env leads to the program's own file and is dropped. a/.env leads to base/.env, so the
  // nearer name stays and the farther one goes.
  EXPECT_EQ(candidats[0], base / "a/.env");
  for (const auto& c : candidats) {
    EXPECT_NE(c, base / "a/b/.env");
    EXPECT_NE(c, base / ".env");
  }
}

}  // namespace
}  // namespace velmora
