// Paire maître/esclave de pseudo-terminal pour les tests du terminal : le code testé écrit et lit
// sur l'esclave ; un fil vide le maître en continu (le code ne bloque jamais sur une écriture) et le
// test y envoie des frappes.
#pragma once

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace velmora::test {

class PairePty {
 public:
  explicit PairePty(unsigned short lignes = 24, unsigned short colonnes = 80) {
    struct winsize ws {};
    ws.ws_row = lignes;
    ws.ws_col = colonnes;
    if (::openpty(&_maitre, &_esclave, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty");
    if (::pipe(_arret) != 0) throw std::runtime_error("pipe");
    _maitre_lu = _maitre;
    _lecteur = std::thread([this] { _vider(); });
  }
  ~PairePty() {
    [[maybe_unused]] auto n = ::write(_arret[1], "x", 1);
    _lecteur.join();
    ::close(_arret[0]);
    ::close(_arret[1]);
    if (_maitre >= 0) ::close(_maitre);
    ::close(_esclave);
  }
  PairePty(const PairePty&) = delete;
  PairePty& operator=(const PairePty&) = delete;

  int esclave() const { return _esclave; }
  // Frappes envoyées au programme.
  void envoyer(std::string_view octets) {
    while (!octets.empty()) {
      const ssize_t n = ::write(_maitre, octets.data(), octets.size());
      if (n <= 0) return;
      octets.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void redimensionner(unsigned short lignes, unsigned short colonnes) {
    struct winsize ws {};
    ws.ws_row = lignes;
    ws.ws_col = colonnes;
    ::ioctl(_maitre, TIOCSWINSZ, &ws);
  }
  // Ferme le côté maître : l'esclave voit la fin du terminal.
  void fermer_maitre() {
    [[maybe_unused]] auto n = ::write(_arret[1], "f", 1);
    std::unique_lock<std::mutex> v(_verrou);
    _cv.wait(v, [&] { return _maitre_ferme; });
  }
  termios attributs() const {
    termios t{};
    ::tcgetattr(_esclave, &t);
    return t;
  }
  // Tout ce que le programme a écrit jusqu'ici.
  std::string sortie() {
    std::lock_guard<std::mutex> v(_verrou);
    return _sortie;
  }
  // Attend que `condition(sortie)` soit vraie, au plus `delai`. Sortie : vrai si elle l'est devenue.
  bool attendre(const std::function<bool(const std::string&)>& condition,
                std::chrono::milliseconds delai = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> v(_verrou);
    return _cv.wait_for(v, delai, [&] { return condition(_sortie); });
  }
  bool attendre_texte(std::string_view texte, std::chrono::milliseconds delai = std::chrono::seconds(10)) {
    return attendre([&](const std::string& s) { return s.find(texte) != std::string::npos; }, delai);
  }

 private:
  // Seul ce fil lit et ferme le maître ; les ordres arrivent par le tube `_arret`.
  void _vider() {
    for (;;) {
      struct pollfd p[2] = {{_maitre_lu, POLLIN, 0}, {_arret[0], POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) continue;
      if (p[1].revents & POLLIN) {
        char ordre = 0;
        if (::read(_arret[0], &ordre, 1) == 1 && ordre == 'f') {
          std::lock_guard<std::mutex> v(_verrou);
          ::close(_maitre);
          _maitre = -1;
          _maitre_lu = -1;
          _maitre_ferme = true;
          _cv.notify_all();
          continue;
        }
        return;
      }
      if (p[0].revents & (POLLIN | POLLHUP)) {
        char b[65536];
        const ssize_t n = ::read(_maitre_lu, b, sizeof b);
        if (n > 0) {
          std::lock_guard<std::mutex> v(_verrou);
          _sortie.append(b, static_cast<std::size_t>(n));
          _cv.notify_all();
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
          _maitre_lu = -1;  // plus rien à lire (l'esclave n'est plus ouvert nulle part)
        }
      }
    }
  }

  int _maitre = -1;
  int _maitre_lu = -1;  // vu par le fil de lecture seul
  bool _maitre_ferme = false;
  int _esclave = -1;
  int _arret[2] = {-1, -1};
  std::mutex _verrou;
  std::condition_variable _cv;
  std::string _sortie;
  std::thread _lecteur;
};

}  // namespace velmora::test
