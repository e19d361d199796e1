#include "socle/fichiers.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <random>
#include <vector>

namespace velmora::fichiers {

namespace {

std::error_code erreur_systeme(int e = errno) { return {e, std::system_category()}; }

// Dossier personnel d'un compte de la base des utilisateurs (par nom, ou le compte courant).
std::optional<std::string> dossier_du_compte(const std::string* nom) {
  long taille = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> tampon(static_cast<std::size_t>(taille > 0 ? taille : 16384));
  while (true) {
    passwd pw{};
    passwd* trouve = nullptr;
    const int rc = nom ? getpwnam_r(nom->c_str(), &pw, tampon.data(), tampon.size(), &trouve)
                       : getpwuid_r(getuid(), &pw, tampon.data(), tampon.size(), &trouve);
    if (rc == ERANGE && tampon.size() < (1u << 20)) {
      tampon.resize(tampon.size() * 2);
      continue;
    }
    if (rc != 0 || trouve == nullptr || pw.pw_dir == nullptr) return std::nullopt;
    return std::string(pw.pw_dir);
  }
}

// Composant parent d'un chemin absolu sans « . », « .. » ni séparateur final ; la racine reste la racine.
std::string parent(const std::string& chemin) {
  const std::size_t p = chemin.rfind('/');
  return p == 0 || p == std::string::npos ? "/" : chemin.substr(0, p);
}

std::string joindre(const std::string& dossier, std::string_view nom) {
  std::string r = dossier;
  if (r.empty() || r.back() != '/') r.push_back('/');
  r.append(nom);
  return r;
}

// Parcourt `reste` composant par composant à partir de `courant` (absolu), en remplaçant chaque lien
// par sa cible dès qu'il est rencontré. `vus` retient les liens déjà résolus (nul : en cours, donc boucle).
void marcher(std::string& courant, std::string_view reste, std::map<std::string, std::optional<std::string>>& vus) {
  if (!reste.empty() && reste.front() == '/') courant.assign(1, '/');
  std::size_t i = 0;
  while (i <= reste.size()) {
    std::size_t j = reste.find('/', i);
    if (j == std::string_view::npos) j = reste.size();
    const std::string_view nom = reste.substr(i, j - i);
    i = j + 1;
    if (nom.empty() || nom == ".") continue;
    if (nom == "..") {
      courant = parent(courant);
      continue;
    }
    std::string nouveau = joindre(courant, nom);
    struct stat st {};
    if (lstat(nouveau.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      courant = std::move(nouveau);  // absent, illisible ou pas un lien : gardé tel quel
      continue;
    }
    const auto deja = vus.find(nouveau);
    if (deja != vus.end()) {
      courant = deja->second ? *deja->second : nouveau;  // boucle : le lien est gardé tel quel
      continue;
    }
    std::vector<char> cible(static_cast<std::size_t>(st.st_size > 0 ? st.st_size + 1 : 4096));
    ssize_t n;
    while ((n = readlink(nouveau.c_str(), cible.data(), cible.size())) >= static_cast<ssize_t>(cible.size())) {
      cible.resize(cible.size() * 2);
    }
    if (n < 0) {
      courant = std::move(nouveau);
      continue;
    }
    vus[nouveau] = std::nullopt;
    marcher(courant, std::string_view(cible.data(), static_cast<std::size_t>(n)), vus);
    vus[nouveau] = courant;
  }
}

std::string resoudre_absolu(const std::string& absolu) {
  std::map<std::string, std::optional<std::string>> vus;
  std::string courant = "/";
  marcher(courant, absolu, vus);
  return courant;
}

std::vector<std::string_view> composants(const std::string& chemin) {
  std::vector<std::string_view> r;
  std::string_view s(chemin);
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = s.find('/', i);
    if (j == std::string_view::npos) j = s.size();
    if (j > i) r.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return r;
}

bool ecrire_tout(int fd, std::string_view contenu) {
  const char* p = contenu.data();
  std::size_t reste = contenu.size();
  while (reste > 0) {
    const ssize_t n = ::write(fd, p, reste);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    reste -= static_cast<std::size_t>(n);
  }
  return true;
}

// Crée un fichier temporaire neuf à côté de `cible` ; rend son descripteur (-1 en cas d'échec).
int creer_temporaire(const fs::path& cible, unsigned mode_creation, std::string& nom) {
  static thread_local std::mt19937_64 alea{std::random_device{}()};
  const fs::path dossier = cible.has_parent_path() ? cible.parent_path() : fs::path(".");
  for (int essai = 0; essai < 100; ++essai) {
    char suffixe[20];
    std::snprintf(suffixe, sizeof suffixe, "%016llx", static_cast<unsigned long long>(alea()));
    std::string base(1, '.');
    base += cible.filename().native();
    base += ".tmp-";
    base += suffixe;
    nom = (dossier / base).native();
    const int fd = ::open(nom.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode_creation);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

std::string dossier_personnel() {
  if (const char* h = std::getenv("HOME")) return h;
  if (auto d = dossier_du_compte(nullptr)) return *d;
  throw ErreurDossierPersonnel("dossier personnel introuvable");
}

std::string expanser_tilde(std::string_view chemin) {
  if (chemin.empty() || chemin.front() != '~') return std::string(chemin);
  const std::size_t barre = chemin.find('/');
  const std::string nom(chemin.substr(1, barre == std::string_view::npos ? std::string_view::npos : barre - 1));
  std::string dossier;
  if (nom.empty()) {
    dossier = dossier_personnel();
  } else if (auto d = dossier_du_compte(&nom)) {
    dossier = *d;
  } else {
    throw ErreurDossierPersonnel("dossier personnel introuvable pour ~" + nom);
  }
  while (!dossier.empty() && dossier.back() == '/') dossier.pop_back();
  std::string r = dossier;
  if (barre != std::string_view::npos) r.append(chemin.substr(barre));
  return r.empty() ? "/" : r;
}

fs::path resoudre(const fs::path& chemin, const fs::path& base) {
  const std::string developpe = expanser_tilde(chemin.native());
  if (!developpe.empty() && developpe.front() == '/') return resoudre_absolu(developpe);
  std::string ancre;
  if (base.empty()) {
    ancre = resoudre_absolu(fs::current_path().native());
  } else if (base.is_absolute()) {
    ancre = resoudre_absolu(base.native());
  } else {
    ancre = resoudre_absolu(joindre(fs::current_path().native(), base.native()));
  }
  return resoudre_absolu(joindre(ancre, developpe));
}

bool est_sous(const fs::path& chemin, const fs::path& racine) {
  const auto c = composants(chemin.native());
  const auto r = composants(racine.native());
  if (c.size() < r.size()) return false;
  for (std::size_t k = 0; k < r.size(); ++k) {
    if (c[k] != r[k]) return false;
  }
  return true;
}

bool ecrire_atomique(const fs::path& chemin, std::string_view contenu, std::error_code& erreur,
                     const OptionsEcriture& o) {
  erreur.clear();
  fs::path cible = chemin;
  struct stat st {};
  if (!o.prive && o.suivre_lien && lstat(cible.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // Un lien est gardé : c'est sa cible qui est remplacée.
    std::error_code ec;
    const fs::path absolu = fs::absolute(cible, ec);
    if (!ec) cible = resoudre_absolu(absolu.native());
  }
  std::optional<unsigned> mode = o.mode;
  if (o.prive) {
    mode = 0600;
  } else if (!mode && stat(cible.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    mode = st.st_mode & 07777;
  }
  std::string temporaire;
  // Sans mode imposé, la création applique le masque du processus, comme pour tout nouveau fichier.
  const int fd = creer_temporaire(cible, o.prive ? 0600 : 0666, temporaire);
  if (fd < 0) {
    erreur = erreur_systeme();
    return false;
  }
  bool ok = (!mode || fchmod(fd, static_cast<mode_t>(*mode)) == 0) && ecrire_tout(fd, contenu) && fsync(fd) == 0;
  int e = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (ok && ::rename(temporaire.c_str(), cible.c_str()) != 0) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    ::unlink(temporaire.c_str());
    erreur = erreur_systeme(e);
    return false;
  }
  // Le renommage lui-même est rendu durable ; un échec ici ne change plus le résultat.
  const fs::path dossier = cible.has_parent_path() ? cible.parent_path() : fs::path(".");
  const int dfd = ::open(dossier.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    ::close(dfd);
  }
  return true;
}

std::optional<std::string> lire(const fs::path& chemin, std::error_code* erreur) {
  if (erreur) erreur->clear();
  const int fd = ::open(chemin.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (erreur) *erreur = erreur_systeme();
    return std::nullopt;
  }
  std::string contenu;
  char tampon[65536];
  while (true) {
    const ssize_t n = ::read(fd, tampon, sizeof tampon);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (erreur) *erreur = erreur_systeme();
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    contenu.append(tampon, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return contenu;
}

bool dossier_prive(const fs::path& dossier, std::error_code& erreur) {
  erreur.clear();
  fs::create_directories(dossier, erreur);
  if (erreur) return false;
  if (::chmod(dossier.c_str(), 0700) != 0) {
    erreur = erreur_systeme();
    return false;
  }
  return true;
}

bool ecrire_prive(const fs::path& chemin, std::string_view contenu, std::error_code& erreur) {
  erreur.clear();
  // O_NONBLOCK : un tube nommé planté à cette place ne bloque pas l'ouverture.
  const int fd = ::open(chemin.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) {
    erreur = erreur_systeme();
    return false;
  }
  struct stat st {};
  bool ok = fstat(fd, &st) == 0;
  if (ok && !S_ISREG(st.st_mode)) {
    errno = EINVAL;
    ok = false;
  }
  ok = ok && fchmod(fd, 0600) == 0 && ecrire_tout(fd, contenu);
  int e = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (!ok) erreur = erreur_systeme(e);
  return ok;
}

}  // namespace velmora::fichiers
