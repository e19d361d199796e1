/*
 * Checks reading, writing and editing of text files against real files in temporary directories,
 * and checks the nearest-block search directly on strings. File tests build their own EspaceTemp,
 * call read_text, write_text or replace_text with its root as base, then compare the returned
 * value and often the bytes left on disk. Expected paths use the canonical root, because results
 * show resolved paths. The ownership tests need root to prepare files, and are skipped otherwise;
 * they then act as an unprivileged user or as root and compare content, owner, group and mode.
 */
#include "filesystem/operations/texte.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <ostream>

#include "filesystem/sans_privileges.hpp"
#include "outils/fixtures.hpp"
#include "socle/erreurs_systeme.hpp"
#include "socle/json.hpp"
#include "socle/texte.hpp"

namespace fs = std::filesystem;
using namespace velmora::texte_fichier;
using velmora::test::EspaceTemp;

namespace {

// Gives l1 to l10, one per line. With false only the terminator after l10 is dropped, so both
// forms still count as ten lines.
std::string dix_lignes(bool fin_finale = true) {
  std::string t;
  for (int i = 1; i <= 10; ++i) t += "l" + std::to_string(i) + (i < 10 || fin_finale ? "\n" : "");
  return t;
}

// The search resumes after the inserted path, so a path that itself contained {P} would not be
// expanded again and the loop still ends.
std::string remplacer_p(std::string s, const std::string& p) {
  for (std::size_t i = s.find("{P}"); i != std::string::npos; i = s.find("{P}", i + p.size())) s.replace(i, 3, p);
  return s;
}

}  // namespace

// --- Lecture numérotée ------------------------------------------------------------------------------

TEST(Lecture, Fenetres) {
  EspaceTemp e;
  e.ecrire("dix.txt", dix_lignes());
  e.ecrire("dix-sans-fin.txt", dix_lignes(false));
  e.ecrire("vide.txt", "");
  e.ecrire("lf.txt", "\n");
  // Three different terminators in one file: CR LF must count as a single break, and a lone CR as
  // a break too, which gives three lines.
  e.ecrire("fins.txt", "a\r\nb\rc");
  // The explicit length of 4 is needed because building the string from the literal alone would
  // stop at the NUL byte.
  e.ecrire("nul.bin", std::string("x\0y\n", 4));
  struct Cas {
    const char* fichier;
    std::int64_t debut, max;
    std::string attendu;
  };
  const Cas cas[] = {
      {"dix.txt", 1, 300,
       R"({"path": "{P}", "start_line": 1, "end_line": 10, "total_lines": 10, "content": "1|l1\n2|l2\n3|l3\n4|l4\n5|l5\n6|l6\n7|l7\n8|l8\n9|l9\n10|l10", "has_more": false})"},
      {"dix.txt", 8, 2,
       R"({"path": "{P}", "start_line": 8, "end_line": 9, "total_lines": 10, "content": "8|l8\n9|l9", "has_more": true})"},
      {"dix.txt", 8, 3,
       R"({"path": "{P}", "start_line": 8, "end_line": 10, "total_lines": 10, "content": "8|l8\n9|l9\n10|l10", "has_more": false})"},
      {"dix.txt", -5, 1,
       R"({"path": "{P}", "start_line": 1, "end_line": 1, "total_lines": 10, "content": "1|l1", "has_more": true})"},
      {"dix.txt", 0, 1,
       R"({"path": "{P}", "start_line": 1, "end_line": 1, "total_lines": 10, "content": "1|l1", "has_more": true})"},
      {"dix.txt", 50, 300,
       R"({"path": "{P}", "start_line": 50, "end_line": 50, "total_lines": 10, "content": "", "has_more": false})"},
      {"dix.txt", 10, 0,
       R"({"path": "{P}", "start_line": 10, "end_line": 10, "total_lines": 10, "content": "", "has_more": true})"},
      {"dix.txt", 11, 0,
       R"({"path": "{P}", "start_line": 11, "end_line": 11, "total_lines": 10, "content": "", "has_more": false})"},
      {"dix-sans-fin.txt", 9, 5,
       R"({"path": "{P}", "start_line": 9, "end_line": 10, "total_lines": 10, "content": "9|l9\n10|l10", "has_more": false})"},
      {"vide.txt", 1, 300,
       R"({"path": "{P}", "start_line": 1, "end_line": 1, "total_lines": 0, "content": "", "has_more": false})"},
      {"lf.txt", 1, 300,
       R"({"path": "{P}", "start_line": 1, "end_line": 1, "total_lines": 1, "content": "1|", "has_more": false})"},
      {"fins.txt", 1, 300,
       R"({"path": "{P}", "start_line": 1, "end_line": 3, "total_lines": 3, "content": "1|a\n2|b\n3|c", "has_more": false})"},
      {"nul.bin", 1, 300,
       R"({"path": "{P}", "start_line": 1, "end_line": 1, "total_lines": 1, "content": "1|x\u0000y", "has_more": false})"},
  };
  for (const auto& c : cas) {
    const auto r = read_text({.path = c.fichier, .start_line = c.debut, .max_lines = c.max, .base = e.racine()});
    EXPECT_EQ(velmora::json::dumps(r), remplacer_p(c.attendu, (e.canonique() / c.fichier).native()))
        << c.fichier << " " << c.debut << " " << c.max;
  }
}

TEST(Lecture, Erreurs) {
  EspaceTemp e;
  e.creer_dossier("dossier");
  const std::string base = e.canonique().native();
  // A directory gives the same error as a missing file, and the error comes back as a value, not
  // as an exception.
  EXPECT_EQ(read_text({.path = "dossier", .base = e.racine()}),
            (Valeur{{"error", "fichier introuvable: " + base + "/dossier"}}));
  EXPECT_EQ(read_text({.path = "absent.txt", .base = e.racine()}),
            (Valeur{{"error", "fichier introuvable: " + base + "/absent.txt"}}));
  // Un lien vers un fichier est lu, et `path` montre sa cible.
  e.ecrire("vrai.txt", "x\n");
  fs::create_symlink(e.racine() / "vrai.txt", e.racine() / "lien.txt");
  EXPECT_EQ(read_text({.path = "lien.txt", .base = e.racine()})["path"], base + "/vrai.txt");
}

