// Recherche dans des fichiers lus par petits morceaux : les résultats sont ceux d'une recherche sur le
// fichier entier, quelle que soit la place des limites de morceaux, et la mémoire ne suit pas la taille
// du fichier.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "filesystem/operations/chercher.hpp"
#include "filesystem/operations/parcours.hpp"
#include "outils/attente_enfant.hpp"
#include "outils/fixtures.hpp"
#include "socle/regex.hpp"
#include "socle/texte.hpp"

namespace fs = std::filesystem;
using velmora::chercher::ArgsChercher;
using velmora::chercher::grep_paths;
using velmora::chercher::Valeur;
using velmora::test::EspaceTemp;
namespace texte = velmora::texte;

namespace {

// Tailles de morceau essayées : chaque limite tombe tour à tour sur chaque octet des petits fichiers.
const std::size_t MORCEAUX[] = {1, 2, 3, 5, 8, 13, 64, 0};

// « ligne[n=texte|…] » de chaque correspondance, séparées par des blancs.
std::string decrire(const Valeur& r) {
  std::string vu;
  for (const auto& m : r["matches"]) {
    vu += (vu.empty() ? "" : " ") + std::to_string(m["line"].get<int>()) + "[";
    bool premier = true;
    for (const auto& l : m["context"]) {
      vu += (premier ? "" : "|") + std::to_string(l["line"].get<int>()) + "=" + l["text"].get<std::string>();
      premier = false;
    }
    vu += "]";
  }
  return vu;
}

// Ce que doit rendre la recherche sur un fichier, calculé sur tout le fichier à la fois : le texte
// réparé découpé en lignes, chaque ligne essayée selon le mode, le contexte pris dans la liste.
std::string attendu(const std::string& octets, const std::string& nom, const ArgsChercher& a) {
  using velmora::parcours::TEXT_EXTENSIONS;
  if (TEXT_EXTENSIONS.count(velmora::parcours::suffixe_minuscule(nom)) == 0 &&
      std::memchr(octets.data(), '\0', std::min<std::size_t>(4096, octets.size())) != nullptr)
    return "";
  const auto lignes = texte::lignes(texte::reparer(octets));
  std::optional<velmora::Regex> re;
  if (a.regex) re = velmora::Regex::compiler(a.pattern, {.insensible_casse = a.ignore_case, .limites = true});
  const std::string motif = a.ignore_case ? texte::minuscules(a.pattern) : a.pattern;
  const auto touche = [&](const std::string& l) {
    if (re) return re->chercher(l) == velmora::Regex::Resultat::trouve;
    return (a.ignore_case ? texte::minuscules(l) : l).find(motif) != std::string::npos;
  };
  std::string vu;
  std::int64_t n = 0;
  const std::int64_t total = static_cast<std::int64_t>(lignes.size());
  for (std::int64_t k = 0; k < total && n < std::max<std::int64_t>(1, a.max_results); ++k) {
    if (!touche(lignes[static_cast<std::size_t>(k)])) continue;
    ++n;
    vu += (vu.empty() ? "" : " ") + std::to_string(k + 1) + "[";
    if (a.context_lines >= 0) {
      const std::int64_t c = a.context_lines;
      for (std::int64_t j = std::max<std::int64_t>(0, k - c); j <= std::min(total - 1, k + c); ++j)
        vu += (vu.back() == '[' ? "" : "|") + std::to_string(j + 1) + "=" + lignes[static_cast<std::size_t>(j)];
    }
    vu += "]";
  }
  return vu;
}

// Cherche dans `nom` (seul fichier de l'espace) avec chaque taille de morceau ; chaque résultat doit
// être celui du fichier entier.
void verifier(EspaceTemp& e, const std::string& nom, const std::string& octets, ArgsChercher a,
              const std::string& quoi) {
  a.base = e.racine();
  a.fils = 1;
  const std::string voulu = attendu(octets, nom, a);
  for (const std::size_t m : MORCEAUX) {
    a.morceau = m;
    EXPECT_EQ(decrire(grep_paths(a)), voulu) << quoi << ", morceaux de " << m << " : " << texte::repr(octets);
  }
}

}  // namespace

