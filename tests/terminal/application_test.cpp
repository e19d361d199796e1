/*
 * Drives the terminal event loop through a pseudo-terminal and checks what happens at both ends.
 * Tests build an Application on the slave side and call executer() on their own thread; where
 * input or a call from outside is needed, a helper thread waits for en_cours() before it acts.
 * Keys with a binding go to that binding, the others reach RacineTest, which records events and
 * numbers its frames. The recorded events are read once executer() has returned and the helper is
 * joined, so they need no lock, while the frame counter is atomic because helpers poll it during
 * the run.
 */
#include "terminal/application.hpp"

#include <atomic>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "terminal/paire_pty.hpp"
#include "terminal/restauration.hpp"
#include "terminal/sequences.hpp"

namespace velmora::terminal {
namespace {

using namespace std::chrono_literals;
using test::PairePty;

// Compares the flag words and control characters one by one. A memcmp of the whole structure could
// also compare padding bytes; line speeds are left out of the comparison.
bool memes_attributs(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Composant de test : note les événements reçus et écrit « trame N|HxL » sur sa première ligne.
struct RacineTest : Composant {
  std::vector<Evenement> recus;
  std::atomic<int> trames{0};
  int lignes = 1;
  // Thread of the latest draw, compared with the thread that called executer().
  std::thread::id fil;
  bool touche(const Touche& t) override {
    recus.emplace_back(t);
    return true;
  }
  bool souris(const Souris& s) override {
    recus.emplace_back(s);
    return true;
  }
  bool collage(const Collage& c) override {
    recus.emplace_back(c);
    return true;
  }
  int hauteur_voulue(int) override { return lignes; }
  void dessiner(Grille& g, const Zone& zone) override {
    fil = std::this_thread::get_id();
    const int n = ++trames;
    // Height comes before width: a first frame one row high and 40 columns wide reads "trame
    // 1|1x40". The resize test waits for the "|1x40" part.
    const std::string t =
        "trame " + std::to_string(n) + "|" + std::to_string(zone.hauteur) + "x" + std::to_string(zone.largeur);
    g.ecrire(zone.x, zone.y, t, Style{});
    g.placer_curseur(5, 0);
  }
};

// Envoie `octets` dès que la boucle tourne (le terminal est alors en mode brut).
std::thread envoyer_des_que_lancee(Application& app, PairePty& p, std::string octets) {
  // The bytes are captured by copy because the parameter is gone once this function returns. The
  // application and the pty are captured by reference, so the caller must join the thread before
  // either is destroyed.
  return std::thread([&app, &p, octets] {
    while (!app.en_cours()) std::this_thread::sleep_for(1ms);
    p.envoyer(octets);
  });
}

Application::Options options(const PairePty& p) {
  Application::Options o;
  o.fd_entree = p.esclave();
  o.fd_sortie = p.esclave();
  return o;
}

TEST(Application, LiaisonsAvantLaVuePuisQuitter) {
  PairePty p;
  // Taken before the first run, as the reference for the comparison made after both runs.
  const termios avant = p.attributs();
  auto racine = std::make_shared<RacineTest>();
  auto& vue = *racine;
  Application app(racine, options(p));
  std::vector<std::string> journal;
  app.raccourcis().ajouter(ctrl('d'), [&](const Touche&) {
    journal.push_back("ctrl-d");
    EXPECT_TRUE(app.quitter());
  });
  app.raccourcis().ajouter(caractere("x"), [&](const Touche&) {
    journal.push_back("x");
    app.envoyer_sequence(sequences::presse_papiers_osc52("hi"));
  });
  // Five keys in one write: a, x, Up, Ctrl-D, z. The bindings take x and Ctrl-D, so the view must
  // hold just two events.
  auto t = envoyer_des_que_lancee(app, p, "ax\x1b[A\x04z");
  EXPECT_EQ(app.executer(), Application::Fin::Quitter);
  t.join();
  EXPECT_EQ(journal, (std::vector<std::string>{"x", "ctrl-d"}));
  // « a » et Haut vont à la racine ; « z », arrivé derrière Ctrl-D, attend l'exécution suivante.
  ASSERT_EQ(vue.recus.size(), 2u);
  EXPECT_EQ(vue.recus[0], Evenement(caractere("a")));
  EXPECT_EQ(vue.recus[1], Evenement(touche(CodeTouche::Haut)));
  // The z left over from the first run is handled before this new Ctrl-D, otherwise the second run
  // would end without delivering it.
  auto t2 = envoyer_des_que_lancee(app, p, "\x04");
  EXPECT_EQ(app.executer(), Application::Fin::Quitter);
  t2.join();
  ASSERT_EQ(vue.recus.size(), 3u);
  EXPECT_EQ(vue.recus[2], Evenement(caractere("z")));
  EXPECT_TRUE(memes_attributs(avant, p.attributs()));
  // "aGk=" is the Base64 form of "hi", the text sent by the x binding while the loop was running.
  EXPECT_TRUE(p.attendre_texte("\x1b]52;c;aGk=\x1b\\"));
  EXPECT_FALSE(app.en_cours());
  EXPECT_FALSE(app.quitter());
}

TEST(Application, PosterEtInvaliderDepuisUnAutreFilPuisRefusApresLaFin) {
  PairePty p;
  auto racine = std::make_shared<RacineTest>();
  auto& vue = *racine;
  Application app(racine, options(p));
  EXPECT_FALSE(app.poster([] {})) << "pas encore lancée";
  std::thread::id fil_tache;
  std::atomic<bool> fini{false};
  std::thread autre([&] {
    while (!app.en_cours()) std::this_thread::sleep_for(1ms);
    // The count is read before invalidating, so that the wait below ends on a frame drawn after
    // this reading.
    const int avant = vue.trames.load();
    EXPECT_TRUE(app.invalider());
    while (vue.trames.load() == avant) std::this_thread::sleep_for(1ms);
    // The task records its thread before quitting; the test then checks that it ran on the loop's
    // thread and not on the one that posted it.
    EXPECT_TRUE(app.poster([&] {
      fil_tache = std::this_thread::get_id();
      app.quitter();
    }));
    fini = true;
  });
  // The queue is fetched before the run and kept past its end, to check that it refuses tasks by
  // itself, just as the application does.
  auto file = app.file();
  app.executer();
  // The join must come before the checks: the helper may still be setting fini when the loop has
  // already stopped.
  autre.join();
  EXPECT_TRUE(fini);
  EXPECT_EQ(fil_tache, std::this_thread::get_id());
  EXPECT_EQ(vue.fil, std::this_thread::get_id());
  EXPECT_FALSE(app.poster([] { ADD_FAILURE() << "exécutée après la fin"; }));
  EXPECT_FALSE(app.invalider());
  EXPECT_FALSE(file->poster([] {}));
  EXPECT_FALSE(app.quitter());
}

TEST(Application, IntervalleDeRafraichissementEtAucunReveilSansLui) {
  {
    PairePty p;
    auto racine = std::make_shared<RacineTest>();
  auto& vue = *racine;
    auto o = options(p);
    o.intervalle = 10ms;
    Application app(racine, o);
    // Nothing is typed here, so the interval alone has to bring the counter to 5 and let the loop
    // end.
    app.avant_dessin([&](Application& a) {
      if (vue.trames.load() >= 5) a.quitter();
    });
    app.executer();
    EXPECT_GE(vue.trames.load(), 5);
  }
  {
    // Sans intervalle ni entrée : aucun dessin pendant l'attente.
    PairePty p;
    auto racine = std::make_shared<RacineTest>();
  auto& vue = *racine;
    Application app(racine, options(p));
    std::thread t([&] {
      while (!app.en_cours()) std::this_thread::sleep_for(1ms);
      // Leaves 150 ms in which an unwanted wake-up would add a frame and break the exact count of
      // 2.
      std::this_thread::sleep_for(150ms);
      app.quitter();
    });
    app.executer();
    t.join();
    EXPECT_EQ(vue.trames.load(), 2);  // la première et la dernière
  }
}

TEST(Application, UneTrameDeFrappeRepousseLIntervalle) {
  // L'intervalle compte depuis la dernière trame : une frappe dessinée ne laisse pas le minuteur
  // ajouter une trame juste derrière.
  PairePty p;
  auto racine = std::make_shared<RacineTest>();
  auto o = options(p);
  o.intervalle = 150ms;
  Application app(racine, o);
  std::vector<std::chrono::steady_clock::time_point> trames;
  app.avant_dessin([&](Application& a) {
    trames.push_back(std::chrono::steady_clock::now());
    // Frame 1 is the initial one, frame 2 comes from the key at about 60 ms, frame 3 from the
    // interval. Testing for equality requests the stop once, even if a closing frame follows.
    if (trames.size() == 3) a.quitter();  // la trame de l'intervalle qui suit la frappe
  });
  std::thread t([&] {
    while (!app.en_cours()) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(60ms);
    p.envoyer("a");
  });
  app.executer();
  t.join();
  ASSERT_GE(trames.size(), 3u);
  ASSERT_EQ(racine->recus.size(), 1u);
  // With an interval restarted by the key, frame 3 comes near 210 ms, 150 ms after frame 2.
  // Counted from the first frame it would come near 150 ms, a gap of about 90 ms, and fail. The 10
  // ms below the interval are tolerance.
  EXPECT_GE(trames[2] - trames[1], 140ms) << "l'intervalle est reparti de la trame de la frappe";
}

TEST(Application, EchapSeulParLeDelaiEtRedimension) {
  PairePty p;
  auto racine = std::make_shared<RacineTest>();
  Application app(racine, options(p));
  app.raccourcis().ajouter(touche(CodeTouche::Echap), [&](const Touche&) {
    // Le pseudo-terminal n'est pas le terminal de contrôle du test : le signal est envoyé à la main.
    p.redimensionner(10, 40);
    ::raise(SIGWINCH);
  });
  app.raccourcis().ajouter(ctrl('q'), [&](const Touche&) { app.quitter(); });
  std::thread t([&] {
    while (!app.en_cours()) std::this_thread::sleep_for(1ms);
    p.envoyer("\x1b");
    // L'Échap seul se conclut par le délai, puis le changement de taille arrive à la vue.
    EXPECT_TRUE(p.attendre_texte("|1x40"));  // en ligne : une ligne de large 40
    // Ctrl-Q is sent after the 40-column frame has been seen, so the run cannot end before the
    // resize is drawn. Sent right behind the Escape byte, it could also be decoded together with
    // it.
    p.envoyer("\x11");
  });
  app.executer();
  t.join();
  // Rows first, then columns, as in the call to redimensionner().
  EXPECT_EQ(app.taille(), (Taille{10, 40}));
}

TEST(Application, ExceptionDUneLiaisonEtFinDeLEntree) {
  {
    PairePty p;
    const termios avant = p.attributs();
    auto racine = std::make_shared<RacineTest>();
    auto o = options(p);
    // Full screen and mouse are turned on so that the exception has more than the raw mode to
    // undo.
    o.plein_ecran = true;
    o.souris = true;
    Application app(racine, o);
    app.raccourcis().ajouter(caractere("!"), [](const Touche&) { throw std::runtime_error("panne"); });
    auto t = envoyer_des_que_lancee(app, p, "!");
    // The binding throws inside the loop and the exception must come out of executer() with its
    // type intact. The checks below then cover the terminal attributes, the alternate screen, the
    // restoration depth and the refusal of new tasks.
    EXPECT_THROW(app.executer(), std::runtime_error);
    t.join();
    EXPECT_TRUE(memes_attributs(avant, p.attributs()));
    EXPECT_TRUE(p.attendre_texte(sequences::ECRAN_ALTERNATIF_DESACTIVER));
    EXPECT_EQ(restauration::profondeur(), 0u);
    EXPECT_FALSE(app.poster([] {}));
  }
  {
    PairePty p;
    auto racine = std::make_shared<RacineTest>();
    Application app(racine, options(p));
    std::thread t([&] {
      while (!app.en_cours()) std::this_thread::sleep_for(1ms);
      // Closing the master side ends the input seen by the slave, which must give FinEntree
      // instead of a wait without end.
      p.fermer_maitre();
    });
    EXPECT_EQ(app.executer(), Application::Fin::FinEntree);
    t.join();
  }
}

}  // namespace
}  // namespace velmora::terminal
