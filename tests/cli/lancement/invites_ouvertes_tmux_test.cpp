// Une invite ouverte au moment de sortir ou de suspendre le vrai programme, sous tmux, en mode ligne
// comme au prompt simple : le mot de passe de « /cloud login » interrompu par SIGTERM, SIGHUP ou Ctrl-\
// rend le terminal tel qu'au lancement (`stty -a` identique avant et après) avec le statut du signal,
// lu masqué au terminal comme sans écho quand la sortie standard va dans un fichier ;
// après Ctrl-Z puis `fg` sous un shell qui mène les tâches, la suite de la saisie reste masquée ; une
// question de confirmation ouverte n'empêche pas SIGTERM ou SIGHUP de finir aussitôt, la commande
// refusée.
#include <chrono>
#include <csignal>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli/lancement/velmora_tmux.hpp"

namespace velmora::test {
namespace {

struct Mode {
  const char* nom;
  std::vector<std::string> args;
  const char* invite;  // l'invite qui attend une ligne
};
const Mode LIGNE{"Ligne", {}, "Velmora › "};
const Mode SIMPLE{"Simple", {"--plain"}, "> /"};
void PrintTo(const Mode& m, std::ostream* o) { *o << m.nom; }

bool vivant(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string etat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const std::size_t p = etat.rfind(')');
  return p != std::string::npos && etat.substr(p + 2, 1) != "Z";  // un zombie compte comme parti
}

// Vrai quand `pid` est parti avant `limite`.
bool parti_avant(pid_t pid, std::chrono::milliseconds limite) {
  const auto fin = std::chrono::steady_clock::now() + limite;
  while (vivant(pid)) {
    if (std::chrono::steady_clock::now() >= fin) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Attend (10 s au plus) que le terminal de `pid` (son entrée standard) soit sans écho.
bool sans_echo(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/fd/0").c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    termios attributs{};
    const bool oui = fd >= 0 && ::tcgetattr(fd, &attributs) == 0 && (attributs.c_lflag & ECHO) == 0;
    if (fd >= 0) ::close(fd);
    if (oui) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Velmora lancé dans `mode` contre un faux service Cloud (et de modèles) ; rend le panneau.
const SessionTmux& lancer(VelmoraTmux& b, const Mode& mode, std::map<std::string, std::string> extra = {}) {
  extra.emplace("NO_COLOR", "1");
  extra.emplace("VELMORA_CLOUD_URL", b.serveur.url());
  return b.lancer(mode.args, extra);
}

// « /cloud login », un courriel, puis la question du mot de passe ouverte.
void jusqu_au_mot_de_passe(const SessionTmux& t, const Mode& mode) {
  ASSERT_TRUE(t.attendre(mode.invite)) << t.ecran();
  t.touches({"/cloud login", "Enter"});
  ASSERT_TRUE(t.attendre("email :")) << t.ecran();
  t.touches({"moi@x.y", "Enter"});
  ASSERT_TRUE(t.attendre("mot de passe :")) << t.ecran();
}

// Après la sortie : le statut montré par le script et le terminal rendu tel qu'au lancement.
void verifier_sortie(const VelmoraTmux& b, int statut) {
  ASSERT_TRUE(b.t->attendre("FIN-DU-TEST")) << b.t->ecran(200);
  EXPECT_NE(b.t->ecran(200).find("statut=" + std::to_string(statut)), std::string::npos) << b.t->ecran(200);
  EXPECT_EQ(b.espace.lire("stty-avant"), b.espace.lire("stty-apres"));
}

struct Fin {
  const char* nom;
  int signal;
  bool clavier;  // envoyé par sa touche (Ctrl-\) plutôt que par kill
};
const Fin FINS[] = {{"SIGTERM", SIGTERM, false}, {"SIGHUP", SIGHUP, false}, {"CtrlBarre", SIGQUIT, true}};

void finir(const SessionTmux& t, pid_t velmora, const Fin& f) {
  if (f.clavier) t.touches({"C-\\"});
  else ::kill(velmora, f.signal);
}

class MotDePasseTmux : public ::testing::TestWithParam<Mode> {};

TEST_P(MotDePasseTmux, SignalRendLeTerminal) {
  for (const Fin& f : FINS) {
    SCOPED_TRACE(f.nom);
    VelmoraTmux b;
    const SessionTmux& t = lancer(b, GetParam());
    ASSERT_NO_FATAL_FAILURE(jusqu_au_mot_de_passe(t, GetParam()));
    t.touches({"sec"});
    ASSERT_TRUE(t.attendre("mot de passe : ***")) << t.ecran();
    const pid_t velmora = b.pid_programme();
    ASSERT_GT(velmora, 0);
    finir(t, velmora, f);
    verifier_sortie(b, 128 + f.signal);
    EXPECT_EQ(t.ecran(200).find("sec"), std::string::npos) << t.ecran(200);
  }
}

// Ctrl-Z puis `fg` à la question du mot de passe : le mode masqué est reposé, l'invite redessinée avec
// ses « * », la suite tapée masquée ; le mot de passe envoyé est tout ce qui a été tapé.
TEST_P(MotDePasseTmux, CtrlZPuisFgResteMasque) {
  VelmoraTmux b;
  b.avant = "bash' '-c' 'set -m; \"$0\" \"$@\"; echo VELMORA-ARRETE; fg' '";
  b.serveur.repondre("POST", "/api/auth/login",
                     ReponseScriptee::json(R"({"token": "jeton-tmux", "user": {"email": "moi@x.y"}})"));
  const SessionTmux& t = lancer(b, GetParam());
  ASSERT_NO_FATAL_FAILURE(jusqu_au_mot_de_passe(t, GetParam()));
  t.touches({"ab"});
  ASSERT_TRUE(t.attendre("mot de passe : **")) << t.ecran();
  t.touches({"C-z"});
  ASSERT_TRUE(t.attendre("VELMORA-ARRETE")) << t.ecran();
  ASSERT_TRUE(t.attendre("mot de passe : **", 2)) << "invite pas redessinée après fg\n" << t.ecran();
  t.touches({"Zx"});
  ASSERT_TRUE(t.attendre("mot de passe : ****")) << t.ecran();
  t.touches({"Enter"});
  ASSERT_TRUE(t.attendre("Session Cloud ouverte.")) << t.ecran(200);
  EXPECT_EQ(t.ecran(200).find("Zx"), std::string::npos) << "frappe montrée en clair\n" << t.ecran(200);
  std::vector<RequeteRecue> connexions;
  for (auto& r : b.serveur.requetes())
    if (r.chemin == "/api/auth/login") connexions.push_back(std::move(r));
  ASSERT_EQ(connexions.size(), 1u);
  EXPECT_EQ(json::parse(connexions[0].corps).value(), (json::Valeur{{"email", "moi@x.y"}, {"password", "abZx"}}));
  t.touches({"q", "Enter"});
  verifier_sortie(b, 0);
}

// SIGTERM ou SIGHUP pendant qu'une question de confirmation attend sa réponse : le programme finit par
// ce signal, terminal rendu, la commande jamais lancée (le refus aussitôt de la question par la fin est
// vérifié sur événements par `ConfirmationFin.QuestionOuverteRefuseeParLaFin`).
TEST_P(MotDePasseTmux, QuestionDeConfirmationOuverte) {
  for (const Fin& f : FINS) {
    if (f.clavier) continue;
    SCOPED_TRACE(f.nom);
    VelmoraTmux b;
    const std::string marque = (b.espace.racine() / "lancee").string();
    b.serveur.repondre_suite("POST", "/api/chat",
                             {reponse_outil("run", {{"command", "touch '" + marque + "'"}}), reponse_texte("fini")});
    const SessionTmux& t = lancer(b, GetParam(), {{"VELMORA_RUN_MODE", "ask"}});
    ASSERT_TRUE(t.attendre(GetParam().invite)) << t.ecran();
    t.touches({"lance", "Enter"});
    ASSERT_TRUE(t.attendre("Exécuter ? [o] oui")) << t.ecran();
    const pid_t velmora = b.pid_programme();
    ASSERT_GT(velmora, 0);
    finir(t, velmora, f);
    EXPECT_TRUE(parti_avant(velmora, std::chrono::seconds(10))) << "programme toujours là\n" << t.ecran();
    verifier_sortie(b, 128 + f.signal);
    EXPECT_FALSE(b.espace.existe("lancee"));
  }
}

// Sortie standard dans un fichier : le mot de passe est lu sans écho sur le terminal. Une fin par signal
// pendant la lecture rend l'écho.
TEST(MotDePasseSansEchoTmux, SignalRendLeTerminal) {
  for (const Fin& f : FINS) {
    SCOPED_TRACE(f.nom);
    VelmoraTmux b;
    const SessionTmux& t = lancer(b, {"SortieFichier", {"--plain' >'sortie.txt"}, ""});
    // Attend (10 s au plus) que la sortie du programme contienne `texte`.
    const auto ecrit = [&](const std::string& texte) {
      for (int i = 0; i < 500; ++i) {
        if (b.espace.existe("sortie.txt") && b.espace.lire("sortie.txt").find(texte) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      return false;
    };
    ASSERT_TRUE(ecrit(" $ ")) << t.ecran();
    t.touches({"/cloud login", "Enter"});
    ASSERT_TRUE(ecrit("email : ")) << t.ecran();
    t.touches({"moi@x.y", "Enter"});
    ASSERT_TRUE(ecrit("mot de passe : ")) << t.ecran();
    const pid_t velmora = b.pid_programme();
    ASSERT_GT(velmora, 0);
    ASSERT_TRUE(sans_echo(velmora)) << t.ecran();
    t.touches({"sec"});
    finir(t, velmora, f);
    verifier_sortie(b, 128 + f.signal);
    EXPECT_EQ(t.ecran(200).find("sec"), std::string::npos) << "frappe montrée\n" << t.ecran(200);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, MotDePasseTmux, ::testing::Values(LIGNE, SIMPLE),
                         [](const ::testing::TestParamInfo<Mode>& i) { return std::string(i.param.nom); });

}  // namespace
}  // namespace velmora::test
