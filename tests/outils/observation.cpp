/*
 * Reads the state of processes from /proc and polls conditions with a deadline. A process may
 * vanish between the listing and the reading of its files; its empty stat text then drops it from
 * the list, or gives '?' when a single state is asked for.
 */
#include "outils/observation.hpp"

#include <filesystem>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace velmora::test {

namespace fs = std::filesystem;

namespace {

// Le contenu d'un fichier de /proc, vide quand le processus est parti entre-temps (une lecture par
// flux lèverait une exception sur ESRCH).
std::string lire_proc(const fs::path& chemin) {
  std::string r;
  const int fd = ::open(chemin.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return r;
  char tampon[4096];
  for (;;) {
    const ssize_t n = ::read(fd, tampon, sizeof tampon);
    if (n <= 0) break;
    r.append(tampon, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return r;
}

}  // namespace

std::vector<Proc> processus_vivants() {
  std::vector<Proc> r;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string nom = e.path().filename();
    if (nom.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string ligne = lire_proc(e.path() / "stat");
    if (const auto fin = ligne.find('\n'); fin != std::string::npos) ligne.resize(fin);
    // The command name sits in parentheses and may itself hold spaces or parentheses, so the last
    // one is the reference: in "42 (a) b) S 1", two characters after it comes the state S, then
    // the parent 1.
    const auto p = ligne.rfind(')');
    if (p == std::string::npos) continue;
    Proc x{std::stoi(nom), 0, '?', {}};
    std::istringstream in(ligne.substr(p + 2));
    in >> x.etat >> x.ppid;
    std::string brut = lire_proc(e.path() / "cmdline");
    for (char& ch : brut)
      if (ch == '\0') ch = ' ';
    x.commande = brut;
    r.push_back(std::move(x));
  }
  return r;
}

char etat_processus(pid_t pid) {
  const std::string ligne = lire_proc(fs::path("/proc") / std::to_string(pid) / "stat");
  const auto p = ligne.rfind(')');
  return p == std::string::npos || p + 2 >= ligne.size() ? '?' : ligne[p + 2];
}

std::vector<Proc> enfants_du_test() {
  std::vector<Proc> r;
  for (auto& p : processus_vivants())
    if (p.ppid == ::getpid()) r.push_back(p);
  return r;
}

bool attendre_que(const std::function<bool()>& condition, std::chrono::milliseconds delai) {
  for (auto fin = std::chrono::steady_clock::now() + delai; std::chrono::steady_clock::now() < fin;) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last test catches a condition that became true during the final sleep; with a zero delay
  // it is the sole test.
  return condition();
}

}  // namespace velmora::test
