#include "cli/console/couleurs.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "cli/console/rendu.hpp"
#include "cli/console/reponse.hpp"
#include "cli/console/traces.hpp"
#include "outils/fixtures.hpp"
#include "outils/pseudo_terminal.hpp"

extern char** environ;

namespace velmora::console {
namespace {

#define ESC "\x1b"

TEST(Couleurs, Palette) {
  EXPECT_STREQ(C::RESET, ESC "[0m");
  EXPECT_STREQ(C::BOLD, ESC "[1m");
  EXPECT_STREQ(C::DIM, ESC "[2m");
  EXPECT_STREQ(C::ITALIC, ESC "[3m");
  EXPECT_STREQ(C::ACCENT, ESC "[38;2;255;107;26m");
  EXPECT_STREQ(C::INK, ESC "[38;2;236;234;228m");
  EXPECT_STREQ(C::MUTE, ESC "[38;2;120;118;112m");
  EXPECT_STREQ(C::CODE, ESC "[38;2;255;196;140m");
  EXPECT_STREQ(C::BG_CODE, ESC "[48;2;22;20;18m");
  EXPECT_STREQ(C::RED, ESC "[38;2;220;90;70m");
}

// Sortie standard redirigée (cas des tests) : aucune séquence, quel que soit NO_COLOR.
TEST(Couleurs, SortieRedirigee) {
  if (::isatty(STDOUT_FILENO) == 1) GTEST_SKIP() << "sortie standard sur un terminal";
  test::VariablesEnv env;
  env.retirer("NO_COLOR");
  EXPECT_FALSE(colors_enabled());
  EXPECT_EQ(paint("x", C::RED, C::BOLD), "x");
  EXPECT_EQ(paint(""), "");
}

std::string hex(const std::string& s) {
  static const char* chiffres = "0123456789abcdef";
  std::string r;
  for (unsigned char c : s) {
    r += chiffres[c >> 4];
    r += chiffres[c & 15];
  }
  return r;
}

std::string dehex(const std::string& h) {
  std::string r;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) r += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return r;
}

void montrer(const char* nom, const std::string& valeur) {
  std::printf("@@%s=%s@@\n", nom, hex(valeur).c_str());
  std::fflush(stdout);
}

// Programme enfant lancé dans un pseudo-terminal par le test suivant : la sortie standard est alors
// un terminal. Chaque résultat est imprimé en hexadécimal pour traverser la discipline de ligne.
TEST(CouleursEnfant, DISABLED_dans_un_terminal) {
  if (std::getenv("VELMORA_ENFANT_COULEURS") == nullptr) GTEST_SKIP();
  ::setenv("COLUMNS", "44", 1);
  ::unsetenv("NO_COLOR");
  montrer("actif", colors_enabled() ? "oui" : "non");
  montrer("sans_style", paint("x"));
  montrer("rouge_gras", paint("x", C::RED, C::BOLD));
  montrer("vide_dim", paint("", C::DIM));
  montrer("inline", _inline("a **b** c *d* e `f` g [h](u) i"));
  montrer("haut", _haut(40));
  montrer("code", _cadre_code("x", 40)[0]);
  montrer("debut", ligne_outil_debut("read", json::Valeur{{"path", "src/app.py"}}));
  montrer("fin", ligne_outil_fin("run", json::Valeur("exit_code: 2")));
  // Erreur standard redirigée, sortie standard sur le terminal : les séquences vont dans le fichier.
  {
    std::FILE* f = std::tmpfile();
    std::fflush(stderr);
    const int sauve = ::dup(2);
    ::dup2(::fileno(f), 2);
    show_error("boom", "essaie");
    std::fflush(stderr);
    ::dup2(sauve, 2);
    ::close(sauve);
    std::rewind(f);
    std::string lu;
    char b[512];
    std::size_t n = 0;
    while ((n = std::fread(b, 1, sizeof b, f)) > 0) lu.append(b, n);
    std::fclose(f);
    montrer("erreur", lu);
  }
  ::setenv("NO_COLOR", "", 1);
  montrer("no_color_vide", paint("x", C::DIM));
  ::setenv("NO_COLOR", "0", 1);
  montrer("no_color_0", paint("x", C::DIM));
}

std::map<std::string, std::string> lancer_enfant() {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string v = *e;
    const auto eq = v.find('=');
    if (eq != std::string::npos) env[v.substr(0, eq)] = v.substr(eq + 1);
  }
  env.erase("NO_COLOR");
  env["VELMORA_ENFANT_COULEURS"] = "1";
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  test::PseudoTerminal::Options o;
  o.argv = {std::string(exe, static_cast<std::size_t>(n)), "--gtest_also_run_disabled_tests",
            "--gtest_filter=CouleursEnfant.DISABLED_dans_un_terminal"};
  o.env = env;
  test::PseudoTerminal pty(o);
  pty.attendre_fin(std::chrono::seconds(20));
  std::map<std::string, std::string> r;
  const std::string& s = pty.sortie();
  std::size_t pos = 0;
  while ((pos = s.find("@@", pos)) != std::string::npos) {
    const std::size_t eq = s.find('=', pos);
    const std::size_t fin = s.find("@@", eq);
    if (eq == std::string::npos || fin == std::string::npos) break;
    r[s.substr(pos + 2, eq - pos - 2)] = dehex(s.substr(eq + 1, fin - eq - 1));
    pos = fin + 2;
  }
  return r;
}