TEST(Lecture, UTF8InvalideEtGrosFichier) {
  EspaceTemp e;
  // The literal is split after \xFF because a hexadecimal escape takes as many hex digits as
  // follow, and the b would be read as part of it.
  e.ecrire("inv.txt",
           "a\xFF"
           "b\n\xE2\x82\n");
  // Reading tolerates invalid UTF-8: the stray FF becomes one U+FFFD, and the truncated sequence
  // E2 82 also becomes one, not one per byte.
  EXPECT_EQ(read_text({.path = "inv.txt", .base = e.racine()})["content"],
            "1|a\xEF\xBF\xBD"
            "b\n2|\xEF\xBF\xBD");
  // Une fenêtre au milieu d'un fichier de 300 000 lignes, fins mêlées à cheval sur les morceaux lus.
  std::string gros;
  // Terminators rotate between LF, U+2028 and CR LF according to i modulo 3, so their lengths of
  // one, three and two bytes keep shifting where line ends fall in the file.
  for (int i = 1; i <= 300000; ++i)
    gros += "ligne " + std::to_string(i) + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\xE2\x80\xA8");
  e.ecrire("gros.txt", gros);
  const auto r = read_text({.path = "gros.txt", .start_line = 150000, .max_lines = 2, .base = e.racine()});
  EXPECT_EQ(r["content"], "150000|ligne 150000\n150001|ligne 150001");
  EXPECT_EQ(r["total_lines"], 300000);
  EXPECT_EQ(r["has_more"], true);
}

TEST(Lecture, FenetresDUnGrosFichierCommeLaLectureEntiere) {
  // Fichier de plusieurs morceaux de lecture : surtout des LF (morceaux comptés sans être découpés),
  // quelques autres fins de ligne et une dernière ligne sans fin.
  std::string contenu;
  for (int i = 1; i <= 200000; ++i) {
    contenu += "l" + std::to_string(i);
    contenu += i == 20000 ? "\r\n" : i == 150000 ? "\xE2\x80\xA9" : i == 200000 ? "" : "\n";
  }
  EspaceTemp e;
  e.ecrire("gros.txt", contenu);
  // The reference comes from splitting the whole text in memory, so windowed reading is checked
  // against an independent full pass.
  const auto lignes = velmora::texte::lignes(contenu);
  // A fatal check, because the loop below indexes this list up to element 199999.
  ASSERT_EQ(lignes.size(), 200000u);
  // The windows are chosen around the odd spots: 19999 and 149999 straddle the two unusual
  // terminators, 199998 asks for more lines than remain, 200001 starts just past the end, and
  // 123456 asks for no line at all.
  for (const auto& [debut, max] : {std::pair<std::int64_t, std::int64_t>{1, 5},
                                   {19999, 3},
                                   {50000, 400},
                                   {80000, 30000},
                                   {149999, 3},
                                   {199998, 10},
                                   {200001, 1},
                                   {123456, 0}}) {
    const auto r = read_text({.path = "gros.txt", .start_line = debut, .max_lines = max, .base = e.racine()});
    std::string attendu;
    // Line numbers start at 1 and the list at 0, hence i - 1. For a start of 200001 or a max of 0
    // the body does not run and the expected content stays empty.
    for (std::int64_t i = debut; i < debut + max && i <= 200000; ++i)
      attendu += (i > debut ? "\n" : "") + std::to_string(i) + "|" + lignes[static_cast<std::size_t>(i - 1)];
    EXPECT_EQ(r["content"], attendu) << debut;
    // The total must be exact even when the window closes early, so the rest of the file still has
    // to be counted after the last line returned.
    EXPECT_EQ(r["total_lines"], 200000) << debut;
  }
}

// Une ligne de plus de 20 000 caractères dans la fenêtre est coupée, avec sa longueur entière ; la
// lecture ne garde jamais plus que la fenêtre (une ligne géante hors fenêtre n'est pas retenue).
TEST(Lecture, LigneGeanteCoupee) {
  EspaceTemp e;
  std::string geante;
  // Each é takes two bytes in UTF-8, so this line has 50000 characters but 100000 bytes. The
  // expected cut and the announced length below show that the limit counts characters.
  for (int i = 0; i < 50000; ++i) geante += "é";
  // The third line has 30 × 1048576 = 31457280 characters. The last has exactly 20000, which is
  // still within the limit and must come back whole, without the cut mark.
  e.ecrire("geante.txt", geante + "\nfin\n" + std::string(30u << 20, 'x') + "\n" + std::string(20000, 'y'));
  const auto r = read_text({.path = "geante.txt", .base = e.racine()});
  std::string premiere;
  for (int i = 0; i < 20000; ++i) premiere += "é";
  EXPECT_EQ(r["content"], "1|" + premiere + " … [ligne coupée : 50000 caractères]\n2|fin\n3|" +
                              std::string(20000, 'x') + " … [ligne coupée : 31457280 caractères]\n4|" +
                              std::string(20000, 'y'));
  EXPECT_EQ(r["total_lines"], 4);
  // The window holds only the short second line, with a giant line on either side: neither may
  // leak into the content, yet both count for the total and for has_more.
  const auto loin = read_text({.path = "geante.txt", .start_line = 2, .max_lines = 1, .base = e.racine()});
  EXPECT_EQ(loin["content"], "2|fin");
  EXPECT_EQ(loin["has_more"], true);
}

