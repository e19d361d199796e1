#include "filesystem/operations/sandbox.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "socle/erreurs_systeme.hpp"
#include "socle/fichiers.hpp"
#include "socle/texte.hpp"

namespace velmora::operations {

namespace fs = std::filesystem;

namespace {

constexpr const char* PATH_DEFAUT = "/usr/local/bin:/usr/bin:/bin";
constexpr const char* LANG_DEFAUT = "C.UTF-8";
constexpr const char* TERM_DEFAUT = "xterm";

std::mutex& verrou_systeme() {
  static std::mutex& m = *new std::mutex;
  return m;
}
std::optional<std::string>& nom_simule() {
  static std::optional<std::string>& n = *new std::optional<std::string>;
  return n;
}

bool programme_present(const char* nom) { return processus::chercher_programme(nom).has_value(); }

// Valeur d'une variable d'environnement, ou `defaut` quand elle est absente ou vide.
std::string env_ou(const char* nom, const char* defaut) {
  const char* v = std::getenv(nom);
  return (v && *v) ? std::string(v) : std::string(defaut);
}

// Existe, ou est un lien dont la cible existe (un lien pendant ne compte pas).
bool existe(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Nom unique de conteneur : « velmora- » et 16 chiffres hexadécimaux aléatoires.
std::string nom_conteneur() {
  std::random_device alea;
  static const char* chiffres = "0123456789abcdef";
  std::string nom = "velmora-";
  for (int i = 0; i < 16; ++i) nom += chiffres[alea() % 16];
  return nom;
}

std::string echapper_profil(std::string_view chemin) {
  std::string sortie;
  for (char c : chemin) {
    if (c == '\\') sortie += "\\\\";
    else if (c == '"') sortie += "\\\"";
    else sortie += c;
  }
  return sortie;
}

}  // namespace

// --- État protégé ----------------------------------------------------------------------------

namespace {

// `dossier` doit être un vrai dossier : absent, il est créé (`prive` : en 0700) ; un lien ou autre chose
// qu'un dossier fait refuser le bac à sable, qui sinon le laisserait modifiable.
void exiger_vrai_dossier(const fs::path& dossier, bool prive) {
  struct stat st {};
  if (::lstat(dossier.c_str(), &st) != 0) {
    if (errno != ENOENT || ::mkdir(dossier.c_str(), prive ? 0700 : 0777) != 0) {
      if (errno != EEXIST)
        throw ErreurArgument("bac à sable refusé : impossible de créer " + dossier.string() + " (" +
                             erreurs_systeme::cause(errno) + ")");
    }
    if (::lstat(dossier.c_str(), &st) != 0) st.st_mode = 0;
  }
  if (!S_ISDIR(st.st_mode))
    throw ErreurArgument("bac à sable refusé : " + dossier.string() +
                         " doit être un vrai dossier (lien ou fichier trouvé à sa place)");
}

bool vrai_dossier(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

EtatProtege _etat_protege(const fs::path& racine) {
  EtatProtege e;
  e.etat = racine / ".velmora";
  try {
    e.etat_utilisateur = fichiers::resoudre(fichiers::dossier_personnel()) / ".velmora";
    e.utilisateur_dans_espace = fichiers::est_sous(*e.etat_utilisateur, racine);
  } catch (const fichiers::ErreurDossierPersonnel&) {
    // Sans dossier personnel, il n'y a pas de réglages de l'utilisateur à protéger.
  }
  const bool confondus = e.etat_utilisateur == e.etat;
  exiger_vrai_dossier(e.etat, confondus);
  if (e.utilisateur_dans_espace && !confondus) exiger_vrai_dossier(*e.etat_utilisateur, true);
  if (vrai_dossier(e.etat / "scratch")) e.brouillon = e.etat / "scratch";
  return e;
}

std::string nom_systeme() {
  {
    std::lock_guard<std::mutex> l(verrou_systeme());
    if (nom_simule()) return *nom_simule();
  }
  struct utsname u {};
  if (uname(&u) != 0) return "";
  return u.sysname;
}

void simuler_nom_systeme(std::optional<std::string> nom) {
  std::lock_guard<std::mutex> l(verrou_systeme());
  nom_simule() = std::move(nom);
}

bool bwrap_disponible() { return programme_present("bwrap"); }
bool docker_disponible() { return programme_present("docker"); }
bool podman_disponible() { return programme_present("podman"); }
bool macos_sandbox_disponible() { return nom_systeme() == "Darwin" && programme_present("sandbox-exec"); }

std::vector<std::string> backends_disponibles() {
  std::vector<std::string> noms;
  if (docker_disponible()) noms.push_back("docker");
  if (podman_disponible()) noms.push_back("podman");
  if (bwrap_disponible()) noms.push_back("bwrap");
  if (macos_sandbox_disponible()) noms.push_back("macos");
  return noms;
}

bool sandbox_disponible() { return !backends_disponibles().empty(); }

std::optional<std::string> choisir_backend(const std::optional<std::string>& preference) {
  std::string souhait;
  if (preference && !preference->empty()) {
    souhait = *preference;
  } else {
    const char* v = std::getenv("VELMORA_SANDBOX_BACKEND");
    souhait = (v && *v) ? v : "auto";
  }
  souhait = texte::minuscules(texte::trim(souhait));
  const auto dispo = backends_disponibles();
  if (dispo.empty()) return std::nullopt;
  auto utilisable = [&](const std::string& n) {
    for (const auto& d : dispo)
      if (d == n) return true;
    return false;
  };
  if (souhait == "bwrap" || souhait == "macos" || souhait == "docker" || souhait == "podman") {
    if (utilisable(souhait)) return souhait;
    return std::nullopt;
  }
  for (const char* n : {"bwrap", "macos", "docker", "podman"})
    if (utilisable(n)) return std::string(n);
  return std::nullopt;
}

Preparation preparer(std::string_view commande, const fs::path& workspace, const OptionsPreparer& o) {
  const std::string ligne = texte::trim(commande);
  if (ligne.empty()) throw ErreurArgument("commande vide");
  const fs::path racine = fichiers::resoudre(workspace);
  std::error_code ec;
  if (!fs::is_directory(racine, ec)) throw ErreurArgument("workspace invalide: " + racine.string());
  std::optional<std::string> backend;
  if (!o.backend || o.backend->empty() || *o.backend == "auto") {
    backend = choisir_backend(std::string("auto"));
  } else {
    backend = o.backend;
  }
  if (!backend)
    throw ErreurIntrouvable(
        "aucun backend sandbox disponible (installez bubblewrap, Docker/Podman, ou utilisez macOS "
        "sandbox-exec)");
  if (*backend == "docker") return _preparer_conteneur(ligne, racine, "docker", o.network);
  if (*backend == "podman") return _preparer_conteneur(ligne, racine, "podman", o.network);
  if (*backend == "bwrap") return _preparer_bwrap(ligne, racine, o.network);
  if (*backend == "macos") return _preparer_macos(ligne, racine, o.network);
  throw ErreurIntrouvable("backend sandbox inconnu: " + *backend);
}

// --- bubblewrap ------------------------------------------------------------------------------

std::vector<std::string> _montages_systeme_ro() {
  std::vector<std::string> chemins;
  for (const char* c : {"/usr", "/bin", "/sbin", "/lib", "/lib64", "/lib32", "/etc/alternatives",
                        "/etc/ld.so.cache", "/etc/ld.so.conf", "/etc/ld.so.conf.d"})
    if (existe(c)) chemins.emplace_back(c);
  return chemins;
}

Preparation _preparer_bwrap(std::string_view commande, const fs::path& racine, bool network) {
  if (!bwrap_disponible()) throw ErreurIntrouvable("bwrap introuvable (paquet bubblewrap)");
  std::string shell = "/bin/sh";
  if (!existe(shell)) {
    if (auto sh = processus::chercher_programme("sh")) shell = *sh;
  }
  const std::string w = racine.string();
  // Les cinq variables de la commande. bubblewrap lui-même ne reçoit qu'elles : son environnement reste
  // lisible dans le bac à sable (/proc/1/environ), où rien d'autre de celui du programme ne doit entrer.
  const processus::Environnement env = {{"HOME", "/tmp/vl-home"},
                                        {"TMPDIR", "/tmp"},
                                        {"PATH", env_ou("PATH", PATH_DEFAUT)},
                                        {"LANG", env_ou("LANG", LANG_DEFAUT)},
                                        {"TERM", env_ou("TERM", TERM_DEFAUT)}};
  std::vector<std::string> a = {
      "bwrap",        "--die-with-parent", "--unshare-pid",  "--unshare-ipc",     "--unshare-uts",
      "--proc",       "/proc",             "--dev",          "/dev",              "--tmpfs",
      "/tmp",         "--dir",             "/tmp/vl-home",   "--dir",             "/var",
      "--dir",        "/run",              "--clearenv"};
  for (const char* nom : {"HOME", "TMPDIR", "PATH", "LANG", "TERM"})
    a.insert(a.end(), {"--setenv", nom, env.at(nom)});
  if (!network) a.emplace_back("--unshare-net");
  for (const auto& m : _montages_systeme_ro()) a.insert(a.end(), {"--ro-bind", m, m});
  for (const char* f : {"/etc/resolv.conf", "/etc/hosts", "/etc/nsswitch.conf", "/etc/ssl",
                        "/etc/ca-certificates", "/etc/localtime"})
    if (existe(f)) a.insert(a.end(), {"--ro-bind", f, f});
  a.insert(a.end(), {"--bind", w, w, "--chdir", w});
  // L'état de l'espace de travail (configuration MCP, index) reste hors de portée de la commande :
  // `.velmora` en lecture seule, seul son dossier de brouillon redevient inscriptible. Les réglages et
  // le jeton de l'utilisateur, quand l'espace les contient, sont remplacés par un dossier vide.
  const EtatProtege e = _etat_protege(racine);
  const std::string etat = e.etat.string();
  const bool etat_masque = e.utilisateur_dans_espace && e.etat_utilisateur == e.etat;
  a.insert(a.end(), {etat_masque ? "--tmpfs" : "--ro-bind"});
  if (!etat_masque) a.push_back(etat);
  a.push_back(etat);
  if (e.brouillon) a.insert(a.end(), {"--bind", e.brouillon->string(), e.brouillon->string()});
  if (etat_masque) a.insert(a.end(), {"--remount-ro", etat});
  if (e.utilisateur_dans_espace && !etat_masque) {
    const std::string perso = e.etat_utilisateur->string();
    a.insert(a.end(), {"--tmpfs", perso, "--remount-ro", perso});
  }
  // Lancé par root, le confiné ne garde aucune capacité (ni montage, ni nœud de périphérique, ni
  // contournement des droits) ; sans privilège, bubblewrap n'en donne déjà aucune.
  a.insert(a.end(), {"--cap-drop", "ALL"});
  // Le confiné ouvre sa propre session : il ne peut pas injecter de saisie dans le terminal.
  a.emplace_back("--new-session");
  a.insert(a.end(), {"--", shell, "-c", std::string(commande)});
  return Preparation{.args = std::move(a), .shell = false, .meta = "bwrap", .cwd = std::nullopt,
                     .env = env, .cleanup = {}};
}

// --- Docker et Podman ------------------------------------------------------------------------

std::string _image() {
  const char* v = std::getenv("VELMORA_SANDBOX_IMAGE");
  return texte::trim((v && *v) ? v : "python:3.12-slim");
}

Preparation _preparer_conteneur(std::string_view commande, const fs::path& racine, const std::string& moteur,
                                bool network) {
  const auto programme = processus::chercher_programme(moteur);
  if (!programme) throw ErreurIntrouvable(moteur + " introuvable");
  const fs::path resolue = fichiers::resoudre(racine);
  const std::string w = resolue.string();
  const EtatProtege e = _etat_protege(resolue);
  std::vector<std::string> a = {*programme,
                                "run",
                                "--rm",
                                "-i",
                                "--workdir",
                                w,
                                "-v",
                                w + ":" + w + ":rw",
                                "--read-only",
                                "--tmpfs",
                                "/tmp:exec",
                                "--tmpfs",
                                "/var/tmp:exec",
                                "-e",
                                "HOME=/tmp/vl-home",
                                "-e",
                                "TMPDIR=/tmp",
                                "-e",
                                "PATH=" + env_ou("PATH", PATH_DEFAUT),
                                "-e",
                                "LANG=" + env_ou("LANG", LANG_DEFAUT)};
  // `.velmora` en lecture seule, son brouillon inscriptible ; les réglages et le jeton de l'utilisateur,
  // quand l'espace les contient, cachés sous un dossier vide propre au conteneur.
  const std::string etat = e.etat.string();
  if (e.utilisateur_dans_espace && e.etat_utilisateur == e.etat) {
    a.insert(a.end(), {"--tmpfs", etat});
  } else {
    a.insert(a.end(), {"-v", etat + ":" + etat + ":ro"});
    if (e.utilisateur_dans_espace) a.insert(a.end(), {"--tmpfs", e.etat_utilisateur->string()});
  }
  if (e.brouillon) a.insert(a.end(), {"-v", e.brouillon->string() + ":" + e.brouillon->string() + ":rw"});
  if (!network) a.insert(a.end(), {"--network", "none"});
  a.insert(a.end(), {"--user", std::to_string(getuid()) + ":" + std::to_string(getgid())});
  // Aucune capacité dans le conteneur, et aucune à regagner par un programme setuid.
  a.insert(a.end(), {"--cap-drop", "ALL", "--security-opt", "no-new-privileges"});
  a.insert(a.end(), {"--name", nom_conteneur()});
  a.insert(a.end(), {_image(), "sh", "-c", std::string(commande)});
  return Preparation{.args = std::move(a), .shell = false, .meta = moteur, .cwd = std::nullopt,
                     .env = std::nullopt, .cleanup = {}};
}

void arreter_conteneur(const Preparation& p) {
  if ((p.meta != "docker" && p.meta != "podman") || p.args.size() < 6) return;
  // Le nom précède les quatre derniers éléments : l'image, « sh », « -c » et la ligne.
  for (std::size_t i = 1; i + 5 < p.args.size(); ++i) {
    if (p.args[i] != "--name") continue;
    processus::Options o;
    o.argv = {p.args[0], "kill", p.args[i + 1]};
    o.delai = std::chrono::seconds(10);
    o.max_tete = o.max_queue = 4096;
    try {
      processus::executer(o);
    } catch (const std::exception&) {
      // Arrêt au mieux : le conteneur finira de lui-même ou restera visible dans le moteur.
    }
    return;
  }
}

// --- Seatbelt (macOS) ------------------------------------------------------------------------

std::string _profil_macos(const fs::path& racine, bool network) {
  std::string p =
      "(version 1)\n"
      "(deny default)\n"
      "(allow process-exec)\n"
      "(allow process-fork)\n"
      "(allow signal)\n"
      "(allow sysctl-read)\n"
      "(allow mach*)\n"
      "(allow file-read*)\n";
  p += "(allow file-write* (subpath \"" + echapper_profil(racine.string()) + "\"))\n";
  p +=
      "(allow file-write* (subpath \"/tmp\"))\n"
      "(allow file-write* (subpath \"/private/tmp\"))\n"
      "(allow file-write* (subpath \"/var/folders\"))\n"
      "(allow file-ioctl)\n"
      "(allow file-write-data (subpath \"/dev\"))\n";
  p += network ? "(allow network*)\n(allow system-socket)\n" : "(deny network*)\n";
  // La dernière règle qui s'applique l'emporte : l'état de l'espace et les réglages de l'utilisateur
  // redeviennent non modifiables, le brouillon reste inscriptible, le jeton et la session illisibles.
  const std::string etat = echapper_profil((racine / ".velmora").string());
  std::optional<std::string> perso;
  try {
    perso = echapper_profil((fichiers::resoudre(fichiers::dossier_personnel()) / ".velmora").string());
  } catch (const fichiers::ErreurDossierPersonnel&) {
    // Sans dossier personnel, il n'y a ni réglages ni jeton de l'utilisateur à protéger.
  }
  if (perso && *perso != etat) p += "(deny file-write* (subpath \"" + *perso + "\"))\n";
  p += "(deny file-write* (subpath \"" + etat + "\"))\n";
  p += "(allow file-write* (subpath \"" + etat + "/scratch\"))\n";
  if (perso)
    p += "(deny file-read* (literal \"" + *perso + "/cloud-token\") (literal \"" + *perso +
         "/cloud-session.json\"))\n";
  return p;
}

Preparation _preparer_macos(std::string_view commande, const fs::path& racine, bool network) {
  if (!macos_sandbox_disponible()) throw ErreurIntrouvable("sandbox-exec indisponible (macOS requis)");
  _etat_protege(racine);
  const std::string profil = _profil_macos(racine, network);
  const fs::path dossier_tmp = env_ou("TMPDIR", "/tmp");
  std::string modele = (dossier_tmp / "vl-seatbelt-XXXXXX.sb").string();
  const int fd = mkstemps(modele.data(), 3);
  if (fd < 0)
    throw fs::filesystem_error("création du profil", dossier_tmp, std::error_code(errno, std::generic_category()));
  const std::string chemin_profil = modele;
  auto abandonner = [&](int err, const fs::path& chemin) {
    ::unlink(chemin_profil.c_str());
    throw fs::filesystem_error("préparation du bac à sable", chemin, std::error_code(err, std::generic_category()));
  };
  std::size_t ecrit = 0;
  while (ecrit < profil.size()) {
    const ssize_t n = ::write(fd, profil.data() + ecrit, profil.size() - ecrit);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      abandonner(err, chemin_profil);
    }
    ecrit += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) abandonner(errno, chemin_profil);

  std::string shell = "/bin/bash";
  if (auto b = processus::chercher_programme("bash")) shell = *b;
  const std::string w = racine.string();
  auto env = processus::environnement_courant();
  env["HOME"] = w + "/" + ".vl-sandbox-home";
  env["TMPDIR"] = "/tmp";
  std::error_code ec;
  fs::create_directory(racine / ".vl-sandbox-home", ec);
  if (ec) abandonner(ec.value(), racine / ".vl-sandbox-home");
  return Preparation{.args = {"sandbox-exec", "-f", chemin_profil, shell, "-c", std::string(commande)},
                     .shell = false,
                     .meta = "macos",
                     .cwd = racine,
                     .env = std::move(env),
                     .cleanup = {chemin_profil}};
}

}  // namespace velmora::operations
