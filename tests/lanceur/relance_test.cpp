// Le lanceur : arguments du Finder, décision de relance (jamais hors d'une application macOS), texte du
// script de relance, écriture et ouverture du script avec des programmes du système simulés, version
// lue dans le paquet d'application.
#include "lanceur/relance.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "outils/fixtures.hpp"
#include "socle/processus.hpp"

namespace velmora::lanceur {
namespace {

namespace fs = std::filesystem;

TEST(Lanceur, ArgumentsDuFinder) {
  using V = std::vector<std::string>;
  // The process number that the Finder adds is dropped, the real option stays.
  EXPECT_EQ(_arguments_utiles({"-psn_0_4711", "--plain"}), V{"--plain"});
  // The prefix "-psn_" decides, even with nothing after it; "-psn" and "--psn_1" lack it and stay,
  // in their order. The parentheses around V{...} keep the macro from splitting its argument at
  // the commas.
  EXPECT_EQ(_arguments_utiles({"x", "-psn_", "-psn", "--psn_1", "-psn_9"}), (V{"x", "-psn", "--psn_1"}));
}

TEST(Lanceur, DecisionDeRelance) {
  struct Cas {
    std::optional<std::string> force;
    std::vector<std::string> args;
    bool entree, sortie, attendu;
  };
  // "0" and "1" win over everything else: "1" relaunches even with arguments and both ends on a
  // terminal. Without a forced value, an argument prevents the relaunch, and otherwise one missing
  // end, input or output, is enough to cause it. "yes" and "true" do not force anything.
  const std::vector<Cas> cas = {
      {"0", {}, false, false, false},        {"1", {"--plain", "x"}, true, true, true},
      {std::nullopt, {"x"}, false, false, false}, {std::nullopt, {}, true, true, false},
      {std::nullopt, {}, false, true, true}, {std::nullopt, {}, true, false, true},
      {"yes", {}, true, true, false},        {" 1", {}, false, true, true},
      {"true", {"x"}, false, false, false},
  };
  for (const Cas& c : cas) {
    // The last field of the braces says whether the program runs from a macOS application; the
    // same case is replayed below with false, which must cancel even a forced "1".
    EXPECT_EQ(_doit_ouvrir_terminal(c.args, {c.force, c.entree, c.sortie, true}), c.attendu)
        << c.force.value_or("(absent)") << " " << c.args.size() << c.entree << c.sortie;
    // Hors d'une application macOS, jamais de relance.
    EXPECT_FALSE(_doit_ouvrir_terminal(c.args, {c.force, c.entree, c.sortie, false}));
  }
  EXPECT_FALSE(_application_macos());
}

TEST(Lanceur, GuillemetsEtScript) {
  // An empty argument must still give a pair of quotes, or the shell would lose it and shift the
  // following ones.
  EXPECT_EQ(_guillemets_shell(""), "''");
  // An apostrophe cannot be escaped inside single quotes, so the text is cut in three: 'it', then
  // "'" in double quotes, then 's'. The shell glues the pieces back into it's.
  EXPECT_EQ(_guillemets_shell("it's"), "'it'\"'\"'s'");
  EXPECT_EQ(_guillemets_shell("a b $HOME"), "'a b $HOME'");
  const std::string s = texte_script("/Applications/Velmora.app/Contents/MacOS/Velmora", {"--plain", "fix it"}, "/Users/o'neil");
  // The comparison is exact, so any change to the script text must be made here too. The rm comes
  // first so that the file goes away even if the cd then fails, and the status is saved right
  // after the program because the next command would overwrite $?.
  EXPECT_EQ(s,
            "#!/bin/bash\n"
            "rm -f -- \"$0\"\n"
            "export LANG=\"${LANG:-fr_FR.UTF-8}\"\n"
            "export LC_ALL=\"${LC_ALL:-fr_FR.UTF-8}\"\n"
            "export TERM=\"${TERM:-xterm-256color}\"\n"
            "export COLORTERM=\"${COLORTERM:-truecolor}\"\n"
            "cd '/Users/o'\"'\"'neil' || exit 1\n"
            "clear || true\n"
            "'/Applications/Velmora.app/Contents/MacOS/Velmora' '--plain' 'fix it'\n"
            "status=$?\n"
            "if [[ \"$status\" -ne 0 ]]; then\n"
            "  echo\n"
            "  echo \"Velmora s'est arrêté (code $status).\"\n"
            "  read -r -p \"Entrée pour fermer…\"\n"
            "fi\n"
            "exit \"$status\"\n");
  test::VariablesEnv env;
  // An empty variable counts as absent, hence the fall back to HOME.
  env.poser("VELMORA_WORKSPACE", "");
  env.poser("HOME", "/home/essai");
  EXPECT_EQ(dossier_relance(), "/home/essai");
  env.poser("VELMORA_WORKSPACE", "/projet");
  EXPECT_EQ(dossier_relance(), "/projet");
}

// Le script écrit tourne vraiment avec bash : il s'efface, va dans le dossier, lance le programme avec
// ses arguments intacts et, sur un statut non nul, montre le message et attend Entrée.
TEST(Lanceur, ScriptEcritEtOuvert) {
  test::DossierTemp tmp;
  test::DossierTemp dossier;
  test::VariablesEnv env;
  // The script is written in TMPDIR; pointing it to a folder of the test lets its place be checked
  // below.
  env.poser("TMPDIR", tmp.chemin().string());
  env.poser("VELMORA_WORKSPACE", dossier.chemin().string());
  // LANG absent and TERM empty are the two cases that `${X:-default}` replaces; the trace must
  // show both defaults.
  env.retirer("LANG");
  env.poser("TERM", "");
  const fs::path programme = dossier / "prog.sh";
  // The trace is a relative path, so finding it in `dossier` proves that the cd took place. The
  // status 130 is not zero and takes the script through its message branch.
  test::ecrire_fichier(programme, "#!/bin/sh\npwd > trace; echo \"$TERM|$LANG|$1|$2\" >> trace; exit 130\n");
  fs::permissions(programme, fs::perms::owner_all);

  std::vector<std::vector<std::string>> appels;
  std::optional<int> statut_open = 0;
  // Stands in for the system programs: it records each command line and runs nothing.
  // `statut_open` is captured by reference, so changing it later changes the answer of the next
  // "open".
  ProgrammesRelance p{[&](const std::vector<std::string>& argv, bool) -> std::optional<int> {
    appels.push_back(argv);
    return argv[0] == "open" ? statut_open : std::optional<int>(0);
  }};
  fs::path script;
  EXPECT_EQ(_ouvrir_terminal(programme.string(), {"a b", "it's $HOME"}, p, &script), 0);
  EXPECT_EQ(script.parent_path(), tmp.chemin());
  EXPECT_EQ(script.filename().string().rfind("velmora-", 0), 0u);
  EXPECT_EQ(script.extension(), ".command");
  // The mode has to be read now, since the script deletes itself when it is run below.
  struct stat st {};
  ASSERT_EQ(::stat(script.c_str(), &st), 0);
  // The mask 07777 also covers the setuid, setgid and sticky bits, which must be absent.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(appels.size(), 2u);
  // The quarantine attribute has to be removed before "open", otherwise macOS could block the
  // script.
  EXPECT_EQ(appels[0], (std::vector<std::string>{"xattr", "-d", "com.apple.quarantine", script.string()}));
  EXPECT_EQ(appels[1], (std::vector<std::string>{"open", script.string()}));

  processus::Options o;
  o.argv = {"bash", script.string()};
  // This newline is the Enter key that the final `read` waits for.
  o.entree = "\n";
  const processus::Resultat r = processus::executer(o);
  EXPECT_EQ(r.code, 130);
  EXPECT_FALSE(fs::exists(script));
  // "a b" and "it's $HOME" arrive as two whole arguments, with $HOME not expanded: the quoting
  // survives a real shell.
  EXPECT_EQ(test::lire_fichier(dossier / "trace"),
            fs::canonical(dossier.chemin()).string() + "\nxterm-256color|fr_FR.UTF-8|a b|it's $HOME\n");
  EXPECT_NE(r.sortie.texte().find("Velmora s'est arrêté (code 130)."), std::string::npos) << r.sortie.texte();

  // Terminal refuse le script : boîte de dialogue, statut 1.
  appels.clear();
  statut_open = 1;
  // The dialog is the third call, after xattr and open. The simulated osascript returns 0, yet the
  // result stays 1: the failure of "open" is what counts.
  EXPECT_EQ(_ouvrir_terminal(programme.string(), {}, p), 1);
  ASSERT_EQ(appels.size(), 3u);
  EXPECT_EQ(appels[2], (std::vector<std::string>{
                           "osascript", "-e",
                           "display dialog \"Impossible d'ouvrir Terminal.\" buttons {\"OK\"} default button 1 with "
                           "title \"Velmora\""}));
  appels.clear();
  // No status at all from "open" is a failure just like a non-zero one.
  statut_open.reset();
  EXPECT_EQ(_ouvrir_terminal(programme.string(), {}, p), 1);
}

TEST(Lanceur, VersionDuPaquet) {
  test::DossierTemp app;
  const fs::path exe = app / "Velmora.app/Contents/MacOS/Velmora";
  test::ecrire_fichier(exe, "");
  // One candidate for each of the two paths given, in the same order; both name the same program
  // here, so the same file comes out twice.
  const std::vector<fs::path> c = candidats_version(exe, exe.string());
  ASSERT_EQ(c.size(), 2u);
  const fs::path fichier = fs::canonical(app.chemin()) / "Velmora.app/Contents/Resources/version.txt";
  EXPECT_EQ(c[0], fichier);
  EXPECT_EQ(c[1], fichier);
  // The first path is kept when it exists; on the next line "autre/prog" was not created, so the
  // second path serves instead.
  EXPECT_EQ(_binaire(exe, "/nulle/part"), fs::canonical(exe).string());
  EXPECT_EQ(_binaire(app / "autre/prog", exe.string()), fs::canonical(exe).string());

  test::VariablesEnv env;
  env.poser("VELMORA_VERSION", "0.3.0");
  test::ecrire_fichier(fichier, "  1.2.3\n");
  // A version already set in the environment wins over the file; below, an empty one does not, and
  // "  1.2.3\n" is read without its surrounding blanks.
  _poser_version(c);
  EXPECT_STREQ(std::getenv("VELMORA_VERSION"), "0.3.0");
  env.poser("VELMORA_VERSION", "");
  _poser_version(c);
  EXPECT_STREQ(std::getenv("VELMORA_VERSION"), "1.2.3");
  // Un fichier blanc compte comme absent ; le candidat suivant sert.
  test::DossierTemp autre;
  const fs::path exe2 = autre / "b/Contents/MacOS/v";
  test::ecrire_fichier(exe2, "");
  test::ecrire_fichier(autre / "b/Contents/Resources/version.txt", " \n\t");
  env.retirer("VELMORA_VERSION");
  _poser_version(candidats_version(exe2, exe.string()));
  EXPECT_STREQ(std::getenv("VELMORA_VERSION"), "1.2.3");
  env.retirer("VELMORA_VERSION");
  // With two blank files the variable stays unset, rather than being set to an empty text.
  _poser_version(candidats_version(exe2, exe2.string()));
  EXPECT_EQ(std::getenv("VELMORA_VERSION"), nullptr);
}

// Hors d'un dossier « Contents/MacOS » (Linux, binaire posé à la main), un « ../Resources/version.txt »
// voisin n'est pas celui du programme : il n'est jamais lu.
TEST(Lanceur, VersionHorsPaquetIgnoree) {
  test::DossierTemp racine;
  test::ecrire_fichier(racine / "Resources/version.txt", "9.9.9\n");
  test::ecrire_fichier(racine / "x/Resources/version.txt", "9.9.9\n");
  test::VariablesEnv env;
  // Each path breaks the "Contents/MacOS" pair in its own way: neither name, MacOS alone, or
  // Contents as the direct parent. For all four, "../Resources/version.txt" does exist, so a check
  // that is too loose would read 9.9.9.
  for (const char* rel : {"bin/velmora", "MacOS/velmora", "x/Contents/velmora", "x/MacOS/velmora"}) {
    SCOPED_TRACE(rel);
    const fs::path exe = racine / rel;
    test::ecrire_fichier(exe, "");
    // A refused path keeps its place as an empty path; the list still has two elements.
    EXPECT_EQ(candidats_version(exe, exe.string()), (std::vector<fs::path>{fs::path(), fs::path()}));
    env.retirer("VELMORA_VERSION");
    _poser_version(candidats_version(exe, exe.string()));
    EXPECT_EQ(std::getenv("VELMORA_VERSION"), nullptr);
  }
}

// Le vrai programme : essai à blanc, version, et pas de relance hors macOS.
TEST(Lanceur, ProgrammeReel) {
  auto lancer = [](std::vector<std::string> args, processus::Environnement env) {
    processus::Options o;
    o.argv = {VELMORA_BINAIRE};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = std::move(env);
    return processus::executer(o);
  };
  processus::Environnement env = processus::environnement_courant();
  // Both variables are removed so that the environment of whoever runs the tests cannot change the
  // result.
  env.erase("VELMORA_VERSION");
  env.erase("VELMORA_FORCE_TERMINAL");
  env["VELMORA_DRY_RUN"] = "1";
  processus::Resultat r = lancer({}, env);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.sortie.texte(), "cli\n");
  // Even forced, the relaunch does not happen outside a macOS application: the dry run still
  // announces "cli".
  env["VELMORA_FORCE_TERMINAL"] = "1";
  EXPECT_EQ(lancer({"-psn_0_1"}, env).sortie.texte(), "cli\n");
  // Only the exact "1" is shown to start the dry run; these values let the program go on to
  // --version. The forced terminal is still set from above, and the Finder argument must be
  // dropped for --version to be handled.
  for (const char* non : {"true", " 1", "yes"}) {
    env["VELMORA_DRY_RUN"] = non;
    env["VELMORA_VERSION"] = "9.9.9";
    r = lancer({"-psn_0_1", "--version"}, env);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.sortie.texte(), "velmora 9.9.9\n") << non;
  }
}

}  // namespace
}  // namespace velmora::lanceur