// Les cas de bord, chacun lu par morceaux de toutes les tailles.
TEST(ChercherMorceaux, CasDeBordAuxLimitesDeMorceaux) {
  std::string longue(150, 'a');
  longue += " x ";
  longue += std::string(150, 'b');
  std::string dense;
  for (int i = 0; i < 30; ++i) dense += "x" + std::to_string(i) + (i % 7 == 0 ? "\r\n" : "\n");
  struct Cas {
    const char* nom;
    std::string contenu;
    ArgsChercher args;
  };
  const Cas cas[] = {
      {"ligne plus longue que les morceaux", "a\n" + longue + "\nc x\n", {.pattern = "X"}},
      {"contexte de part et d'autre", "un\ndeux\nx trois\nquatre\ncinq\nx six\nsept\n",
       {.pattern = "x", .context_lines = 2}},
      {"contexte plus grand que le fichier", "a\nx\nb\n", {.pattern = "x", .context_lines = 50}},
      {"sans contexte", "a\nx\nb\n", {.pattern = "x", .context_lines = -1}},
      {"CR LF", "un\r\nx deux\r\ntrois\r\nx\r\n", {.pattern = "x", .context_lines = 1}},
      {"CR seuls", "un\rx deux\rtrois\rx", {.pattern = "x", .context_lines = 1}},
      {"fins de ligne mêlées",
       "a x\x0b"
       "b\xC2\x85x c\xE2\x80\xA8"
       "d\xE2\x80\xA9x\x0c\x1c"
       "e x\x1d\x1e"
       "f",
       {.pattern = "x", .context_lines = 1}},
      {"sans fin de ligne finale", "a\nb\nfin x", {.pattern = "x", .context_lines = 2}},
      {"lignes vides", "\n\n\nx\n\n\n", {.pattern = "x", .context_lines = 2}},
      {"UTF-8 invalide coupé entre deux morceaux",
       "d\xC3\xA9j\xC3\xA0 x\n\xE2\x82 x\xFF\xFE\n\xF0\x9F\x98 fin\n\xE2\x82\xAC x\n",
       {.pattern = "X", .context_lines = 1}},
      {"motif réparé (U+FFFD)", "a\xE2\x82 b\nc\xEF\xBF\xBD d\n\xF0\x9F\x98\n",
       {.pattern = "\xEF\xBF\xBD", .ignore_case = false, .context_lines = 1}},
      {"minuscules Unicode", "ÉTÉ x\nété\nrien\nÉté\n", {.pattern = "été", .context_lines = 1}},
      {"signe Kelvin loin du début", std::string(300, '.') + "\nkilo\n\xE2\x84\xAAILO\nrien\nKILO\n",
       {.pattern = "kilo"}},
      {"expression", "struct a_t;\nstruct b;\n  struct   c_t x;\n", {.pattern = R"(\bstruct\s+\w+_t\b)", .regex = true}},
      {"expression sans littéral", "ab\ncd\nef\n", {.pattern = "b|e", .regex = true, .context_lines = 1}},
      {"plafond", dense, {.pattern = "x", .context_lines = 1, .max_results = 7}},
      {"plafond atteint à la dernière ligne", dense, {.pattern = "x", .context_lines = 2, .max_results = 30}},
      {"fichier vide", "", {.pattern = "x"}},
  };
  EspaceTemp e;
  for (const auto& c : cas) {
    e.ecrire("f.txt", c.contenu);
    verifier(e, "f.txt", c.contenu, c.args, c.nom);
  }
}

// Le test de texte lit les 4096 premiers octets, même quand un morceau est plus petit.
TEST(ChercherMorceaux, FichierBinaireJugeSurSesPremiersOctets) {
  EspaceTemp e;
  for (const std::size_t nul : {std::size_t{0}, std::size_t{63}, std::size_t{64}, std::size_t{4095}, std::size_t{4096},
                                std::size_t{5000}}) {
    std::string contenu(6000, 'a');
    for (std::size_t i = 100; i < contenu.size(); i += 100) contenu[i] = '\n';
    contenu.replace(200, 1, "x");
    contenu[nul] = '\0';
    e.ecrire("f.dat", contenu);
    verifier(e, "f.dat", contenu, {.pattern = "x", .context_lines = 0}, "octet nul en " + std::to_string(nul));
    EXPECT_EQ(grep_paths({.pattern = "x", .base = e.racine(), .morceau = 64})["count"], nul >= 4096 ? 1 : 0) << nul;
  }
}

