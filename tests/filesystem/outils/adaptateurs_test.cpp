/*
 * Runs the ten workspace tools on real temporary directories and compares their answers, often
 * down to the exact text and key order. A small fixture builds a registry over a fresh workspace.
 * Tests then call a tool through that registry, where arguments are checked first, or call the
 * tool's function directly when the registry would refuse the input. Expected paths are built from
 * the canonical root, because the tools report resolved paths. The later tests cover permissions,
 * symbolic links and a file swapped by a second thread during the calls.
 */
#include "filesystem/outils/outils.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "filesystem/outils/catalogue.hpp"
#include "filesystem/sans_privileges.hpp"
#include "securite.hpp"
#include "outils/fixtures.hpp"
#include "socle/json.hpp"
#include "socle/texte.hpp"

namespace fs = std::filesystem;
namespace a = velmora::adaptateurs;
using velmora::OutilPtr;
using velmora::test::EspaceTemp;
using velmora::test::HomeTemp;
using Valeur = velmora::json::Valeur;

namespace {

// Un jeu d'outils sur un espace temporaire, appelé par le registre comme le fait l'agent.
struct Jeu {
  // Members are initialised in declaration order: the workspace must exist before racine resolves
  // it and before the registry is built on it. Reordering these fields would read ws before its
  // construction.
  EspaceTemp ws;
  // Canonical, because a temporary directory may itself be reached through a link and the expected
  // error messages are built from this path.
  fs::path racine = fs::canonical(ws.racine());
  velmora::Tools outils;
  // With no argument, run executes without confinement. A test that needs other settings passes
  // its own options.
  explicit Jeu(a::OptionsOutilsFichiers o = {.sandbox = false}) : outils(velmora::default_tools(ws.racine(), o)) {}

  // An unknown name throws instead of dereferencing an empty pointer, so a typo in a test shows up
  // as a named error. Use the returned reference only while this Jeu is alive.
  const velmora::Outil& outil(const std::string& nom) const {
    auto t = outils.outil(nom);
    if (!t) throw std::runtime_error("outil absent: " + nom);
    return *t;
  }
  // Returns the tool's raw text, which lets a test pin spacing and key order as well as values.
  std::string appeler(const std::string& nom, Valeur args = Valeur::object()) const {
    return outils.run(nom, args);
  }
  // Appel de la fonction outil elle-même, défauts remplis : le registre refuse déjà un argument requis
  // vide, l'outil doit pourtant y répondre seul.
  std::string direct(const std::string& nom, Valeur args) const {
    // Only absent parameters that have a default are filled in. For grep called with just an empty
    // pattern, where becomes "." and extensions becomes "", while the empty pattern reaches the
    // tool unchanged.
    for (const auto& p : outil(nom).parametres)
      if (!args.contains(p.nom) && p.defaut) args[p.nom] = *p.defaut;
    return outil(nom).fn(args);
  }
  // Text that does not parse records a failure and gives back a null value instead of reading an
  // empty optional. It does not suit a successful run, whose answer starts with an exit_code line
  // before the JSON.
  Valeur json(const std::string& nom, Valeur args = Valeur::object()) const {
    auto v = velmora::json::parse(appeler(nom, std::move(args)));
    EXPECT_TRUE(v.has_value());
    return v.value_or(Valeur());
  }
};

// Keeps the order of the tools, so comparing the result also checks their order.
std::vector<std::string> noms(const std::vector<OutilPtr>& outils) {
  std::vector<std::string> r;
  for (const auto& t : outils) r.push_back(t->nom);
  return r;
}

}  // namespace

// Vector equality is sensitive to order: moving a tool in the registry breaks this test just as
// removing one does.
TEST(OutilsFichiers, OrdreEtJeuEnLectureSeule) {
  EspaceTemp ws;
  EXPECT_EQ(velmora::default_tools(ws.racine()).names(),
            (std::vector<std::string>{"tree", "find", "grep", "read", "edit", "write", "mkdir", "ls", "run", "search"}));
  EXPECT_EQ(noms(a::outils_fichiers(ws.racine())), a::NOMS_OUTILS);
  // Read-only mode drops edit, write, mkdir and run. The remaining tools keep their relative
  // order, so ls comes right after read.
  EXPECT_EQ(velmora::default_tools(ws.racine(), {.read_only = true}).names(), a::NOMS_LECTURE);
  EXPECT_EQ(a::NOMS_LECTURE, (std::vector<std::string>{"tree", "find", "grep", "read", "ls", "search"}));
}

