#include "mcp/boucle.hpp"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include "socle/processus.hpp"

namespace velmora::mcp {

using namespace std::chrono;

std::shared_ptr<Boucle> Boucle::lancer(const std::string& nom) {
  std::shared_ptr<Boucle> b(new Boucle());
  if (::pipe2(b->reveil_, O_NONBLOCK | O_CLOEXEC) != 0) b->reveil_[0] = b->reveil_[1] = -1;
  std::thread t([b, nom] {
    {
      std::lock_guard l(b->m_);
      b->fil_ = std::this_thread::get_id();
    }
    ::pthread_setname_np(::pthread_self(), nom.substr(0, 15).c_str());
    // Une écriture dans le tube d'un enfant mort doit échouer (EPIPE), pas tuer le programme.
    sigset_t bloques;
    sigemptyset(&bloques);
    sigaddset(&bloques, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &bloques, nullptr);
    b->tourner();
  });
  t.detach();
  std::unique_lock l(b->m_);
  b->cv_.wait_for(l, seconds(5), [&] { return b->pret_; });
  return b;
}

Boucle::~Boucle() {
  for (int fd : reveil_)
    if (fd >= 0) ::close(fd);
}

bool Boucle::sur_le_fil() const {
  std::lock_guard l(m_);
  return std::this_thread::get_id() == fil_;
}

bool Boucle::arretee() const {
  std::lock_guard l(m_);
  return arretee_;
}

bool Boucle::poster(Tache t) {
  {
    std::lock_guard l(m_);
    if (arretee_ || arret_demande_) return false;
    file_.push_back(std::move(t));
  }
  if (reveil_[1] >= 0) {
    char c = 1;
    [[maybe_unused]] auto n = ::write(reveil_[1], &c, 1);
  }
  return true;
}

void Boucle::arreter(milliseconds attente) {
  {
    std::unique_lock l(m_);
    if (!arret_demande_) {
      arret_demande_ = true;
      if (reveil_[1] >= 0) {
        char c = 1;
        [[maybe_unused]] auto n = ::write(reveil_[1], &c, 1);
      }
    }
    if (std::this_thread::get_id() != fil_) cv_.wait_for(l, attente, [&] { return fini_; });
  }
  nettoyer_enfants();
}

void Boucle::nettoyer_enfants() {
  std::set<pid_t> restants;
  {
    std::lock_guard l(m_);
    restants.swap(enfants_);
  }
  for (pid_t p : restants) {
    processus::tuer_groupe(p, SIGKILL);
    ::kill(p, SIGKILL);
  }
  for (pid_t p : restants) processus::fin_enfant(p, true);
}

void Boucle::inscrire_enfant(pid_t pid) {
  std::lock_guard l(m_);
  enfants_.insert(pid);
}

void Boucle::retirer_enfant(pid_t pid) {
  std::lock_guard l(m_);
  enfants_.erase(pid);
}

Boucle::Id Boucle::minuterie(milliseconds delai, Tache t) {
  Id id = prochain_id_++;
  auto quand = steady_clock::now() + delai;
  minuteries_.emplace(quand, std::make_pair(id, std::move(t)));
  echeances_[id] = quand;
  return id;
}

void Boucle::annuler_minuterie(Id id) {
  auto e = echeances_.find(id);
  if (e == echeances_.end()) return;
  auto [debut, fin] = minuteries_.equal_range(e->second);
  for (auto it = debut; it != fin; ++it) {
    if (it->second.first == id) {
      minuteries_.erase(it);
      break;
    }
  }
  echeances_.erase(e);
}

void Boucle::surveiller(int fd, short evenements, std::function<void(short)> f) {
  Surveillance s;
  s.evenements = evenements;
  s.generation = ++generation_;
  s.f = std::make_shared<std::function<void(short)>>(std::move(f));
  surveillances_[fd] = std::move(s);
}

void Boucle::oublier(int fd) { surveillances_.erase(fd); }

void Boucle::tourner() {
  {
    std::lock_guard l(m_);
    pret_ = true;
  }
  cv_.notify_all();
  std::vector<pollfd> pfds;
  for (;;) {
    std::vector<Tache> taches;
    {
      std::lock_guard l(m_);
      if (arret_demande_) break;
      taches.swap(file_);
    }
    for (auto& t : taches) t();
    taches.clear();

    // Minuteries échues (une minuterie posée pendant ce tour attend le suivant).
    auto maintenant = steady_clock::now();
    std::vector<Tache> echues;
    while (!minuteries_.empty() && minuteries_.begin()->first <= maintenant) {
      auto it = minuteries_.begin();
      echeances_.erase(it->second.first);
      echues.push_back(std::move(it->second.second));
      minuteries_.erase(it);
    }
    for (auto& t : echues) t();
    echues.clear();

    int delai_ms = -1;
    {
      std::lock_guard l(m_);
      if (arret_demande_) break;
      if (!file_.empty()) delai_ms = 0;
    }
    if (delai_ms < 0 && !minuteries_.empty()) {
      auto reste = duration_cast<milliseconds>(minuteries_.begin()->first - steady_clock::now());
      delai_ms = reste.count() < 0 ? 0 : static_cast<int>(reste.count()) + 1;
    }

    pfds.clear();
    pfds.push_back({reveil_[0], POLLIN, 0});
    std::vector<std::pair<int, std::uint64_t>> ordre;
    for (const auto& [fd, s] : surveillances_) {
      pfds.push_back({fd, s.evenements, 0});
      ordre.emplace_back(fd, s.generation);
    }
    int n = ::poll(pfds.data(), pfds.size(), delai_ms);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    if (pfds[0].revents) {
      char tampon[256];
      while (::read(reveil_[0], tampon, sizeof tampon) > 0) {
      }
    }
    for (std::size_t i = 1; i < pfds.size(); ++i) {
      if (!pfds[i].revents) continue;
      auto it = surveillances_.find(ordre[i - 1].first);
      // Le descripteur a pu être oublié, ou réinscrit par un rappel précédent de ce tour.
      if (it == surveillances_.end() || it->second.generation != ordre[i - 1].second) continue;
      auto f = it->second.f;
      (*f)(pfds[i].revents);
    }
  }
  // Fin : les rappels retenus sont lâchés ici, sur le fil, ce qui rompt les cycles de références.
  std::vector<Tache> abandon;
  {
    std::lock_guard l(m_);
    arretee_ = true;
    abandon.swap(file_);
  }
  abandon.clear();
  minuteries_.clear();
  echeances_.clear();
  surveillances_.clear();
  {
    std::lock_guard l(m_);
    fini_ = true;
  }
  cv_.notify_all();
}

}  // namespace velmora::mcp
