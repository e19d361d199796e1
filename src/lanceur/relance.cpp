/*
 * Chooses how the process starts: reopened in a Terminal window through a temporary shell script,
 * or continued here by running the command line. lancer drives the sequence: it filters the
 * arguments, takes the decision from a ContexteRelance snapshot, then either writes and opens the
 * script or sets the version variable and calls the callback. State passes through environment
 * variables, so the version has to be set before the callback runs. System programs are reached
 * through ProgrammesRelance, which keeps the script logic independent of the real commands.
 */
#include "lanceur/relance.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include "socle/fichiers.hpp"
#include "socle/processus.hpp"
#include "socle/texte.hpp"

namespace velmora::lanceur {

namespace fs = std::filesystem;

namespace {

// Keeps an unset variable (absent) distinct from an empty one, and copies the value so that a
// later setenv cannot invalidate it.
std::optional<std::string> env(const char* nom) {
  const char* v = std::getenv(nom);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

fs::path resolu(const fs::path& p) {
  if (p.empty()) return {};
  std::error_code ec;
  // canonical needs an existing path. When it fails, weakly_canonical resolves the part that
  // exists, and the last resort is a plain absolute path with links left in place.
  fs::path r = fs::canonical(fs::absolute(p, ec), ec);
  if (ec) {
    r = fs::weakly_canonical(fs::absolute(p, ec), ec);
    if (ec) return fs::absolute(p, ec);
  }
  return r;
}

bool fichier_ordinaire(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_regular_file(p, ec);
}

}  // namespace

std::vector<std::string> _arguments_utiles(const std::vector<std::string>& argv) {
  std::vector<std::string> gardes;
  // The prefix is tested at position 0 only: {"-psn_0_123", "a-psn_b"} keeps "a-psn_b".
  for (const std::string& a : argv)
    if (a.rfind("-psn_", 0) != 0) gardes.push_back(a);
  return gardes;
}

fs::path executable_courant() {
#if defined(__APPLE__)
  uint32_t taille = 0;
  // This first call, with no buffer, fails on purpose and stores the needed size in taille; the
  // second call fills the buffer.
  _NSGetExecutablePath(nullptr, &taille);
  std::string tampon(taille, '\0');
  if (_NSGetExecutablePath(tampon.data(), &taille) != 0) return {};
  // c_str() stops at the first NUL, so the buffer's padding never becomes part of the path.
  return resolu(tampon.c_str());
#else
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
#endif
}

bool _application_macos() {
#if defined(__APPLE__)
  const fs::path exe = executable_courant();
  const fs::path macos = exe.parent_path();
  const fs::path contents = macos.parent_path();
  // For "/Applications/Velmora.app/Contents/MacOS/Velmora" the three tests see "MacOS", "Contents"
  // and ".app". An empty executable path fails the first one.
  return macos.filename() == "MacOS" && contents.filename() == "Contents" &&
         contents.parent_path().extension() == ".app";
#else
  return false;
#endif
}

ContexteRelance contexte_courant() {
  return {env("VELMORA_FORCE_TERMINAL"), ::isatty(STDIN_FILENO) == 1, ::isatty(STDOUT_FILENO) == 1,
          _application_macos()};
}

bool _doit_ouvrir_terminal(const std::vector<std::string>& args, const ContexteRelance& c) {
  if (!c.application_macos) return false;
  const std::string force = c.force_terminal.value_or("");
  // The forced values come before the argument test, so "1" relaunches even with arguments. Any
  // other value, the empty string included, falls through to the automatic rule.
  if (force == "0") return false;
  if (force == "1") return true;
  if (!args.empty()) return false;
  return !c.entree_terminal || !c.sortie_terminal;
}

bool _doit_ouvrir_terminal(const std::vector<std::string>& args) { return _doit_ouvrir_terminal(args, contexte_courant()); }

std::string _guillemets_shell(const std::string& valeur) {
  // Closes the quote, adds a double-quoted apostrophe and reopens: l'ami becomes 'l'"'"'ami'.
  return "'" + texte::remplacer_tout(valeur, "'", "'\"'\"'") + "'";
}

std::string texte_script(const std::string& binaire, const std::vector<std::string>& args, const std::string& dossier) {
  std::string invocation = _guillemets_shell(binaire);
  for (const std::string& a : args) invocation += " " + _guillemets_shell(a);
  // The script removes itself first, while $0 still resolves from the starting directory and
  // before the program can be interrupted; bash keeps reading the file it has open. The locale and
  // terminal defaults apply only to unset or empty variables. The exit status is saved at once
  // because later commands overwrite $?, and the pause on failure keeps the message readable.
  return "#!/bin/bash\n"
         "rm -f -- \"$0\"\n"
         "export LANG=\"${LANG:-fr_FR.UTF-8}\"\n"
         "export LC_ALL=\"${LC_ALL:-fr_FR.UTF-8}\"\n"
         "export TERM=\"${TERM:-xterm-256color}\"\n"
         "export COLORTERM=\"${COLORTERM:-truecolor}\"\n"
         "cd " + _guillemets_shell(dossier) + " || exit 1\n"
         "clear || true\n" +
         invocation + "\n"
         "status=$?\n"
         "if [[ \"$status\" -ne 0 ]]; then\n"
         "  echo\n"
         "  echo \"Velmora s'est arrêté (code $status).\"\n"
         "  read -r -p \"Entrée pour fermer…\"\n"
         "fi\n"
         "exit \"$status\"\n";
}

std::string dossier_relance() {
  if (std::optional<std::string> w = env("VELMORA_WORKSPACE"); w && !w->empty()) return *w;
  return fichiers::dossier_personnel();
}

ProgrammesRelance programmes_systeme() {
  return {[](const std::vector<std::string>& argv, bool silencieux) -> std::optional<int> {
    processus::Options o;
    o.argv = argv;
    o.nouvelle_session = false;
    const processus::Resultat r = processus::executer(o);
    // Absent means the program never started, which callers can tell apart from a non-zero exit
    // status.
    if (!r.lance) return std::nullopt;
    if (!silencieux) {
      std::fwrite(r.sortie.texte().data(), 1, r.sortie.texte().size(), stdout);
      std::fwrite(r.erreurs.texte().data(), 1, r.erreurs.texte().size(), stderr);
    }
    return r.code;
  }};
}

int _ouvrir_terminal(const std::string& binaire, const std::vector<std::string>& args, const ProgrammesRelance& p,
                     fs::path* script) {
  const std::string texte = texte_script(binaire, args, dossier_relance());
  std::string dossier = env("TMPDIR").value_or("");
  if (dossier.empty()) dossier = "/tmp";
  std::string modele = (fs::path(dossier) / "velmora-XXXXXX.command").string();
  // The 8 is the length of ".command", which mkstemps must leave intact after the six X. It
  // rewrites modele in place, so modele then holds the real path.
  const int fd = ::mkstemps(modele.data(), 8);  // crée exclusivement, droits du seul propriétaire
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "script de relance");
  std::size_t ecrit = 0;
  // write may accept only part of the text, so the loop resumes at ecrit; an interrupted call is
  // simply retried.
  while (ecrit < texte.size()) {
    const ssize_t n = ::write(fd, texte.data() + ecrit, texte.size() - ecrit);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may change errno.
      const int e = errno;
      ::close(fd);
      throw std::system_error(e, std::generic_category(), "script de relance");
    }
    ecrit += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // mkstemps leaves the file without execute permission, which the script needs in order to be
  // launched.
  if (::chmod(modele.c_str(), 0755) != 0) throw std::system_error(errno, std::generic_category(), "chmod");
  if (script) *script = modele;
  // The result is ignored: xattr also fails when the attribute is simply absent.
  p.lancer({"xattr", "-d", "com.apple.quarantine", modele}, true);
  // Both an absent status (open not started) and a non-zero one differ from 0 and lead to the
  // dialog.
  if (p.lancer({"open", modele}, false) == std::optional<int>(0)) return 0;
  p.lancer({"osascript", "-e",
            "display dialog \"Impossible d'ouvrir Terminal.\" buttons {\"OK\"} default button 1 with title "
            "\"Velmora\""},
           false);
  return 1;
}

std::string _binaire(const fs::path& executable, const std::string& programme) {
  // Without the empty test, the path would become a relative "Velmora" looked up in the current
  // directory.
  const fs::path voisin = executable.empty() ? fs::path() : resolu(executable).parent_path() / "Velmora";
  if (fichier_ordinaire(voisin)) return voisin.string();
  const fs::path prog = resolu(programme);
  if (fichier_ordinaire(prog)) return prog.string();
  // Neither file exists here, so the returned path may name nothing, or be empty when executable
  // is empty.
  return voisin.string();
}

std::vector<fs::path> candidats_version(const fs::path& executable, const std::string& programme) {
  std::vector<fs::path> c;
  // Seul un exécutable rangé dans « …/Contents/MacOS/ » a un paquet d'application autour de lui : ailleurs
  // (Linux, binaire installé à la main), le dossier voisin « Resources » n'a rien à dire de sa version.
  auto dans_paquet = [](const fs::path& p) {
    return p.parent_path().filename() == "MacOS" && p.parent_path().parent_path().filename() == "Contents";
  };
  // Links are resolved before the bundle test, so a link pointing into a bundle still finds its
  // version file: "X.app/Contents/MacOS/Velmora" gives "X.app/Contents/Resources/version.txt". A
  // bare programme name is resolved against the current directory, not PATH.
  for (const fs::path& p : {resolu(executable), resolu(programme)})
    c.push_back(p.empty() || !dans_paquet(p) ? fs::path() : p.parent_path().parent_path() / "Resources" / "version.txt");
  return c;
}

void _poser_version(const std::vector<fs::path>& candidats) {
  if (std::optional<std::string> v = env("VELMORA_VERSION"); v && !v->empty()) return;
  for (const fs::path& c : candidats) {
    if (c.empty()) continue;
    std::error_code ec;
    if (fs::is_directory(c, ec)) continue;
    const std::optional<std::string> contenu = fichiers::lire(c);
    if (!contenu || !texte::utf8_valide(*contenu)) continue;
    const std::string valeur = texte::trim(*contenu);
    // A blank file does not end the search; the next candidate is tried.
    if (valeur.empty()) continue;
    ::setenv("VELMORA_VERSION", valeur.c_str(), 1);
    return;
  }
}

int lancer(int argc, char** argv, const std::function<int(const std::vector<std::string>&)>& ligne_de_commande) {
  const std::string programme = argc > 0 ? argv[0] : "velmora";
  // With argc at 0 the start must not move past argv, or the range would be reversed.
  const std::vector<std::string> args = _arguments_utiles(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  const bool ouvrir = _doit_ouvrir_terminal(args);
  // Tested after the decision, which it prints, but before any step that writes a script or
  // changes the environment.
  if (env("VELMORA_DRY_RUN") == std::optional<std::string>("1")) {
    std::fputs(ouvrir ? "terminal\n" : "cli\n", stdout);
    std::fflush(stdout);
    return 0;
  }
  const fs::path exe = executable_courant();
  if (ouvrir) return _ouvrir_terminal(_binaire(exe, programme), args);
  _poser_version(candidats_version(exe, programme));
  return ligne_de_commande(args);
}

}  // namespace velmora::lanceur