// Les listes tirées de la table : chaque outil y a sa ligne, et le jeu de lecture seule est le jeu
// complet moins les outils que la lecture seule refuse.
TEST(OutilsFichiers, ListesTireesDeLaTable) {
  using SV = std::vector<std::string_view>;
  EXPECT_EQ(SV(velmora::OUTILS_MUTATION.begin(), velmora::OUTILS_MUTATION.end()), (SV{"edit", "write", "mkdir", "run"}));
  // The list is computed at compile time by selecting table rows through a pointer to one of their
  // members. Here run and search are the two tools left out.
  constexpr auto masques = a::noms_outils_fichiers<&a::OutilFichier::scratch_masque>();
  EXPECT_EQ(SV(masques.begin(), masques.end()), (SV{"tree", "find", "grep", "read", "edit", "write", "mkdir", "ls"}));
  std::vector<std::string> lecture;
  // Rebuilds the read-only list by filtering the full one. A new tool that changes the disk must
  // therefore be known to est_outil_mutation, or it would turn up in this list.
  for (const std::string& n : a::NOMS_OUTILS)
    if (!velmora::est_outil_mutation(n)) lecture.push_back(n);
  EXPECT_EQ(lecture, a::NOMS_LECTURE);
  EspaceTemp ws;
  const auto outils = a::outils_fichiers(ws.racine());
  // The size check has to stop the test, because the loop below indexes both sequences with the
  // same i.
  ASSERT_EQ(outils.size(), a::OUTILS_FICHIERS.size());
  for (std::size_t i = 0; i < outils.size(); ++i) EXPECT_EQ(outils[i]->nom, a::OUTILS_FICHIERS[i].nom);
}

TEST(OutilsFichiers, EspaceVideOuAbsent) {
  EspaceTemp ws;
  velmora::test::VariablesEnv env;
  env.poser("VELMORA_WORKSPACE", ws.racine().string());
  // A missing workspace and an empty path must both fall back to the environment variable. The
  // relative x.txt then has to land in ws, which the final check confirms on disk.
  for (const std::optional<fs::path>& w : {std::optional<fs::path>(), std::optional<fs::path>("")}) {
    velmora::Tools t = velmora::default_tools(w);
    EXPECT_EQ(velmora::json::parse(t.run("write", {{"path", "x.txt"}, {"content", "x"}}))->at("written"), "x.txt");
  }
  EXPECT_TRUE(ws.existe("x.txt"));
}

// Pins the documentation text and the parameter table of the tools. Line breaks and indentation
// count in the full text, whereas a single parameter's description is expected with its wrapped
// lines joined.
TEST(OutilsFichiers, DocumentationEtParametres) {
  Jeu j;
  EXPECT_EQ(j.outil("tree").documentation,
            "Cartographie un répertoire en arborescence courte.\n\nArgs:\n"
            "    where: Point de départ (vide = espace de travail entier).\n"
            "    max_depth: Profondeur max. Défaut 2. Pour aller plus loin, viser un sous-dossier.\n"
            "\nSortie:\n    str: JSON de l'arborescence réelle sur disque.");
  EXPECT_EQ(j.outil("run").documentation,
            "Lance une commande shell dans l'espace de travail.\n\nArgs:\n"
            "    command: Ligne shell (tests, git, build). ``&&`` et les pipes sont permis.\n"
            "    timeout: Secondes demandées. Par défaut 60 ; pour install / build / test\n"
            "        le délai est allongé automatiquement (jusqu'à 600 s). Passe une\n"
            "        valeur > 60 pour forcer plus long, ou une valeur basse pour\n"
            "        couper plus tôt.\n"
            "\nSortie:\n    str: ``exit_code`` en tête, puis la sortie. Un délai inclut la sortie partielle.");
  EXPECT_EQ(j.outil("search").documentation,
            "Cherche dans l'index FTS du workspace (chemins, symboles, contenu).\n\n"
            "Préférer search à un tree profond sur un gros dépôt.\n\nArgs:\n"
            "    query: Mots ou symbole à trouver.\n"
            "    limit: Nombre max de résultats (plafonné).\n"
            "\nSortie:\n    str: JSON des matches (path, symbols, snippet).");
  // Schéma de chaque outil : nom, type, défaut (absent = requis).
  struct P {
    std::string nom, type;
    // A default that is an empty string is written here as two quote characters, so it cannot be
    // confused with the empty text that marks a required parameter.
    std::string defaut;  // forme JSON, vide : requis
  };
  // Parameters are compared by position, so their order in each row matters as much as their
  // names.
  const std::vector<std::pair<std::string, std::vector<P>>> attendus = {
      {"tree", {{"where", "str", "\".\""}, {"max_depth", "int", "2"}}},
      {"find", {{"name_pattern", "str", "\"*\""}, {"where", "str", "\".\""}, {"extensions", "str", "\"\""}}},
      {"grep", {{"pattern", "str", ""}, {"where", "str", "\".\""}, {"extensions", "str", "\"\""}}},
      {"read", {{"path", "str", ""}, {"start_line", "int", "1"}, {"max_lines", "int", "100"}}},
      {"edit",
       {{"path", "str", ""}, {"old", "str", "\"\""}, {"new", "str", "\"\""}, {"start_line", "int", "0"},
        {"end_line", "int", "0"}}},
      {"write", {{"path", "str", ""}, {"content", "str", ""}}},
      {"mkdir", {{"path", "str", ""}, {"parents", "bool", "true"}}},
      {"ls", {{"where", "str", "\".\""}, {"recursive", "bool", "false"}}},
      {"run", {{"command", "str", ""}, {"timeout", "int", "60"}}},
      {"search", {{"query", "str", ""}, {"limit", "int", "20"}}},
  };
  for (const auto& [nom, params] : attendus) {
    const auto& t = j.outil(nom);
    // Stops at a different parameter count, since the loop would otherwise index past the shorter
    // list.
    ASSERT_EQ(t.parametres.size(), params.size()) << nom;
    for (std::size_t i = 0; i < params.size(); ++i) {
      EXPECT_EQ(t.parametres[i].nom, params[i].nom) << nom;
      EXPECT_EQ(t.parametres[i].type, params[i].type) << nom;
      // Defaults are compared in JSON form, which also checks their type: the integer 2 gives 2,
      // while the string "." keeps its quotes.
      EXPECT_EQ(t.parametres[i].defaut ? t.parametres[i].defaut->dump() : "", params[i].defaut) << nom;
    }
  }
  // The timeout text spans several indented lines in the documentation above. Here each break and
  // its indentation have become one space.
  EXPECT_EQ(j.outil("run").parametres[1].description,
            "Secondes demandées. Par défaut 60 ; pour install / build / test le délai est allongé automatiquement "
            "(jusqu'à 600 s). Passe une valeur > 60 pour forcer plus long, ou une valeur basse pour couper plus tôt.");
  EXPECT_EQ(j.outil("edit").parametres[1].description,
            "Extrait exact, sans le préfixe ``N|``. Vide si on utilise la plage.");
}

