// Fermeture de la session plein écran pendant un tour : l'action de sortie passe avant l'attente du fil
// du tour (qui peut dépendre d'elle), et l'écran peut disparaître dès le retour de `lancer`, le fil du
// tour n'y touche plus.
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cli/console/ecran_plein.hpp"
#include "outils/sans_completion.hpp"

namespace velmora::console {
namespace {

using namespace std::chrono_literals;

using test::SansCompletion;

// Un pseudo-terminal dont la sortie est lue et gardée par un fil.
class Pty {
 public:
  Pty() {
    winsize ws{24, 80, 0, 0};
    if (::openpty(&maitre, &esclave, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty");
    _lecteur = std::thread([this] {
      char b[4096];
      while (!_arret) {
        pollfd p{maitre, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = ::read(maitre, b, sizeof b);
        if (n <= 0) continue;
        std::lock_guard v(_m);
        _sortie.append(b, static_cast<std::size_t>(n));
      }
    });
  }
  ~Pty() {
    _arret = true;
    _lecteur.join();
    ::close(maitre);
    ::close(esclave);
  }
  void envoyer(std::string_view o) { (void)!::write(maitre, o.data(), o.size()); }
  bool attendre_sortie(const std::string& morceau) {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard v(_m);
        if (_sortie.find(morceau) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  int maitre = -1, esclave = -1;

 private:
  std::mutex _m;
  std::string _sortie;
  std::thread _lecteur;
  std::atomic<bool> _arret{false};
};

TEST(EcranPleinFermeture, ActionDeSortieAvantLAttenteDuTourEtEcranLibreAuRetour) {
  commandes::Session session;
  for (int tour = 0; tour < 20; ++tour) {
    SCOPED_TRACE(tour);
    Pty pty;
    auto ecran = std::make_unique<EcranPlein>();
    std::atomic<bool> sortie{false}, vue_par_le_tour{false};
    std::thread ui([&] {
      ecran->lancer(
          session, "modele-essai",
          [&](const std::string&) {
            // Le tour ne finit qu'une fois l'action de sortie passée (comme une commande tuée par elle).
            for (int i = 0; i < 1000 && !sortie.load(); ++i) std::this_thread::sleep_for(5ms);
            vue_par_le_tour = sortie.load();
          },
          {pty.esclave, pty.esclave, std::make_shared<SansCompletion>()}, [&] { sortie = true; });
    });
    // Un premier dessin : le terminal est en mode brut.
    const bool dessine = pty.attendre_sortie("Velmora");
    pty.envoyer("x\r");
    for (int i = 0; i < 500 && !ecran->occupe(); ++i) std::this_thread::sleep_for(5ms);
    const bool occupe = ecran->occupe();
    pty.envoyer("\x03\x03");  // double Ctrl-C pendant le tour : quitte
    ui.join();
    ASSERT_TRUE(dessine);
    ASSERT_TRUE(occupe);
    EXPECT_TRUE(vue_par_le_tour.load()) << "l'action de sortie doit passer avant l'attente du tour";
    EXPECT_EQ(ecran->travailleurs(), 0);
    ecran.reset();  // le fil du tour ne touche plus à l'écran une fois compté comme fini
  }
}

}  // namespace
}  // namespace velmora::console
