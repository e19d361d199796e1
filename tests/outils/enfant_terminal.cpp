/*
 * Reruns the current test binary inside a pseudo-terminal and collects what the child reports. The
 * child prints values in hex between @@ marks, or brackets raw terminal output with named <<< >>>
 * marks. The parent builds the command and environment, waits for the end, then parses both forms
 * into one map. The printing functions and the parser must therefore change together.
 */
#include "outils/enfant_terminal.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <unistd.h>

extern char** environ;

namespace velmora::test {

namespace {

std::string dehex(const std::string& h) {
  std::string r;
  // Two digits make one byte, so "4142" gives "AB"; a lone last digit is ignored.
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    r += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return r;
}

}  // namespace

std::string hex(const std::string& s) {
  static const char* chiffres = "0123456789abcdef";
  std::string r;
  // Unsigned, so that bytes above 0x7F do not give a negative index: 0xE9 gives "e9".
  for (unsigned char c : s) {
    r += chiffres[c >> 4];
    r += chiffres[c & 15];
  }
  return r;
}

void montrer_valeur(const std::string& nom, const std::string& valeur) {
  // Hex keeps line breaks and "@@" inside the value from being mistaken for the marks.
  std::printf("@@%s=%s@@\n", nom.c_str(), hex(valeur).c_str());
  std::fflush(stdout);
}

void debut_brut(const std::string& nom) {
  std::printf("<<<%s>>>", nom.c_str());
  std::fflush(stdout);
}

void fin_brut(const std::string& nom) {
  std::fflush(stdout);
  std::printf("<<</%s>>>", nom.c_str());
  std::fflush(stdout);
}

PseudoTerminal::Options options_enfant_terminal(const std::string& filtre,
                                               const std::map<std::string, std::string>& variables,
                                               bool sans_no_color) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string v = *e;
    // Split at the first "=" only: "A=b=c" gives A the value "b=c".
    const auto eq = v.find('=');
    if (eq != std::string::npos) env[v.substr(0, eq)] = v.substr(eq + 1);
  }
  if (sans_no_color) env.erase("NO_COLOR");
  if (env["TERM"].empty() || env["TERM"] == "dumb") env["TERM"] = "xterm-256color";  // un terminal qui dessine
  // Applied last, so the caller's variables override the inherited ones and the TERM set above.
  for (const auto& [nom, valeur] : variables) env[nom] = valeur;
  char exe[4096];
  // readlink() adds no terminator, so n gives the length. On failure -1 becomes 0, leaving an
  // empty argv[0] that lancer_enfant_terminal() checks for.
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  PseudoTerminal::Options o;
  o.argv = {std::string(exe, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), "--gtest_also_run_disabled_tests",
            "--gtest_color=no", "--gtest_filter=" + filtre};
  o.env = env;
  return o;
}

std::map<std::string, std::string> lancer_enfant_terminal(const std::string& filtre, const std::string& marque,
                                                          unsigned short lignes) {
  PseudoTerminal::Options o = options_enfant_terminal(filtre, {{marque, "1"}}, true);
  if (o.argv[0].empty()) return {};
  o.lignes = lignes;
  PseudoTerminal pty(o);
  pty.attendre_fin(std::chrono::seconds(20));
  std::map<std::string, std::string> r;
  const std::string& s = pty.sortie();
  std::size_t pos = 0;
  while ((pos = s.find("@@", pos)) != std::string::npos) {
    const std::size_t eq = s.find('=', pos);
    // If eq is npos this search also yields npos, so the test below catches both cases.
    const std::size_t fin = s.find("@@", eq);
    if (eq == std::string::npos || fin == std::string::npos) break;
    // For "@@a=4142@@", pos is 0, eq 3 and fin 8: the name is "a" and the four digits decode to
    // "AB".
    r[s.substr(pos + 2, eq - pos - 2)] = dehex(s.substr(eq + 1, fin - eq - 1));
    pos = fin + 2;
  }
  pos = 0;
  while ((pos = s.find("<<<", pos)) != std::string::npos) {
    const std::size_t ferme = s.find(">>>", pos);
    if (ferme == std::string::npos) break;
    const std::string nom = s.substr(pos + 3, ferme - pos - 3);
    const std::size_t fin = s.find("<<</" + nom + ">>>", ferme);
    // A closing mark also begins with "<<<" and shows up here as a name starting with "/", so it
    // is stepped over.
    if (nom.empty() || nom[0] == '/' || fin == std::string::npos) {
      pos = ferme + 3;
      continue;
    }
    // Drops the carriage return a terminal puts before a newline, but keeps a lone one:
    // "a\r\nb\rc" becomes "a\nb\rc".
    std::string brut = s.substr(ferme + 3, fin - ferme - 3), net;
    for (std::size_t i = 0; i < brut.size(); ++i)
      if (!(brut[i] == '\r' && i + 1 < brut.size() && brut[i + 1] == '\n')) net += brut[i];
    r[nom] = net;
    pos = fin;
  }
  return r;
}

}  // namespace velmora::test
