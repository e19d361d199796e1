/*
 * Runs a detached background thread around poll(), which executes posted tasks, due timers and the
 * callbacks of ready descriptors. Other threads hand over work through a queue guarded by _m, then
 * write a byte to a pipe whose read end sits at the head of the poll set, so a sleeping loop
 * wakes. Timers and watches have no lock and belong to the loop thread. A stop raises a flag that
 * the loop tests between steps; the caller waits on _cv for _fini, then kills and reaps the
 * children still registered.
 */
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
  // Neither end may block: the drain loop in _tourner ends when read() finds nothing, and a full
  // pipe cannot hold up poster.
  if (::pipe2(b->_reveil, O_NONBLOCK | O_CLOEXEC) != 0) b->_reveil[0] = b->_reveil[1] = -1;
  // The thread holds its own shared_ptr, so the destructor cannot close the pipe while the loop
  // still polls it.
  std::thread t([b, nom] {
    {
      std::lock_guard l(b->_m);
      b->_fil = std::this_thread::get_id();
    }
    ::pthread_setname_np(::pthread_self(), nom.substr(0, 15).c_str());
    // Une écriture dans le tube d'un enfant mort doit échouer (EPIPE), pas tuer le programme.
    sigset_t bloques;
    sigemptyset(&bloques);
    sigaddset(&bloques, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &bloques, nullptr);
    b->_tourner();
  });
  t.detach();
  std::unique_lock l(b->_m);
  b->_cv.wait_for(l, seconds(5), [&] { return b->_pret; });
  return b;
}

Boucle::~Boucle() {
  for (int fd : _reveil)
    if (fd >= 0) ::close(fd);
}

bool Boucle::sur_le_fil() const {
  std::lock_guard l(_m);
  return std::this_thread::get_id() == _fil;
}

bool Boucle::arretee() const {
  std::lock_guard l(_m);
  return _arretee;
}

bool Boucle::poster(Tache t) {
  {
    std::lock_guard l(_m);
    if (_arretee || _arret_demande) return false;
    _file.push_back(std::move(t));
  }
  if (_reveil[1] >= 0) {
    char c = 1;
    [[maybe_unused]] auto n = ::write(_reveil[1], &c, 1);
  }
  return true;
}

void Boucle::arreter(milliseconds attente, milliseconds grace) {
  {
    std::unique_lock l(_m);
    if (!_arret_demande) {
      _arret_demande = true;
      if (_reveil[1] >= 0) {
        char c = 1;
        [[maybe_unused]] auto n = ::write(_reveil[1], &c, 1);
      }
    }
    // A callback that stops the loop from its own thread must not wait, since _fini is set only
    // after that callback has returned.
    if (std::this_thread::get_id() != _fil) _cv.wait_for(l, attente, [&] { return _fini; });
  }
  _nettoyer_enfants(grace);
}

void Boucle::_nettoyer_enfants(milliseconds grace) {
  std::set<pid_t> restants;
  {
    std::lock_guard l(_m);
    // The swap gives the set to this call alone and frees _m before the signals and sleeps below.
    restants.swap(_enfants);
  }
  if (grace > milliseconds(0) && !restants.empty()) {
    // Tous à la fois : SIGTERM, puis une seule attente bornée pour l'ensemble.
    for (pid_t p : restants) {
      processus::tuer_groupe(p, SIGTERM);
      ::kill(p, SIGTERM);
    }
    const auto limite = steady_clock::now() + grace;
    while (!restants.empty() && steady_clock::now() < limite) {
      for (auto it = restants.begin(); it != restants.end();) {
        if (processus::fin_enfant(*it)) {
          processus::tuer_groupe(*it, SIGKILL);  // ce qui reste de son groupe part avec lui
          it = restants.erase(it);
        } else {
          ++it;
        }
      }
      if (!restants.empty()) std::this_thread::sleep_for(milliseconds(5));
    }
  }
  for (pid_t p : restants) {
    processus::tuer_groupe(p, SIGKILL);
    ::kill(p, SIGKILL);
  }
  for (pid_t p : restants) processus::fin_enfant(p, true);
}

void Boucle::inscrire_enfant(pid_t pid) {
  std::lock_guard l(_m);
  _enfants.insert(pid);
}

void Boucle::retirer_enfant(pid_t pid) {
  std::lock_guard l(_m);
  _enfants.erase(pid);
}

