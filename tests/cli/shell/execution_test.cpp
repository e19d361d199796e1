/*
 * Exercises run() on the verbs it handles itself, on external commands and on sandboxed ones. Most
 * tests call it in this process: lancer captures standard output and error, while an EcranFaux
 * that is alive receives the command's output in place of the terminal. Ctrl-C and colours need a
 * real terminal, so those tests start a DISABLED_ test of this same program in a pseudo-terminal
 * and read back the values it prints between @@ marks. Each child test skips itself unless its
 * environment variable is set.
 */
#include "cli/shell/execution.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include "cli/commandes/banc.hpp"
#include "fakes/ecran_faux.hpp"
#include "filesystem/operations/sandbox.hpp"
#include "outils/enfant_terminal.hpp"
#include "outils/pseudo_terminal.hpp"
#include "securite.hpp"
#include "socle/texte.hpp"

namespace velmora::shell {
namespace {

namespace fs = std::filesystem;
using commandes::test_banc::Banc;
using commandes::test_banc::Json;

struct Sortie {
  std::string out, err;
};

// Both captures must be in place before run starts, and the last one opened is finished first. The
// expectation on run covers each line passed here: a refused or failing line also returns true,
// and only the texts tell the outcomes apart.
Sortie lancer(Banc& b, const std::string& ligne, bool plain = true) {
  test::CaptureFlux sortie(1);
  test::CaptureFlux erreur(2);
  EXPECT_TRUE(run(ligne, *b.agent, plain));
  Sortie s;
  s.err = erreur.finir();
  s.out = sortie.finir();
  return s;
}

// Textes reçus par le faux écran (opération « ecrire »), dans l'ordre.
std::vector<std::string> journal(const test::EcranFaux& e) {
  std::vector<std::string> r;
  for (const auto& a : e.appels()) {
    if (a.operation == "ecrire") r.push_back(a.nom);
  }
  return r;
}

TEST(ShellInterne, VerbesSansCommandeExterne) {
  Banc b;
  EXPECT_EQ(lancer(b, "").out, "");
  EXPECT_EQ(lancer(b, "   ").out, "");
  EXPECT_EQ(lancer(b, "pwd").out, b.ws() + "\n");
  EXPECT_EQ(lancer(b, "history").out, "Velmora ne garde pas l'historique shell.\n");
  EXPECT_EQ(lancer(b, "help").out, std::string(AIDE_SHELL) + "\n");
  const auto aide = texte::decouper(AIDE_SHELL, "\n");
  // Stops the test before the indexes below could go past the end. The last of the 12 pieces is
  // four blanks, so the help text ends with a newline and an indentation that must not be trimmed.
  ASSERT_EQ(aide.size(), 12u);
  EXPECT_EQ(aide[0], "");
  EXPECT_EQ(aide[4], "                (sandbox identique à l'outil run, si actif)");
  EXPECT_EQ(aide[11], "    ");
  // Une ligne que la découpe ne peut lire : le message du découpeur, en erreur.
  EXPECT_EQ(lancer(b, "ls 'x").err, "No closing quotation\n");
  EXPECT_EQ(lancer(b, "echo x\\").err, "No escaped character\n");
}

TEST(ShellInterne, ChangementDeDossier) {
  Banc b;
  b.espace.creer_dossier("sub");
  b.espace.creer_dossier("-x");
  b.espace.ecrire("f.txt", "x");
  fs::create_directory_symlink(b.espace.racine() / "sub", b.espace.racine() / "lien");
  // This link points to itself, so resolving it fails with an error instead of reaching a folder;
  // cd must report that like a missing folder.
  fs::create_symlink(b.espace.racine() / "boucle", b.espace.racine() / "boucle");
  const std::string ws = b.ws();
  // Two messages make both outcomes visible: a failed cd leaves 2, a successful one leaves 1.
  b.agent->history = Json::array({{{"role", "system"}, {"content", "S"}}, {{"role", "user"}, {"content", "q"}}});

  // Échecs : rien ne change (dossier, espace, conversation).
  for (const std::string& cible : std::vector<std::string>{"absent", "f.txt", "$HOME", "boucle", std::string(100000, 'a')}) {
    // $HOME comes back unexpanded in the message, since cd takes it as a literal name. The name of
    // 100000 characters is longer than a file system accepts, and that error must give the same
    // message too.
    auto s = lancer(b, "cd " + cible);
    EXPECT_EQ(s.err, "cd: pas un répertoire: " + cible + "\n") << cible.substr(0, 20);
    EXPECT_EQ(b.ws(), ws);
  }
  EXPECT_EQ(b.agent->history.size(), 2u);

  // The second argument is ignored: only sub counts. The agent's workspace and the current folder
  // of the process both move.
  auto s = lancer(b, "cd sub autre");
  EXPECT_EQ(s.out, ws + "/sub\n");
  EXPECT_EQ(b.ws(), ws + "/sub");
  EXPECT_EQ(fs::current_path().string(), ws + "/sub");
  EXPECT_EQ(b.agent->history.size(), 1u);  // conversation oubliée
  // « .. » part de l'espace de l'agent, pas du dossier du processus.
  fs::current_path("/");
  EXPECT_EQ(lancer(b, "cs ..").out, ws + "\n");
  // Un lien est résolu ; « -x » est un nom de dossier ; « . » et '' ne bougent pas.
  EXPECT_EQ(lancer(b, "cd lien").out, ws + "/sub\n");
  EXPECT_EQ(lancer(b, "cd " + ws + "/-x").out, ws + "/-x\n");
  EXPECT_EQ(lancer(b, "cd ..").out, ws + "\n");
  EXPECT_EQ(lancer(b, "cd -x").out, ws + "/-x\n");
  EXPECT_EQ(lancer(b, "cd ''").out, ws + "/-x\n");
  EXPECT_EQ(lancer(b, "cd .").out, ws + "/-x\n");
  // Seul : le dossier personnel.
  EXPECT_EQ(lancer(b, "cd").out, fs::canonical(b.home.chemin()).string() + "\n");
  // Only the prefix is compared, because an unknown user after ~ needs to fail through cd without
  // fixing the rest of the message.
  EXPECT_EQ(lancer(b, "cd ~inconnu_velmora_x").err.rfind("cd: ", 0), 0u);
}

TEST(ShellInterne, LectureSeule) {
  Banc b({"read"}, [](OptionsAgent& o) { o.read_only = true; });
  const std::string refus = std::string(ERREUR_SHELL_LECTURE_SEULE) + "\n";
  // CD in capitals is refused while cd passes in the loop further down, so the verb that changes
  // folder is recognised only in its exact case. The missing file f then shows that the refusal
  // comes before anything is run.
  for (const char* ligne : {"ls", "ll", "echo x", "touch f", "CD ."}) {
    auto s = lancer(b, ligne);
    EXPECT_EQ(s.err, refus) << ligne;
    EXPECT_EQ(s.out, "") << ligne;
  }
  EXPECT_FALSE(b.espace.existe("f"));
  for (const char* ligne : {"cd .", "cs .", "pwd", "help", "history", "clear", "cls"}) {
    EXPECT_EQ(lancer(b, ligne).err, "") << ligne;
  }
}

TEST(ShellExterne, AuTerminalDansLEspace) {
  Banc b({"read"}, [](OptionsAgent& o) { o.sandbox = false; });
  test::VariablesEnv env;
  // The command must see C.UTF-8 in spite of this value: run sets LC_ALL itself for the command
  // instead of letting it inherit the program's.
  env.poser("LC_ALL", "fr_FR.ISO-8859-1");
  // La sortie de la commande va droit sur la sortie standard du programme.
  auto s = lancer(b, "echo \"$LC_ALL\" && pwd && touch cree.txt");
  EXPECT_EQ(s.out, "C.UTF-8\n" + b.ws() + "\n");
  EXPECT_TRUE(b.espace.existe("cree.txt"));
  // Programme absent : le shell l'écrit lui-même.
  s = lancer(b, "tree_introuvable_velmora");
  EXPECT_NE(s.err.find("not found"), std::string::npos) << s.err;
  // Une longue ligne passe entière.
  s = lancer(b, "echo " + std::string(100000, 'z'));
  EXPECT_EQ(s.out, std::string(100000, 'z') + "\n");
  // Un caractère nul : rien n'est lancé.
  s = lancer(b, std::string("touch a\0b", 9));
  // The line was built with an explicit length of 9 to keep the null character and the b after it.
  // Without that length the string would end at "touch a", a valid command that creates the file
  // a.
  EXPECT_EQ(s.err, "commande refusée : la ligne contient un caractère nul\n");
  EXPECT_FALSE(b.espace.existe("a"));
}

TEST(ShellExterne, SansMoteurQuandLeBacASableEstForce) {
  Banc b({"read"}, [](OptionsAgent& o) {
    o.sandbox = true;
    o.sandbox_backend = "docker";
  });
  test::VariablesEnv env;
  // With no usable PATH the docker engine can't be found. As the sandbox is required, the command
  // must be refused rather than run without one, hence the empty output.
  env.poser("PATH", "/nonexistent");
  auto s = lancer(b, "ls");
  // The list of known engines depends on the machine, so the comparison stops just before it.
  EXPECT_EQ(s.err.rfind("sandbox demandé mais aucun backend disponible (connus sur cette machine: ", 0), 0u) << s.err;
  EXPECT_EQ(s.out, "");
}

TEST(ShellCapture, SortieErreursEtLigneDeFin) {
  Banc b({"read"}, [](OptionsAgent& o) { o.sandbox = false; });
  b.espace.ecrire("a.txt", "alpha\n");
  test::EcranFaux ecran;
  struct Cas {
    std::string ligne;
    std::vector<std::string> attendu;
  };
  // Expected screen entries come in a fixed order: output, errors, then the end line when the code
  // isn't 0. CR LF and a lone CR both become a newline and final newlines go, so "a\r\nb\rc\n\n"
  // gives "a\nb\nc". An invalid UTF-8 byte becomes U+FFFD. Colour sequences stay, while other
  // controls are shown as ^[ or ^G. Errors made only of blanks are dropped, but a blank output
  // line is kept.
  const Cas cas[] = {
      {"true", {}},
      {"printf '\\n\\n'", {}},
      {"grep zzz a.txt", {"code 1"}},
      {"cat absent.txt", {"cat: absent.txt: No such file or directory", "code 1"}},
      {"printf 'a\\r\\nb\\rc\\n\\n'", {"a\nb\nc"}},
      {"printf '\\377x\\n'", {"\xEF\xBF\xBDx"}},
      {"printf 'x\\033]0;titre\\007\\033[1mgras\\033[0m\\n'", {"x^[]0;titre^G\x1b[1mgras\x1b[0m"}},
      {"printf '  \\n' >&2; printf ' \\n'", {" "}},
      {"echo dehors; echo dedans >&2; exit 3", {"dehors", "dedans", "code 3"}},
      {"echo $LC_ALL", {"C.UTF-8"}},
  };
  for (const auto& c : cas) {
    // The fake screen accumulates the entries of all cases; remembering the count lets each case
    // compare only what it added.
    const std::size_t avant = journal(ecran).size();
    test::CaptureFlux sortie(1);
    EXPECT_TRUE(run(c.ligne, *b.agent, true));
    EXPECT_EQ(sortie.finir(), "");  // rien sur le terminal en plein écran
    auto j = journal(ecran);
    EXPECT_EQ(std::vector<std::string>(j.begin() + static_cast<long>(avant), j.end()), c.attendu) << c.ligne;
  }
  // No command may stay registered once run has returned, or a later interruption would aim at a
  // finished process. Each of the ten cases must have registered exactly once, even those that
  // print nothing.
  EXPECT_EQ(ecran.processus(), nullptr);
  EXPECT_EQ(ecran.enregistrements(), static_cast<int>(std::size(cas)));
  // Couleurs coupées (pas de terminal) : la forme longue reste, sans séquence.
  EXPECT_EQ(_ligne_fin(1, false), "  · code 1");
  // A negative code stands for death by a signal and gives a word instead of a number; code 0
  // gives no line at all.
  EXPECT_EQ(_ligne_fin(-9, false), "  · interrompu");
  EXPECT_EQ(_ligne_fin(0, false), "");
}

TEST(ShellCapture, InterruptionTueToutLeGroupe) {
  Banc b({"read"}, [](OptionsAgent& o) { o.sandbox = false; });
  // Must be declared before the future below. Locals are destroyed in reverse order and a future
  // from std::async waits in its destructor, so the bench and the screen outlive the command even
  // when an ASSERT leaves the test early.
  test::EcranFaux ecran;
  // Un travail en arrière-plan garde les tubes ouverts : l'interruption doit le tuer aussi.
  auto fin = std::async(std::launch::async, [&] {
    // $! is the pid of the background sub-shell. Both sleeps last far longer than the 10 seconds
    // allowed below, so finishing in time can only come from the interruption.
    return run("echo debut; (sleep 60; echo jamais) & echo $! > bg.pid; sleep 60", *b.agent, true);
  });
  // Le signe attendu : la commande enregistrée et le pid du travail d'arrière-plan écrit en entier (la
  // ligne « debut » est alors déjà dans le tube, le sous-shell déjà lancé).
  const auto pret = [&] {
    // The shell creates bg.pid before writing to it; waiting for the final newline avoids reading
    // an empty or partial pid.
    return ecran.processus() != nullptr && b.espace.existe("bg.pid") && b.espace.lire("bg.pid").ends_with("\n");
  };
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pret() && std::chrono::steady_clock::now() < limite)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(pret());
  EXPECT_TRUE(ecran.interrompre());
  ASSERT_EQ(fin.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(journal(ecran), (std::vector<std::string>{"debut", "interrompu"}));
  const pid_t bg = std::stoi(texte::trim(b.espace.lire("bg.pid")));
  // Le sous-shell d'arrière-plan a disparu avec son groupe (au plus zombie le temps d'être recueilli par init).
  bool vivant = true;
  for (int i = 0; i < 200 && vivant; ++i) {
    // Signal 0 only tests that the process exists and also succeeds on a zombie, hence the search
    // for ") Z" in stat, where the state follows the command name in parentheses. 200 tries 10 ms
    // apart allow about two seconds.
    vivant = ::kill(bg, 0) == 0 && texte::trim(test::lire_fichier("/proc/" + std::to_string(bg) + "/stat")).find(") Z") == std::string::npos;
    if (vivant) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(vivant);
}

// Sous bubblewrap, aucun processus du bac à sable ne tient une variable du programme au-delà des cinq
// de la commande : ni au terminal, ni en plein écran ; pas même LC_ALL.
TEST(ShellBacASable, AucuneVariableDuProgrammeDansLeBacASable) {
  if (!operations::bwrap_disponible()) GTEST_SKIP() << "bwrap absent du PATH";
  Banc b({"read"}, [](OptionsAgent& o) {
    o.sandbox = true;
    o.sandbox_backend = "bwrap";
  });
  test::VariablesEnv env;
  env.poser("VELMORA_CLOUD_TOKEN", "SECRETTOK_123");
  env.poser("LC_ALL", "fr_FR.UTF-8");
  // Prints a header for each process visible in /proc, then its environment with null separators
  // turned into newlines, so that each variable can be checked as a line.
  const std::string ligne = "for f in /proc/[0-9]*/environ; do echo \"== $f\"; tr '\\0' '\\n' < \"$f\"; done";
  const std::string terminal = lancer(b, ligne).out;
  if (terminal.find("== /proc/1/environ") == std::string::npos) GTEST_SKIP() << "bwrap inutilisable ici";
  std::string plein_ecran;
  {
    test::EcranFaux ecran;
    EXPECT_TRUE(run(ligne, *b.agent, true));
    for (const auto& t : journal(ecran)) plein_ecran += t + "\n";
  }
  // The first five names belong to the command; PWD, OLDPWD, SHLVL and _ are ones that shells set
  // themselves.
  const std::set<std::string> permises = {"HOME", "TMPDIR", "PATH", "LANG", "TERM", "PWD", "OLDPWD", "SHLVL", "_"};
  for (const std::string& sortie : {terminal, plein_ecran}) {
    // Requires a variable right after the header of process 1. Without this, an environment that
    // couldn't be read would pass the loop below with nothing to check.
    EXPECT_NE(sortie.find("== /proc/1/environ\nHOME=/tmp/vl-home\n"), std::string::npos) << sortie;
    for (const std::string& l : texte::decouper(sortie, "\n"))
      if (!l.empty() && l.rfind("== ", 0) != 0) EXPECT_TRUE(permises.count(l.substr(0, l.find('=')))) << l;
  }
}

TEST(ShellCapture, FichiersTemporairesRetires) {
  test::EspaceTemp ws;
  test::EcranFaux ecran;
  const auto profil = ws.ecrire("profil.sb", "x");
  operations::Preparation prep;
  prep.args = {"/bin/sh", "-c", "exit 0"};
  prep.cwd = ws.racine();
  // The second path doesn't exist: cleaning up must tolerate a file that is already gone.
  prep.cleanup = {profil.string(), (ws.racine() / "deja_absent").string()};
  EXPECT_TRUE(_exec_capture(prep, true));
  EXPECT_FALSE(fs::exists(profil));
  // The first run removed the file, so it is created again to check that cleanup also happens when
  // the program can't be started.
  ws.ecrire("profil.sb", "x");
  prep.args = {"programme_introuvable_velmora"};
  EXPECT_TRUE(_exec_capture(prep, true));
  EXPECT_FALSE(fs::exists(profil));
  auto j = journal(ecran);
  ASSERT_FALSE(j.empty());
  EXPECT_NE(j.back().find("programme_introuvable_velmora"), std::string::npos);
}

TEST(ShellCapture, SortieBornee) {
  processus::Capture c;
  c.tete = "début\r\n";
  c.queue = "\nfin";
  // The omitted size is the total minus what was kept: 8 bytes of head (é takes two) and 4 of tail
  // out of 1012 leave 1000.
  c.total = c.tete.size() + c.queue.size() + 1000;
  EXPECT_EQ(_texte_capture(c), "début\n\n… (1000 octets omis) …\n\nfin");
}

// Enfant en pseudo-terminal : un Ctrl-C arrête la commande au premier plan, pas le programme, et le
// terminal revient dans l'état où il était.
TEST(ShellTerminalEnfant, DISABLED_ctrl_c) {
  if (std::getenv("VELMORA_ENFANT_SHELL") == nullptr) GTEST_SKIP();
  Banc b({"read"}, [](OptionsAgent& o) { o.sandbox = false; });
  struct termios avant {};
  ::tcgetattr(0, &avant);
  test::montrer_valeur("pret", "1");
  // La commande dérègle le terminal puis attend : le Ctrl-C doit la tuer.
  run("stty -echo -icanon; echo attente; sleep 30; echo jamais", *b.agent, true);
  struct termios apres {};
  ::tcgetattr(0, &apres);
  test::montrer_valeur("retour", "1");
  // stty -echo -icanon changes c_lflag, so this fails if run leaves the terminal as the killed
  // command had set it.
  test::montrer_valeur("memes_attributs", (avant.c_lflag == apres.c_lflag && avant.c_iflag == apres.c_iflag) ? "1" : "0");
  test::montrer_valeur("sigint", [] {
    struct sigaction a {};
    ::sigaction(SIGINT, nullptr, &a);
    return a.sa_handler == SIG_DFL ? std::string("defaut") : std::string("autre");
  }());
}

TEST(ShellTerminal, CtrlCArreteLaCommandePasLeProgramme) {
  test::PseudoTerminal pty(
      test::options_enfant_terminal("ShellTerminalEnfant.DISABLED_ctrl_c", {{"VELMORA_ENFANT_SHELL", "1"}}));
  ASSERT_TRUE(pty.attendre("attente", std::chrono::seconds(20))) << pty.sortie();
  // "attente" is printed just before sleep starts; the pause lets the shell reach it, so that
  // Ctrl-C lands on a waiting command.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  pty.envoyer("\x03");
  ASSERT_TRUE(pty.attendre("@@memes_attributs=", std::chrono::seconds(10))) << pty.sortie();
  auto statut = pty.attendre_fin(std::chrono::seconds(10));
  ASSERT_TRUE(statut.has_value());
  // A status of 0 means the child's test went on to its end after Ctrl-C instead of dying from it.
  EXPECT_EQ(*statut, 0);
  EXPECT_EQ(pty.sortie().find("jamais"), std::string::npos);
  // Values arrive in hexadecimal: 31 is "1", and 646566617574 below is "defaut".
  EXPECT_NE(pty.sortie().find("@@memes_attributs=31@@"), std::string::npos) << pty.sortie();
  EXPECT_NE(pty.sortie().find("@@sigint=" + std::string("646566617574") + "@@"), std::string::npos) << pty.sortie();
}

// Enfant en pseudo-terminal, couleurs actives : formes peintes des messages.
TEST(ShellCouleursEnfant, DISABLED_messages) {
  if (std::getenv("VELMORA_ENFANT_SHELL_COULEURS") == nullptr) GTEST_SKIP();
  Banc b;
  test::debut_brut("aide");
  _show_help(false);
  test::fin_brut("aide");
  test::debut_brut("cd");
  run("cd .", *b.agent, false);
  test::fin_brut("cd");
  test::debut_brut("erreur");
  run("cd absent", *b.agent, false);
  test::fin_brut("erreur");
  test::debut_brut("deja_colore");
  // This text already carries its own colours, so it must come out without the accent colour added
  // around it.
  _print_output("\x1b[1mx\x1b[0m", false);
  test::fin_brut("deja_colore");
  test::montrer_valeur("fin", _ligne_fin(2, false));
}

TEST(ShellCouleurs, MessagesPeints) {
  const auto r = test::lancer_enfant_terminal("ShellCouleursEnfant.DISABLED_messages", "VELMORA_ENFANT_SHELL_COULEURS");
  ASSERT_EQ(r.count("aide"), 1u) << "l'enfant n'a rien imprimé";
  const std::string accent = "\x1b[38;2;255;107;26m", reset = "\x1b[0m", dim = "\x1b[2m", red = "\x1b[38;2;220;90;70m";
  EXPECT_EQ(r.at("aide"), accent + AIDE_SHELL + reset + "\n");
  // Only the start is compared, because the rest of the path is a temporary folder that changes
  // with each run.
  ASSERT_EQ(r.at("cd").rfind(dim + "  workspace → /", 0), 0u) << r.at("cd");
  EXPECT_EQ(r.at("erreur"), red + "cd: pas un répertoire: absent" + reset + "\n");
  EXPECT_EQ(r.at("deja_colore"), "\x1b[1mx\x1b[0m\n");
  EXPECT_EQ(r.at("fin"), dim + "  · code 2" + reset);
}

}  // namespace
}  // namespace velmora::shell
