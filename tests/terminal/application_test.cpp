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

bool memes_attributs(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Vue de test : note les événements reçus et peint « trame N » sur sa première ligne.
struct VueTest : Vue {
  std::vector<Evenement> recus;
  std::atomic<int> trames{0};
  std::vector<bool> complets;
  int lignes = 1;
  std::thread::id fil;
  bool traiter(const Evenement& e) override {
    recus.push_back(e);
    return true;
  }
  int hauteur(const Taille&) override { return lignes; }
  Position peindre(const Taille& zone, bool complet, std::string& octets) override {
    fil = std::this_thread::get_id();
    complets.push_back(complet);
    const int n = ++trames;
    octets += "trame " + std::to_string(n) + "|" + std::to_string(zone.lignes) + "x" + std::to_string(zone.colonnes);
    return {0, 5, true};
  }
};

// Envoie `octets` dès que la boucle tourne (le terminal est alors en mode brut).
std::thread envoyer_des_que_lancee(Application& app, PairePty& p, std::string octets) {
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
  const termios avant = p.attributs();
  VueTest vue;
  Application app(vue, options(p));
  std::vector<std::string> journal;
  app.raccourcis().ajouter(ctrl('d'), [&](const Touche&) {
    journal.push_back("ctrl-d");
    EXPECT_TRUE(app.quitter());
  });
  app.raccourcis().ajouter(caractere("x"), [&](const Touche&) { journal.push_back("x"); });
  auto t = envoyer_des_que_lancee(app, p, "ax\x1b[A\x04z");
  EXPECT_EQ(app.executer(), Application::Fin::Quitter);
  t.join();
  EXPECT_EQ(journal, (std::vector<std::string>{"x", "ctrl-d"}));
  // « z » arrivé après Ctrl-D n'est pas traité ; « a » et Haut vont à la vue.
  ASSERT_EQ(vue.recus.size(), 2u);
  EXPECT_EQ(vue.recus[0], Evenement(caractere("a")));
  EXPECT_EQ(vue.recus[1], Evenement(touche(CodeTouche::Haut)));
  EXPECT_TRUE(memes_attributs(avant, p.attributs()));
  EXPECT_TRUE(vue.complets.at(0));
  EXPECT_FALSE(app.en_cours());
  EXPECT_FALSE(app.quitter());
}

TEST(Application, PosterEtInvaliderDepuisUnAutreFilPuisRefusApresLaFin) {
  PairePty p;
  VueTest vue;
  Application app(vue, options(p));
  EXPECT_FALSE(app.poster([] {})) << "pas encore lancée";
  std::thread::id fil_tache;
  std::atomic<bool> fini{false};
  std::thread autre([&] {
    while (!app.en_cours()) std::this_thread::sleep_for(1ms);
    const int avant = vue.trames.load();
    EXPECT_TRUE(app.invalider());
    while (vue.trames.load() == avant) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(app.poster([&] {
      fil_tache = std::this_thread::get_id();
      app.quitter();
    }));
    fini = true;
  });
  auto file = app.file();
  app.executer();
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
    VueTest vue;
    auto o = options(p);
    o.intervalle = 10ms;
    Application app(vue, o);
    app.avant_dessin([&](Application& a) {
      if (vue.trames.load() >= 5) a.quitter();
    });
    app.executer();
    EXPECT_GE(vue.trames.load(), 5);
  }
  {
    // Sans intervalle ni entrée : aucun dessin pendant l'attente.
    PairePty p;
    VueTest vue;
    Application app(vue, options(p));
    std::thread t([&] {
      while (!app.en_cours()) std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(150ms);
      app.quitter();
    });
    app.executer();
    t.join();
    EXPECT_EQ(vue.trames.load(), 2);  // la première et la dernière
  }
}

TEST(Application, EchapSeulParLeDelaiEtRedimension) {
  PairePty p;
  VueTest vue;
  Application app(vue, options(p));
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
    p.envoyer("\x11");
  });
  app.executer();
  t.join();
  ASSERT_FALSE(vue.recus.empty());
  EXPECT_EQ(vue.recus[0], Evenement(Redimension{10, 40}));
  // La trame qui suit le changement de taille repeint tout.
  EXPECT_TRUE(vue.complets.at(vue.complets.size() - 2) || vue.complets.back());
}

TEST(Application, ExceptionDUneLiaisonEtFinDeLEntree) {
  {
    PairePty p;
    const termios avant = p.attributs();
    VueTest vue;
    auto o = options(p);
    o.plein_ecran = true;
    o.souris = true;
    Application app(vue, o);
    app.raccourcis().ajouter(caractere("!"), [](const Touche&) { throw std::runtime_error("panne"); });
    auto t = envoyer_des_que_lancee(app, p, "!");
    EXPECT_THROW(app.executer(), std::runtime_error);
    t.join();
    EXPECT_TRUE(memes_attributs(avant, p.attributs()));
    EXPECT_TRUE(p.attendre_texte(sequences::ECRAN_ALTERNATIF_DESACTIVER));
    EXPECT_EQ(restauration::profondeur(), 0u);
    EXPECT_FALSE(app.poster([] {}));
  }
  {
    PairePty p;
    VueTest vue;
    Application app(vue, options(p));
    std::thread t([&] {
      while (!app.en_cours()) std::this_thread::sleep_for(1ms);
      p.fermer_maitre();
    });
    EXPECT_EQ(app.executer(), Application::Fin::FinEntree);
    t.join();
  }
}

}  // namespace
}  // namespace velmora::terminal