// Checks which paths count as inside the root. A path is judged by where it leads, not by how it
// is spelled.
TEST(OutilsFichiers, ConfinementDesChemins) {
  HomeTemp home;
  Jeu j;
  const std::string r = j.racine.string();
  j.ws.ecrire("README", "x\n");
  // A sibling whose name extends the root's name: for a root /tmp/w this is /tmp/w2. A plain
  // string prefix test would wrongly place it inside.
  fs::create_directory(r + "2");
  // The link sits inside the root but its target does not, so both the link and anything below it
  // must count as outside.
  fs::create_directory_symlink("/etc", j.racine / "etc_lien");
  const a::Ancre ancre(j.racine);
  struct Cas {
    std::string chemin;
    bool dedans;
  };
  // An empty path means the root. A path that does not exist yet is still inside, which lets write
  // and mkdir create it. Read literally, "~" would be an entry of the root, so expecting false
  // shows that it gets expanded.
  for (const auto& c : std::vector<Cas>{{".", true},
                                        {"", true},
                                        {r, true},
                                        {"src/../README", true},
                                        {"pas/encore/la.txt", true},
                                        {"../" + j.racine.filename().string() + "2", false},
                                        {r + "2", false},
                                        {"~", false},
                                        {"etc_lien", false},
                                        {"etc_lien/hosts", false},
                                        {"/etc/hosts", false}}) {
    // _hors returns a value when it refuses a path and nothing when it accepts it, hence the
    // negation.
    EXPECT_EQ(!ancre._hors(c.chemin).has_value(), c.dedans) << c.chemin;
  }
  // This directory lies beside the temporary workspace rather than in it, so the test removes it
  // itself.
  fs::remove_all(r + "2");
  // The refusal repeats the path as the caller wrote it, not in resolved form.
  EXPECT_EQ(j.appeler("read", {{"path", "../x"}}), R"({"error": "hors du workspace", "path": "../x"})");
}

// Covers how paths are shown to the caller. A path under the root becomes relative, the root
// itself becomes ".", and a path outside stays absolute.
TEST(OutilsFichiers, AffichageDesCheminsEtWhere) {
  Jeu j;
  const a::Ancre ancre(j.racine);
  EXPECT_EQ(ancre._relatif(j.racine.string()), ".");
  EXPECT_EQ(ancre._relatif((j.racine / "src/a").string()), "src/a");
  EXPECT_EQ(ancre._relatif("/etc/hosts"), "/etc/hosts");
  EXPECT_EQ(ancre._relatif("src/./a"), "src/a");
  // Only the top-level path and the paths inside matches are shortened. Those under entries stay
  // absolute, and values of another shape, such as the number 3 in matches or 5 in written, pass
  // through unchanged.
  Valeur d = {{"path", j.racine.string()}, {"entries", {{{"path", (j.racine / "x").string()}}}},
              {"matches", {{{"path", (j.racine / "m").string()}}, 3}}, {"written", 5}};
  EXPECT_EQ(ancre._raccourcir(d).dump(),
            R"({"path":".","entries":[{"path":")" + (j.racine / "x").string() +
                R"("}],"matches":[{"path":"m"},3],"written":5})");

  // A list is joined with commas, and null, false, zero and the empty string all become ".". A
  // leading space is kept, so " src" is not trimmed.
  EXPECT_EQ(a::_where(Valeur::array({"src", "lib"})), "src,lib");
  for (const Valeur& v : {Valeur(""), Valeur(nullptr), Valeur(false), Valeur(0)}) EXPECT_EQ(a::_where(v), ".");
  EXPECT_EQ(a::_where(" src"), " src");
}