TEST(Couleurs, DansUnPseudoTerminal) {
  const auto r = lancer_enfant();
  ASSERT_EQ(r.count("actif"), 1u) << "l'enfant n'a rien imprimé";
  EXPECT_EQ(r.at("actif"), "oui");
  EXPECT_EQ(r.at("sans_style"), "x");
  EXPECT_EQ(r.at("rouge_gras"), ESC "[38;2;220;90;70m" ESC "[1mx" ESC "[0m");
  EXPECT_EQ(r.at("vide_dim"), ESC "[2m" ESC "[0m");
  const std::string ink = ESC "[38;2;236;234;228m";
  const std::string reset = ESC "[0m";
  EXPECT_EQ(r.at("inline"), ink + "a " + reset + ink + ESC "[1mb" + reset + ink + " c " + reset + ink + ESC "[3md" +
                                reset + ink + " e " + reset + ESC "[38;2;255;196;140mf" + reset + ink + " g " + reset +
                                ESC "[38;2;255;107;26mh" + reset + ink + " i" + reset);
  const std::string accent = ESC "[38;2;255;107;26m";
  std::string tirets;
  for (int i = 0; i < 31; ++i) tirets += "─";
  EXPECT_EQ(r.at("haut"), accent + ESC "[1m  ┌" + reset + accent + ESC "[1m Velmora " + reset + accent + tirets + "┐" + reset);
  EXPECT_EQ(r.at("code"), accent + "  │" + reset + ESC "[38;2;255;196;140m" ESC "[48;2;22;20;18m ▌ x" +
                              std::string(36, ' ') + reset + accent + "│" + reset);
  EXPECT_EQ(r.at("debut"), "  " + accent + ESC "[1m▸" + reset + " " + accent + ESC "[1mLecture" + reset +
                               ESC "[38;2;120;118;112m  · fichier src/app.py" + reset + ESC "[2m  (read)" + reset);
  EXPECT_EQ(r.at("fin"), ESC "[38;2;220;90;70m  ▸ Commande · échec — code 2" + reset);
  EXPECT_EQ(r.at("erreur"), ESC "[38;2;220;90;70m" ESC "[1m\n  × Erreur" + reset + "\n" ESC "[38;2;220;90;70m    boom" +
                                reset + "\n" + accent + "    → essaie" + reset + "\n\n");
  EXPECT_EQ(r.at("no_color_vide"), ESC "[2mx" + reset);
  EXPECT_EQ(r.at("no_color_0"), "x");
}

}  // namespace
}  // namespace velmora::console
