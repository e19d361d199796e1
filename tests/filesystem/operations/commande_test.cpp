/*
 * Checks the running of shell commands from the raw line to the text handed back: choice of
 * timeout, preparation, shaping of the two output streams, real runs, then reading the exit code
 * out of that text. Pure steps are compared with case tables, and the streaming shaper with a
 * simpler reference that works on the whole decoded text. Real runs start shells in a temporary
 * directory, and some look in /proc to see which processes survive. The environment is shared by
 * the whole process, so the fixtures set or clear the variables before calling code that depends
 * on them.
 */
#include "filesystem/operations/commande.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <random>
#include <sstream>
#include <thread>

#include "outils/fixtures.hpp"
#include "socle/regex.hpp"
#include "socle/texte.hpp"

namespace velmora::operations {
namespace {

namespace fs = std::filesystem;
using Json = velmora::json::Valeur;
using test::DossierTemp;
using test::FauxProgrammes;
using test::VariablesEnv;

// --- Délai ---------------------------------------------------------------------------------

TEST(Delai, TableDesCas) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Cas {
    const char* ligne;
    Json demande;
    int attendu;
  };
  // Results stay within 1 to 600: -7 gives 1, 1000 gives 600. A request up to 60 gives way to a
  // longer suggestion (`pip install x` with 30 gives 300), while 61 is kept. Fractions are cut
  // toward zero and integer strings are accepted; an unusable value (null, array, `1.5` as text,
  // infinity, NaN) falls back to the suggestion. Matching is loose on the left (`mypip x install`
  // counts), but a line break between the words stops it.
  const std::vector<Cas> cas = {
      {"", 60, 60},
      {"   ", 60, 60},
      {"ls -la", 60, 60},
      {"pip install requests", 60, 300},
      {"make -j4", 60, 300},
      {"pytest -q", 60, 180},
      {"docker build -t x .", 60, 600},
      {"pip install x", 30, 300},
      {"pytest", 120, 120},
      {"pip install x", 61, 61},
      {"sleep 5", 1, 1},
      {"make", 1, 300},
      {"ls", 0, 1},
      {"ls", -7, 1},
      {"ls", 1000, 600},
      {"ls", 2.9, 2},
      {"ls", -2.9, 1},
      {"ls", "90", 90},
      {"ls", " +90 ", 90},
      {"ls", "abc", 60},
      {"ls", "1.5", 60},
      {"pytest", "abc", 180},
      {"ls", nullptr, 60},
      {"npm ci", nullptr, 300},
      {"ls", true, 1},
      {"ls", Json::array({5}), 60},
      {"ls", inf, 60},
      {"ls", -inf, 60},
      {"ls", std::nan(""), 60},
      {"ls", 1e300, 600},
      {"PYTEST tests/", 60, 180},
      {"Docker Build .", 60, 600},
      {"mypip x install", 60, 300},
      {"npm\ninstall", 60, 60},
      {"pip install -r r.txt && pytest", 60, 300},
      {"docker build . && make", 60, 600},
      {"python3.12 -m pip download x", 60, 300},
      {"apt-get -y install gcc", 60, 300},
      {"cargo build --release", 60, 300},
      {"cmake --build build", 60, 300},
      {"go test ./...", 60, 180},
      {"npx vitest run", 60, 180},
      {"makefile_check", 60, 60},
      {"cargo fetch", 60, 300},
  };
  for (const auto& c : cas) EXPECT_EQ(delai_effectif(c.ligne, c.demande), c.attendu) << c.ligne << " " << c.demande;
  EXPECT_EQ(delai_effectif("pytest"), 180);
  EXPECT_EQ(suggerer_delai(""), 60);
  EXPECT_EQ(suggerer_delai("  yarn add react "), 300);
  EXPECT_EQ(suggerer_delai("echo bonjour"), 60);
}

// --- Préparation ---------------------------------------------------------------------------

class Preparer : public ::testing::Test {
 protected:
  void SetUp() override {
    // PATH holds just the stub directory, so lookups see what a test has created there and not
    // what the machine has installed.
    env.poser("PATH", faux.dossier().string());
    env.retirer("VELMORA_SANDBOX");
    env.retirer("VELMORA_SANDBOX_BACKEND");
  }
  FauxProgrammes faux;
  VariablesEnv env;
  DossierTemp espace{"velmora-espace"};
};

TEST_F(Preparer, RecritPythonSeulementQuandSeulPython3Existe) {
  // The word is rewritten when a blank, `/` or the start of the line precedes it and a blank or
  // the end follows, so even an argument changes (`echo python`). `python;`, `(python)` and the
  // capitalised `Python` stay as they are.
  const std::vector<std::pair<const char*, const char*>> cas = {
      {"python script.py", "python3 script.py"},
      {"echo python", "echo python3"},
      {"/usr/bin/python x", "/usr/bin/python3 x"},
      {"python", "python3"},
      {"python\nls", "python3\nls"},
      {"cd a && python -m http.server", "cd a && python3 -m http.server"},
      {"python3 x", "python3 x"},
      {"python3.12 x", "python3.12 x"},
      {"mypython x", "mypython x"},
      {"my_python x", "my_python x"},
      {"a.python x", "a.python x"},
      {"python.x", "python.x"},
      {"python;", "python;"},
      {"(python)", "(python)"},
      {"Python x", "Python x"},
      {"éthonpython x", "éthonpython x"},
  };
  faux.creer("python3", "exit 0\n");
  for (const auto& [ligne, attendu] : cas) {
    EXPECT_EQ(_pour_shell(ligne), attendu) << ligne;
    EXPECT_EQ(_pour_shell(_pour_shell(ligne)), attendu) << ligne;
  }
  // Once `python` itself exists, nothing is rewritten. The changed answer within one process also
  // shows that an earlier lookup is not reused.
  faux.creer("python", "exit 0\n");
  EXPECT_EQ(_pour_shell("python x"), "python x");
  env.poser("PATH", espace.chemin().string());
  EXPECT_EQ(_pour_shell("python x"), "python x");
}

TEST_F(Preparer, DecisionDeConfinement) {
  struct Cas {
    bool bwrap;                              // un moteur est utilisable
    std::optional<bool> demande;
    std::optional<std::string> variable;     // VELMORA_SANDBOX
    bool confine;
  };
  // The explicit request wins over the variable, and the variable over detection. The variable is
  // read without regard to case or outer blanks. An unknown word such as `maybe`, or an empty
  // value, counts as unset: the answer then follows the presence of an engine. `YES` without an
  // engine still decides for confinement.
  const std::vector<Cas> cas = {
      {true, false, "on", false},  {true, true, "off", true},      {false, false, "1", false},
      {true, std::nullopt, " Off ", false}, {true, std::nullopt, "0", false}, {true, std::nullopt, "no", false},
      {false, std::nullopt, "YES", true},   {true, std::nullopt, "true", true},
      {true, std::nullopt, "maybe", true},  {false, std::nullopt, "maybe", false},
      {true, std::nullopt, "", true},       {false, std::nullopt, "", false},
      {true, std::nullopt, std::nullopt, true}, {false, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cas) {
    FauxProgrammes f;
    env.poser("PATH", f.dossier().string());
    if (c.bwrap) f.creer("bwrap", "exit 0\n");
    if (c.variable) {
      env.poser("VELMORA_SANDBOX", *c.variable);
    } else {
      env.retirer("VELMORA_SANDBOX");
    }
    SCOPED_TRACE(c.variable.value_or("<absente>") + (c.bwrap ? " avec bwrap" : " sans moteur"));
    EXPECT_EQ(_resoudre_sandbox(c.demande), c.confine);
    // Confinement without an engine makes the preparation throw, so that combination stops at the
    // decision; the next test checks the message.
    if (!c.confine || c.bwrap) {
      const auto p = preparer_execution("ls", espace.chemin(), {.sandbox = c.demande, .sandbox_backend = std::nullopt});
      EXPECT_EQ(p.meta, c.confine ? "bwrap" : "off");
    }
  }
}

TEST_F(Preparer, PlanSansConfinementEtErreurs) {
  // `lien` points back to the workspace, so following it before `..` leads to the workspace's
  // parent. A purely textual cleanup would give `absent` inside the workspace, and the expected
  // cwd tells the two apart.
  const fs::path absent = espace.chemin() / "lien" / ".." / "absent";
  fs::create_directory_symlink(espace.chemin(), espace.chemin() / "lien");
  const auto p = preparer_execution("  echo a  ", absent, {.sandbox = false, .sandbox_backend = std::nullopt});
  EXPECT_EQ(p.args, std::vector<std::string>{"echo a"});
  EXPECT_TRUE(p.shell);
  EXPECT_EQ(p.meta, "off");
  EXPECT_EQ(p.cwd, fs::canonical(espace.chemin()).parent_path() / "absent");
  EXPECT_FALSE(p.env);
  EXPECT_TRUE(p.cleanup.empty());

  try {
    // PATH holds no engine either, so getting `commande vide` shows that the empty line is
    // rejected before the engine search.
    preparer_execution(" \n ", espace.chemin(), {.sandbox = true, .sandbox_backend = std::nullopt});
    ADD_FAILURE();
  } catch (const ErreurArgument& e) {
    EXPECT_STREQ(e.what(), "commande vide");
  }
  // Returns a sentinel when nothing is thrown, so a missing error shows up as a text mismatch;
  // another exception type escapes and fails the test.
  auto message = [&](const OptionsExecution& o) -> std::string {
    try {
      preparer_execution("ls", espace.chemin(), o);
    } catch (const std::system_error& e) {  // l'erreur « introuvable » est une erreur système
      return e.what();
    }
    return "<aucune erreur>";
  };
  EXPECT_EQ(message({.sandbox = true, .sandbox_backend = std::nullopt}),
            "sandbox demandé mais aucun backend disponible (connus sur cette machine: aucun)");
  // Two other engines now exist, yet a forced `bwrap` is not replaced by either: the call fails
  // and merely names them.
  faux.creer("docker", "exit 0\n");
  faux.creer("podman", "exit 0\n");
  EXPECT_EQ(message({.sandbox = true, .sandbox_backend = "bwrap"}),
            "sandbox demandé mais aucun backend disponible (connus sur cette machine: docker, podman)");
}

// --- Mise en forme de la sortie ------------------------------------------------------------

TEST(Sortie, Joindre) {
  EXPECT_EQ(_joindre("a", "b"), "a\nb");
  // The separator is added even when the first part already ends with a line break, hence the
  // blank line. It is left out when either part is empty or absent.
  EXPECT_EQ(_joindre("a\n", "b"), "a\n\nb");
  EXPECT_EQ(_joindre("", "b"), "b");
  EXPECT_EQ(_joindre(std::nullopt, "b"), "b");
  EXPECT_EQ(_joindre("a", ""), "a");
  EXPECT_EQ(_joindre("a", std::nullopt), "a");
  EXPECT_EQ(_joindre(std::nullopt, std::nullopt), "");
}

std::string repete(std::string_view motif, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += motif;
  return s;
}

TEST(Sortie, BordsDeSeptMilleCaracteres) {
  // 7000 caractères (accentués : des octets en plus, pas des caractères) : rendus tels quels.
  const std::string sept_mille = repete("é", 7000);
  EXPECT_EQ(_observer(sept_mille), std::make_pair(sept_mille, false));
  // 7001 characters, one over the limit: the two halves of 3500 leave out just the `x`. With no
  // error line kept, no blank line follows the marker.
  const std::string plus_un = repete("é", 3500) + "x" + repete("è", 3500);
  const auto [t, tronque] = _observer(plus_un);
  EXPECT_TRUE(tronque);
  EXPECT_EQ(t, repete("é", 3500) + "\n… [milieu omis]\n" + repete("è", 3500));
}

TEST(Sortie, LignesDErreurDuMilieu) {
  // The first 3500 characters stop inside the run of `a` and the last 3500 begin inside the run of
  // `z`, so the whole of `milieu` is omitted text.
  const std::string tete = std::string("ligne erreur dans la tete\n").append(repete("a", 3600)).append("\n");
  const std::string queue = std::string("\n").append(repete("z", 3600)).append("\nerror: dans la queue");
  std::string milieu;
  milieu += "ligne erreur dans la tete\n";        // déjà dans la tête : pas répétée
  milieu += "error: dans la queue\n";             // déjà dans la queue
  milieu += "\n\n   \n";                          // vides ou blanches : jamais gardées
  milieu += "le test a Failed ici\n";
  milieu += "TRACEBACK (most recent call last)\n";
  milieu += "it fails\nfailure\n";                // « fail » doit être un mot entier
  milieu += "2 errors\nla terror\nx fail y\n";
  // Vertical tab, form feed, 0x1C, U+2028 and U+0085 end a line just as LF does. `ok` has no
  // keyword and drops out, leaving five separate lines.
  milieu += "ok\verreur après VT\fformfeed error\x1c" "sep error\u2028ls error\u0085nl error";
  milieu += "\n";
  // Ten lines are already kept and the cap is 40, so `error n0` to `error n29` fit and the other
  // twenty are dropped.
  for (int i = 0; i < 50; ++i) milieu += "error n" + std::to_string(i) + "\n";
  const auto [t, tronque] = _observer(tete + milieu + queue);
  ASSERT_TRUE(tronque);
  std::string attendu_milieu =
      "le test a Failed ici\nTRACEBACK (most recent call last)\n2 errors\nla terror\nx fail y\n"
      "erreur après VT\nformfeed error\nsep error\nls error\nnl error\n";
  for (int i = 0; i < 30; ++i) attendu_milieu += "error n" + std::to_string(i) + "\n";
  const std::string texte = tete + milieu + queue;
  const std::string debut = texte::debut(texte, 3500), fin = texte::fin(texte, 3500);
  EXPECT_EQ(t, debut + "\n… [milieu omis]\n\n" + attendu_milieu + fin);
}

TEST(Sortie, LigneDErreurTresLongueCoupee) {
  const std::string longue = repete("x", 20000) + " error " + repete("y", 20000);
  const std::string texte = repete("a", 4000) + "\n" + longue + "\n" + repete("b", 4000);
  const auto [t, tronque] = _observer(texte);
  ASSERT_TRUE(tronque);
  const std::string attendu_ligne = longue.substr(0, MAX_LIGNE) + "…";
  EXPECT_EQ(t, repete("a", 3500) + "\n… [milieu omis]\n\n" + attendu_ligne + "\n" + repete("b", 3500));
  // Morceau par morceau, même résultat ; « fail » coupé entre deux morceaux n'est pas un mot entier.
  ObservateurSortie o;
  const std::string piege = repete("a", 4000) + "\n" + repete("q", 17000) + " fail" + "ure " + repete("q", 100) + "\n" +
                            repete("b", 4000);
  // The first piece ends exactly on `fail`, so the end of a piece must not count as a word
  // boundary.
  const auto coupe = piege.find("ure ");
  o.ajouter(1, std::string_view(piege).substr(0, coupe));
  o.ajouter(1, std::string_view(piege).substr(coupe));
  EXPECT_EQ(o.terminer().first, repete("a", 3500) + "\n… [milieu omis]\n" + repete("b", 3500));
}

// Mise en forme de référence, écrite à partir du texte entier décodé.
bool fin_de_ligne(char32_t c) {
  // CR and LF are tested separately, so CR LF also ends an empty line; the reference drops empty
  // lines, which makes the pair act as one break.
  return c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == 0x1C || c == 0x1D || c == 0x1E ||
         c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The scan covers the whole text, not just the middle: a line lying fully in the head or tail is
// found there and skipped, while one straddling a boundary can be kept. There is no cut at
// MAX_LIGNE, so a longer kept line would make this differ from `_observer`.
std::pair<std::string, bool> observer_reference(const std::string& sortie) {
  static const auto re = *Regex::compiler("traceback|erreur|error|failed|\\bfail\\b", {.insensible_casse = true});
  const std::u32string cps = texte::decoder(sortie);
  if (cps.size() <= 7000) return {sortie, false};
  const std::string tete = texte::encoder(cps.substr(0, 3500));
  const std::string queue = texte::encoder(cps.substr(cps.size() - 3500));
  std::vector<std::string> gardees;
  std::u32string ligne;
  // `ligne` is emptied before the early return, otherwise a skipped line would run into the next.
  // An empty line is found at position 0 of the head, so it is skipped without a test of its own.
  // Repeats within the middle are not merged.
  auto finir = [&] {
    const std::string l = texte::encoder(ligne);
    ligne.clear();
    if (gardees.size() >= 40 || tete.find(l) != std::string::npos || queue.find(l) != std::string::npos) return;
    if (re.trouve(l)) gardees.push_back(l);
  };
  for (char32_t c : cps) {
    if (fin_de_ligne(c)) finir();
    else ligne += c;
  }
  // The last line may have no terminator, so it is closed here.
  finir();
  std::string milieu;
  if (!gardees.empty()) milieu = std::string("\n").append(texte::joindre(gardees, "\n")).append("\n");
  return {tete + "\n… [milieu omis]\n" + milieu + queue, true};
}

std::string decoder_flux(const std::string& brut) {
  // CR LF is replaced before lone CR, or one CR LF would become two line breaks.
  return texte::remplacer_tout(texte::remplacer_tout(texte::reparer(brut), "\r\n", "\n"), "\r", "\n");
}

TEST(Sortie, LectureAuFilDeLEauEgaleLaReference) {
  // Pieces combine across their joins: `\xE2\x80` then `\x85` makes one valid character, `\r` then
  // `\n` one line break, while `err` and `tracebac` are near misses. The Kelvin sign after
  // `tracebac` probes case-insensitive matching beyond ASCII.
  const std::vector<std::string> morceaux = {
      "error", "Fail", " fail ", "failed", "ok", "x", " ", "\n", "\r", "\r\n", "é", "日本", "\u2028", "\u0085",
      "\x85", "\xE2\x80", "\xff", "\xF0\x9F\x98", "\xF0\x9F\x98\x80", "traceback", "\v", "erreur", "abcdefgh",
      "0123456789012345678901234567890123456789", "tracebac\u212A", "TRACEBACK", "ErRoR", "FaIl",
      "tracebac", "err", "fa"};
  std::mt19937 alea(1234);
  auto generer = [&](std::size_t taille) {
    std::string s;
    while (s.size() < taille) s += morceaux[alea() % morceaux.size()];
    return s;
  };
  const std::vector<std::size_t> tailles = {0, 10, 3000, 3499, 3500, 3501, 6999, 7000, 7001, 9000, 15000};
  for (int essai = 0; essai < 120; ++essai) {
    const std::string s = generer(tailles[alea() % tailles.size()] + alea() % 3);
    const std::string e = generer(tailles[alea() % tailles.size()] + alea() % 3);
    ObservateurSortie o;
    std::size_t is = 0, ie = 0;
    while (is < s.size() || ie < e.size()) {
      // Pieces of 1 to 3000 bytes can cut characters, CR LF pairs and keywords. A minimum of 1
      // guarantees progress, and once one stream is used up the other takes the remaining turns.
      const std::size_t n = 1 + alea() % 3000;
      if ((alea() % 2 == 0 && is < s.size()) || ie >= e.size()) {
        o.ajouter(1, std::string_view(s).substr(is, n));
        is += n;
      } else {
        o.ajouter(2, std::string_view(e).substr(ie, n));
        ie += n;
      }
    }
    // Whatever the interleaving, the expected text is stream 1 in full, then stream 2, each
    // decoded on its own before the join.
    const auto attendu = observer_reference(_joindre(decoder_flux(s), decoder_flux(e)));
    const auto obtenu = o.terminer();
    ASSERT_EQ(obtenu, attendu) << "essai " << essai << " tailles " << s.size() << "/" << e.size();
    // Texte déjà décodé qui garde ses CR : CR LF, CR et LF séparent des lignes comme dans la référence.
    const std::string brut = texte::reparer(s);
    ASSERT_EQ(_observer(brut), observer_reference(brut)) << "essai " << essai;
  }
}

// --- Exécution -----------------------------------------------------------------------------

class Run : public ::testing::Test {
 protected:
  void SetUp() override {
    env.retirer("VELMORA_SANDBOX");
    env.retirer("VELMORA_SANDBOX_BACKEND");
  }
  Json lancer(const std::string& ligne, const Json& delai = 10) {
    return run_command(ligne, {.base = espace.chemin(), .timeout = delai, .sandbox = false, .sandbox_backend = std::nullopt});
  }
  // Lists keys in iteration order, so comparisons check the order of the fields as well as their
  // presence.
  static std::vector<std::string> cles(const Json& r) {
    std::vector<std::string> k;
    for (auto it = r.begin(); it != r.end(); ++it) k.push_back(it.key());
    return k;
  }
  VariablesEnv env;
  DossierTemp espace{"velmora-espace"};
};

TEST_F(Run, LigneVide) {
  EXPECT_EQ(run_command("   \t "), Json::parse(R"({"error": "commande vide"})"));
  EXPECT_EQ(formater_run(run_command("")), "{\"error\": \"commande vide\"}");
}

TEST_F(Run, CommandeTermineeEtSonTexte) {
  // Outer blanks are trimmed and inner ones kept. Standard error follows standard output, the
  // blank line coming from the added separator, and a non-zero code is an ordinary result without
  // an `error` field.
  const auto r = lancer("  echo été; echo 'a\tb' >&2; exit 2  ");
  EXPECT_EQ(cles(r), (std::vector<std::string>{"command", "cwd", "exit_code", "output", "truncated", "sandbox"}));
  EXPECT_EQ(r["command"], "echo été; echo 'a\tb' >&2; exit 2");
  EXPECT_EQ(r["cwd"], fs::canonical(espace.chemin()).string());
  EXPECT_EQ(r["exit_code"], 2);
  EXPECT_EQ(r["output"], "été\n\na\tb\n");
  EXPECT_EQ(r["truncated"], false);
  EXPECT_EQ(r["sandbox"], "off");
  const std::string t = formater_run(r);
  EXPECT_EQ(t, "exit_code: 2\n{\"command\": \"echo été; echo 'a\\tb' >&2; exit 2\", \"cwd\": \"" +
                   fs::canonical(espace.chemin()).string() +
                   "\", \"exit_code\": 2, \"output\": \"été\\n\\na\\tb\\n\", \"truncated\": false, \"sandbox\": \"off\"}");
  EXPECT_EQ(exit_code_depuis(t), 2);
}

TEST_F(Run, SortiesJointesEtBordsExacts) {
  struct Cas {
    std::string ligne;
    std::string sortie;
    bool tronque;
  };
  // The separator counts towards the limit: 6999 + 1 + 1 makes 7001 and is truncated, 6998 + 1 + 1
  // makes 7000 and passes whole. The unfinished sequence `\342\202` yields a single replacement
  // character.
  const std::vector<Cas> cas = {
      {"printf a; printf b >&2", "a\nb", false},
      {"echo a; printf b >&2", "a\n\nb", false},
      {"printf b >&2", "b", false},
      {"printf 'a\\r\\nb\\rc\\r'", "a\nb\nc\n", false},
      {"printf '\\377\\376abc\\342\\202'", "\uFFFD\uFFFDabc\uFFFD", false},
      {"head -c 7000 /dev/zero | tr '\\0' x", std::string(7000, 'x'), false},
      {"head -c 6999 /dev/zero | tr '\\0' x; printf y >&2", std::string(6999, 'x') + "\ny", true},
      {"head -c 6998 /dev/zero | tr '\\0' x; printf y >&2", std::string(6998, 'x') + "\ny", false},
      {"head -c 7001 /dev/zero | tr '\\0' x",
       std::string(3500, 'x') + "\n… [milieu omis]\n" + std::string(3500, 'x'), true},
  };
  for (const auto& c : cas) {
    const auto r = lancer(c.ligne);
    EXPECT_EQ(r["exit_code"], 0) << c.ligne;
    if (c.tronque) {
      const auto [t, tr] = _observer(c.sortie);
      EXPECT_EQ(r["output"], t) << c.ligne;
    } else {
      EXPECT_EQ(r["output"], c.sortie) << c.ligne;
    }
    EXPECT_EQ(r["truncated"], c.tronque) << c.ligne;
  }
  // Sortie standard puis erreurs, jamais mêlées, même quand les deux sont longues.
  const auto r = lancer("i=0; while [ $i -lt 300 ]; do echo out$i; echo err$i >&2; i=$((i+1)); done");
  // The two streams total about 4000 characters, below the limit, so nothing is omitted and
  // positions can be compared.
  const std::string sortie = r["output"];
  EXPECT_EQ(sortie.find("err"), sortie.find("err0\n"));
  EXPECT_GT(sortie.find("err0\n"), sortie.find("out299\n"));
}

TEST_F(Run, BinaireEtGrosseSortie) {
  const auto r = lancer("head -c 400000 /dev/urandom; echo; printf 'fatal error: fin' >&2", 120);
  ASSERT_TRUE(r.contains("exit_code")) << r.dump().substr(0, 200);
  EXPECT_EQ(r["exit_code"], 0);
  EXPECT_EQ(r["truncated"], true);
  const std::string sortie = r["output"];
  EXPECT_TRUE(texte::utf8_valide(sortie));
  EXPECT_EQ(sortie.substr(sortie.size() - 17), "\nfatal error: fin");
  EXPECT_LE(texte::longueur(sortie), 7000 + 17 + 40 * (MAX_LIGNE + 1));
}

TEST_F(Run, SignalDonneUnCodeNegatif) {
  // The shell kills itself, so there is no exit status and the signal number is reported negated.
  // What was printed before is kept.
  const auto r = lancer("echo avant; kill -9 $$");
  EXPECT_EQ(r["exit_code"], -9);
  EXPECT_EQ(r["output"], "avant\n");
  const std::string t = formater_run(r);
  EXPECT_EQ(t.substr(0, t.find('\n')), "exit_code: -9");
  EXPECT_EQ(exit_code_depuis(t), -9);
}

// Vrai quand plus aucun processus vivant n'est dans le groupe `pgid`. Un tué qui attend d'être recueilli
// par le processus initial (zombie) ne compte pas : il ne tourne plus.
bool groupe_vivant(pid_t pgid) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string nom = e.path().filename().string();
    if (nom.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat;
    try {
      // A process can end between the listing and this read; it is then skipped.
      stat = test::lire_fichier(e.path() / "stat");
    } catch (const std::exception&) {
      continue;
    }
    // « pid (nom) état ppid pgrp … » : le nom peut contenir des blancs et des parenthèses.
    std::istringstream champs(stat.substr(stat.rfind(')') + 2));
    char etat = 0;
    long ppid = 0, pgrp = 0;
    champs >> etat >> ppid >> pgrp;
    if (pgrp == pgid && etat != 'Z' && etat != 'X') return true;
  }
  return false;
}

bool groupe_disparu(pid_t pgid) {
  // Killed processes do not vanish at once, so this polls 50 times at 20 ms, about one second,
  // before giving up.
  for (int i = 0; i < 50; ++i) {
    if (!groupe_vivant(pgid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST_F(Run, DelaiTueToutLeGroupe) {
  struct Cas {
    const char* nom;
    std::string ligne;
  };
  // The pid goes into the decimals of the duration, so this run's sleeps are recognisable and last
  // about 30 seconds, far past the 2-second limit.
  const std::string marque = "sleep 30." + std::to_string(getpid());
  // In the first case the shell exits at once but its child keeps the pipes open, so the call
  // still waits for the limit. In the second, `sleep` inherits the ignored SIGTERM, so that signal
  // alone would not end it. In the third, one sleep has lost its parent subshell and is reached
  // through the group.
  const std::vector<Cas> cas = {
      {"enfant qui garde les tubes", "echo $$; " + marque + "1 &"},
      {"SIGTERM ignoré", "echo $$; trap '' TERM; " + marque + "2"},
      {"petits-enfants", "echo $$; (" + marque + "3 &); " + marque + "4 & wait"},
  };
  // Les trois commandes tournent en même temps (l'exécuteur ne garde aucun état entre les appels).
  const auto debut = std::chrono::steady_clock::now();
  // Futures from `std::async` wait in their destructor. Declared after `cas`, this vector is
  // destroyed first, so the threads do not outlive the strings they refer to.
  std::vector<std::future<Json>> resultats;
  for (const auto& c : cas) resultats.push_back(std::async(std::launch::async, [&] { return lancer(c.ligne, 2); }));
  for (std::size_t i = 0; i < cas.size(); ++i) {
    SCOPED_TRACE(cas[i].nom);
    const Json r = resultats[i].get();
    // Measured from the common start and well below 30 seconds, so the calls cannot have waited
    // for the sleeps.
    EXPECT_LT(std::chrono::steady_clock::now() - debut, std::chrono::seconds(8));
    EXPECT_EQ(cles(r), (std::vector<std::string>{"error", "command", "timeout", "output", "truncated", "sandbox"}));
    EXPECT_EQ(r["error"], "délai dépassé");
    EXPECT_EQ(r["timeout"], 2);
    EXPECT_EQ(r["truncated"], true);
    EXPECT_EQ(r["sandbox"], "off");
    // The command first prints `$$`, and `stoi` stops at the line break. Using this pid as the
    // group id relies on the shell leading its own group.
    const pid_t pgid = std::stoi(r["output"].get<std::string>());
    EXPECT_GT(pgid, 1);
    EXPECT_TRUE(groupe_disparu(pgid));
    const std::string t = formater_run(r);
    EXPECT_EQ(t.front(), '{');
    EXPECT_EQ(exit_code_depuis(t), std::nullopt);
  }
}

// Une commande terminée laisse vivre ses tâches de fond détachées de ses tubes (un serveur lancé avec
// nohup) : seul le délai dépassé tue le groupe.
TEST_F(Run, TacheDeFondSurvitALaCommandeTerminee) {
  // Both outputs go to /dev/null, so the call can return as soon as the shell ends; `$!` gives the
  // pid of the background task.
  const auto r = lancer("nohup sleep 30." + std::to_string(getpid()) + "5 >/dev/null 2>&1 & echo $!");
  ASSERT_EQ(r["exit_code"], 0) << r.dump();
  const pid_t pid = std::stoi(r["output"].get<std::string>());
  ASSERT_GT(pid, 1);
  // Le groupe de la tâche de fond est celui du shell : il serait tué avec lui.
  const bool vivant = groupe_vivant(::getpgid(pid));
  ::kill(pid, SIGKILL);
  // The state was read before the SIGKILL; asserting afterwards means a failure does not leave the
  // sleep running.
  EXPECT_TRUE(vivant);
}

TEST_F(Run, EchecsDeLancementEtDePreparation) {
  const auto r = run_command("ls", {.base = espace.chemin() / "absent", .sandbox = false, .sandbox_backend = std::nullopt});
  EXPECT_EQ(cles(r), (std::vector<std::string>{"error", "command", "sandbox"}));
  EXPECT_NE(r["error"].get<std::string>().find("absent"), std::string::npos) << r.dump();
  EXPECT_EQ(r["sandbox"], "off");

  FauxProgrammes faux;
  faux.creer("bwrap", "exit 0\n");
  const auto p = run_command("ls", {.base = espace.chemin() / "absent", .sandbox = true,
                                    .sandbox_backend = "bwrap"});
  EXPECT_EQ(p, Json({{"error", "workspace invalide: " + (fs::canonical(espace.chemin()) / "absent").string()},
                     {"command", "ls"},
                     {"sandbox", "unavailable"}}));

  env.poser("PATH", faux.dossier().string() + ":/usr/bin:/bin");
  const auto aucun = run_command("ls", {.base = espace.chemin(), .sandbox = true, .sandbox_backend = "docker"});
  // The list depends on the machine, so `docker` is expected when /usr/bin/docker exists; the stub
  // adds `bwrap`.
  EXPECT_EQ(aucun["error"], "sandbox demandé mais aucun backend disponible (connus sur cette machine: " +
                                std::string(fs::exists("/usr/bin/docker") ? "docker, " : "") + "bwrap)");

  // The explicit length of 8 keeps the NUL and the `b` after it; built from the literal alone, the
  // string would stop at `echo a`.
  const auto nul = lancer(std::string("echo a\0b", 8));
  EXPECT_EQ(cles(nul), (std::vector<std::string>{"error", "command", "sandbox"}));
  EXPECT_EQ(nul["error"], "commande invalide : caractère NUL");
}

TEST_F(Run, PythonRecritDansLaCommandeRapportee) {
  FauxProgrammes faux;
  faux.creer("python3", "echo \"py3 $*\"\n");
  // `echo` is built into the shell, so the stub needs nothing else in PATH.
  env.poser("PATH", faux.dossier().string());
  const auto r = lancer("python script.py");
  EXPECT_EQ(r["command"], "python3 script.py");
  EXPECT_EQ(r["output"], "py3 script.py\n");
}

// --- Relecture du code de sortie -----------------------------------------------------------

TEST(ExitCode, Relecture) {
  // A text starting exactly with `exit_code:` is judged on that first line alone: `abc` gives
  // nothing even though the JSON holds 3. Otherwise the text must be a JSON object. Numbers are
  // cut to integers (2.5 gives 2) and true gives 1, but a string must hold a whole number.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::int64_t>>> cas = {
      {"exit_code: 2\n{\"exit_code\": 5}", 2},
      {"exit_code:    7   \n", 7},
      {"exit_code:7", 7},
      {"exit_code: -9\r\n{}", -9},
      {"exit_code: abc\n{\"exit_code\": 3}", std::nullopt},
      {" exit_code: 1\n{}", std::nullopt},
      {"Exit_code: 1", std::nullopt},
      {"{\"exit_code\": \"3\"}", 3},
      {"{\"exit_code\": \" -4 \"}", -4},
      {"{\"exit_code\": \"2.5\"}", std::nullopt},
      {"{\"exit_code\": 2.5}", 2},
      {"{\"exit_code\": true}", 1},
      {"{\"exit_code\": null}", std::nullopt},
      {"{\"exit_code\": [1]}", std::nullopt},
      {"{\"error\": \"délai dépassé\"}", std::nullopt},
      {"[1, 2]", std::nullopt},
      {"3", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
      {"pas du json", std::nullopt},
  };
  for (const auto& [texte, attendu] : cas) EXPECT_EQ(exit_code_depuis(texte), attendu) << texte.value_or("<absent>");
}

}  // namespace
}  // namespace velmora::operations
