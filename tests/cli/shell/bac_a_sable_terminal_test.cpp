// Commande tapée à l'invite et confinée par bubblewrap, dans un vrai pseudo-terminal, sous un shell qui
// mène les tâches : les touches du terminal agissent sur elle comme sans bac à sable. Ctrl-Z arrête
// toute la commande (rien ne s'écrit pendant l'arrêt), `fg` la relance, Ctrl-C la finit sans rien
// laisser ; Ctrl-\ la finit sans que bubblewrap ne laisse de fichier core, et la commande garde la
// limite des fichiers core du programme.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli/commandes/banc.hpp"
#include "cli/shell/execution.hpp"
#include "filesystem/operations/commande.hpp"
#include "outils/enfant_terminal.hpp"
#include "outils/fixtures.hpp"
#include "outils/observation.hpp"
#include "outils/pseudo_terminal.hpp"
#include "socle/texte.hpp"

namespace velmora::shell {
namespace {

namespace fs = std::filesystem;
using commandes::test_banc::Banc;

// Côté enfant : un espace avec `x.txt`, le bac à sable bubblewrap imposé, la ligne de
// VELMORA_ENFANT_LIGNE passée au shell depuis l'espace ; puis les fichiers « core* » laissés dans
// l'espace et la limite notée par la commande (`limite.txt`).
TEST(ShellBacASableEnfant, DISABLED_commande) {
  const char* ligne = std::getenv("VELMORA_ENFANT_LIGNE");
  if (ligne == nullptr) GTEST_SKIP();
  Banc b({"read"}, [](OptionsAgent& o) {
    o.sandbox = true;
    o.sandbox_backend = "bwrap";
  });
  b.espace.ecrire("x.txt", "ligne-un\n");
  fs::current_path(b.espace.racine());
  test::montrer_valeur("espace", b.ws());
  run(ligne, *b.agent, true);
  std::string coeurs;
  for (const auto& f : fs::directory_iterator(b.espace.racine()))
    if (f.path().filename().string().rfind("core", 0) == 0) coeurs += f.path().filename().string() + " ";
  test::montrer_valeur("coeurs", coeurs);
  test::montrer_valeur("limite", b.espace.existe("limite.txt") ? b.espace.lire("limite.txt") : "");
}

// `pid` et toute sa descendance, tels que /proc les montre maintenant.
std::vector<test::Proc> lignee(pid_t pid) {
  const std::vector<test::Proc> tous = test::processus_vivants();
  std::vector<test::Proc> r;
  for (const auto& p : tous)
    if (p.pid == pid) r.push_back(p);
  for (std::size_t i = 0; i < r.size(); ++i)
    for (const auto& p : tous)
      if (p.ppid == r[i].pid) r.push_back(p);
  return r;
}

char etat(pid_t pid) { return test::etat_processus(pid); }
bool vivant(pid_t pid) {
  const char e = etat(pid);
  return e != '?' && e != 'Z';
}
bool lance(const test::Proc& p, const std::string& programme) { return p.commande.rfind(programme + " ", 0) == 0; }

// La valeur montrée par l'enfant sous `cle`, une fois toute la ligne arrivée.
std::optional<std::string> valeur(const std::string& sortie, const std::string& cle) {
  const std::size_t debut = sortie.find("@@" + cle + "=");
  if (debut == std::string::npos) return std::nullopt;
  const std::size_t d = debut + cle.size() + 3;
  const std::size_t fin = sortie.find("@@", d);
  if (fin == std::string::npos) return std::nullopt;
  std::string r;
  for (std::size_t i = d; i + 1 < fin; i += 2) r += static_cast<char>(std::stoi(sortie.substr(i, 2), nullptr, 16));
  return r;
}

// Le shell du pseudo-terminal mène les tâches ; il lance l'enfant, fichiers core permis. Quand l'enfant
// s'arrête, il le dit (« VELMORA-ARRETE ») et ne le reprend (`fg`) qu'une fois une ligne lue dans le
// tube nommé de REPRISE.
constexpr const char* SHELL_DES_TACHES =
    "set -m; ulimit -c unlimited; \"$0\" \"$@\"; "
    "if [ -n \"$(jobs -s)\" ]; then echo VELMORA-ARRETE; read r < \"$REPRISE\"; fg; fi";

class BacASableTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!operations::bwrap_disponible()) GTEST_SKIP() << "bwrap absent du PATH";
    test::EspaceTemp essai;
    const auto r = operations::run_command("true", {.base = essai.racine(), .timeout = 10, .sandbox = true,
                                                    .sandbox_backend = "bwrap"});
    if (r.value("exit_code", -1) != 0) GTEST_SKIP() << "bwrap ne peut pas créer ses espaces de noms ici";
    ASSERT_EQ(::mkfifo((dossier / "reprise").c_str(), 0600), 0);
  }
  void TearDown() override {
    // Filet : rien ne doit rester, même en échec.
    for (const auto& p : vus)
      if (vivant(p.pid)) ::kill(p.pid, SIGKILL);
  }

  // Lance l'enfant sur `ligne` et attend que la commande `tail` tourne dans le bac à sable.
  void lancer(const std::string& ligne) {
    // Les vidages de mémoire restent permis sous les sanitiseurs, qui les coupent sinon au démarrage.
    const auto options_san = [](const char* nom) {
      const char* v = std::getenv(nom);
      return std::string(v ? v : "") + (v && *v ? ":" : "") + "disable_coredump=0";
    };
    test::PseudoTerminal::Options o = test::options_enfant_terminal(
        "ShellBacASableEnfant.DISABLED_commande",
        {{"VELMORA_ENFANT_LIGNE", ligne},
         {"REPRISE", (dossier / "reprise").string()},
         {"ASAN_OPTIONS", options_san("ASAN_OPTIONS")},
         {"TSAN_OPTIONS", options_san("TSAN_OPTIONS")}});
    o.argv.insert(o.argv.begin(), {"bash", "-c", SHELL_DES_TACHES});
    o.cwd = dossier.chemin().string();
    pty = std::make_unique<test::PseudoTerminal>(o);
    ASSERT_TRUE(pty->attendre("ligne-un", std::chrono::seconds(20))) << pty->sortie();
    espace = valeur(pty->sortie(), "espace").value_or("");
    ASSERT_FALSE(espace.empty());
    ASSERT_TRUE(test::attendre_que([&] {
      const auto shell = lignee(pty->pid());
      enfant = shell.size() > 1 ? shell[1].pid : -1;
      vus = lignee(enfant);
      for (const auto& p : vus)
        if (lance(p, "tail")) return true;
      return false;
    })) << pty->sortie();
  }

  // Après la fin de la commande : l'enfant a montré ses résultats, rien de la commande ne vit.
  void verifier_fin() {
    ASSERT_TRUE(pty->attendre("@@limite=", std::chrono::seconds(10))) << pty->sortie();
    ASSERT_TRUE(pty->attendre_fin(std::chrono::seconds(10)).has_value()) << pty->sortie();
    for (const auto& p : vus)
      EXPECT_TRUE(test::attendre_que([&] { return !vivant(p.pid); })) << "laissé en vie : " << p.commande;
  }

  test::DossierTemp dossier{"velmora-pty"};
  std::unique_ptr<test::PseudoTerminal> pty;
  std::string espace;
  pid_t enfant = -1;
  std::vector<test::Proc> vus;
};