// Fichiers tirés au hasard (graine fixe) parmi des morceaux de texte qui mêlent toutes les fins de
// ligne, des séquences invalides et des caractères dont la casse rejoint l'ASCII.
TEST(ChercherMorceaux, FichiersAuHasardCommeLeFichierEntier) {
  const char* pieces[] = {"a",     "x",        "X",    "ab",           "k",    "K",    "\xC3\xA9", "\xC3\x89",
                          "\xE2\x84\xAA", "\xC4\xB0", "i",    "\n",    "\n",   "\n",   "\r\n",     "\r",
                          "\x0b",  "\x0c",     "\x1c", "\xC2\x85",     "\xE2\x80\xA8",  "\xFF", "\xE2\x82",
                          "\xC3",  "\x80",     "\xEF\xBF\xBD", " ", "aaaaaaaaaaaaaaaaaaaaaaaaa", "\t", "s",
                          "\xE2\x80\x99", "\xC2\xA0", "\xE2\x80"};
  struct Motif {
    const char* motif;
    bool regex;
    bool casse;
  };
  const Motif motifs[] = {
      {"x", false, true},  {"x", false, false},   {"ab", false, true},      {"k", false, true},
      {"i", false, true},  {"\xC3\xA9", false, true}, {"\xEF\xBF\xBD", false, false}, {"a\xEF\xBF\xBD", false, false},
      {"xa+", true, true}, {"^a", true, false},   {"k$", true, true},       {"a|x", true, true},
      {"s", true, true},   {"aaaa", false, true},
  };
  const std::int64_t contextes[] = {-1, 0, 1, 3};
  std::mt19937 hasard(4520);
  EspaceTemp e;
  for (int essai = 0; essai < 150; ++essai) {
    std::string contenu;
    const int n = static_cast<int>(hasard() % 120);
    for (int i = 0; i < n; ++i) contenu += pieces[hasard() % std::size(pieces)];
    e.ecrire("f.txt", contenu);
    for (int j = 0; j < 6; ++j) {
      const Motif& m = motifs[hasard() % std::size(motifs)];
      const std::int64_t c = contextes[hasard() % std::size(contextes)];
      const std::int64_t plafond = hasard() % 3 == 0 ? static_cast<std::int64_t>(1 + hasard() % 4) : 1000;
      verifier(e, "f.txt", contenu,
               {.pattern = m.motif, .regex = m.regex, .ignore_case = m.casse, .context_lines = c, .max_results = plafond},
               std::string("essai ") + std::to_string(essai) + ", motif " + texte::repr(m.motif) + ", contexte " +
                   std::to_string(c));
    }
  }
}

namespace {

// Plus haute mémoire résidente (Kio) depuis la dernière remise à zéro.
long pic_kio() {
  std::ifstream f("/proc/self/status");
  std::string ligne;
  while (std::getline(f, ligne))
    if (ligne.rfind("VmHWM:", 0) == 0) return std::stol(ligne.substr(6));
  return -1;
}

}  // namespace

// Un fichier bien plus gros que le tampon de lecture : la mémoire résidente de la recherche (mesurée dans
// un enfant, pic remis à zéro avant elle) ne suit pas sa taille, avec ou sans plafond, avec du contexte.
TEST(ChercherMorceaux, MemoireBorneeSurUnGrosFichier) {
  constexpr std::size_t TAILLE = std::size_t{160} << 20;
  constexpr long PLAFOND_KIO = 48 << 10;
  EspaceTemp e;
  long blocs = 0;  // une aiguille par bloc
  {
    std::string bloc;
    for (int i = 0; i < 20000; ++i)
      bloc += "ligne " + std::to_string(i) + (i == 12345 ? " aiguille" : "") + " : du texte pour remplir la ligne\r\n";
    std::ofstream f(e.racine() / "gros.txt", std::ios::binary);
    for (std::size_t t = 0; t < TAILLE; t += bloc.size(), ++blocs)
      f.write(bloc.data(), static_cast<std::streamsize>(bloc.size()));
  }
  struct Cas {
    const char* nom;
    ArgsChercher args;
  };
  const Cas cas[] = {
      {"tout le fichier", {.pattern = "AIGUILLE", .context_lines = 2, .max_results = 1'000'000}},
      {"plafond loin dans le fichier", {.pattern = "aiguille", .context_lines = 0, .max_results = 40}},
      {"expression", {.pattern = "aiguil+e", .regex = true, .max_results = 1'000'000}},
  };
  for (const auto& c : cas) {
    int tube[2];
    ASSERT_EQ(::pipe(tube), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(tube[0]);
      std::FILE* remise = std::fopen("/proc/self/clear_refs", "w");
      const bool remis = remise && std::fputs("5", remise) >= 0 && std::fclose(remise) == 0;
      const long avant = pic_kio();
      ArgsChercher a = c.args;
      a.base = e.racine();
      a.fils = 1;
      const auto r = grep_paths(a);
      const long vus[3] = {remis ? 1L : 0L, pic_kio() - avant, r["count"].get<long>()};
      (void)!::write(tube[1], vus, sizeof vus);
      ::_exit(0);
    }
    ::close(tube[1]);
    long vus[3] = {0, 0, 0};
    const std::string octets = velmora::test::lire_borne(tube[0], sizeof vus);
    const bool lu = octets.size() == sizeof vus;
    if (lu) std::memcpy(vus, octets.data(), sizeof vus);
    ::close(tube[0]);
    const std::optional<int> fin = velmora::test::attendre_enfant(pid);
    ASSERT_TRUE(lu) << c.nom << " : " << octets.size()
                    << " octets reçus ; fin de l'enfant : " << velmora::test::decrire_fin(fin);
    ASSERT_EQ(vus[0], 1) << "remise à zéro du pic de mémoire impossible";
    EXPECT_LT(vus[1], PLAFOND_KIO) << c.nom << " : croissance de la mémoire résidente (Kio)";
    EXPECT_EQ(vus[2], c.args.max_results == 40 ? 40 : blocs) << c.nom;
  }
}
