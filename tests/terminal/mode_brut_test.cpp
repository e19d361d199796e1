#include "terminal/mode_brut.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "outils/attente_enfant.hpp"
#include "outils/fils.hpp"
#include "terminal/restauration.hpp"
#include "terminal/sequences.hpp"

namespace velmora::terminal {
namespace {

namespace seq = sequences;
using namespace std::chrono_literals;

// Une paire maître/esclave de pseudo-terminal ; le test lit sur le maître ce que le code écrit.
struct Paire {
  int maitre = -1;
  int esclave = -1;
  Paire() {
    if (::openpty(&maitre, &esclave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    ::fcntl(maitre, F_SETFL, ::fcntl(maitre, F_GETFL) | O_NONBLOCK);
  }
  ~Paire() {
    ::close(maitre);
    ::close(esclave);
  }
  // Lit ce qui est arrivé sur le maître (attend jusqu'à `delai` le premier octet).
  std::string lire(std::chrono::milliseconds delai = 200ms) {
    std::string r;
    struct pollfd p {maitre, POLLIN, 0};
    while (::poll(&p, 1, static_cast<int>(r.empty() ? delai.count() : 20)) > 0) {
      char b[4096];
      const ssize_t n = ::read(maitre, b, sizeof b);
      if (n <= 0) break;
      r.append(b, static_cast<std::size_t>(n));
    }
    return r;
  }
  termios attributs() const {
    termios t{};
    ::tcgetattr(esclave, &t);
    return t;
  }
};

bool memes_attributs(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
         cfgetospeed(&a) == cfgetospeed(&b);
}

const OptionsModeBrut TOUT{.genre = Genre::Brut,
                           .ecran_alternatif = true,
                           .curseur_masque = true,
                           .souris = true,
                           .collage = true};

TEST(ModeBrut, BrutPuisRestaurationALIdentique) {
  Paire p;
  const termios avant = p.attributs();
  {
    ModeBrut m(p.esclave, p.esclave, TOUT);
    const termios pendant = p.attributs();
    EXPECT_EQ(pendant.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(pendant.c_oflag & OPOST, 0u);
    EXPECT_EQ(pendant.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(pendant.c_cc[VMIN], 1);
    EXPECT_EQ(pendant.c_cc[VTIME], 0);
    EXPECT_EQ(p.lire(), "\x1b[?1049h\x1b[?25l\x1b[?1003l\x1b[?1000h\x1b[?1002h\x1b[?1006h\x1b[?2004h");
  }
  EXPECT_TRUE(memes_attributs(avant, p.attributs()));
  const std::string fin = p.lire();
  // Tous les modes défaits ; l'écran alternatif quitté en dernier, curseur montré avant.
  for (auto s : {seq::COLLAGE_DESACTIVER, seq::SOURIS_DESACTIVER, seq::CURSEUR_MONTRER, seq::SGR_RAZ,
                 seq::SYNCHRO_FIN, seq::ECRAN_ALTERNATIF_DESACTIVER})
    EXPECT_NE(fin.find(s), std::string::npos) << testing::PrintToString(std::string(s));
  EXPECT_LT(fin.find(seq::CURSEUR_MONTRER), fin.find(seq::ECRAN_ALTERNATIF_DESACTIVER));
  EXPECT_EQ(restauration::profondeur(), 0u);
}

TEST(ModeBrut, CbreakGardeLesSignauxEtNEcritRien) {
  Paire p;
  const termios avant = p.attributs();
  {
    ModeBrut m(p.esclave, p.esclave, {.genre = Genre::Cbreak});
    const termios pendant = p.attributs();
    EXPECT_EQ(pendant.c_lflag & (ECHO | ICANON), 0u);
    EXPECT_NE(pendant.c_lflag & ISIG, 0u);
    EXPECT_EQ(pendant.c_oflag, avant.c_oflag);
  }
  EXPECT_TRUE(memes_attributs(avant, p.attributs()));
  EXPECT_EQ(p.lire(50ms), "");
}

// Frappe annoncée par poll puis jetée avant la lecture (comme Ctrl-C vide la file d'entrée) : sans
// attente, la lecture rend aussitôt 0, au lieu d'attendre la touche suivante ; l'option reste après une
// suspension.
TEST(ModeBrut, LectureSansAttenteNeBloquePasSurUneFrappeJetee) {
  Paire p;
  ModeBrut m(p.esclave, p.esclave, {.genre = Genre::Cbreak, .lecture_sans_attente = true});
  m.suspendre();
  m.reprendre();
  EXPECT_EQ(p.attributs().c_cc[VMIN], 0);
  ASSERT_EQ(::write(p.maitre, "\r", 1), 1);
  struct pollfd f {p.esclave, POLLIN, 0};
  ASSERT_EQ(::poll(&f, 1, 5000), 1);
  ASSERT_EQ(::tcflush(p.esclave, TCIFLUSH), 0);
  std::promise<ssize_t> promesse;
  auto lu = promesse.get_future();
  std::thread lecteur([&] {
    char c = 0;
    promesse.set_value(::read(p.esclave, &c, 1));
  });
  const bool rendu = lu.wait_for(5s) == std::future_status::ready;
  if (!rendu) ASSERT_EQ(::write(p.maitre, "x", 1), 1);  // débloque la lecture restée en attente
  lecteur.join();
  EXPECT_TRUE(rendu) << "la lecture attend la touche suivante";
  EXPECT_EQ(lu.get(), 0);
}

TEST(ModeBrut, RestaureSurExceptionEtApresSuspension) {
  Paire p;
  const termios avant = p.attributs();
  try {
    ModeBrut m(p.esclave, p.esclave, TOUT);
    m.suspendre();
    EXPECT_TRUE(memes_attributs(avant, p.attributs()));
    EXPECT_FALSE(m.actif());
    m.reprendre();
    EXPECT_TRUE(m.actif());
    EXPECT_FALSE(memes_attributs(avant, p.attributs()));
    throw std::runtime_error("panne");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(memes_attributs(avant, p.attributs()));
  EXPECT_EQ(restauration::profondeur(), 0u);
}

TEST(ModeBrut, GardesImbriquesRestaurentLOrigine) {
  Paire p;
  const termios avant = p.attributs();
  {
    ModeBrut externe(p.esclave, p.esclave, {.genre = Genre::Cbreak});
    ModeBrut interne(p.esclave, p.esclave, {.genre = Genre::Brut});
    EXPECT_EQ(restauration::profondeur(), 2u);
    restauration::restaurer_tout();
    EXPECT_TRUE(memes_attributs(avant, p.attributs()));
  }
  EXPECT_EQ(restauration::profondeur(), 0u);
  EXPECT_TRUE(memes_attributs(avant, p.attributs()));
}

TEST(ModeBrut, DescripteurQuiNEstPasUnTerminal) {
  int tube[2];
  ASSERT_EQ(::pipe(tube), 0);
  EXPECT_THROW(ModeBrut(tube[0], tube[1], TOUT), std::system_error);
  EXPECT_EQ(restauration::profondeur(), 0u);
  ::close(tube[0]);
  ::close(tube[1]);
}

[[noreturn]] void lancer_panne() { throw std::logic_error("non rattrapée"); }
// Une exception qui sort d'une fonction noexcept mène à std::terminate.
void sans_exception() noexcept { lancer_panne(); }

// Un enfant passe le terminal en mode brut puis meurt par un signal (ou par std::terminate) : le
// terminal est remis, les modes défaits, et l'enfant meurt bien du signal (relevé, pas avalé).
TEST(ModeBrut, RestaureQuandLeProcessusMeurt) {
  struct Cas {
    const char* nom;
    int signal;  // 0 : exception non rattrapée
    int mort_attendue;
  };
  for (const Cas c : {Cas{"SIGTERM", SIGTERM, SIGTERM}, Cas{"SIGHUP", SIGHUP, SIGHUP}, Cas{"SIGINT", SIGINT, SIGINT},
                      Cas{"terminate", 0, SIGABRT}}) {
    SCOPED_TRACE(c.nom);
    Paire p;
    const termios avant = p.attributs();
    int pret[2];
    ASSERT_EQ(::pipe(pret), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pret[0]);
      ModeBrut m(p.esclave, p.esclave, TOUT);
      if (c.signal == 0) {
        [[maybe_unused]] auto n = ::write(pret[1], "x", 1);
        sans_exception();
      }
      [[maybe_unused]] auto n = ::write(pret[1], "x", 1);
      for (;;) ::pause();
    }
    ::close(pret[1]);
    // Attentes bornées : un enfant qui ne dit pas qu'il est prêt, ou qui ne meurt pas, fait échouer le
    // cas en montrant ce qu'il a écrit au terminal et comment il a fini.
    const bool prete = test::lire_borne(pret[0], 1, 20s) == "x";
    ::close(pret[0]);
    // Le signal une fois l'enfant dans pause : sous ThreadSanitizer, un signal reçu hors d'un appel
    // bloquant est remis à plus tard, et peut se perdre.
    if (prete && c.signal != 0) {
      test::attendre_processus_dans(pid, "pause");
      ::kill(pid, c.signal);
    }
    const std::optional<int> statut = test::attendre_enfant(pid, prete ? 20s : 0ms);
    const std::string sortie = p.lire();
    ASSERT_TRUE(prete && statut && WIFSIGNALED(*statut))
        << (prete ? "enfant prêt" : "l'enfant ne s'est pas dit prêt") << " ; fin : " << test::decrire_fin(statut)
        << " ; écrit au terminal : " << testing::PrintToString(sortie);
    EXPECT_EQ(WTERMSIG(*statut), c.mort_attendue);
    EXPECT_TRUE(memes_attributs(avant, p.attributs()));
    EXPECT_NE(sortie.find(seq::ECRAN_ALTERNATIF_DESACTIVER), std::string::npos);
    EXPECT_NE(sortie.find(seq::SOURIS_DESACTIVER), std::string::npos);
    EXPECT_NE(sortie.find(seq::COLLAGE_DESACTIVER), std::string::npos);
  }
}

// Un lecteur qui change les attributs sans passer par un garde : ceux notés au lancement sont remis
// quand le processus finit, par un signal comme par une sortie ordinaire (il tient le premier plan du
// terminal, dont il est le processus de contrôle).
TEST(Restauration, AttributsDuLancementRemisAToutesLesSorties) {
  for (const int signal : {SIGTERM, 0}) {
    SCOPED_TRACE(signal);
    Paire p;
    const termios avant = p.attributs();
    int pret[2];
    int partir[2];
    ASSERT_EQ(::pipe(pret), 0);
    ASSERT_EQ(::pipe(partir), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::setsid();
      ::ioctl(p.esclave, TIOCSCTTY, 0);
      restauration::noter_depart(p.esclave);
      termios t = avant;
      t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
      ::tcsetattr(p.esclave, TCSANOW, &t);
      [[maybe_unused]] auto n = ::write(pret[1], "x", 1);
      char c;
      if (::read(partir[0], &c, 1) == 1) std::exit(0);
      for (;;) ::pause();
    }
    ::close(pret[1]);
    ::close(partir[0]);
    char x;
    ASSERT_EQ(::read(pret[0], &x, 1), 1);
    ::close(pret[0]);
    ASSERT_FALSE(memes_attributs(avant, p.attributs()));
    if (signal != 0) ::kill(pid, signal);
    else ASSERT_EQ(::write(partir[1], "x", 1), 1);
    ::close(partir[1]);
    int statut = 0;
    ASSERT_EQ(::waitpid(pid, &statut, 0), pid);
    if (signal != 0) EXPECT_TRUE(WIFSIGNALED(statut) && WTERMSIG(statut) == signal);
    else EXPECT_TRUE(WIFEXITED(statut) && WEXITSTATUS(statut) == 0);
    EXPECT_TRUE(memes_attributs(avant, p.attributs()));
  }
}

}  // namespace
}  // namespace velmora::terminal