TEST(Lecture, RetraitDesPrefixes) {
  // A prefix is digits at the very start of the line followed directly by a bar; a blank before or
  // after the digits disqualifies it. Only one is removed, so 12|3|x gives 3|x and a bar from the
  // file survives. Blank lines are left alone and terminators are kept as they are, CR LF
  // included.
  const std::pair<std::string, std::string> cas[] = {
      {"12|    return x", "    return x"},
      {"7|", ""},
      {"    12|x", "    12|x"},
      {"|x", "|x"},
      {"12|3|x", "3|x"},
      {"12 |x", "12 |x"},
      {"1|a\r\n2|b\n\n3|c\n", "a\r\nb\n\nc\n"},
      {"\xD9\xA1\xD9\xA2|x", "x"},  // chiffres arabo-indiens
  };
  for (const auto& [entree, attendu] : cas) EXPECT_EQ(_retirer_prefixes(entree), attendu) << entree;
}

// --- Écriture ---------------------------------------------------------------------------------------

TEST(Ecriture, Cas) {
  EspaceTemp e;
  const fs::path r = e.canonique();
  // Neither a nor a/b exists beforehand: writing creates the missing parent directories.
  auto res = write_text({.path = "a/b/c.txt", .content = "abc", .base = e.racine()});
  EXPECT_EQ(res, (Valeur{{"written", (r / "a/b/c.txt").native()}, {"append", false}, {"bytes", 3}}));
  EXPECT_EQ(e.lire("a/b/c.txt"), "abc");

  // The new text is much shorter than the old one, so any remainder of the 1000 characters would
  // show in the next reading.
  e.ecrire("mille.txt", std::string(1000, 'x'));
  EXPECT_EQ(write_text({.path = "mille.txt", .content = "abc", .base = e.racine()})["bytes"], 3);
  EXPECT_EQ(e.lire("mille.txt"), "abc");

  // Appending to a file that does not exist creates it; the second append then has to land after
  // the first.
  EXPECT_EQ(write_text({.path = "ajout.txt", .content = "un", .append = true, .base = e.racine()})["append"], true);
  write_text({.path = "ajout.txt", .content = "deux", .append = true, .base = e.racine()});
  EXPECT_EQ(e.lire("ajout.txt"), "undeux");

  EXPECT_EQ(write_text({.path = "vide.txt", .content = "", .base = e.racine()})["bytes"], 0);
  EXPECT_TRUE(e.existe("vide.txt"));
  // The size counts UTF-8 bytes, not characters.
  EXPECT_EQ(write_text({.path = "e.txt", .content = "é", .base = e.racine()})["bytes"], 2);

  write_text({.path = "lf.txt", .content = "a\nb", .base = e.racine()});
  EXPECT_EQ(e.lire("lf.txt"), "a\nb");
  // The file receives four bytes, a CR LF b, but the result says 3: the count is that of the
  // content as passed, before line ends are converted.
  EXPECT_EQ(write_text({.path = "crlf.txt", .content = "a\nb", .base = e.racine(), .fins_crlf = true})["bytes"], 3);
  EXPECT_EQ(e.lire("crlf.txt"), "a\r\nb");
}

