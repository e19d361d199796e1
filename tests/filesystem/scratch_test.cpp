/*
 * Checks, on real temporary directories, how paths to `.velmora/scratch` are recognised and how
 * that folder is prepared and emptied. The emptying tests follow one path: prepare the folder,
 * fill it, empty it, then compare the returned count with what is left on disk. Targets placed
 * outside the workspace show whether a link was followed. The last test empties the folder in a
 * child process without root rights, so that directory modes really apply, and gets the count back
 * as an exit code.
 */
#include "filesystem/scratch.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "filesystem/sans_privileges.hpp"
#include "outils/fixtures.hpp"

namespace fs = std::filesystem;
using namespace velmora::scratch;
using velmora::test::EspaceTemp;

TEST(Scratch, Reconnaissance) {
  EspaceTemp e;
  const fs::path ws = e.canonique();
  fs::create_directories(ws / ".velmora/scratch");
  // A second way into the folder whose name holds no trace of `.velmora`; only resolving the link
  // can recognise "raccourci/x.py", and x.py itself does not exist.
  fs::create_directory_symlink(ws / ".velmora/scratch", ws / "raccourci");
  struct Cas {
    const char* nom;
    std::string chemin;
    bool avec_espace;
    bool attendu;
  };
  // Without a workspace, a whole `.velmora` component is enough: "a/.velmora/mcp.json" matches,
  // ".velmoraX/a" does not. With one, the path must contain `.velmora/scratch` as text or lead
  // there, so ".velmora" alone no longer matches. The explicit length 3 keeps the null byte, which
  // would otherwise end the string after "a".
  const Cas cas[] = {
      {"vide sans espace", "", false, false},
      {"vide avec espace", "", true, false},
      {"barres obliques inverses", ".velmora\\scratch\\a.py", false, true},
      {"sous-chaîne dans des noms plus longs", "x.velmora/scratchy", true, true},
      {"autre espace", "/ailleurs/.velmora/scratch/t.sh", true, true},
      {"sans espace : l'état lui-même", ".velmora", false, true},
      {"sans espace : un fichier de l'état", "a/.velmora/mcp.json", false, true},
      {"sans espace : nom plus long", ".velmoraX/a", false, false},
      {"sans espace : ordinaire", "src/a.py", false, false},
      {"avec espace : l'état n'en est pas", ".velmora", true, false},
      {"avec espace : le dossier jetable", (ws / ".velmora/scratch").native(), true, true},
      {"avec espace : point entre les deux", ".velmora/./scratch/x", true, true},
      {"avec espace : double barre", ".velmora//scratch", true, true},
      {"avec espace : par un lien", "raccourci/x.py", true, true},
      {"avec espace : ordinaire", "src/x.py", true, false},
      {"avec espace : caractère nul", std::string("a\0b", 3), true, false},
  };
  for (const auto& c : cas)
    EXPECT_EQ(est_chemin_scratch(c.chemin, c.avec_espace ? std::optional<fs::path>(ws) : std::nullopt), c.attendu)
        << c.nom;
}

TEST(Scratch, PreparerPuisNettoyer) {
  EspaceTemp e;
  const fs::path ws = e.canonique();
  // Emptying a folder that does not exist returns 0 and must not create `.velmora` as a side
  // effect.
  EXPECT_EQ(nettoyer_scratch(ws), 0u);
  EXPECT_FALSE(fs::exists(ws / ".velmora"));

  const fs::path s = preparer_scratch(ws);
  EXPECT_EQ(s, ws / ".velmora/scratch");
  EXPECT_TRUE(fs::is_directory(s));
  // Preparing twice is allowed and gives the same path.
  EXPECT_EQ(preparer_scratch(ws), s);
  EXPECT_EQ(nettoyer_scratch(ws), 0u);

  // Deux fichiers, un dossier plein et un lien vers un dossier hors de l'espace.
  velmora::test::DossierTemp dehors;
  velmora::test::ecrire_fichier(dehors / "garde.txt", "x");
  velmora::test::ecrire_fichier(s / "a.py", "1");
  velmora::test::ecrire_fichier(s / "b.txt", "2");
  velmora::test::ecrire_fichier(s / "d/e/f.txt", "3");
  fs::create_directory_symlink(dehors.chemin(), s / "lien");
  // The count is of direct children: a.py, b.txt, the whole tree d and the link make 4, and
  // d/e/f.txt adds nothing of its own. The link is removed, its target stays.
  EXPECT_EQ(nettoyer_scratch(ws), 4u);
  EXPECT_TRUE(fs::is_empty(s));
  EXPECT_TRUE(fs::exists(dehors / "garde.txt"));
}

TEST(Scratch, JamaisParUnLien) {
  velmora::test::DossierTemp dehors;
  velmora::test::ecrire_fichier(dehors / "scratch/precieux.txt", "x");
  {
    // .velmora est un lien : préparer échoue, nettoyer ne touche à rien.
    EspaceTemp e;
    fs::create_directory_symlink(dehors.chemin(), e.racine() / ".velmora");
    EXPECT_THROW(preparer_scratch(e.racine()), fs::filesystem_error);
    EXPECT_EQ(nettoyer_scratch(e.racine()), 0u);
    EXPECT_TRUE(fs::exists(dehors / "scratch/precieux.txt"));
  }
  {
    // .velmora/scratch est un lien.
    EspaceTemp e;
    fs::create_directories(e.racine() / ".velmora");
    fs::create_directory_symlink(dehors / "scratch", e.racine() / ".velmora/scratch");
    EXPECT_THROW(preparer_scratch(e.racine()), fs::filesystem_error);
    EXPECT_EQ(nettoyer_scratch(e.racine()), 0u);
    EXPECT_TRUE(fs::exists(dehors / "scratch/precieux.txt"));
  }
  {
    // .velmora est un fichier.
    EspaceTemp e;
    e.ecrire(".velmora", "x");
    EXPECT_THROW(preparer_scratch(e.racine()), fs::filesystem_error);
    EXPECT_EQ(nettoyer_scratch(e.racine()), 0u);
  }
}

TEST(Scratch, EnfantIndeletable) {
  EspaceTemp e;
  // The child may run as user 65534, who owns nothing here, so each directory on the way must be
  // opened to others. Deleting an entry needs write and search rights on its parent directory, not
  // on the file.
  fs::permissions(e.racine(), fs::perms::all);
  const fs::path s = preparer_scratch(e.racine());
  fs::permissions(e.racine() / ".velmora", fs::perms::all);
  fs::permissions(s, fs::perms::all);
  velmora::test::ecrire_fichier(s / "libre.txt", "1");
  velmora::test::ecrire_fichier(s / "bloque/dedans/x.txt", "2");
  fs::permissions(s / "bloque", fs::perms::all);
  fs::permissions(s / "bloque/dedans", fs::perms::owner_read | fs::perms::owner_exec);
  // The child works on the same disk, so the parent can check the result afterwards. An exit code
  // holds only 8 bits, which is enough for this small count, and 1 cannot be confused with the
  // helper's own 120 to 122.
  const int code = velmora::test::sans_privileges([&] { return static_cast<int>(nettoyer_scratch(e.racine())); });
  // « bloque/dedans » n'est pas inscriptible : son fichier reste, donc « bloque » aussi, sans être compté ;
  // « libre.txt » est supprimé et compté.
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(fs::exists(s / "libre.txt"));
  EXPECT_TRUE(fs::exists(s / "bloque/dedans/x.txt"));
  // Gives the write right back, without which an ordinary user could not delete the tree
  // afterwards.
  fs::permissions(s / "bloque/dedans", fs::perms::all);
}
