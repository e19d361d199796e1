/*
 * Pins down, string by string, how a tool call is told on the console: a start line, an end line,
 * and an indented detail block with the request and its result. The pure formatters are checked
 * first with tables of name, JSON value and expected text. The writers built on them come next,
 * checked through captured standard output. With a full-screen display active, the same writers
 * hand their calls to that display instead of printing. PRINT_LOCK is the state shared by the
 * printing side: lines from several threads must stay whole, a failed write must release it, and
 * full-screen mode must not wait for it.
 */
#include "cli/console/traces.hpp"

#include <chrono>
#include <cstdio>
#include <system_error>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include "fakes/ecran_faux.hpp"
#include "outils/capture.hpp"
#include "outils/fixtures.hpp"
#include "socle/texte.hpp"

namespace velmora::console {
namespace {

using json::Valeur;
using Lignes = std::vector<std::string>;

// Common fixture for the whole suite, so every expected string below is written without colour
// codes.
class Traces : public ::testing::Test {
 protected:
  // NO_COLOR has to be set before any formatter runs; otherwise escape sequences could surround
  // the text and the exact comparisons would fail.
  void SetUp() override { _env.poser("NO_COLOR", "1"); }
  test::VariablesEnv _env;
};

// Parses text into a structured value. This differs from Valeur("..."), which makes a JSON string
// holding the text, and the tables use the difference: J({"path": ...}) is an object with fields,
// while Valeur("exit_code: 0...") is raw tool output still to be interpreted.
Valeur J(const char* texte) { return *json::parse(texte); }

// The start line is built from a title, an optional summary of the arguments, and the raw tool
// name in parentheses when the tool is a known one. An unknown name such as mcp_outil serves as
// its own title, so it is not repeated at the end.
TEST_F(Traces, LigneDeDebutPourChaqueOutil) {
  struct Cas {
    std::string nom;
    Valeur args;
    std::string attendu;
  };
  // One hundred characters exceed the 64 allowed for a command: 63 are kept and the ellipsis takes
  // the last place. A grep pattern has a smaller limit of 40, hence 39 characters plus the
  // ellipsis.
  const std::string cent(100, 'c');
  // Paths are exempt from shortening: all 200 characters must appear, so that the user can still
  // tell which file is meant.
  const std::string long_chemin(200, 'p');
  const std::vector<Cas> cas = {
      {"read", J(R"({"path": "src/app.py"})"), "  ▸ Lecture  · fichier src/app.py  (read)"},
      {"read", J(R"({"path": "")") == Valeur() ? Valeur() : J(R"({"path": ""})"), "  ▸ Lecture  (read)"},
      {"read", Valeur{{"path", long_chemin}}, "  ▸ Lecture  · fichier " + long_chemin + "  (read)"},
      {"read", J(R"({"path": false})"), "  ▸ Lecture  · fichier False  (read)"},
      {"read", J(R"({"path": 0})"), "  ▸ Lecture  · fichier 0  (read)"},
      {"write", J(R"({"path": "a.txt", "content": "x"})"), "  ▸ Écriture  · fichier a.txt  (write)"},
      {"edit", J(R"({"path": "b.py"})"), "  ▸ Modification  · fichier b.py  (edit)"},
      {"mkdir", J(R"({"path": "d"})"), "  ▸ Dossier  · fichier d  (mkdir)"},
      {"run", J(R"({"command": "ls  -la\n"})"), "  ▸ Commande  · ls -la  (run)"},
      {"run", J(R"({"cmd": "make"})"), "  ▸ Commande  · make  (run)"},
      {"run", Valeur{{"command", cent}}, "  ▸ Commande  · " + std::string(63, 'c') + "…  (run)"},
      {"run", J(R"({"command": "    "})"), "  ▸ Commande  (run)"},
      {"grep", J(R"({"pattern": "main"})"), "  ▸ Recherche  · «main»  (grep)"},
      {"grep", Valeur{{"pattern", std::string(50, 'g')}}, "  ▸ Recherche  · «" + std::string(39, 'g') + "…»  (grep)"},
      {"search", J(R"({"query": "index fts"})"), "  ▸ Recherche  · «index fts»  (search)"},
      {"search", J("{}"), "  ▸ Recherche  (search)"},
      {"tree", J("{}"), "  ▸ Exploration  · dossier .  (tree)"},
      {"ls", J(R"({"where": "src"})"), "  ▸ Exploration  · dossier src  (ls)"},
      {"find", J("{}"), "  ▸ Exploration  · «*» dans .  (find)"},
      {"find", J(R"({"pattern": "*.py", "where": "src"})"), "  ▸ Exploration  · «*.py» dans src  (find)"},
      {"todo_write", J(R"({"todos": [1, 2, 3]})"), "  ▸ Plan  · 3 étape(s)  (todo_write)"},
      {"todo_write", J(R"({"todos": "[1, 2, 3]"})"), "  ▸ Plan  · 3 étape(s)  (todo_write)"},
      {"todo_write", J(R"({"todos": []})"), "  ▸ Plan  · 0 étape(s)  (todo_write)"},
      {"todo_write", J(R"({"todos": "pas du json"})"), "  ▸ Plan  · mise à jour  (todo_write)"},
      {"todo_read", J("{}"), "  ▸ Plan  · consultation  (todo_read)"},
      {"task", J("{}"), "  ▸ Sous-tâche  · explorer  (task)"},
      {"task", J(R"({"type": "implement", "description": "ajouter"})"),
       "  ▸ Sous-tâche  · mettre en œuvre — ajouter  (task)"},
      {"task", J(R"({"type": "review"})"), "  ▸ Sous-tâche  · review  (task)"},
      {"explore:grep", J(R"({"pattern": "main"})"), "  ▸ Exploration · Recherche  · «main»  (grep)"},
      {"explore:custom", J("{}"), "  ▸ Exploration · custom  (custom)"},
      {"EXPLORE:read", J(R"({"path": "a"})"), "  ▸ Exploration · Lecture  · fichier a  (read)"},
      {"READ", J(R"({"path": "a"})"), "  ▸ READ  · fichier a"},
      {"foo:read", J("{}"), "  ▸ foo:read"},
      {"explore:", J("{}"), "  ▸ explore:"},
      {"", J(R"({"path": "x"})"), "  ▸ Action  · fichier x"},
      {"mcp_outil", J(R"({"a": 1})"), "  ▸ mcp_outil"},
      {"read", Valeur("  un   texte  "), "  ▸ Lecture  · un texte  (read)"},
      {"read", Valeur(""), "  ▸ Lecture  (read)"},
      {"read", Valeur(), "  ▸ Lecture  (read)"},
      // Texte venu du modèle : caractères de contrôle rendus visibles.
      {"read", J(R"({"path": "a\u001b]0;titre\u0007b"})"), "  ▸ Lecture  · fichier a^[]0;titre^Gb  (read)"},
      {"x\u001b[2J", J("{}"), "  ▸ x^[[2J"},
  };
  // The name and arguments are added to the failure message because the table rows carry no label
  // of their own.
  for (const Cas& c : cas) {
    EXPECT_EQ(ligne_outil_debut(c.nom, c.args), c.attendu) << c.nom << " " << c.args.dump();
  }
  // The third argument marks the entry as unfolded: the arrow changes from ▸ to ▾ and the rest of
  // the line stays identical.
  EXPECT_EQ(ligne_outil_debut("read", J(R"({"path": "src/app.py"})"), true),
            "  ▾ Lecture  · fichier src/app.py  (read)");
}

// The end line has to decide between success and failure from whatever the tool returned. Anything
// not recognised as a failure counts as finished, including null, plain text and a JSON array.
TEST_F(Traces, LigneDeFin) {
  struct Cas {
    std::string nom;
    Valeur resultat;
    std::string attendu;
  };
  // The line break becomes a space, giving 9 characters for "ligne un ". With 62 more and the
  // ellipsis, the reason is exactly 72 characters long.
  const std::string cent = "ligne un\n" + std::string(100, 'e');
  // In a JSON text result, the mere presence of "error" means failure, even when it is false or
  // null. The reason comes from the error itself, then from content, and nested JSON is unwrapped:
  // an error string holding {"error": {"message": "interne"}} yields "interne". An object passed
  // directly is not inspected here. The exit_code header counts for run alone, at the very first
  // character and with an integer: " exit_code: 2" and "exit_code: abc" both end as finished. An
  // explicit error takes priority over an exit code.
  const std::vector<Cas> cas = {
      {"read", Valeur(), "  ▸ Lecture · terminé"},
      {"read", Valeur("texte simple"), "  ▸ Lecture · terminé"},
      {"read", Valeur("[1, 2]"), "  ▸ Lecture · terminé"},
      {"read", Valeur(R"({"path": "a"})"), "  ▸ Lecture · terminé"},
      {"read", J(R"({"error": "objet passé tel quel"})"), "  ▸ Lecture · terminé"},
      {"run", Valeur(R"({"error": "commande vide"})"), "  ▸ Commande · échec — commande vide"},
      {"read", Valeur(R"({"error": false})"), "  ▸ Lecture · échec — erreur"},
      {"read", Valeur(R"({"error": null, "content": []})"), "  ▸ Lecture · échec — erreur"},
      {"read", Valeur(R"({"error": true, "content": ["a", "b"]})"), "  ▸ Lecture · échec — a b"},
      {"read", Valeur(R"({"error": true, "content": "   "})"), "  ▸ Lecture · échec"},
      {"x", Valeur(R"({"error": {"code": "E1", "message": "panne"}})"), "  ▸ x · échec — E1: panne"},
      {"x", Valeur(R"({"error": {"code": "E1", "msg": "panne"}})"), "  ▸ x · échec — E1: panne"},
      {"x", Valeur(R"({"error": {"code": 42}})"), "  ▸ x · échec — 42"},
      {"x", Valeur(R"({"error": {}})"), "  ▸ x · échec — erreur"},
      {"x", Valeur(R"({"error": "{\"error\": {\"message\": \"interne\"}}"})"), "  ▸ x · échec — interne"},
      {"x", Valeur(R"({"error": "{pas du json"})"), "  ▸ x · échec — {pas du json"},
      {"x", Valeur(R"({"error": 3})"), "  ▸ x · échec — 3"},
      {"x", Valeur(Valeur{{"error", cent}}.dump()), "  ▸ x · échec — ligne un " + std::string(62, 'e') + "…"},
      {"run", Valeur("exit_code: 0\n{}"), "  ▸ Commande · terminé"},
      {"run", Valeur("exit_code: 2\n{}"), "  ▸ Commande · échec — code 2"},
      {"run", Valeur("exit_code: -9"), "  ▸ Commande · échec — code -9"},
      {"run", Valeur("exit_code: abc\n{}"), "  ▸ Commande · terminé"},
      {"run", Valeur(" exit_code: 2"), "  ▸ Commande · terminé"},
      {"explore:run", Valeur("exit_code: 1\n{}"), "  ▸ Exploration · Commande · échec — code 1"},
      {"grep", Valeur("exit_code: 1\n{}"), "  ▸ Recherche · terminé"},
      {"run", Valeur(R"({"error": "délai dépassé", "exit_code": 3})"), "  ▸ Commande · échec — délai dépassé"},
      {"x", Valeur(R"({"error": "a\u001b[31mb"})"), "  ▸ x · échec — a^[[31mb"},
  };
  // As for start lines, the dumped result identifies the failing row.
  for (const Cas& c : cas) {
    EXPECT_EQ(ligne_outil_fin(c.nom, c.resultat), c.attendu) << c.nom << " " << c.resultat.dump();
  }
  // Unfolding changes the arrow here too, without affecting how the exit code is read.
  EXPECT_EQ(ligne_outil_fin("run", Valeur("exit_code: 2"), true), "  ▾ Commande · échec — code 2");
}

// Shortening first collapses spaces, tabs and line breaks and trims the ends, then measures. The
// limit counts characters, not bytes, and includes the ellipsis.
TEST_F(Traces, Tronquer) {
  EXPECT_EQ(_tronquer(" a \t b\n c "), "a b c");
  // Exactly 64 characters is still within the default limit, so no ellipsis is added.
  EXPECT_EQ(_tronquer(std::string(64, 'x')), std::string(64, 'x'));
  // These 65 characters are cut to 63, which leaves a space at the end. That space is removed
  // before the ellipsis is added, so the result has 63 characters rather than 64.
  EXPECT_EQ(_tronquer(std::string(62, 'x') + " yy"), std::string(62, 'x') + "…");
  std::string accents;
  for (int i = 0; i < 50; ++i) accents += "é";
  // Fifty accented letters take 100 bytes in UTF-8. Counting bytes would cut too early or split a
  // letter in two; 39 whole letters must survive.
  EXPECT_EQ(_tronquer(accents, 40), texte::debut(accents, 39) + "…");
  // Mixed one-byte and two-byte characters: 61 characters in, exactly 40 out, ellipsis included.
  EXPECT_EQ(texte::longueur(_tronquer("é" + std::string(60, 'e'), 40)), 40u);
}

// Result lines form the lower half of the detail block. Each tool has its own layout and its own
// cap on the number of lines, and the long inputs built first go past those caps.
TEST_F(Traces, LignesDeResultat) {
  struct Cas {
    std::string nom;
    Valeur resultat;
    Lignes attendu;
  };
  // Fifteen lines of output with a trailing line break, which must not count as a sixteenth line.
  std::string quinze;
  for (int i = 1; i <= 15; ++i) quinze += std::string("l") + std::to_string(i) + "\n";
  const Valeur sortie15 = Valeur{{"output", quinze}};
  // Twelve matches, more than the eight that a grep result lists. The separator is left out before
  // the first element so that the text stays valid JSON.
  std::string douze_hits = R"({"matches": [)";
  for (int i = 0; i < 12; ++i) douze_hits += std::string(i ? ", " : "") + R"({"path": "f", "line": )" + std::to_string(i + 1) + "}";
  douze_hits += "]}";
  // Fifteen found files, against a listing cap of ten.
  std::string quinze_trouves = R"({"matches": [)";
  for (int i = 0; i < 15; ++i) quinze_trouves += std::string(i ? ", " : "") + R"({"path": "p)" + std::to_string(i) + R"("})";
  quinze_trouves += "]}";
  // The heading gives the full count, 15, although just p0 to p9 follow. No line announces the
  // five left out.
  Lignes trouves{"15 fichier(s) trouvé(s)"};
  for (int i = 0; i < 10; ++i) trouves.push_back(std::string("· p") + std::to_string(i));
  // Same rule for matches: the heading says 12 and the list stops at f:8.
  Lignes hits{"12 occurrence(s)"};
  for (int i = 0; i < 8; ++i) hits.push_back(std::string("· f:") + std::to_string(i + 1));
  // Command output does announce what it drops: 12 of the 15 lines are shown, then a line reports
  // the 3 others.
  Lignes run15{"Échec (code 1)", "Sortie :"};
  for (int i = 1; i <= 12; ++i) run15.push_back(std::string("l") + std::to_string(i));
  run15.push_back("… (3 ligne(s) de plus)");

  // A run result is a header line followed by a JSON body. When the header has no usable code, the
  // body's exit_code is used, provided output is there too; if the body does not parse as a whole,
  // it is shown raw. For read, a line-number prefix is removed when it is one to five digits and a
  // bar: "12345|a" gives "a", "123456|b" stays, and "7|e|f" loses just its first field. A null
  // total_lines shortens the range to "lignes 1–4". Unlike the end line, an error object passed
  // directly is reported as a failure here.
  const std::vector<Cas> cas = {
      {"read", Valeur(), {"En cours…"}},
      {"task", Valeur(R"({"error": "prompt requis"})"), {"Échec : prompt requis"}},
      {"x", Valeur(R"({"error": null, "content": " "})"), {"Échec"}},
      // Commande
      {"run", Valeur("exit_code: 0\n{\"output\": \"a\\nb\"}"), {"Réussi", "Sortie :", "a", "b"}},
      {"run", Valeur("exit_code: 0\n{\"output\": \"\"}"), {"Réussi"}},
      {"run", Valeur("exit_code: 1\n" + sortie15.dump()), run15},
      {"run", Valeur("exit_code: -9\n{}"), {"Échec (code -9)", "Sortie :", "{}"}},
      {"run", Valeur("exit_code: ?\n{\"exit_code\": 2, \"output\": \"o\"}"), {"Échec (code 2)", "Sortie :", "o"}},
      {"run", Valeur("exit_code: ?\n{\"exit_code\": 2}"), {"Terminé", "Sortie :", "{\"exit_code\": 2}"}},
      {"run", Valeur("exit_code: 0\n{\"output\": \"o\"}\n\nnote"), {"Réussi", "Sortie :", "{\"output\": \"o\"}", "", "note"}},
      {"run", Valeur("pas un en-tête"), {"Terminé"}},
      {"run", Valeur(R"({"error": "délai dépassé"})"), {"Échec : délai dépassé"}},
      // Lecture
      {"read", Valeur(R"({"path": "a.py", "start_line": 1, "end_line": 2, "total_lines": 2, "content": "1|x\n2|y"})"),
       {"Fichier lu : a.py", "lignes 1–2 sur 2", "Aperçu :", "x", "y"}},
      {"read", Valeur(R"({"path": "a", "start_line": 1, "end_line": 4, "total_lines": null, "content": "12345|a\n123456|b\n|c\n1a|d\n7|e|f"})"),
       {"Fichier lu : a", "lignes 1–4", "Aperçu :", "a", "123456|b", "|c", "1a|d", "e|f"}},
      {"read", Valeur(R"({"path": "a", "content": "", "has_more": true})"),
       {"Fichier lu : a", "Il reste du contenu plus bas dans le fichier."}},
      {"read", Valeur("pas du json"), {"Terminé", "pas du json"}},
      {"explore: read", Valeur(R"({"path": "a"})"), {"Fichier lu : a"}},
      {"READ", Valeur(R"({"path": "a"})"), {"Action terminée"}},
      // Fichiers
      {"write", Valeur(R"({"written": "w", "created": true, "replaced": true})"), {"Fichier créé : w"}},
      {"write", Valeur(R"({"written": "w", "replaced": true})"), {"Fichier remplacé : w"}},
      {"write", Valeur(R"({"written": "w"})"), {"Fichier écrit : w"}},
      {"edit", Valeur(R"({"replacements": 1})"), {"Fichier modifié : ?"}},
      {"mkdir", Valeur(R"({"path": "d", "created": true})"), {"Dossier prêt : d"}},
      // Occurrences
      {"grep", Valeur(R"({"matches": [{"path": "f", "line": 12}]})"), {"1 occurrence", "· f:12"}},
      {"grep", Valeur(R"({"matches": [{"path": "f", "line": "12"}]})"), {"1 occurrence", "· f:12"}},
      {"grep", Valeur(R"({"matches": [{"path": "f", "line": "x12"}]})"), {"1 occurrence", "· f — x12"}},
      {"search", Valeur{{"matches", {{{"path", "f"}, {"snippet", std::string(80, 's')}}}}},
       {"1 occurrence", "· f — " + std::string(49, 's') + "…"}},
      {"grep", Valeur(R"({"matches": []})"), {"0 occurrence(s)"}},
      {"grep", Valeur(R"({"matches": "non"})"), {"0 occurrence(s)"}},
      {"grep", Valeur(R"({"matches": ["brut"]})"), {"1 occurrence", "· brut"}},
      {"grep", Valeur(douze_hits), hits},
      // Listages
      {"find", Valeur(quinze_trouves), trouves},
      {"find", Valeur(R"({"matches": [], "count": 0})"), {"0 fichier(s) trouvé(s)"}},
      {"ls", Valeur(R"({"entries": [1, 2, 3]})"), {"3 élément(s) listé(s)"}},
      {"tree", Valeur(R"({"tree": "x/"})"), {"Carte du dossier obtenue"}},
      {"ls", J(R"({"error": "répertoire introuvable: /x"})"), {"Échec : répertoire introuvable: /x"}},
      // Sous-tâches
      {"task", Valeur(R"({"type": "explore", "description": "voir", "summary": " résumé "})"),
       {"Sous-tâche «explore» terminée", "voir", "Résumé :", "résumé"}},
      {"task", Valeur(R"({"summary": "  ", "modified": ["a","b","c","d","e","f","g","h","i","j","k","l","m"]})"),
       {"Sous-tâche «?» terminée", "Fichiers touchés : a, b, c, d, e, f, g, h, i, j, k, l"}},
      // Plan
      {"todo_read", Valeur(R"({"todos": []})"), {"Plan : 0 étape(s)"}},
      {"todo_write", Valeur(R"({"todos": [{"id": 1, "content": "c", "status": "in_progress"}, "x", {"id": 2, "content": "d"}, {"id": 3, "content": "e", "status": "blocked"}]})"),
       {"Plan : 4 étape(s)", "[en cours] 1: c", "[à faire] 2: d", "[blocked] 3: e"}},
      {"todo_write", Valeur(R"({"todos": "texte"})"), {"Plan mis à jour"}},
      // Défaut
      {"mcp_x", Valeur(R"({"a": 1})"), {"Action terminée"}},
      {"mcp_x", Valeur("{}"), {"Terminé", "{}"}},
      {"mcp_x", Valeur("[1]"), {"Terminé", "[1]"}},
      {"mcp_x", Valeur("a\nb\n"), {"Terminé", "a", "b"}},
      {"mcp_x", Valeur("  "), {"Terminé", ""}},
      {"mcp_x", J(R"({"a": 1})"), {"Terminé"}},
  };
  // Whole vectors are compared, so an extra, missing or misplaced line fails as surely as a wrong
  // word.
  for (const Cas& c : cas) {
    EXPECT_EQ(_lignes_resultat(c.nom, c.resultat), c.attendu) << c.nom << " " << c.resultat.dump();
  }
}

// The preview shows five lines by default, then one line with the number left out. A final line
// break adds no empty line, yet empty text still yields one empty line, so the preview is not left
// without content.
TEST_F(Traces, Apercu) {
  EXPECT_EQ(_lignes_apercu(""), Lignes{""});
  EXPECT_EQ(_lignes_apercu("a\nb\n"), (Lignes{"a", "b"}));
  // Five lines sit exactly on the limit, so no count line follows.
  EXPECT_EQ(_lignes_apercu("1\n2\n3\n4\n5"), (Lignes{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(_lignes_apercu("1\n2\n3\n4\n5\n6\n7"), (Lignes{"1", "2", "3", "4", "5", "… (2 ligne(s) de plus)"}));
  // CRLF is a single break and a lone CR is also a break, giving three lines. With a limit of 2,
  // one is reported as left out.
  EXPECT_EQ(_lignes_apercu("a\r\nb\rc", 2), (Lignes{"a", "b", "… (1 ligne(s) de plus)"}));
}

// Request lines form the upper half of the detail block. Empty arguments reuse the short summary
// of the start line, or "(aucune précision)" when there is none; arguments with content get full
// sentences.
TEST_F(Traces, LignesDeDemande) {
  struct Cas {
    std::string nom;
    Valeur args;
    Lignes attendu;
  };
  const std::vector<Cas> cas = {
      {"run", J("{}"), {"(aucune précision)"}},
      {"read", J("{}"), {"(aucune précision)"}},
      {"mcp_x", J("{}"), {"(aucune précision)"}},
      {"ls", J("{}"), {"dossier ."}},
      {"find", J("{}"), {"«*» dans ."}},
      {"task", J("{}"), {"explorer"}},
      {"todo_write", J("{}"), {"mise à jour"}},
      {"todo_read", J("{}"), {"consultation"}},
      {"todo_read", J(R"({"x": 1})"), {"Consulter le plan de tâches"}},
      {"run", Valeur("  " + std::string(70, 'r') + "  "), {std::string(63, 'r') + "…"}},
      {"run", Valeur(""), {"(aucune précision)"}},
      {"run", J(R"({"command": "a\nb"})"), {"Lancer : a\nb"}},
      {"run", J(R"({"timeout": 5})"), {"Lancer une commande"}},
      {"explore:read", J(R"({"path": "a"})"), {"Lire le fichier a", "À partir de la ligne 1, jusqu’à 100 lignes"}},
      {"read", J(R"({"path": "a", "start_line": 0, "max_lines": 0})"), {"Lire le fichier a", "À partir de la ligne 1, jusqu’à 100 lignes"}},
      {"read", J(R"({"start_line": 5, "max_lines": 20})"), {"Lire le fichier ?", "À partir de la ligne 5, jusqu’à 20 lignes"}},
      {"write", J(R"({"path": "w", "content": ""})"), {"Écrire le fichier w"}},
      {"write", J(R"({"path": "w", "content": "é"})"), {"Écrire le fichier w", "Contenu (1 caractères) :", "é"}},
      {"edit", J(R"({"path": "e", "old": "", "new": "", "start_line": 0})"), {"Modifier le fichier e", "Par :", ""}},
      {"edit", J(R"({"path": "e", "old": "a"})"), {"Modifier le fichier e", "Remplacer :", "a"}},
      {"edit", J(R"({"path": "e", "new": "b", "start_line": 2, "end_line": 3})"), {"Modifier le fichier e", "Par :", "b", "Lignes 2–3"}},
      {"mkdir", J(R"({"parents": true})"), {"Créer le dossier ?"}},
      {"tree", J(R"({"where": "src"})"), {"Parcourir src"}},
      {"find", J(R"({"pattern": "*.py"})"), {"Chercher des fichiers «*» dans ."}},
      {"grep", J(R"({"pattern": "main"})"), {"Chercher le texte «main»"}},
      {"grep", J(R"({"pattern": "main", "where": "src"})"), {"Chercher le texte «main»", "Dans src"}},
      {"search", J(R"({"limit": 3})"), {"Rechercher «» dans le projet"}},
      {"task", J(R"({"type": "verify", "description": "tests", "prompt": "lance"})"),
       {"Vérifier (tests / commandes)", "Titre : tests", "Consigne :", "lance"}},
      {"task", J(R"({"type": "autre"})"), {"autre"}},
      {"todo_write", J(R"({"todos": "[{\"id\": 1, \"content\": \"c\", \"status\": \"completed\"}]"})"),
       {"Mettre à jour le plan de tâches", "[fait] 1: c"}},
      {"mcp_x", J(R"({"path": "a.txt"})"), {"fichier a.txt"}},
      {"mcp_x", J(R"({"q": 1})"), {"Action"}},
      {"foo:read", J(R"({"q": 1})"), {"Action"}},
  };
  for (const Cas& c : cas) {
    EXPECT_EQ(_lignes_demande(c.nom, c.args), c.attendu) << c.nom << " " << c.args.dump();
  }
  // Quinze étapes : douze lignes, un texte parmi elles sauté.
  Valeur todos = Valeur::array();
  // A bare string is not a step. It takes up a place in the list but produces no line.
  todos.push_back("texte");
  for (int i = 1; i < 15; ++i) todos.push_back({{"id", i}, {"content", "c"}, {"status", "pending"}});
  // The array is passed directly here, whereas the table above covers the same list encoded as a
  // string.
  const Lignes l = _lignes_demande("todo_write", Valeur{{"todos", todos}});
  // Twelve lines are the heading plus eleven steps.
  EXPECT_EQ(l.size(), 12u);
  // Index 0 is the heading, so the first real step directly after it proves that the text entry
  // left no gap.
  EXPECT_EQ(l[1], "[à faire] 1: c");
}

// The detail block joins the two halves under their own titles, indents them, and ends with the
// technical name.
TEST_F(Traces, BlocDeDetail) {
  // Without a result the call is still running, shown as "En cours…". The last line names the tool
  // without its agent prefix.
  EXPECT_EQ(lignes_detail_outil("explore:read", J(R"({"path": "a"})")),
            (Lignes{"    Demande", "      Lire le fichier a", "      À partir de la ligne 1, jusqu’à 100 lignes",
                    "    Résultat", "      En cours…", "    détail technique : read"}));
  // The line break in the command becomes a second indented line, and the escape character is made
  // visible as ^[ so that command text cannot drive the terminal.
  EXPECT_EQ(lignes_detail_outil("run", J(R"({"command": "a\nb\u001b[31m"})"), Valeur("exit_code: 0\n{}")),
            (Lignes{"    Demande", "      Lancer : a", "      b^[[31m", "    Résultat", "      Réussi",
                    "      Sortie :", "      {}", "    détail technique : run"}));
}

// The block is capped at 48 lines, whatever the size of the request.
TEST_F(Traces, PlafondDuBlocDeDetail) {
  // Demande de n lignes : 1 + n + 1 + 1 + 1 lignes de bloc.
  auto bloc = [](int n) {
    std::string commande;
    for (int i = 1; i <= n; ++i) commande += std::string("c") + std::to_string(i) + "\n";
    return lignes_detail_outil("run", Valeur{{"command", commande}});
  };
  // 44 command lines plus the four fixed ones make 48, exactly the cap, so the block is complete
  // down to its technical line.
  const Lignes juste = bloc(44);
  ASSERT_EQ(juste.size(), 48u);
  EXPECT_EQ(juste.back(), "    détail technique : run");
  // One more line would make 49. The first 47 are kept and the 48th becomes an ellipsis, which
  // replaces both the pending result and the technical line.
  const Lignes coupe = bloc(45);
  ASSERT_EQ(coupe.size(), 48u);
  // The request title is at index 0, so command line k is at index k.
  EXPECT_EQ(coupe[45], "      c45");
  EXPECT_EQ(coupe[46], "    Résultat");
  EXPECT_EQ(coupe.back(), "      …");
  // A request far beyond the cap gives the same height as one just above it.
  EXPECT_EQ(bloc(500).size(), 48u);
}

// Le titre de chaque outil, de fichiers ou non, préfixé pour un sous-agent.
TEST_F(Traces, TitresDesOutils) {
  // Several tools share a title, an unknown name is its own title, and an empty name becomes
  // "Action". The last row adds the translated agent prefix in front.
  const std::pair<const char*, const char*> cas[] = {
      {"read", "Lecture"},         {"write", "Écriture"},   {"edit", "Modification"}, {"run", "Commande"},
      {"grep", "Recherche"},       {"search", "Recherche"}, {"tree", "Exploration"},  {"ls", "Exploration"},
      {"find", "Exploration"},     {"mkdir", "Dossier"},    {"todo_write", "Plan"},   {"todo_read", "Plan"},
      {"task", "Sous-tâche"},      {"mcp_srv_x", "mcp_srv_x"}, {"", "Action"},
      {"verify:run", "Vérification · Commande"},
  };
  for (const auto& [nom, titre] : cas) EXPECT_EQ(_titre_outil(nom), titre) << nom;
}

// This predicate decides which calls are kept off the console because they concern the program's
// own working folder.
TEST_F(Traces, ScratchCache) {
  struct Cas {
    std::string nom;
    Valeur args;
    Valeur resultat;
    bool cache;
  };
  // Backslashes count as separators, and the folder name must match in full: ".velmoras" is not
  // hidden. A run command that mentions the folder stays visible. The agent prefix ignores case,
  // but the tool name after it must match exactly. Arguments are matched on .velmora as a whole,
  // results on the scratch folder alone: /w/.velmora/mcp.json in a result does not hide the call.
  const std::vector<Cas> cas = {
      {"read", J(R"({"path": ".velmora/scratch/t.py"})"), Valeur(), true},
      {"read", J(R"({"path": ".velmora\\scratch\\t.py"})"), Valeur(), true},
      {"read", J(R"({"path": ".velmora/mcp.json"})"), Valeur(), true},
      {"ls", J(R"({"where": ".velmora"})"), Valeur(), true},
      {"ls", J(R"({"where": ".velmoras"})"), Valeur(), false},
      {"run", J(R"({"command": "python .velmora/scratch/a.py"})"), Valeur(), false},
      {"grep", J(R"({"pattern": "x", "note": "voir /w/.velmora/scratch"})"), Valeur(), true},
      {"explore:read", J(R"({"path": ".velmora/scratch/t.py"})"), Valeur(), true},
      {"Explore:read", J(R"({"path": ".velmora/scratch/t.py"})"), Valeur(), true},
      {"explore:Read", J(R"({"path": ".velmora/scratch/t.py"})"), Valeur(), false},
      {"autre:read", J(R"({"path": ".velmora/scratch/t.py"})"), Valeur(), false},
      {"read", Valeur("lis .velmora/scratch/t.py"), Valeur(), true},
      {"read", J(R"({"path": "", "where": null})"), Valeur(), false},
      {"read", J(R"({"path": "src/a.py"})"), Valeur(), false},
      {"read", Valeur(), Valeur(R"({"path": "/w/.velmora/scratch/t.py"})"), true},
      {"read", Valeur(), Valeur(R"({"path": "/w/.velmora/mcp.json"})"), false},
      {"read", Valeur(), Valeur(), false},
  };
  for (const Cas& c : cas) {
    EXPECT_EQ(_outil_scratch(c.nom, c.args, c.resultat), c.cache) << c.nom << " " << c.args.dump() << " " << c.resultat.dump();
  }
}

// In line mode, each call writes to standard output at once. Nine calls are made and seven leave a
// trace, the two scratch calls being silent.
TEST_F(Traces, EmitLineEtEcrivainsEnModeLigne) {
  test::CaptureFlux sortie(1);
  emit_line("");
  emit_line("a\nb");
  show_tool_start("read", J(R"({"path": "src/app.py"})"));
  show_tool_start("read", J(R"({"path": ".velmora/scratch/t.py"})"));
  // The end of a call receives no arguments, so the path inside the result is what allows it to be
  // hidden like its start.
  show_tool_done("read", Valeur(R"({"path": "/w/.velmora/scratch/t.py", "content": ""})"));
  show_tool_done("run", Valeur("exit_code: 2\n{}"));
  show_tool_done("read");
  show_status("historique allégé");
  show_status("");
  // Every write begins with a carriage return and an erase-line sequence, which clears whatever
  // partial line was on the terminal. It appears once per call, not once per line: "a\nb" gets a
  // single one. Empty text still produces a line.
  EXPECT_EQ(sortie.finir(),
            "\r\x1b[K\n"
            "\r\x1b[Ka\nb\n"
            "\r\x1b[K  ▸ Lecture  · fichier src/app.py  (read)\n"
            "\r\x1b[K  ▸ Commande · échec — code 2\n"
            "\r\x1b[K  ▸ Lecture · terminé\n"
            "\r\x1b[K  · historique allégé\n"
            "\r\x1b[K  · \n");
}

// A failed write must surface as an exception and must not leave PRINT_LOCK held, or the next
// writer would block.
TEST_F(Traces, EchecDEcritureRemonteVerrouRelache) {
  // Pending output is sent first; otherwise it would go to the replaced descriptor and be lost.
  std::fflush(stdout);
  // Keeps a second descriptor on the real output so that it can be put back afterwards.
  const int sauve = ::dup(STDOUT_FILENO);
  // A descriptor opened for reading makes the write fail at system level without needing a full
  // disk or a closed pipe.
  const int lecture_seule = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(lecture_seule, 0);
  ::dup2(lecture_seule, STDOUT_FILENO);
  // Standard output is buffered, so the error can show up here because the bytes are pushed to the
  // descriptor within the call.
  EXPECT_THROW(emit_line("x"), std::system_error);
  // Drops the unwritten "x" from the buffer before the real output returns; otherwise a later
  // flush would print it there.
  __fpurge(stdout);
  // The stream's error flag is sticky and would outlive the restored descriptor.
  std::clearerr(stdout);
  ::dup2(sauve, STDOUT_FILENO);
  ::close(sauve);
  ::close(lecture_seule);
  // Taking the lock without waiting shows that it was released while the exception unwound.
  ASSERT_TRUE(PRINT_LOCK.try_lock());
  PRINT_LOCK.unlock();
}

// While a full-screen display is active, the writers pass structured calls to it and leave
// standard output alone.
TEST_F(Traces, EcrivainsPendantLePleinEcran) {
  test::EcranFaux ecran;
  test::CaptureFlux sortie(1);
  // Le verrou est tenu ailleurs : les écrivains ne doivent ni le prendre ni l'attendre.
  std::unique_lock tenu(PRINT_LOCK);
  // The calls run on another thread because this one holds the lock.
  auto fini = std::async(std::launch::async, [] {
    show_tool_start("grep", J(R"({"where": ".velmora/scratch"})"));
    show_tool_done("grep", Valeur(R"({"matches": []})"));
    show_tool_start("read", J(R"({"path": "a"})"));
    show_tool_done("read");
    show_status("interrompu");
    emit_line("ligne");
  });
  // The future has to be ready while the lock is still held; a writer that waited for it would not
  // finish in time.
  ASSERT_EQ(fini.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  tenu.unlock();
  // Brings back any exception thrown in the other thread.
  fini.get();
  EXPECT_EQ(sortie.finir(), "");
  const auto appels = ecran.appels();
  // Six calls, five records: the first one concerns the scratch folder and is filtered before it
  // reaches the display.
  ASSERT_EQ(appels.size(), 5u);
  EXPECT_EQ(appels[0].operation, "outil_fin");
  EXPECT_EQ(appels[0].nom, "grep");
  // The result arrives unformatted, as the same JSON string that was passed in; laying it out is
  // up to the display.
  EXPECT_EQ(appels[0].donnees, Valeur(R"({"matches": []})"));
  EXPECT_EQ(appels[1].operation, "outil_debut");
  EXPECT_EQ(appels[1].donnees, J(R"({"path": "a"})"));
  EXPECT_EQ(appels[2].operation, "outil_fin");
  // An end without a result is passed on as null.
  EXPECT_TRUE(appels[2].donnees.is_null());
  EXPECT_EQ(appels[3].operation, "ecrire");
  // Status text reaches the display already decorated, but without the erase sequence or line
  // break used in line mode.
  EXPECT_EQ(appels[3].nom, "  · interrompu");
  EXPECT_EQ(appels[4].nom, "ligne");
}

// Eight threads write 200 lines each through two different writers. The captured text is then cut
// back into lines to show that none was split, lost or duplicated.
TEST_F(Traces, LignesDePlusieursFilsJamaisMelangees) {
  constexpr int FILS = 8;
  constexpr int PAR_FIL = 200;
  test::CaptureFlux sortie(1);
  std::vector<std::thread> fils;
  for (int f = 0; f < FILS; ++f) {
    fils.emplace_back([f] {
      for (int i = 0; i < PAR_FIL; ++i) {
        // Alternating the writers checks that both share the same lock. The long tail makes a line
        // that is written in pieces easier to catch.
        if (i % 2 == 0) {
          show_status(std::string("fil ") + std::to_string(f) + std::string(" message ") + std::to_string(i) + " " + std::string(200, 'x'));
        } else {
          show_tool_start("read", Valeur{{"path", std::string("f") + std::to_string(f) + std::string("/") + std::to_string(i)}});
        }
      }
    });
  }
  // Joining before reading guarantees that the capture holds everything the threads wrote.
  for (auto& t : fils) t.join();
  const std::string tout = sortie.finir();
  std::set<std::string> vues;
  std::size_t pos = 0;
  int n = 0;
  while (pos < tout.size()) {
    // Each line must open with the four-byte erase sequence. This is fatal on failure, since the
    // offsets computed next depend on it.
    ASSERT_EQ(tout.compare(pos, 4, "\r\x1b[K"), 0) << "ligne " << n;
    const std::size_t fin = tout.find('\n', pos);
    ASSERT_NE(fin, std::string::npos);
    const std::string ligne = tout.substr(pos + 4, fin - pos - 4);
    // A carriage return inside a line would mean that another thread's line began in the middle of
    // this one.
    EXPECT_EQ(ligne.find('\r'), std::string::npos);
    vues.insert(ligne);
    pos = fin + 1;
    ++n;
  }
  // The total of 1600 and the 1600 distinct expected lines found below together imply that each
  // was written exactly once.
  EXPECT_EQ(n, FILS * PAR_FIL);
  for (int f = 0; f < FILS; ++f) {
    for (int i = 0; i < PAR_FIL; ++i) {
      // Rebuilds the line from the thread and message numbers: thread 2, message 3 gives "  ▸
      // Lecture  · fichier f2/3  (read)".
      const std::string attendu =
          i % 2 == 0 ? std::string("  · fil ") + std::to_string(f) + std::string(" message ") + std::to_string(i) + " " + std::string(200, 'x')
                     : "  ▸ Lecture  · fichier f" + std::to_string(f) + std::string("/") + std::to_string(i) + "  (read)";
      EXPECT_TRUE(vues.count(attendu)) << attendu;
    }
  }
}

}  // namespace
}  // namespace velmora::console
