#include "socle/processus_relais.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "socle/fichiers.hpp"
#include "socle/processus_interne.hpp"

namespace velmora::processus {

namespace {

// Temps laissé à l'enfant pour lancer son premier descendant avant de cesser de le guetter.
constexpr std::chrono::seconds GUET_PREMIER_DESCENDANT{2};
constexpr int PERIODE_GUET_MS = 5;

// Écriture du tube du relais en place, -1 sans relais : seule donnée que lisent les gestionnaires.
std::atomic<int> _ecriture_relais{-1};

void noter(int signal) {
  const int sauve = errno;
  const int fd = _ecriture_relais.load();
  const char c = static_cast<char>(signal);
  if (fd >= 0) {
    [[maybe_unused]] const ssize_t n = ::write(fd, &c, 1);
  }
  errno = sauve;
}

// Contenu d'un petit fichier de /proc, vide quand il ne se lit pas (processus parti entre-temps).
std::string lire_proc(const std::string& chemin) { return fichiers::lire(chemin).value_or(std::string()); }

struct Fiche {
  pid_t pid, parent, groupe;
};

// Parent et groupe de chaque processus visible. Le nom (entre parenthèses) peut contenir des blancs et
// des parenthèses : les champs se lisent après la dernière « ) ».
std::vector<Fiche> table_des_processus() {
  std::vector<Fiche> table;
  DIR* d = ::opendir("/proc");
  if (!d) return table;
  while (const dirent* e = ::readdir(d)) {
    char* fin = nullptr;
    const long pid = std::strtol(e->d_name, &fin, 10);
    if (pid <= 0 || *fin != '\0') continue;
    const std::string stat = lire_proc(std::string("/proc/") + e->d_name + "/stat");
    const std::size_t p = stat.rfind(')');
    if (p == std::string::npos || p + 4 >= stat.size()) continue;
    char etat = 0;
    long parent = 0, groupe = 0;
    if (std::sscanf(stat.c_str() + p + 1, " %c %ld %ld", &etat, &parent, &groupe) != 3) continue;
    table.push_back({static_cast<pid_t>(pid), static_cast<pid_t>(parent), static_cast<pid_t>(groupe)});
  }
  ::closedir(d);
  return table;
}

void signaler_groupes(const std::vector<pid_t>& groupes, int signal) {
  for (pid_t g : groupes) ::kill(-g, signal);
}

}  // namespace

std::vector<pid_t> groupes_descendants(pid_t pid) {
  const std::vector<Fiche> table = table_des_processus();
  std::unordered_multimap<pid_t, const Fiche*> enfants;
  for (const Fiche& f : table) enfants.emplace(f.parent, &f);
  std::vector<pid_t> groupes, a_voir{pid};
  const pid_t le_mien = ::getpgrp();
  while (!a_voir.empty()) {
    const pid_t p = a_voir.back();
    a_voir.pop_back();
    const auto [debut, fin] = enfants.equal_range(p);
    for (auto it = debut; it != fin; ++it) {
      const Fiche& f = *it->second;
      a_voir.push_back(f.pid);
      if (f.groupe > 0 && f.groupe != pid && f.groupe != le_mien &&
          std::find(groupes.begin(), groupes.end(), f.groupe) == groupes.end())
        groupes.push_back(f.groupe);
    }
  }
  return groupes;
}

bool a_un_enfant(pid_t pid) {
  const std::string p = std::to_string(pid);
  const std::string chemin = "/proc/" + p + "/task/" + p + "/children";
  if (::access(chemin.c_str(), R_OK) == 0) return lire_proc(chemin).find_first_not_of(" \n") != std::string::npos;
  // Noyau sans la liste des enfants : la table entière.
  for (const Fiche& f : table_des_processus())
    if (f.parent == pid) return true;
  return false;
}

RelaisSignaux::RelaisSignaux() {
  if (::pipe2(_tube, O_CLOEXEC | O_NONBLOCK) != 0) _tube[0] = _tube[1] = -1;
  _ecriture_relais.store(_tube[1]);
  struct sigaction a {};
  a.sa_handler = noter;
  sigemptyset(&a.sa_mask);
  a.sa_flags = 0;  // pas de SA_RESTART : l'attente de l'enfant se réveille
  ::sigaction(SIGINT, &a, &_avant_int);
  ::sigaction(SIGQUIT, &a, &_avant_quit);
  ::sigaction(SIGTSTP, &a, &_avant_tstp);
}

RelaisSignaux::~RelaisSignaux() {
  ::sigaction(SIGINT, &_avant_int, nullptr);
  ::sigaction(SIGQUIT, &_avant_quit, nullptr);
  ::sigaction(SIGTSTP, &_avant_tstp, nullptr);
  _ecriture_relais.store(-1);
  interne::fermer(_tube[0]);
  interne::fermer(_tube[1]);
}

void RelaisSignaux::suivre(pid_t enfant) {
  _enfant = enfant;
  _debut = std::chrono::steady_clock::now();
  surveiller();
}

int RelaisSignaux::attente_ms() const {
  if (_enfant <= 0 || _limite_posee) return -1;
  if (std::chrono::steady_clock::now() - _debut >= GUET_PREMIER_DESCENDANT) return -1;
  return PERIODE_GUET_MS;
}

void RelaisSignaux::surveiller() {
  if (_enfant <= 0 || _limite_posee) return;
  if (std::chrono::steady_clock::now() - _debut >= GUET_PREMIER_DESCENDANT) return;
  if (!a_un_enfant(_enfant)) return;
  // Posée après le lancement du premier descendant, qui garde donc la limite du programme : le
  // programme du bac à sable ne laisse jamais de fichier core, la commande en laisse un comme sous un shell.
  struct rlimit limite {};
  if (::prlimit(_enfant, RLIMIT_CORE, nullptr, &limite) == 0) {
    limite.rlim_cur = 0;
    ::prlimit(_enfant, RLIMIT_CORE, &limite, nullptr);
  }
  _limite_posee = true;
}

void RelaisSignaux::_arreter_tout() {
  // L'enfant d'abord : il ne lance plus rien ; puis ses descendants, relus une fois de plus pour ceux
  // qu'un fork en cours aurait mis dans un nouveau groupe.
  ::kill(-_enfant, SIGSTOP);
  std::vector<pid_t> arretes = groupes_descendants(_enfant);
  signaler_groupes(arretes, SIGSTOP);
  for (pid_t g : groupes_descendants(_enfant))
    if (std::find(arretes.begin(), arretes.end(), g) == arretes.end()) {
      ::kill(-g, SIGSTOP);
      arretes.push_back(g);
    }
  interne::arreter_comme_ctrl_z(_avant_tstp);
  ::kill(-_enfant, SIGCONT);
  signaler_groupes(arretes, SIGCONT);
  for (pid_t g : groupes_descendants(_enfant))
    if (std::find(arretes.begin(), arretes.end(), g) == arretes.end()) ::kill(-g, SIGCONT);
}

void RelaisSignaux::traiter() {
  if (_enfant <= 0) return;
  char recus[64];
  ssize_t n;
  while ((n = ::read(_tube[0], recus, sizeof recus)) > 0 || (n < 0 && errno == EINTR)) {
    for (ssize_t i = 0; i < n; ++i) {
      const int signal = static_cast<unsigned char>(recus[i]);
      if (signal == SIGTSTP) {
        _arreter_tout();
        continue;
      }
      const std::vector<pid_t> groupes = groupes_descendants(_enfant);
      if (groupes.empty()) {
        ::kill(-_enfant, SIGKILL);
      } else {
        signaler_groupes(groupes, signal);
      }
    }
  }
}

}  // namespace velmora::processus