// Un ajout à un tube nommé ne bloque pas (sans lecteur) et n'envoie rien (avec un lecteur) : il est
// refusé, le tube laissé en place. L'essai tourne dans un enfant que l'alarme arrête s'il bloque.
TEST(Ecriture, AjoutAUnTubeNommeRefuse) {
  EspaceTemp e;
  // The pipe is created inside the space, so the refusal comes from the kind of file and not from
  // its location.
  ASSERT_EQ(::mkfifo((e.racine() / "tube").c_str(), 0666), 0);
  const int code = velmora::test::dans_un_enfant(
      [&] {
        // The two passes cover different risks: without a reader, opening a pipe for writing
        // normally blocks; with one, the open would succeed and the text would be sent.
        for (const bool lecteur : {false, true}) {
          // O_NONBLOCK lets the read end open at once although there is no writer yet; a plain
          // open would wait for one.
          const int lu = lecteur ? ::open((e.racine() / "tube").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
          try {
            write_text({.path = "tube", .content = "x", .append = true, .base = e.racine(), .confine = true});
            return 1;
          } catch (const fs::filesystem_error& x) {
            // The rfind from position 0 tests that the message begins with this text; the path
            // that follows it is not compared. Both the error code and the wording are part of
            // what is expected.
            if (x.code().value() != EINVAL || velmora::erreurs_systeme::message(x).rfind(
                                                   "écriture refusée : ce n'est pas un fichier ordinaire : ", 0) != 0)
              return 2;
          }
          char c;
          // Zero means end of file: the pipe is empty and nobody holds its write end. A byte
          // received would give 1, and a write end left open would give -1, so both cases fail.
          if (lecteur && ::read(lu, &c, 1) != 0) return 3;
          if (lu >= 0) ::close(lu);
        }
        return 0;
      },
      [] {
        ::alarm(20);
        return 0;
      });
  // A non-zero code tells which check failed: 1 when the append was accepted, 2 for the wrong
  // error, 3 when the pipe was not at end of file.
  EXPECT_EQ(code, 0);
  struct stat st {};
  // The type is checked again afterwards, since replacing the pipe by an ordinary file of the same
  // name would also avoid blocking.
  ASSERT_EQ(::lstat((e.racine() / "tube").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(Ecriture, DossierLienEtMode) {
  EspaceTemp e;
  e.ecrire("d/garde.txt", "x");
  EXPECT_THROW(write_text({.path = "d", .content = "x", .base = e.racine()}), fs::filesystem_error);
  EXPECT_EQ(e.lire("d/garde.txt"), "x");
  e.ecrire("f", "x");
  // The parent f is an ordinary file, so no directory can be made there and the write fails with a
  // system error.
  EXPECT_THROW(write_text({.path = "f/sous.txt", .content = "x", .base = e.racine()}), fs::filesystem_error);

  // Par un lien : la cible est écrite, le lien reste un lien.
  e.ecrire("cible.txt", "ancien");
  fs::create_symlink(e.racine() / "cible.txt", e.racine() / "lien.txt");
  // The result names the target of the link, not the name that was passed.
  EXPECT_EQ(write_text({.path = "lien.txt", .content = "neuf", .base = e.racine()})["written"],
            (e.canonique() / "cible.txt").native());
  EXPECT_TRUE(fs::is_symlink(e.racine() / "lien.txt"));
  EXPECT_EQ(e.lire("cible.txt"), "neuf");
  // Un lien pendant est suivi : le fichier naît à la cible du lien.
  fs::create_symlink(e.racine() / "naitra.txt", e.racine() / "pendant.txt");
  write_text({.path = "pendant.txt", .content = "n", .base = e.racine()});
  EXPECT_EQ(e.lire("naitra.txt"), "n");

  // Le mode du fichier remplacé est gardé.
  e.ecrire("script.sh", "echo 1");
  // Mode 0740 differs from what a newly created file would normally get, so a replacement that
  // forgot to copy the mode would be noticed.
  fs::permissions(e.racine() / "script.sh", fs::perms::owner_all | fs::perms::group_read);
  write_text({.path = "script.sh", .content = "echo 2", .base = e.racine()});
  EXPECT_EQ(fs::status(e.racine() / "script.sh").permissions(), fs::perms::owner_all | fs::perms::group_read);
}

// --- Droits du fichier remplacé -------------------------------------------------------------------

namespace {

constexpr uid_t PERSONNE = 65534;  // l'utilisateur de sans_privileges

// Snapshot of what a rewrite may alter, compared in one go by the defaulted equality so that a
// failure shows the four values together.
struct Fiche {
  std::string contenu;
  uid_t uid;
  gid_t gid;
  unsigned mode;
  bool operator==(const Fiche&) const = default;
  friend std::ostream& operator<<(std::ostream& o, const Fiche& f) {
    // The mode is printed in octal, as chmod takes it; the stream is put back to decimal because
    // the flag would otherwise stay on for whatever is printed next.
    return o << '{' << f.contenu << ' ' << f.uid << ':' << f.gid << ' ' << std::oct << f.mode << std::dec << '}';
  }
};

Fiche fiche(const EspaceTemp& e, const std::string& nom) {
  struct stat st {};
  // A missing file gives a recognizable record instead of stopping the test, and the comparison
  // then fails with a readable message.
  if (::stat((e.racine() / nom).c_str(), &st) != 0) return {"<absent>", 0, 0, 0};
  // The mask keeps the permission bits plus setuid, setgid and sticky, and drops the file type.
  return {e.lire(nom), st.st_uid, st.st_gid, st.st_mode & 07777u};
}

// Pose un fichier de contenu « ancien\n » avec ce propriétaire, ce groupe et ce mode.
void poser(const EspaceTemp& e, const std::string& nom, uid_t uid, gid_t gid, unsigned mode) {
  e.ecrire(nom, "ancien\n");
  // The owner is set before the mode because on Linux chown clears the setuid and setgid bits of
  // an executable file; in the other order those cases would start without them.
  ASSERT_EQ(::chown((e.racine() / nom).c_str(), uid, gid), 0);
  ASSERT_EQ(::chmod((e.racine() / nom).c_str(), mode), 0);
}

// Édite (edit) puis écrit (write) `nom` ; rend le code d'erreur du système levé par les deux (0 quand
// les deux passent), -1 quand ils diffèrent ou que l'édition n'a pas laissé le texte attendu.
int editer_et_ecrire(const EspaceTemp& e, const std::string& nom) {
  // Turns a system error into its number so the two operations can be compared; other exceptions
  // pass through.
  const auto code = [](auto&& f) {
    try {
      f();
      return 0;
    } catch (const fs::filesystem_error& x) {
      return x.code().value();
    }
  };
  // The edit must come first, since it looks for the initial word ancien, which the write then
  // erases.
  const int edition = code([&] {
    replace_text({.path = nom, .old = "ancien", .new_ = "édité", .base = e.racine(), .confine = true});
  });
  if (edition == 0 && e.lire(nom) != "édité\n") return -1;
  const int ecriture =
      code([&] { write_text({.path = nom, .content = "neuf\n", .base = e.racine(), .confine = true}); });
  // Both operations must decide alike: a success followed by EACCES gives -1, which matches no
  // expected code.
  return edition == ecriture ? edition : -1;
}

}  // namespace

// Sans privilège, dans un espace qui lui appartient : un fichier que l'utilisateur ne peut pas écrire
// n'est jamais remplacé ; celui qu'il peut écrire garde mode, propriétaire et groupe, même quand le
// remplacement ne pourrait pas les reprendre (il est alors réécrit sur place).
TEST(EcritureDroits, SansPrivilegeLeDroitDuFichierDecide) {
  if (::geteuid() != 0) GTEST_SKIP() << "il faut être root pour poser les propriétaires";
  EspaceTemp e;
  // The user owns the directory and could therefore rename a new file over any entry in it. The
  // refusals expected below thus have to come from the rights on the file itself.
  ASSERT_EQ(::chown(e.racine().c_str(), PERSONNE, PERSONNE), 0);
  // Two cases show the rule: a file of mode 0444 is refused even to its owner, while a root file
  // of mode 0666 is accepted through the rights given to others. For the special bits, 02750
  // becomes 0750 because the group may execute, but 02640 keeps its setgid bit.
  struct Cas {
    const char* nom;
    uid_t uid;
    gid_t gid;
    unsigned mode;
    int erreur;  // attendue pour write comme pour edit ; 0 : les deux passent
    unsigned apres = 0;  // mode après la réécriture ; 0 : `mode`
  } cas[] = {
      {"lecture_seule.txt", PERSONNE, PERSONNE, 0444, EACCES},
      {"a_root.txt", 0, 0, 0644, EACCES},
      {"a_root_ouvert.txt", 0, 0, 0666, 0},          // propriétaire impossible à reprendre
      {"groupe_root.txt", PERSONNE, 0, 0664, 0},     // groupe impossible à reprendre
      {"a_soi.txt", PERSONNE, PERSONNE, 0640, 0},    // remplacement ordinaire
      // Comme pour une écriture ordinaire sans privilège : setuid effacé, setgid aussi quand le groupe
      // peut exécuter le fichier, que le fichier soit remplacé ou réécrit sur place.
      {"setgid.sh", PERSONNE, PERSONNE, 02750, 0, 0750},
      {"setuid", PERSONNE, PERSONNE, 04755, 0, 0755},
      {"setuid_setgid", PERSONNE, PERSONNE, 06755, 0, 0755},
      {"setgid_sans_x", PERSONNE, PERSONNE, 02640, 0},
      {"setuid_a_root", 0, 0, 04777, 0, 0777},
  };
  for (const Cas& c : cas) poser(e, c.nom, c.uid, c.gid, c.mode);
  int i = 0;
  for (const Cas& c : cas) {
    // Numbering starts at 1 so that the code returned for a failed case cannot be mistaken for 0,
    // the success code.
    ++i;
    const int code = velmora::test::sans_privileges([&] { return editer_et_ecrire(e, c.nom) == c.erreur ? 0 : i; });
    EXPECT_EQ(code, 0) << c.nom;
    const std::string attendu = c.erreur == 0 ? "neuf\n" : "ancien\n";
    // Checked back as root, which can read any of the files whatever their mode. A refused file
    // must still hold its old content as well as its old rights.
    EXPECT_EQ(fiche(e, c.nom), (Fiche{attendu, c.uid, c.gid, c.apres != 0 ? c.apres : c.mode})) << c.nom;
  }
  // Aucun fichier temporaire laissé derrière.
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& x : fs::directory_iterator(e.racine())) ++n;
  // The directory must contain exactly the files placed at the start; a leftover temporary file
  // would make the count higher.
  EXPECT_EQ(n, std::size(cas));
}

// Root peut tout écrire : le fichier remplacé garde malgré tout mode, propriétaire et groupe.
TEST(EcritureDroits, RootGardeModeProprietaireEtGroupe) {
  if (::geteuid() != 0) GTEST_SKIP() << "il faut être root";
  EspaceTemp e;
  // Owner 1234 and group 5678 differ from root's own, so a replacement file that simply kept its
  // creator's identity would be caught.
  poser(e, "ro.txt", 1234, 5678, 0444);
  poser(e, "setgid.sh", 1234, 5678, 02754);
  poser(e, "setuid", 1234, 5678, 06755);
  for (const char* nom : {"ro.txt", "setgid.sh", "setuid"}) {
    // Read before the operation, so the expected mode is the one really on disk, setuid and setgid
    // bits included. Unlike the unprivileged case, these bits must survive.
    const unsigned mode = fiche(e, nom).mode;
    EXPECT_EQ(editer_et_ecrire(e, nom), 0) << nom;
    EXPECT_EQ(fiche(e, nom), (Fiche{"neuf\n", 1234, 5678, mode})) << nom;
  }
}

namespace {

// Une écriture par un nom qui a un autre lien physique hors de l'espace.
enum class Op { Ecrire, Editer, Ajouter };

// Fait l'opération sur `nom` ; rend le code d'erreur du système levé (0 quand elle passe).
int operer(const EspaceTemp& e, const std::string& nom, Op op) {
  // Op selects one of the three calls. Writing and editing lead to the same final text, so the
  // caller needs a separate expectation only for the append.
  try {
    if (op == Op::Ecrire) write_text({.path = nom, .content = "neuf\n", .base = e.racine(), .confine = true});
    if (op == Op::Editer)
      replace_text({.path = nom, .old = "ancien", .new_ = "neuf", .base = e.racine(), .confine = true});
    if (op == Op::Ajouter)
      write_text({.path = nom, .content = "neuf\n", .append = true, .base = e.racine(), .confine = true});
    return 0;
  } catch (const fs::filesystem_error& x) {
    return x.code().value();
  }
}

}  // namespace

// Un fichier qui a d'autres liens physiques n'est jamais réécrit sur place : il est remplacé par un
// renommage qui rompt le lien, ou refusé quand son propriétaire ne pourrait être repris. Le fichier
// hors de l'espace reste intact dans tous les cas.
TEST(EcritureDroits, LienPhysiqueVersLExterieur) {
  if (::geteuid() != 0) GTEST_SKIP() << "il faut être root pour poser les propriétaires";
  EspaceTemp e;
  velmora::test::DossierTemp dehors;
  // As above, the user must be able to create and rename entries in the space, otherwise replacing
  // the link would fail for an unrelated reason.
  ASSERT_EQ(::chown(e.racine().c_str(), PERSONNE, PERSONNE), 0);
  struct Cas {
    const char* nom;
    uid_t uid;  // propriétaire du fichier du dehors
    unsigned mode;
    bool root;   // l'opération est faite par root, sinon sans privilège
    int erreur;  // 0 : le lien est remplacé
  } cas[] = {
      {"a_root", 0, 0666, false, EMLINK},  // propriétaire impossible à reprendre : refus
      {"a_soi", PERSONNE, 0644, false, 0},
      {"par_root", 1234, 0644, true, 0},
  };
  int i = 0;
  for (const Cas& c : cas) {
    for (const Op op : {Op::Ecrire, Op::Editer, Op::Ajouter}) {
      ++i;
      // Each pair of case and operation gets its own file, such as a_soi-2 for the append, because
      // one successful operation breaks the link and would spoil the next.
      const std::string nom = std::string(c.nom) + "-" + std::to_string(static_cast<int>(op));
      const fs::path externe = dehors / nom;
      velmora::test::ecrire_fichier(externe, "ancien\n");
      ASSERT_EQ(::chown(externe.c_str(), c.uid, c.uid), 0);
      ASSERT_EQ(::chmod(externe.c_str(), c.mode), 0);
      // From here the same inode has a name inside the space and one outside, so a rewrite in
      // place through the inner name would alter the outer file.
      ASSERT_EQ(::link(externe.c_str(), (e.racine() / nom).c_str()), 0);
      // Root cases run directly in the test process; the others go through sans_privileges. In
      // both, the number i stands for a mismatch and 0 for the expected outcome.
      const int code = c.root ? (operer(e, nom, op) == c.erreur ? 0 : i)
                              : velmora::test::sans_privileges([&] { return operer(e, nom, op) == c.erreur ? 0 : i; });
      EXPECT_EQ(code, 0) << nom;
      struct stat dedans {}, ext {};
      ASSERT_EQ(::stat(externe.c_str(), &ext), 0);
      ASSERT_EQ(::stat((e.racine() / nom).c_str(), &dedans), 0);
      // These three checks hold whether the operation was refused or not: content, owner and mode
      // of the outer file must not move.
      EXPECT_EQ(velmora::test::lire_fichier(externe), "ancien\n") << nom;
      EXPECT_EQ(ext.st_uid, c.uid) << nom;
      EXPECT_EQ(ext.st_mode & 07777, c.mode) << nom;
      if (c.erreur != 0) {
        EXPECT_EQ(e.lire(nom), "ancien\n") << nom;
        // The same inode number on both sides shows that a refusal left the link itself in place,
        // not just an identical copy.
        EXPECT_EQ(dedans.st_ino, ext.st_ino) << nom;
      } else {
        // An append must also go through a replacement here, so the new file has to start with a
        // copy of the old text.
        EXPECT_EQ(e.lire(nom), op == Op::Ajouter ? "ancien\nneuf\n" : "neuf\n") << nom;
        EXPECT_NE(dedans.st_ino, ext.st_ino) << nom;
        // The outer name is now the only one left on the old inode, which proves that the link was
        // broken by the replacement.
        EXPECT_EQ(ext.st_nlink, 1u) << nom;
        EXPECT_EQ(dedans.st_uid, c.uid) << nom;  // le remplaçant garde le propriétaire
      }
    }
  }
}

// --- Édition ----------------------------------------------------------------------------------------

namespace {

struct CasEdition {
  const char* nom;
  std::string initial;
  std::string old, new_;
  // The bounds are JSON values and not integers because the cases also pass text, decimals, false
  // and an empty string. The default 0 for both means no range.
  Valeur debut = 0, fin = 0;
  std::string attendu;  // résultat, « {P} » pour le chemin absolu
  std::string contenu;  // contenu attendu ensuite (inchangé quand vide et que le résultat est une erreur)
};

}  // namespace

// An extract found as it stands gives no extra key; one found only by ignoring blanks around its
// lines is reported with indentation set to true, and its whole lines are replaced by the new text
// without re-indenting. With a range, an extract found inside it confirms the range; otherwise a
// single match elsewhere is edited and the result carries no line numbers.
TEST(Edition, Cas) {
  // Holds ten lines despite its name, so the range 9 to 11 runs past the end and must be refused.
  const std::string onze = dix_lignes();
  const CasEdition cas[] = {
      {"extrait exact", "a\nb\nc\n", "b", "B", 0, 0, R"({"edited": "{P}", "replacements": 1})", "a\nB\nc\n"},
      {"extrait deux fois", "x\ny\nx\n", "x", "z", 0, 0,
       R"({"error": "extrait ambigu (2 occurrences) — élargis old", "path": "{P}"})", ""},
      {"sans chevauchement", "aaa", "aa", "X", 0, 0, R"({"edited": "{P}", "replacements": 1})", "Xa"},
      {"numéros copiés des deux côtés", "def f():\n    return 1\n", "1|def f():\n2|    return 1",
       "1|def f():\n2|    return 2", 0, 0, R"({"edited": "{P}", "replacements": 1})", "def f():\n    return 2\n"},
      {"remplacement en partie numéroté", "a\nb\n", "b", "1|x\ny", 0, 0, R"({"edited": "{P}", "replacements": 1})",
       "a\n1|x\ny\n"},
      {"autre indentation", "if a:\n    x = 1\n    y = 2\nfin\n", "\tx = 1\n\ty = 2", "z = 3", 0, 0,
       R"({"edited": "{P}", "replacements": 1, "indentation": true})", "if a:\nz = 3\nfin\n"},
      {"tolérant sur la dernière ligne sans fin", "a\n  b", "b\t", "c", 0, 0,
       R"({"edited": "{P}", "replacements": 1, "indentation": true})", "a\nc"},
      {"tolérant, remplacement vide", "a\n  b\nc\n", "b\t", "", 0, 0,
       R"({"edited": "{P}", "replacements": 1, "indentation": true})", "a\n\nc\n"},
      {"extrait en CR LF", "a\n b\n c\nd\n", "b\r\nc", "X", 0, 0,
       R"({"edited": "{P}", "replacements": 1, "indentation": true})", "a\nX\nd\n"},
      {"tolérant ambigu", "  a\nb\n\ta\n", "a ", "x", 0, 0,
       R"({"error": "extrait ambigu (2 occurrences) — élargis old", "path": "{P}"})", ""},
      {"ligne vide de l'extrait face à une ligne vide", "a\n\nb\n", "a\n \nb ", "x", 0, 0,
       R"({"edited": "{P}", "replacements": 1, "indentation": true})", "x\n"},
      {"extrait vide", "a\n", "", "x", 0, 0, R"({"error": "extrait vide"})", ""},
      {"plage 3 à 5", onze, "", "X", 3, 5, R"({"edited": "{P}", "replacements": 1, "start_line": 3, "end_line": 5})",
       "l1\nl2\nX\nl6\nl7\nl8\nl9\nl10\n"},
      {"plage 3 à 3 vidée", onze, "", "", 3, 3,
       R"({"edited": "{P}", "replacements": 1, "start_line": 3, "end_line": 3})",
       "l1\nl2\nl4\nl5\nl6\nl7\nl8\nl9\nl10\n"},
      {"plage à l'envers", onze, "", "X", 5, 3, R"({"error": "plage invalide", "path": "f.txt"})", ""},
      {"début sans fin", onze, "", "X", 4, 0, R"({"error": "plage invalide", "path": "f.txt"})", ""},
      {"plage hors fichier", onze, "", "X", 9, 11, R"({"error": "plage hors fichier", "path": "{P}"})", ""},
      {"dernière ligne sans fin", dix_lignes(false), "", "x", 9, 10,
       R"({"edited": "{P}", "replacements": 1, "start_line": 9, "end_line": 10})",
       "l1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nx\n"},
      {"fichier vide et plage", "", "", "x", 1, 1, R"({"error": "plage hors fichier", "path": "{P}"})", ""},
      {"plage confirmée par l'extrait", onze, "3|  l3\n\n4|l4 ", "Y", 3, 4,
       R"({"edited": "{P}", "replacements": 1, "start_line": 3, "end_line": 4})",
       "l1\nl2\nY\nl5\nl6\nl7\nl8\nl9\nl10\n"},
      {"plage fausse, extrait ailleurs", onze, "l7", "Y", 1, 2, R"({"edited": "{P}", "replacements": 1})",
       "l1\nl2\nl3\nl4\nl5\nl6\nY\nl8\nl9\nl10\n"},
      {"plage et remplacement numéroté", onze, "", "1|a\n2|b\n", 1, 2,
       R"({"edited": "{P}", "replacements": 1, "start_line": 1, "end_line": 2})",
       "1|a\n2|b\nl3\nl4\nl5\nl6\nl7\nl8\nl9\nl10\n"},
      {"numéro en texte", onze, "", "X", "3", " 3 ",
       R"({"edited": "{P}", "replacements": 1, "start_line": 3, "end_line": 3})",
       "l1\nl2\nX\nl4\nl5\nl6\nl7\nl8\nl9\nl10\n"},
      {"numéro illisible", onze, "", "X", "abc", 0, R"({"error": "plage invalide", "path": "f.txt"})", ""},
      {"numéro décimal en texte", onze, "", "X", "3.5", 4, R"({"error": "plage invalide", "path": "f.txt"})", ""},
      {"numéro flottant tronqué", onze, "", "X", 2.9, 2.2,
       R"({"edited": "{P}", "replacements": 1, "start_line": 2, "end_line": 2})",
       "l1\nX\nl3\nl4\nl5\nl6\nl7\nl8\nl9\nl10\n"},
      {"valeurs fausses : pas de plage", "a\nb\n", "b", "c", false, "", R"({"edited": "{P}", "replacements": 1})",
       "a\nc\n"},
      {"fins CR LF réécrites en LF", "a\r\nb\r\nc\rd", "b", "B", 0, 0, R"({"edited": "{P}", "replacements": 1})",
       "a\nB\nc\nd"},
      {"marque d'ordre gardée", "\xEF\xBB\xBFx\ny\n", "y", "z", 0, 0, R"({"edited": "{P}", "replacements": 1})",
       "\xEF\xBB\xBFx\nz\n"},
  };
  for (const auto& c : cas) {
    // A fresh space for each case, so an edit cannot influence the next one.
    EspaceTemp e;
    e.ecrire("f.txt", c.initial);
    const auto r = replace_text(
        {.path = "f.txt", .old = c.old, .new_ = c.new_, .start_line = c.debut, .end_line = c.fin, .base = e.racine()});
    EXPECT_EQ(velmora::json::dumps(r), remplacer_p(c.attendu, (e.canonique() / "f.txt").native())) << c.nom;
    // An error with no expected content means the file must be unchanged. Without an error an
    // empty string is taken literally, as an empty file.
    EXPECT_EQ(e.lire("f.txt"), c.contenu.empty() && r.contains("error") ? c.initial : c.contenu) << c.nom;
  }
}

TEST(Edition, IntrouvableEtProche) {
  EspaceTemp e;
  e.ecrire("f.txt", dix_lignes());
  const std::string p = (e.canonique() / "f.txt").native();
  // The extra x prevents any match, even when blanks are ignored, but l7 remains the closest line.
  const auto r = replace_text({.path = "f.txt", .old = "  l7x", .new_ = "y", .base = e.racine()});
  // The hint starts two lines above the closest line, at 5, and stops at the end of the file. Its
  // lines are numbered, hence the advice to copy the extract without the numbers.
  EXPECT_EQ(r, (Valeur{{"error", "extrait introuvable"},
                       {"path", p},
                       {"indice", "copie old depuis ce bloc, sans les numéros"},
                       {"proche", "5|l5\n6|l6\n7|l7\n8|l8\n9|l9\n10|l10"}}));
  EXPECT_EQ(e.lire("f.txt"), dix_lignes());
  // Plage qui ne contient pas l'extrait, extrait introuvable : rien n'est écrit.
  EXPECT_EQ(
      replace_text(
          {.path = "f.txt", .old = "zzz", .new_ = "y", .start_line = 1, .end_line = 2, .base = e.racine()})["error"],
      "extrait introuvable");
  EXPECT_EQ(e.lire("f.txt"), dix_lignes());
  // Fichier absent : sans `path` en mode extrait, avec en mode plage.
  const std::string absent = (e.canonique() / "absent.txt").native();
  const std::string message =
      "fichier introuvable: " + absent + ". Il n'existe pas encore : utilise write pour le créer.";
  EXPECT_EQ(replace_text({.path = "absent.txt", .old = "a", .base = e.racine()}), (Valeur{{"error", message}}));
  EXPECT_EQ(replace_text({.path = "absent.txt", .start_line = 1, .end_line = 1, .base = e.racine()}),
            (Valeur{{"error", message}, {"path", absent}}));
}

TEST(Edition, UTF8InvalideModeEtFinsWindows) {
  EspaceTemp e;
  e.ecrire("inv.txt", "a\nb\xFF\n");
  EXPECT_THROW(replace_text({.path = "inv.txt", .old = "a", .new_ = "x", .base = e.racine()}), ErreurDecodage);
  EXPECT_THROW(
      replace_text({.path = "inv.txt", .old = "a", .new_ = "x", .start_line = 1, .end_line = 1, .base = e.racine()}),
      ErreurDecodage);
  EXPECT_THROW(replace_text({.path = "inv.txt", .new_ = "x", .start_line = 1, .end_line = 1, .base = e.racine()}),
               ErreurDecodage);
  EXPECT_EQ(e.lire("inv.txt"), "a\nb\xFF\n");

  e.ecrire("x.sh", "echo 1\necho 2\n");
  fs::permissions(e.racine() / "x.sh", fs::perms::owner_all);
  replace_text({.path = "x.sh", .old = "echo 2", .new_ = "echo 3", .base = e.racine(), .fins_crlf = true});
  EXPECT_EQ(e.lire("x.sh"), "echo 1\r\necho 3\r\n");
  EXPECT_EQ(fs::status(e.racine() / "x.sh").permissions(), fs::perms::owner_all);
}

TEST(Edition, Remplacement) {
  const std::pair<std::string, std::string> cas[] = {
      {"1|a\n\n2|b\n", "a\n\nb\n"}, {"1|a\nb", "1|a\nb"}, {"  1|a", "  1|a"}, {"\n  \n", "\n  \n"}, {"", ""},
  };
  // Numbers are dropped only when each non-blank line has one: 1|a followed by b stays whole,
  // since 1| may then be real text. Blank lines do not count against it and are kept.
  for (const auto& [n, attendu] : cas) EXPECT_EQ(_nouveau(n), attendu) << n;
  // The number is removed before the blanks are trimmed: 3| goes, but 4| follows a tab and stays.
  // Blank lines vanish, as does the CR.
  EXPECT_EQ(_normaliser_extrait("3|  a  \n\n\t4|b\r\n"), "a\n4|b");
}

// --- Bloc le plus proche ----------------------------------------------------------------------------

TEST(Proche, Rapport) {
  const auto u = [](const char* s) { return velmora::texte::decoder(s); };
  // Twice the matched characters over the total length: bcd is common, so 2 × 3 / 8 = 0.75.
  EXPECT_DOUBLE_EQ(ratio(u("abcd"), u("bcde")), 0.75);
  EXPECT_DOUBLE_EQ(ratio(u("abc"), u("abc")), 1.0);
  EXPECT_DOUBLE_EQ(ratio(u("abc"), u("xyz")), 0.0);
  // Caractères populaires d'un bloc de 200 caractères et plus, écartés de l'index.
  EXPECT_DOUBLE_EQ(ratio(u("aab xyz"), u((std::string(150, 'a') + std::string(60, 'b') + "xyz").c_str())),
                   0.045454545454545456);
  std::string hello;
  // Forty repetitions give 240 characters, enough to pass the threshold of 200 and make the
  // letters of hello popular.
  for (int i = 0; i < 40; ++i) hello += "hello ";
  // The lengths are 15 and 249, and the expected value is 2 × 15 / 264: the 15 characters are
  // still matched although frequent ones are left out of the index.
  EXPECT_DOUBLE_EQ(ratio(u("hello world foo"), u((hello + "world foo").c_str())), 0.11363636363636363);
  // The lengths are 31 and 27; everything in the shorter text but its last digit matches, so 2 ×
  // 26 / 58.
  EXPECT_DOUBLE_EQ(ratio(u("def calcul(x):\n    return x * 2"), u("def calcul(x):\nreturn x * 3")), 0.896551724137931);
}

TEST(Proche, Fenetres) {
  std::string cent;
  for (int i = 1; i <= 100; ++i) cent += "valeur_" + std::to_string(i) + " = " + std::to_string(i * 7) + "\n";
  // Rebuilds the expected hint for lines de to a, both included, in the numbered form used by
  // reading.
  const auto numeros = [](int de, int a) {
    std::string r;
    for (int i = de; i <= a; ++i)
      r += (i > de ? "\n" : "") + std::to_string(i) + "|valeur_" + std::to_string(i) + " = " + std::to_string(i * 7);
    return r;
  };
  EXPECT_EQ(_proche("", "x"), "");
  EXPECT_EQ(_proche("a\nb\nc\nd\ne\n", "c"), "1|a\n2|b\n3|c\n4|d\n5|e");
  EXPECT_EQ(_proche(cent, "valeur_1 = 7"), numeros(1, 15));
  // The hint begins two lines before the match and spans at most 15 lines: 40 - 2 = 38, then 38 to
  // 52.
  EXPECT_EQ(_proche(cent, "valeur_40 = 280"), numeros(38, 52));
  EXPECT_EQ(_proche(cent, "valeur_99 = 693"), numeros(97, 100));
  // Aiguille vide (blancs ou préfixes seuls) : lignes 1 à 15.
  EXPECT_EQ(_proche(cent, "  \n\n"), numeros(1, 15));
  EXPECT_EQ(_proche(cent, "12|"), numeros(1, 15));
  // Numéros copiés et indentation ignorés ; l'indentation du fichier est gardée dans l'indice.
  EXPECT_EQ(_proche("a\nb\n    def f(x):\n        return x\nc\n", "9|def f(x):\n10|  return x"),
            "1|a\n2|b\n3|    def f(x):\n4|        return x\n5|c");
  // Deux blocs aussi proches : le plus haut l'emporte.
  std::string egal;
  for (int i = 0; i < 30; ++i) egal += (i == 5 || i == 25) ? "cible\n" : "autre chose " + std::to_string(i) + "\n";
  EXPECT_EQ(_proche(egal, "cible").substr(0, 2), "4|");
}