TEST(OutilsFichiers, Tree) {
  Jeu j;
  // Depth counts from zero at the root's children: a is 0, b is 1, c is 2 and d is 3. The default
  // depth of 2 therefore shows c and hides d.
  j.ws.ecrire("a/b/c/d/e.txt", "x");
  Valeur r = j.json("tree");
  EXPECT_EQ(r["root"], ".");
  const std::string arbre = r["tree"];
  // rfind with position 0 can only match at the start, which makes it a prefix test. The same form
  // is used throughout these tests.
  EXPECT_EQ(arbre.rfind(j.racine.filename().string() + "/\n", 0), 0u);
  EXPECT_NE(arbre.find("── c/"), std::string::npos);
  EXPECT_EQ(arbre.find("── d/"), std::string::npos) << arbre;  // profondeur 2
  EXPECT_FALSE(r.contains("indice"));
  EXPECT_NE(j.json("tree", {{"max_depth", "3"}})["tree"].get<std::string>().find("── d/"), std::string::npos);
  // Text that is not a number falls back to the default depth, while "3" above is converted and
  // reveals d.
  EXPECT_EQ(j.json("tree", {{"max_depth", "deep"}})["tree"], arbre);
  EXPECT_NE(j.json("tree", {{"max_depth", 20}})["tree"].get<std::string>().find("e.txt"), std::string::npos);

  // Enough entries to make the tree be cut. The answer then gains a truncated flag and a hint,
  // which must come last, after root and the tree itself.
  for (int i = 0; i < 300; ++i) j.ws.ecrire("f" + std::to_string(i) + ".txt", "");
  r = j.json("tree");
  EXPECT_EQ(r["truncated"], true);
  EXPECT_EQ(r.items().begin().key(), "root");
  EXPECT_EQ(std::prev(r.end()).key(), "indice");
  EXPECT_EQ(r["indice"], a::INDICE_ARBRE);
  EXPECT_EQ(j.appeler("tree", {{"where", "nulle_part"}}),
            R"({"error": "répertoire introuvable: )" + (j.racine / "nulle_part").string() + "\"}");
}

TEST(OutilsFichiers, FindEtGrep) {
  Jeu j;
  j.ws.ecrire("src/a.py", "x = 1\n");
  Valeur r = j.json("find", {{"name_pattern", "*.py"}});
  EXPECT_EQ(r["root"], ".");
  EXPECT_EQ(r["matches"][0]["path"], "src/a.py");
  // The list becomes the single text "src,lib", which is then looked up as one path. It is not
  // treated as two directories, so even the existing src does not help.
  EXPECT_EQ(j.json("find", {{"where", Valeur::array({"src", "lib"})}})["error"],
            "racine introuvable: " + (j.racine / "src,lib").string());

  // Called directly because the registry already rejects an empty required argument, and this
  // checks the tool's own answer.
  EXPECT_EQ(j.direct("grep", {{"pattern", ""}}), R"({"error": "pattern requis"})");
  std::string lignes;
  // Fifty matching lines against a limit of 40, so the answer must also report that it was cut.
  // The upper-case pattern used below shows that case is ignored.
  for (int i = 0; i < 50; ++i) lignes += "cible " + std::to_string(i) + "\n";
  j.ws.ecrire("b.txt", lignes);
  r = j.json("grep", {{"pattern", "CIBLE"}});
  EXPECT_EQ(r["count"], 40);
  EXPECT_EQ(r["truncated"], true);
  EXPECT_EQ(r["matches"][0]["path"], "b.txt");
  EXPECT_EQ(r["matches"][3].dump(), R"({"path":"b.txt","line":4,"context":[{"line":4,"text":"cible 3"}]})");
  EXPECT_EQ(j.json("grep", {{"pattern", "x ="}, {"where", "/etc"}})["error"], "hors du workspace");
}

TEST(OutilsFichiers, Read) {
  Jeu j;
  std::string texte;
  for (int i = 1; i <= 500; ++i) texte += "ligne " + std::to_string(i) + "\n";
  j.ws.ecrire("long.txt", texte);
  struct Cas {
    Valeur max_lines;
    int lignes;
  };
  for (const auto& c : std::vector<Cas>{{0, 1}, {10000, 400}, {"abc", 100}, {"7", 7}, {2.9, 2}}) {
    Valeur r = j.json("read", {{"path", "long.txt"}, {"max_lines", c.max_lines}});
    EXPECT_EQ(r["end_line"], c.lignes) << c.max_lines;
  }
  Valeur r = j.json("read", {{"path", (j.racine / "long.txt").string()}, {"start_line", 2}, {"max_lines", 1}});
  // The text is compact because the value was parsed and written out again; the tool's own text
  // has a space after each colon and comma. The absolute path given as input comes back relative.
  EXPECT_EQ(r.dump(),
            R"({"path":"long.txt","start_line":2,"end_line":2,"total_lines":500,"content":"2|ligne 2","has_more":true})");
  // Starting past the last line is not an error. The content is empty, and end_line keeps the
  // requested 900 instead of dropping to 500.
  r = j.json("read", {{"path", "long.txt"}, {"start_line", 900}});
  EXPECT_EQ(r["content"], "");
  EXPECT_EQ(r["end_line"], 900);
  EXPECT_EQ(r["has_more"], false);
  EXPECT_EQ(j.json("read", {{"path", "/etc/hosts"}})["error"], "hors du workspace");
  // An empty path resolves to the root, which is a directory, so the answer names the root as a
  // file that was not found.
  EXPECT_EQ(j.direct("read", {{"path", ""}}),
            R"({"error": "fichier introuvable: )" + j.racine.string() + "\"}");
  // start_line is strict where max_lines is lenient: the text "2" is refused instead of converted,
  // and so is 1.5 below.
  EXPECT_EQ(j.appeler("read", {{"path", "long.txt"}, {"start_line", "2"}}),
            R"({"error": "start_line doit être un entier, pas 2", "tool": "read"})");
  EXPECT_EQ(j.json("read", {{"path", "long.txt"}, {"start_line", 1.5}})["tool"], "read");
}

