#include "outils/observation.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace velmora::test {

namespace fs = std::filesystem;

std::vector<Proc> processus_vivants() {
  std::vector<Proc> r;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string nom = e.path().filename();
    if (nom.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream f(e.path() / "stat");
    std::string ligne;
    std::getline(f, ligne);
    const auto p = ligne.rfind(')');
    if (p == std::string::npos) continue;
    Proc x{std::stoi(nom), 0, '?', {}};
    std::istringstream in(ligne.substr(p + 2));
    in >> x.etat >> x.ppid;
    std::ifstream c(e.path() / "cmdline");
    std::string brut((std::istreambuf_iterator<char>(c)), std::istreambuf_iterator<char>());
    for (char& ch : brut)
      if (ch == '\0') ch = ' ';
    x.commande = brut;
    r.push_back(std::move(x));
  }
  return r;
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
  return condition();
}

}  // namespace velmora::test
