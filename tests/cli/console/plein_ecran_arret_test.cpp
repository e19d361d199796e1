// Le plein écran du vrai programme arrêté de dehors (`kill -TSTP`) : pendant l'arrêt, le terminal est
// rendu (écran principal, souris coupée, curseur montré, mode cuit) ; à la reprise, l'image est
// redessinée entière et les touches sont lues. Sous un shell qui mène les travaux (`fg`, dans tmux), et
// seul au premier plan du terminal, sans shell pour reprendre le terminal (`kill -CONT`, lu par libvterm).
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "cli/lancement/binaire.hpp"
#include "outils/observation.hpp"
#include "outils/pseudo_terminal.hpp"
#include "outils/tmux.hpp"
#include "outils/vterm.hpp"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

std::string lignes_de(const TerminalVirtuel& vt) {
  std::string s;
  for (const auto& l : vt.ecran()) s += "|" + l + "\n";
  return s;
}

bool contient(const TerminalVirtuel& vt, const std::string& texte) {
  for (const auto& l : vt.ecran())
    if (l.find(texte) != std::string::npos) return true;
  return false;
}

// Le vrai programme seul au premier plan d'un pseudo-terminal lu par libvterm : un parent qui ne fait
// qu'attendre, personne ne reprend le terminal pendant un arrêt.
struct SeulAuPremierPlan {
  DossierTemp home{"velmora-home"};
  EspaceTemp espace;
  FauxServeurHttp serveur;
  std::unique_ptr<PseudoTerminal> pty;
  TerminalVirtuel vt{30, 100};
  std::size_t lu = 0;
  pid_t velmora = -1;

  void lancer() {
    const processus::Environnement env = env_velmora(home.chemin(), serveur.url(), {{"TERM", "xterm-256color"}});
    PseudoTerminal::Options o;
    o.argv = {VELMORA_BINAIRE};
    o.env = std::map<std::string, std::string>(env.begin(), env.end());
    o.cwd = espace.racine().string();
    o.lignes = 30;
    o.colonnes = 100;
    o.groupe_au_premier_plan = true;
    pty = std::make_unique<PseudoTerminal>(o);
    ASSERT_TRUE(attendre([&] { return vt.ecran_alternatif() && contient(vt, "PgUp lire"); })) << lignes_de(vt);
    velmora = pty->pid_programme();
    ASSERT_GT(velmora, 0);
    EXPECT_FALSE(pty->canonique());
  }
  // Lit la sortie dans le terminal virtuel jusqu'à ce que `condition` soit vraie (20 s au plus).
  bool attendre(const std::function<bool()>& condition) {
    const auto fin = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      pty->lire(10ms);
      vt.ecrire(std::string_view(pty->sortie()).substr(lu));
      lu = pty->sortie().size();
      if (condition()) return true;
      if (std::chrono::steady_clock::now() > fin) return false;
    }
  }
  // `kill -TSTP` : arrêté, le terminal rendu.
  void arreter() {
    ASSERT_EQ(::kill(velmora, SIGTSTP), 0);
    ASSERT_TRUE(attendre_que([&] { return etat_processus(velmora) == 'T'; })) << "pas arrêté";
    ASSERT_TRUE(attendre([&] { return !vt.ecran_alternatif(); })) << lignes_de(vt);
    EXPECT_EQ(vt.mode_souris(), 0);
    EXPECT_TRUE(vt.curseur_visible());
    EXPECT_TRUE(pty->canonique());
  }
};

TEST(PleinEcranArret, SeulAuPremierPlanTstpPuisCont) {
  SeulAuPremierPlan b;
  ASSERT_NO_FATAL_FAILURE(b.lancer());
  ASSERT_NO_FATAL_FAILURE(b.arreter());
  ASSERT_EQ(::kill(b.velmora, SIGCONT), 0);
  ASSERT_TRUE(b.attendre([&] { return b.vt.ecran_alternatif() && contient(b.vt, "PgUp lire"); })) << lignes_de(b.vt);
  EXPECT_TRUE(contient(b.vt, "Velmora ›")) << lignes_de(b.vt);
  EXPECT_TRUE(contient(b.vt, "agent local")) << lignes_de(b.vt);
  EXPECT_EQ(b.vt.mode_souris(), 2);
  EXPECT_FALSE(b.pty->canonique());
  b.pty->envoyer("bonjour");
  ASSERT_TRUE(b.attendre([&] { return contient(b.vt, "$ bonjour"); })) << lignes_de(b.vt);

  // Ctrl-U puis Ctrl-D sur le champ vide : la session finit, le terminal rendu.
  b.pty->envoyer("\x15\x04");
  EXPECT_EQ(b.pty->attendre_fin(20s), 0) << lignes_de(b.vt);
  b.vt.ecrire(std::string_view(b.pty->sortie()).substr(b.lu));
  EXPECT_FALSE(b.vt.ecran_alternatif());
  EXPECT_TRUE(b.pty->canonique());
}