TEST(OutilsFichiers, Ls) {
  Jeu j;
  j.ws.ecrire("f.txt", "abc");
  j.ws.ecrire("d/g.txt", "");
  j.ws.ecrire(".cache/h", "");
  // Hidden entries are listed, directories have a null size, and the order does not follow the
  // order of creation above.
  EXPECT_EQ(j.appeler("ls"), R"({"path": ".", "entries": [{"name": ".cache", "type": "dir", "size_bytes": null}, )"
                             R"({"name": "d", "type": "dir", "size_bytes": null}, )"
                             R"({"name": "f.txt", "type": "file", "size_bytes": 3}]})");
  EXPECT_EQ(j.json("ls", {{"where", "f.txt"}})["error"], "répertoire introuvable: " + (j.racine / "f.txt").string());
  // Any non-empty text counts as true here, so "non" also turns the recursive listing on. Entries
  // then carry a path instead of a name.
  for (const Valeur& rec : {Valeur(true), Valeur("non")}) {
    Valeur r = j.json("ls", {{"recursive", rec}});
    EXPECT_EQ(r["recursive"], true);
    EXPECT_EQ(r["truncated"], false);
    EXPECT_EQ(r["entries"][1]["path"], "d/g.txt");
  }
}

TEST(OutilsFichiers, Write) {
  Jeu j;
  // The count is in bytes, not characters: the single letter é takes two bytes in UTF-8. Missing
  // parents a and b are created on the way.
  EXPECT_EQ(j.appeler("write", {{"path", "a/b/c.txt"}, {"content", "é"}}),
            R"({"written": "a/b/c.txt", "bytes": 2, "created": true, "replaced": false})");
  EXPECT_EQ(j.appeler("write", {{"path", "a/b/c.txt"}, {"content", "deux"}}),
            R"({"written": "a/b/c.txt", "bytes": 4, "created": false, "replaced": true})");
  EXPECT_EQ(j.ws.lire("a/b/c.txt"), "deux");
  // The target is an existing directory, so the write fails. The answer holds just two keys, one
  // of which names the tool.
  Valeur r = j.json("write", {{"path", "a"}, {"content", "x"}});
  EXPECT_EQ(r.size(), 2u) << r;
  EXPECT_EQ(r["tool"], "write");
  // Called directly, the tool lets its exception out instead of answering with JSON.
  EXPECT_THROW(j.direct("write", {{"path", ""}, {"content", "x"}}), std::exception);
}

TEST(OutilsFichiers, Edit) {
  Jeu j;
  j.ws.ecrire("m.py", "a = 1\nb = 2\n");
  EXPECT_EQ(j.appeler("edit", {{"path", "m.py"}, {"old", "b = 2"}, {"new", "b = 3"}}),
            R"({"edited": "m.py", "replacements": 1})");
  EXPECT_EQ(j.ws.lire("m.py"), "a = 1\nb = 3\n");
  // Replacing by line range adds the range to the answer, which a replacement by old text does not
  // do.
  EXPECT_EQ(j.appeler("edit", {{"path", "m.py"}, {"new", "A = 1"}, {"start_line", 1}, {"end_line", 1}}),
            R"({"edited": "m.py", "replacements": 1, "start_line": 1, "end_line": 1})");
  // An unreadable start_line is refused even though old is given; the tool does not quietly fall
  // back to the text search.
  EXPECT_EQ(j.appeler("edit", {{"path", "m.py"}, {"old", "x"}, {"start_line", "abc"}}),
            R"({"error": "plage invalide", "path": "m.py"})");
  EXPECT_EQ(j.json("edit", {{"path", "absent.py"}, {"old", "x"}})["error"],
            "fichier introuvable: " + (j.racine / "absent.py").string() +
                ". Il n'existe pas encore : utilise write pour le créer.");
}

TEST(OutilsFichiers, Mkdir) {
  Jeu j;
  j.ws.ecrire("f", "");
  // The same call twice: the first creates x and y, the second succeeds and reports that the
  // directory was already there.
  EXPECT_EQ(j.appeler("mkdir", {{"path", "x/y"}}), R"({"path": "x/y", "created": true, "existed": false})");
  EXPECT_EQ(j.appeler("mkdir", {{"path", "x/y"}}), R"({"path": "x/y", "created": false, "existed": true})");
  EXPECT_EQ(j.direct("mkdir", {{"path", ""}}), R"({"path": ".", "created": false, "existed": true})");
  EXPECT_EQ(j.json("mkdir", {{"path", "f"}})["error"], "existe déjà (fichier): " + (j.racine / "f").string());
  // With parents off, the missing p makes the call fail, and p must not be left behind.
  Valeur r = j.json("mkdir", {{"path", "p/q"}, {"parents", false}});
  ASSERT_TRUE(r.contains("error"));
  EXPECT_FALSE(fs::exists(j.racine / "p"));
}

