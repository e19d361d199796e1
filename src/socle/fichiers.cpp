#include "socle/fichiers.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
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

// Nom des fichiers temporaires d'une écriture de `nom` : « .<nom>.tmp- » suivi de 16 chiffres hexadécimaux.
std::string prefixe_temporaire(const std::string& nom) { return "." + nom + ".tmp-"; }

bool est_temporaire_de(std::string_view entree, const std::string& prefixe) {
  if (entree.size() != prefixe.size() + 16 || entree.substr(0, prefixe.size()) != prefixe) return false;
  for (char c : entree.substr(prefixe.size()))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Retire du dossier ouvert `d` les fichiers temporaires qu'une écriture interrompue de `nom` a laissés.
// Une écriture en cours tient un verrou sur le sien : il est laissé en place.
void retirer_restes(int d, const std::string& nom) {
  const std::string prefixe = prefixe_temporaire(nom);
  std::vector<std::string> restes;
  parcourir_liste(liste_de(d), [&](int, const dirent& e) {
    if (est_temporaire_de(e.d_name, prefixe)) restes.emplace_back(e.d_name);
    return true;
  });
  for (const auto& r : restes) {
    Fd f(::openat(d, r.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (f.fd < 0 || ::flock(f.fd, LOCK_EX | LOCK_NB) != 0) continue;
    struct stat ouvert {}, nomme {};
    // Supprimé seulement quand le nom désigne encore le fichier verrouillé.
    if (::fstat(f.fd, &ouvert) == 0 && ::fstatat(d, r.c_str(), &nomme, AT_SYMLINK_NOFOLLOW) == 0 &&
        ouvert.st_ino == nomme.st_ino && ouvert.st_dev == nomme.st_dev)
      ::unlinkat(d, r.c_str(), 0);
  }
}

// Crée dans le dossier ouvert `d` un fichier temporaire neuf pour `cible`, verrouillé tant qu'il est
// ouvert ; rend son descripteur (-1 en cas d'échec) et son nom.
int creer_temporaire(int d, const std::string& cible, unsigned mode_creation, std::string& nom) {
  static thread_local std::mt19937_64 alea{std::random_device{}()};
  const std::string prefixe = prefixe_temporaire(cible);
  for (int essai = 0; essai < 100; ++essai) {
    char suffixe[20];
    std::snprintf(suffixe, sizeof suffixe, "%016llx", static_cast<unsigned long long>(alea()));
    nom = prefixe + suffixe;
    const int fd = ::openat(d, nom.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode_creation);
    if (fd >= 0) ::flock(fd, LOCK_EX);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Vrai quand le processus a le privilège de garder les bits setuid et setgid d'un fichier qu'il écrit
// (CAP_FSETID effective).
bool garde_setid() {
  __user_cap_header_struct entete{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct donnees[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &entete, donnees) != 0) return false;
  return (donnees[CAP_FSETID / 32].effective & (1u << (CAP_FSETID % 32))) != 0;
}

// Mode que garde la réécriture d'un fichier de mode `mode`, comme le système le fait pour toute écriture :
// sans le privilège de les garder, setuid est effacé, et setgid quand le groupe peut exécuter le fichier.
unsigned mode_reecrit(unsigned mode) {
  if ((mode & (S_ISUID | S_ISGID)) == 0 || garde_setid()) return mode;
  mode &= ~static_cast<unsigned>(S_ISUID);
  if (mode & S_IXGRP) mode &= ~static_cast<unsigned>(S_ISGID);
  return mode;
}

// Propriétaire et groupe à donner au fichier temporaire avant son renommage.
struct Proprietaire {
  uid_t uid;
  gid_t gid;
};

// Une écriture complète par un fichier temporaire ; faux avec `e` posé en cas d'échec (le temporaire
// est alors retiré). Le propriétaire demandé est donné d'abord, au fichier encore vide : un refus
// (`proprietaire_refuse` vrai) est su avant d'écrire quoi que ce soit. Le mode est donné en dernier,
// puisque l'écriture comme le changement de propriétaire effacent les bits setuid et setgid.
bool ecrire_par_temporaire(int d, const std::string& cible, std::string_view contenu, std::optional<unsigned> mode,
                           unsigned mode_creation, int& e, const std::optional<Proprietaire>& proprietaire = {},
                           bool* proprietaire_refuse = nullptr) {
  std::string temporaire;
  const int fd = creer_temporaire(d, cible, mode_creation, temporaire);
  if (fd < 0) {
    e = errno;
    return false;
  }
  bool ok = true;
  if (proprietaire) {
    struct stat st {};
    ok = ::fstat(fd, &st) == 0;
    if (ok && (st.st_uid != proprietaire->uid || st.st_gid != proprietaire->gid) &&
        ::fchown(fd, proprietaire->uid, proprietaire->gid) != 0) {
      ok = false;
      if (proprietaire_refuse) *proprietaire_refuse = true;
    }
  }
  ok = ok && ecrire_tout(fd, contenu);
  ok = ok && (!mode || fchmod(fd, static_cast<mode_t>(*mode)) == 0) && fsync(fd) == 0;
  e = errno;
  // Renommé avant la fermeture : le verrou tient jusqu'au bout, aucun nettoyage ne le prend pour un reste.
  if (ok && ::renameat(d, temporaire.c_str(), d, cible.c_str()) != 0) {
    ok = false;
    e = errno;
  }
  if (!ok) ::unlinkat(d, temporaire.c_str(), 0);
  if (::close(fd) != 0 && ok) {
    // L'écriture est faite et renommée : seule la fermeture signale une erreur différée.
    e = errno;
    return false;
  }
  return ok;
}

// Rend durable le renommage fait dans le dossier ouvert `d` ; un échec ne change plus le résultat.
void rendre_durable(int d) {
  Fd dossier(::openat(d, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dossier.fd >= 0) fsync(dossier.fd);
}

}  // namespace

DIR* ouvrir_liste(int parent, const char* nom, bool sans_lien) {
  const int fd = ::openat(parent, nom, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (sans_lien ? O_NOFOLLOW : 0));
  if (fd < 0) return nullptr;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    const int e = errno;
    ::close(fd);
    errno = e;
  }
  return d;
}

DIR* liste_de(int dossier) { return ouvrir_liste(dossier, "."); }

namespace {

// openat2 absent du noyau (ou refusé par un filtre d'appels système) : la marche par composants sert.
std::atomic<bool> sans_openat2{false};

int ouvrir_sous_openat2(int racine, const std::string& rel, int drapeaux, unsigned mode) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(drapeaux | O_CLOEXEC);
  how.mode = (drapeaux & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, racine, rel.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EAGAIN || errno == EINTR) continue;  // renommage concurrent : la résolution recommence
    return -1;
  }
}

// Composants de `rel` ; faux (errno EXDEV) pour un chemin absolu ou qui remonte.
bool decouper_rel(std::string_view rel, std::vector<std::string>& sortie) {
  if (!rel.empty() && rel.front() == '/') {
    errno = EXDEV;
    return false;
  }
  std::size_t i = 0;
  while (i <= rel.size()) {
    std::size_t j = rel.find('/', i);
    if (j == std::string_view::npos) j = rel.size();
    const std::string_view c = rel.substr(i, j - i);
    i = j + 1;
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      errno = EXDEV;
      return false;
    }
    sortie.emplace_back(c);
  }
  return true;
}

}  // namespace

int ouvrir_sous(int racine, std::string_view rel, int drapeaux, unsigned mode) {
  std::vector<std::string> c;
  if (!decouper_rel(rel, c)) return -1;
  if (!sans_openat2.load(std::memory_order_relaxed)) {
    std::string texte;
    for (const auto& x : c) texte += (texte.empty() ? "" : "/") + x;
    const int fd = ouvrir_sous_openat2(racine, texte.empty() ? std::string(".") : texte, drapeaux, mode);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return fd;
    sans_openat2.store(true, std::memory_order_relaxed);
  }
  if (c.empty()) return ::openat(racine, ".", drapeaux | O_CLOEXEC, mode);
  Fd courant(::fcntl(racine, F_DUPFD_CLOEXEC, 0));
  if (courant.fd < 0) return -1;
  for (std::size_t k = 0; k + 1 < c.size(); ++k) {
    const int suivant = ::openat(courant.fd, c[k].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (suivant < 0) return -1;
    ::close(courant.fd);
    courant.fd = suivant;
  }
  return ::openat(courant.fd, c.back().c_str(), drapeaux | O_NOFOLLOW | O_CLOEXEC, mode);
}

int creer_dossiers_sous(int racine, std::string_view rel) {
  std::vector<std::string> c;
  if (!decouper_rel(rel, c)) return -1;
  Fd courant(::fcntl(racine, F_DUPFD_CLOEXEC, 0));
  if (courant.fd < 0) return -1;
  for (const auto& nom : c) {
    if (::mkdirat(courant.fd, nom.c_str(), 0777) != 0 && errno != EEXIST) return -1;
    const int suivant = ::openat(courant.fd, nom.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (suivant < 0) return -1;
    ::close(courant.fd);
    courant.fd = suivant;
  }
  const int r = courant.fd;
  courant.fd = -1;
  return r;
}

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

bool ecrire_atomique_sous(int dossier, const std::string& nom, std::string_view contenu, std::error_code& erreur,
                          const OptionsEcriture& o) {
  erreur.clear();
  std::optional<unsigned> mode = o.mode;
  struct stat st {};
  const bool present = ::fstatat(dossier, nom.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
  if (o.prive) {
    // Privé : groupe et autres ôtés, sans jamais rendre au propriétaire un droit qu'il s'est retiré ; un
    // fichier à lui qu'il a mis en lecture seule n'est pas remplacé.
    if (present && droit_retire(st, S_IWUSR)) {
      erreur = erreur_systeme(EACCES);
      return false;
    }
    mode = present && st.st_uid == ::geteuid() ? (st.st_mode & 0600u) : 0600u;
  } else if (!mode && present) {
    mode = mode_reecrit(st.st_mode & 07777);
  }
  retirer_restes(dossier, nom);
  int e = 0;
  // Sans mode imposé, la création applique le masque du processus, comme pour tout nouveau fichier. Un
  // temporaire retiré entre-temps par une autre écriture (renameat : ENOENT) fait recommencer.
  bool ok = false;
  for (int essai = 0; essai < 3 && !ok; ++essai) {
    ok = ecrire_par_temporaire(dossier, nom, contenu, mode, o.prive ? 0600 : 0666, e);
    if (!ok && e != ENOENT) break;
  }
  if (!ok) {
    erreur = erreur_systeme(e);
    return false;
  }
  rendre_durable(dossier);
  return true;
}

bool remplacer_sous(int dossier, const std::string& nom, std::string_view contenu, std::error_code& erreur) {
  erreur.clear();
  struct stat st {};
  // Rien, ou autre chose qu'un fichier ordinaire, à cette place : écriture atomique ordinaire.
  if (::fstatat(dossier, nom.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
    return ecrire_atomique_sous(dossier, nom, contenu, erreur);
  // Le droit d'écrire est jugé par le système sur le fichier lui-même, ouvert en écriture.
  Fd present(::openat(dossier, nom.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (present.fd < 0) {
    const int e = errno;
    // Retiré ou remplacé par un lien entre-temps : plus rien à garder.
    if (e == ENOENT || e == ELOOP) return ecrire_atomique_sous(dossier, nom, contenu, erreur);
    // ETXTBSY : le droit est accordé, seul un programme en cours tient le fichier ; le renommage reste
    // possible, la réécriture sur place non.
    if (e != ETXTBSY) {
      erreur = erreur_systeme(e);
      return false;
    }
  } else if (::fstat(present.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return ecrire_atomique_sous(dossier, nom, contenu, erreur);
  }
  retirer_restes(dossier, nom);
  const Proprietaire proprietaire{st.st_uid, st.st_gid};
  int e = 0;
  bool refuse = false;
  bool ok = false;
  for (int essai = 0; essai < 3 && !ok && !refuse; ++essai) {
    ok = ecrire_par_temporaire(dossier, nom, contenu, mode_reecrit(st.st_mode & 07777), 0600, e, proprietaire,
                               &refuse);
    if (!ok && e != ENOENT) break;
  }
  if (ok) {
    rendre_durable(dossier);
    return true;
  }
  // Le propriétaire ou le groupe ne peuvent être repris : le fichier est réécrit par le descripteur
  // ouvert, qui garde les siens. Un fichier qui a d'autres noms (liens physiques, peut-être hors de
  // l'espace) ne l'est jamais : l'écriture les atteindrait tous.
  if (refuse) {
    if (present.fd < 0) {
      e = ETXTBSY;
    } else if (::fstat(present.fd, &st) != 0) {
      e = errno;
    } else if (st.st_nlink > 1) {
      e = EMLINK;
    } else {
      return reecrire_sur_place(present.fd, contenu, erreur);
    }
  }
  erreur = erreur_systeme(e);
  return false;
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
  const fs::path dossier = cible.has_parent_path() ? cible.parent_path() : fs::path(".");
  Fd d(::open(dossier.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (d.fd < 0) {
    erreur = erreur_systeme();
    return false;
  }
  return ecrire_atomique_sous(d.fd, cible.filename().native(), contenu, erreur, o);
}

bool lire_fd(int fd, std::string& sortie) {
  char tampon[65536];
  while (true) {
    const ssize_t n = ::read(fd, tampon, sizeof tampon);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    sortie.append(tampon, static_cast<std::size_t>(n));
  }
}

std::optional<std::string> lire(const fs::path& chemin, std::error_code* erreur) {
  if (erreur) erreur->clear();
  Fd fd(::open(chemin.c_str(), O_RDONLY | O_CLOEXEC));
  std::string contenu;
  if (fd.fd < 0 || !lire_fd(fd.fd, contenu)) {
    if (erreur) *erreur = erreur_systeme();
    return std::nullopt;
  }
  return contenu;
}

}  // namespace velmora::fichiers