Boucle::Id Boucle::minuterie(milliseconds delai, Tache t) {
  Id id = _prochain_id++;
  auto quand = steady_clock::now() + delai;
  _minuteries.emplace(quand, std::make_pair(id, std::move(t)));
  _echeances[id] = quand;
  return id;
}

void Boucle::annuler_minuterie(Id id) {
  auto e = _echeances.find(id);
  if (e == _echeances.end()) return;
  auto [debut, fin] = _minuteries.equal_range(e->second);
  for (auto it = debut; it != fin; ++it) {
    if (it->second.first == id) {
      _minuteries.erase(it);
      break;
    }
  }
  _echeances.erase(e);
}

void Boucle::surveiller(int fd, short evenements, std::function<void(short)> f) {
  Surveillance s;
  s.evenements = evenements;
  // A fresh number for each registration: if fd 7 is forgotten and registered again during a
  // round, events polled for generation 3 do not reach the callback of generation 4.
  s.generation = ++_generation;
  s.f = std::make_shared<std::function<void(short)>>(std::move(f));
  _surveillances[fd] = std::move(s);
}

void Boucle::oublier(int fd) { _surveillances.erase(fd); }

void Boucle::_tourner() {
  {
    std::lock_guard l(_m);
    _pret = true;
  }
  _cv.notify_all();
  std::vector<pollfd> pfds;
  for (;;) {
    std::vector<Tache> taches;
    {
      std::lock_guard l(_m);
      if (_arret_demande) break;
      // Tasks run without _m, so they may call poster; what they add waits for the next pass, and
      // the zero delay below keeps poll from sleeping on it.
      taches.swap(_file);
    }
    for (auto& t : taches) t();
    taches.clear();

    // Minuteries échues (une minuterie posée pendant ce tour attend le suivant).
    auto maintenant = steady_clock::now();
    std::vector<Tache> echues;
    while (!_minuteries.empty() && _minuteries.begin()->first <= maintenant) {
      auto it = _minuteries.begin();
      _echeances.erase(it->second.first);
      echues.push_back(std::move(it->second.second));
      _minuteries.erase(it);
    }
    for (auto& t : echues) t();
    echues.clear();

    int delai_ms = -1;
    {
      std::lock_guard l(_m);
      if (_arret_demande) break;
      if (!_file.empty()) delai_ms = 0;
    }
    if (delai_ms < 0 && !_minuteries.empty()) {
      auto reste = duration_cast<milliseconds>(_minuteries.begin()->first - steady_clock::now());
      // Rounded up, because the cast drops the fraction: 2.7 ms left becomes 2, then 3, where
      // waiting 2 would wake the loop before the timer is due.
      delai_ms = reste.count() < 0 ? 0 : static_cast<int>(reste.count()) + 1;
    }

    pfds.clear();
    pfds.push_back({_reveil[0], POLLIN, 0});
    std::vector<std::pair<int, std::uint64_t>> ordre;
    for (const auto& [fd, s] : _surveillances) {
      pfds.push_back({fd, s.evenements, 0});
      ordre.emplace_back(fd, s.generation);
    }
    int n = ::poll(pfds.data(), pfds.size(), delai_ms);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    if (pfds[0].revents) {
      char tampon[256];
      while (::read(_reveil[0], tampon, sizeof tampon) > 0) {
      }
    }
    for (std::size_t i = 1; i < pfds.size(); ++i) {
      if (!pfds[i].revents) continue;
      auto it = _surveillances.find(ordre[i - 1].first);
      // Le descripteur a pu être oublié, ou réinscrit par un rappel précédent de ce tour.
      if (it == _surveillances.end() || it->second.generation != ordre[i - 1].second) continue;
      // This copy keeps the function alive if it calls oublier on its own descriptor.
      auto f = it->second.f;
      (*f)(pfds[i].revents);
    }
  }
  // Fin : les rappels retenus sont lâchés ici, sur le fil, ce qui rompt les cycles de références.
  std::vector<Tache> abandon;
  {
    std::lock_guard l(_m);
    // Set in the same locked section that empties the queue, so poster cannot slip a task in
    // behind it.
    _arretee = true;
    abandon.swap(_file);
  }
  // Destroyed without _m, as the destructors of a task's captures may call methods that lock it.
  abandon.clear();
  _minuteries.clear();
  _echeances.clear();
  _surveillances.clear();
  {
    std::lock_guard l(_m);
    _fini = true;
  }
  _cv.notify_all();
}

}  // namespace velmora::mcp