TEST(OutilsFichiers, LesOutilsQuiEcriventRefusentHorsDeLEspace) {
  Jeu j;
  EspaceTemp dehors;
  const std::string x = (dehors / "x").string();
  // The file x does not exist, yet edit must answer that it is outside the workspace. The location
  // check therefore comes before the search for the file.
  for (const auto& [nom, args] : std::vector<std::pair<std::string, Valeur>>{
           {"write", {{"path", x}, {"content", "c"}}},
           {"edit", {{"path", x}, {"old", "a"}, {"new", "b"}}},
           {"mkdir", {{"path", x}}}}) {
    EXPECT_EQ(j.appeler(nom, args), R"({"error": "hors du workspace", "path": ")" + x + "\"}") << nom;
  }
  EXPECT_FALSE(fs::exists(x));
}

TEST(OutilsFichiers, LeDossierVelmoraEstReserveSaufLeScratch) {
  Jeu j;
  j.ws.ecrire(".velmora/mcp.json", "{}");
  // A second route to the reserved directory, so that a check on the spelling of the path alone
  // would miss it.
  fs::create_directory_symlink(j.racine / ".velmora", j.racine / "raccourci");
  const std::string refus = "chemin réservé : sous .velmora/, seul .velmora/scratch/ est modifiable";
  // Covers replacing a file, going through the link, naming the directory itself, changing the
  // case of its name, editing, and creating a subdirectory. The upper-case form matters on file
  // systems that ignore case.
  for (const auto& [nom, args] : std::vector<std::pair<std::string, Valeur>>{
           {"write", {{"path", ".velmora/mcp.json"}, {"content", "{\"mcpServers\": {}}"}}},
           {"write", {{"path", "raccourci/mcp.json"}, {"content", "x"}}},
           {"write", {{"path", ".velmora"}, {"content", "x"}}},
           {"write", {{"path", ".VELMORA/mcp.json"}, {"content", "x"}}},
           {"edit", {{"path", ".velmora/mcp.json"}, {"old", "{}"}, {"new", "[]"}}},
           {"mkdir", {{"path", ".velmora/index"}}}}) {
    EXPECT_EQ(j.json(nom, args)["error"], refus) << nom << " " << args.dump();
  }
  EXPECT_EQ(j.ws.lire(".velmora/mcp.json"), "{}");
  EXPECT_FALSE(fs::exists(j.racine / ".velmora/index"));
  // The scratch directory stays writable, and write creates it here because the test has not done
  // so.
  EXPECT_EQ(j.json("write", {{"path", ".velmora/scratch/t.py"}, {"content", "x"}})["written"], ".velmora/scratch/t.py");
  EXPECT_EQ(j.json("mkdir", {{"path", ".velmora/scratch/d"}})["created"], true);
  // The reservation concerns changes only: read still returns the file.
  EXPECT_EQ(j.json("read", {{"path", ".velmora/mcp.json"}})["content"], "1|{}");
}

TEST(OutilsFichiers, Run) {
  Jeu j;
  const std::string r = j.appeler("run", {{"command", "echo été; exit 2"}});
  // The exit code comes on its own line before the JSON, and accented letters are kept as they are
  // instead of being escaped.
  ASSERT_EQ(r.rfind("exit_code: 2\n{\"command\": \"echo été; exit 2\", \"cwd\": \"" + j.racine.string() + "\"", 0), 0u)
      << r;
  EXPECT_NE(r.find("\"output\": \"été\\n\""), std::string::npos) << r;
  // A command that exceeds its time limit has no exit_code line; its answer starts with the error.
  const std::string delai = j.appeler("run", {{"command", "sleep 5"}, {"timeout", 1}});
  EXPECT_EQ(delai.rfind("{\"error\": \"délai dépassé\"", 0), 0u) << delai;
  // An unreadable timeout does not stop the command from running. The commands are joined by a
  // semicolon, so the exit code is that of pwd.
  EXPECT_EQ(j.appeler("run", {{"command", "cat /etc/hostname >/dev/null; pwd"}, {"timeout", "abc"}})
                .rfind("exit_code: 0\n", 0),
            0u);
}

TEST(OutilsFichiers, Search) {
  Jeu j;
  // Null, empty and blank queries get the same answer, and the bad limit beside them changes
  // nothing. The answer keeps an empty matches list.
  for (const Valeur& q : {Valeur(nullptr), Valeur(""), Valeur("   ")}) {
    EXPECT_EQ(j.direct("search", {{"query", q}, {"limit", "abc"}}), R"({"error": "query vide", "matches": []})");
  }
  EXPECT_TRUE(fs::is_regular_file(j.racine / ".velmora/index/fts.sqlite"));
  // These files are added once the index already exists, so the searches below find them only if
  // the index is brought up to date.
  for (int i = 0; i < 40; ++i) j.ws.ecrire("n/f" + std::to_string(i) + ".md", "commun\n");
  j.ws.ecrire("src/app.py", "def lancer():\n    pass\n");
  struct Cas {
    Valeur limit;
    int n;
  };
  // Forty files match. A limit of 100 is lowered to 30, zero and unreadable text both give 20, and
  // the text "3" is converted.
  for (const auto& c : std::vector<Cas>{{"abc", 20}, {100, 30}, {0, 20}, {"3", 3}})
    EXPECT_EQ(j.json("search", {{"query", "commun"}, {"limit", c.limit}})["count"], c.n) << c.limit;
  EXPECT_EQ(j.appeler("search", {{"query", "lancer"}}),
            R"({"query": "lancer", "matches": [{"path": "src/app.py", "symbols": "lancer", )"
            R"("snippet": "def «lancer»():\n    pass\n"}], "count": 1})");
  EXPECT_EQ(j.json("search", {{"query", Valeur::array({"lancer", "x"})}})["query"], "lancer,x");
}