TEST_F(BacASableTerminal, CtrlZArreteToutFgReprendCtrlCFinit) {
  ASSERT_NO_FATAL_FAILURE(lancer("tail -f x.txt"));
  pty->envoyer("\x1a");
  ASSERT_TRUE(pty->attendre("VELMORA-ARRETE")) << pty->sortie();
  // Toute la commande arrêtée : bubblewrap, son processus 1, le shell et `tail`, et le programme.
  vus = lignee(enfant);
  ASSERT_GE(vus.size(), 4u);
  for (const auto& p : vus) EXPECT_EQ(p.etat, 'T') << p.commande;
  pty->marquer();
  std::ofstream(fs::path(espace) / "x.txt", std::ios::app) << "pendant-arret\n";
  for (const auto& p : vus) EXPECT_EQ(etat(p.pid), 'T') << p.commande;
  EXPECT_EQ(pty->depuis_marque().find("pendant-arret"), std::string::npos) << pty->sortie();
  // `fg` : la commande reprend et montre ce qui est arrivé pendant l'arrêt.
  // Le tube nommé ouvert sans attendre : le shell du test y lit déjà, sinon l'essai échoue au lieu de pendre.
  int reprise = -1;
  ASSERT_TRUE(test::attendre_que([&] {
    return (reprise = ::open((dossier / "reprise").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0;
  })) << pty->sortie();
  EXPECT_EQ(::write(reprise, "\n", 1), 1);
  ::close(reprise);
  ASSERT_TRUE(pty->attendre("pendant-arret")) << pty->sortie();
  for (const auto& p : vus) EXPECT_TRUE(test::attendre_que([&] { return etat(p.pid) != 'T'; })) << p.commande;
  pty->envoyer("\x03");
  verifier_fin();
}

TEST_F(BacASableTerminal, CtrlBarreSansFichierCoreDuBacASable) {
  // La commande note sa limite (celle du programme), puis coupe la sienne : un fichier core ne peut
  // venir que de bubblewrap.
  ASSERT_NO_FATAL_FAILURE(lancer("ulimit -c > limite.txt; ulimit -c 0; tail -f x.txt"));
  // bubblewrap tel que le programme l'a lancé (son enfant direct).
  pid_t bwrap = -1;
  for (const auto& p : vus)
    if (p.ppid == enfant && lance(p, "bwrap")) bwrap = p.pid;
  ASSERT_GT(bwrap, 0);
  const auto limite_core = [&] {
    std::ifstream f("/proc/" + std::to_string(bwrap) + "/limits");
    for (std::string l; std::getline(f, l);)
      if (l.rfind("Max core file size", 0) == 0) {
        std::istringstream champs(l.substr(18));
        std::string souple;
        champs >> souple;
        return souple;
      }
    return std::string();
  };
  EXPECT_TRUE(test::attendre_que([&] { return limite_core() == "0"; })) << limite_core();
  pty->envoyer("\x1c");
  ASSERT_NO_FATAL_FAILURE(verifier_fin());
  EXPECT_EQ(valeur(pty->sortie(), "limite"), "unlimited\n");
  const std::string motif = texte::trim(test::lire_fichier("/proc/sys/kernel/core_pattern"));
  if (motif.empty() || motif[0] == '|' || motif.find('/') != std::string::npos) {
    GTEST_SKIP() << "fichiers core hors du dossier courant (core_pattern : " << motif << ")";
  }
  EXPECT_EQ(valeur(pty->sortie(), "coeurs"), "");
}

}  // namespace
}  // namespace velmora::shell