// SIGTERM pendant l'arrêt, puis la reprise : le programme finit par ce signal, terminal rendu.
TEST(PleinEcranArret, SeulAuPremierPlanTermPendantLArret) {
  SeulAuPremierPlan b;
  ASSERT_NO_FATAL_FAILURE(b.lancer());
  ASSERT_NO_FATAL_FAILURE(b.arreter());
  ASSERT_EQ(::kill(b.velmora, SIGTERM), 0);
  ASSERT_EQ(::kill(b.velmora, SIGCONT), 0);
  EXPECT_EQ(b.pty->attendre_fin(20s), -SIGTERM) << lignes_de(b.vt);
  b.vt.ecrire(std::string_view(b.pty->sortie()).substr(b.lu));
  EXPECT_FALSE(b.vt.ecran_alternatif());
  EXPECT_EQ(b.vt.mode_souris(), 0);
  EXPECT_TRUE(b.pty->canonique());
}

// Le pid de l'enfant de `parent` (le premier), ou -1.
pid_t enfant_de(pid_t parent) {
  std::ifstream f("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
  long enfant = -1;
  return f >> enfant ? static_cast<pid_t>(enfant) : -1;
}

// Sous un shell interactif : `kill -TSTP` d'un autre processus, puis `fg`.
TEST(PleinEcranArret, ShellInteractifTstpPuisFg) {
  DossierTemp home{"velmora-home"};
  EspaceTemp espace;
  FauxServeurHttp serveur;
  const processus::Environnement env = env_velmora(home.chemin(), serveur.url(), {{"TERM", "xterm-256color"}});
  std::string script = "cd '" + espace.racine().string() + "'\n";
  for (const auto& [k, v] : env)
    if (k.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos)
      script += "export " + k + "='" + v + "'\n";
  script += "export PS1='shell$ '\nexec bash --norc --noprofile -i\n";
  SessionTmux t(espace.ecrire("shell.sh", script), 100, 30);
  ASSERT_TRUE(t.attendre("shell$")) << t.ecran();
  t.touches({"stty -a > avant; '" + std::string(VELMORA_BINAIRE) + "'", "Enter"});
  ASSERT_TRUE(t.attendre("PgUp lire")) << t.ecran();
  // Écran alternatif, souris (boutons et glisser, rapports SGR) ; puis curseur visible.
  const auto modes = [&](const char* format = "#{alternate_on}#{mouse_button_flag}#{mouse_sgr_flag}") {
    return t.tmux({"display", "-p", "-t", "s", format}).sortie.texte();
  };
  EXPECT_EQ(modes(), "111\n");
  const pid_t shell = std::stoi(t.tmux({"display", "-p", "-t", "s", "#{pane_pid}"}).sortie.texte());
  const pid_t velmora = enfant_de(shell);
  ASSERT_GT(velmora, 0);

  ASSERT_EQ(::kill(velmora, SIGTSTP), 0);
  ASSERT_TRUE(t.attendre("Stopped")) << t.ecran();
  EXPECT_EQ(modes(), "000\n") << t.ecran();
  EXPECT_EQ(modes("#{cursor_flag}"), "1\n");
  EXPECT_EQ(t.ecran().find("PgUp lire"), std::string::npos) << t.ecran();

  t.touches({"fg", "Enter"});
  ASSERT_TRUE(attendre_que([&] { return modes() == "111\n"; })) << modes() << t.ecran();
  ASSERT_TRUE(t.attendre("PgUp lire")) << t.ecran();
  EXPECT_NE(t.ecran().find("Velmora ›"), std::string::npos) << t.ecran();
  t.touches({"-l", "bonjour"});
  ASSERT_TRUE(t.attendre("$ bonjour")) << t.ecran();

  t.touches({"C-u"});
  t.touches({"C-d"});
  ASSERT_TRUE(t.attendre("shell$", 3)) << t.ecran();
  t.touches({"s=$?; stty -a > apres; echo statut=$s", "Enter"});
  ASSERT_TRUE(t.attendre("statut=0")) << t.ecran();
  EXPECT_EQ(espace.lire("avant"), espace.lire("apres"));
}

}  // namespace
}  // namespace velmora::test