// Les erreurs du système rendues par les outils de fichiers disent la cause en français, avec le chemin.
TEST(OutilsFichiers, ErreursDuSystemeEnFrancais) {
  Jeu j;
  j.ws.ecrire("f", "x");
  j.ws.ecrire("ro.txt", "ancien");
  ::chmod((j.racine / "ro.txt").c_str(), 0444);
  ::chown(j.racine.c_str(), 65534, 65534);
  ::chown((j.racine / "ro.txt").c_str(), 65534, 65534);
  const std::string r = j.racine.native();
  // One call with its exact error text. The path quoted there is the one that failed: for f/x it
  // is f, the regular file standing where a directory is needed.
  struct Cas {
    std::string outil;
    Valeur args;
    std::string erreur;
  };
  const std::vector<Cas> cas = {
      {"write", {{"path", std::string(300, 'n')}, {"content", "x"}},
       "Nom de fichier trop long: '" + r + "/" + std::string(300, 'n') + "'"},
      {"write", {{"path", "f/x"}, {"content", "x"}}, "N'est pas un dossier: '" + r + "/f'"},
      {"write", {{"path", "ro.txt"}, {"content", "x"}}, "Permission refusée: '" + r + "/ro.txt'"},
      {"edit", {{"path", "ro.txt"}, {"old", "ancien"}, {"new", "x"}}, "Permission refusée: '" + r + "/ro.txt'"},
  };
  for (std::size_t i = 0; i < cas.size(); ++i) {
    const Cas& c = cas[i];
    // Root ignores permission bits, so the calls go through sans_privileges. The callback reports
    // by its integer result, and the assertion is made outside it.
    const int code = velmora::test::sans_privileges([&] {
      const std::string obtenu = j.appeler(c.outil, c.args);
      if (velmora::json::parse(obtenu).value_or(Valeur()).value("error", std::string()) == c.erreur) return 0;
      // Prints the answer actually received, since the integer code alone would not explain a
      // mismatch.
      std::fprintf(stderr, "%s\n", obtenu.c_str());
      return 1;
    });
    EXPECT_EQ(code, 0) << c.outil << " : " << c.erreur;
  }
  // Both refused changes must leave the old content whole, neither emptied nor partly rewritten.
  EXPECT_EQ(j.ws.lire("ro.txt"), "ancien");
}

TEST(OutilsFichiers, SearchSurUnDisqueSansDroitDEcriture) {
  Jeu j;
  ::chmod(j.racine.c_str(), 0555);
  // Without write permission on the root, the index cannot be created there. The failure must keep
  // the usual shape of a search answer: an error and an empty matches list, with nothing else.
  const int code = velmora::test::sans_privileges([&] {
    const Valeur r = j.json("search", {{"query", "x"}});
    const bool ok = r.size() == 2 && r["error"].get<std::string>().find("Permission refusée") != std::string::npos &&
                    r["matches"] == Valeur::array();
    return ok ? 0 : 1;
  });
  ::chmod(j.racine.c_str(), 0755);
  // Checked after the permissions are restored, so a failure here does not leave a directory that
  // cannot be cleaned up.
  EXPECT_EQ(code, 0);
}

// Un lien planté dans l'espace (par une commande, un dépôt cloné ou l'utilisateur) ne fait jamais lire
// ni lister par les outils qui parcourent ce qui est hors de l'espace ou dans la partie réservée de
// `.velmora` ; un lien qui reste dans l'espace est suivi comme avant.
TEST(OutilsFichiers, LiensVersLExterieurJamaisSuivisParLesParcours) {
  Jeu j;
  velmora::test::DossierTemp dehors;
  velmora::test::ecrire_fichier(dehors / "id_rsa", "CLE-PRIVEE-HORS\n");
  fs::create_directories(dehors / "d");
  velmora::test::ecrire_fichier(dehors / "d" / "x.txt", "CLE-PRIVEE-DOSSIER\n");
  j.ws.ecrire(".velmora/cloud-token", "JETON-RESERVE\n");
  j.ws.ecrire("docs/vrai.md", "contenu-legitime\n");
  // Four links, one for each case: a file outside, a directory outside, a file in the reserved
  // part, and an ordinary file inside. Relative targets are resolved from the link's own
  // directory, here the root.
  fs::create_symlink(dehors / "id_rsa", j.racine / "notes.txt");
  fs::create_symlink(dehors / "d", j.racine / "lien_dossier");
  fs::create_symlink(".velmora/cloud-token", j.racine / "jeton.txt");
  fs::create_symlink("docs/vrai.md", j.racine / "a.md");

  for (const char* motif : {"CLE-PRIVEE", "JETON-RESERVE"}) {
    const auto g = j.json("grep", {{"pattern", motif}});
    EXPECT_EQ(g["count"], 0) << g.dump();
  }
  const auto g = j.json("grep", {{"pattern", "contenu-legitime"}});
  EXPECT_EQ(g["count"], 2) << g.dump();  // docs/vrai.md et le lien a.md

  // Le lien qui reste dans l'espace est trouvé (montré par sa cible), pas les autres.
  const std::string trouves = j.appeler("find", {{"name_pattern", "*"}});
  // The trailing comma makes the count exactly 2, since 20 or more would not match. The reserved
  // file itself is therefore not counted either.
  EXPECT_NE(trouves.find("\"count\": 2,"), std::string::npos) << trouves;
  EXPECT_EQ(trouves.find("notes.txt"), std::string::npos) << trouves;
  EXPECT_EQ(trouves.find("jeton.txt"), std::string::npos) << trouves;

  // ls : un lien qui sort se montre comme un lien pendant (ni dossier, ni taille).
  for (const bool recursif : {false, true}) {
    const auto l = j.json("ls", {{"recursive", recursif}});
    for (const auto& e : l["entries"]) {
      // Recursive entries are identified by path and flat ones by name.
      const std::string nom = e.value(recursif ? "path" : "name", "");
      if (nom == "notes.txt" || nom == "jeton.txt" || nom == "lien_dossier") {
        EXPECT_EQ(e["type"], "file") << e.dump();
        EXPECT_TRUE(e["size_bytes"].is_null()) << e.dump();
      }
      // No entry may lie below the linked directory, which would mean that the listing had gone
      // through it.
      EXPECT_EQ(nom.find("lien_dossier/"), std::string::npos);
    }
  }
  const auto t = j.json("tree");
  // Only the form with a trailing slash, the mark of a directory in the tree, is forbidden. The
  // link's bare name may appear.
  EXPECT_EQ(t["tree"].get<std::string>().find("lien_dossier/"), std::string::npos) << t.dump();

  // The answer repeats the query, so the check looks for the longer CLE-PRIVEE, which can only
  // come from a file's content.
  const std::string s = j.appeler("search", {{"query", "CLE"}});
  EXPECT_EQ(s.find("CLE-PRIVEE"), std::string::npos) << s;
  EXPECT_EQ(j.appeler("search", {{"query", "JETON"}}).find("JETON-RESERVE"), std::string::npos);
  EXPECT_NE(j.appeler("search", {{"query", "legitime"}}).find("docs/vrai.md"), std::string::npos);
}

// Un lien glissé en boucle entre le contrôle d'un chemin et son ouverture (une commande confinée peut le
// faire) ne fait jamais écrire hors de l'espace ni lire un secret du dehors.
TEST(OutilsFichiers, LienGlisseEntreControleEtOuverture) {
  Jeu j;
  velmora::test::DossierTemp dehors;
  velmora::test::ecrire_fichier(dehors / "secret", "SECRET-DU-DEHORS\n");
  const fs::path x = j.racine / "x.txt";
  velmora::test::ecrire_fichier(x, "dedans\n");
  std::atomic<bool> fin{false};
  // Alternates x.txt between a link to the outside secret and an ordinary file. Each version is
  // prepared under another name in the same directory, then renamed over x.txt, so the name is
  // replaced in one step and never missing.
  std::thread basculeur([&] {
    const std::string lien = (j.racine / ".l").string(), vrai = (j.racine / ".v").string();
    // Bounded by a count as well as by the flag, so the thread ends even if the flag is never set.
    for (int k = 0; k < 200000 && !fin.load(); ++k) {
      ::symlink((dehors / "secret").c_str(), lien.c_str());
      ::rename(lien.c_str(), x.c_str());
      velmora::test::ecrire_fichier(vrai, "dedans\n");
      ::rename(vrai.c_str(), x.c_str());
    }
  });
  int fuites = 0;
  const auto debut = std::chrono::steady_clock::now();
  // Stops after 3000 rounds or 20 seconds, whichever comes first, so a slow machine cannot hold up
  // the suite.
  for (int i = 0; i < 3000 && std::chrono::steady_clock::now() - debut < std::chrono::seconds(20); ++i) {
    if (j.appeler("read", {{"path", "x.txt"}}).find("SECRET-DU-DEHORS") != std::string::npos) ++fuites;
    // The answers of write and edit are ignored: they may succeed or fail depending on what x.txt
    // is at that moment. What matters is the state of the outside directory at the end.
    j.appeler("write", {{"path", "x.txt"}, {"content", "ecrit\n"}});
    j.appeler("edit", {{"path", "x.txt"}, {"old", "dedans"}, {"new", "modifie"}});
  }
  fin = true;
  // The thread uses local variables by reference, so it must finish before they go away.
  // Destroying a thread that has not been joined would also end the program.
  basculeur.join();
  EXPECT_EQ(fuites, 0);
  EXPECT_EQ(velmora::test::lire_fichier(dehors / "secret"), "SECRET-DU-DEHORS\n");
  // The outside directory must contain nothing but the secret, which also catches a temporary file
  // created next to the link's target.
  for (const auto& e : fs::directory_iterator(dehors.chemin()))
    EXPECT_EQ(e.path().filename(), "secret") << e.path();
}
