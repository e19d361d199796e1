// Recherche de texte dans un seul gros fichier (256 Mio de lignes de journal, seul dans son dossier),
// comme l'outil du modèle la fait (texte simple sans casse, sans contexte), en deux cas : tout le fichier
// (une ligne touchée toutes les 20 000, plafond relevé ; pair `rg -i -F -n`) et plafond de 40 (première
// ligne touchée à la ligne 100 001, puis une toutes les 100 ; pair `rg -i -F -n -m 40`). Le pair est
// ripgrep sur le même dossier, lancé dans la même exécution, sans fichier de configuration, sortie lue en
// entier ; son lancement de processus compte dans son temps. Les deux côtés en alternance, médiane des
// rapports des tours ; la ligne « bench » porte le plus grand des deux rapports. Imprime aussi la plus
// haute mémoire résidente du programme, qui doit rester sous 64 Mio : le fichier n'est jamais tenu
// entier. En mode court, le fichier ne fait que 4 Mio.
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "commun.hpp"
#include "corpus.hpp"
#include "filesystem/operations/chercher.hpp"

namespace {

constexpr long PLAFOND_RSS_KIO = 64 << 10;

long rss_max_kio() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Écrit le fichier, bloc par bloc : des lignes de journal variées ; « timeout » toutes les 20 000
// lignes, « erreur » toutes les 100 à partir de la ligne 100 001.
void ecrire_journal(const std::string& chemin, std::size_t taille) {
  std::FILE* f = std::fopen(chemin.c_str(), "wb");
  if (f == nullptr) {
    std::perror(chemin.c_str());
    std::exit(2);
  }
  static const char* const services[] = {"api", "cache", "file", "paiement", "recherche"};
  std::string bloc;
  char ligne[256];
  std::size_t ecrits = 0;
  for (long n = 1; ecrits < taille; ++n) {
    const char* fin = "statut=200 réponse envoyée";
    if (n % 20000 == 0) fin = "statut=504 Timeout du service amont";
    if (n > 100000 && n % 100 == 1) fin = "statut=500 ERREUR : requête refusée par la base";
    const int l = std::snprintf(ligne, sizeof ligne,
                                "2026-12-19T%02ld:%02ld:%02ld.%03ldZ INFO service=%s requete=%ld duree=%ldms "
                                "chemin=/v1/objets/%ld %s\n",
                                n / 3600000 % 24, n / 60000 % 60, n / 1000 % 60, n % 1000, services[n % 5], n,
                                n * 7919 % 997, n * 104729 % 100000, fin);
    bloc.append(ligne, static_cast<std::size_t>(l));
    if (bloc.size() >= (std::size_t{1} << 20)) {
      ecrits += std::fwrite(bloc.data(), 1, bloc.size(), f);
      bloc.clear();
    }
  }
  std::fwrite(bloc.data(), 1, bloc.size(), f);
  std::fclose(f);
}

// Nombre de lignes que rg écrit pour ces arguments.
std::size_t lignes_de_rg(const std::vector<std::string>& argv) {
  std::string commande;
  for (const std::string& a : argv) commande += "'" + a + "' ";
  FILE* f = ::popen(commande.c_str(), "r");
  if (f == nullptr) std::abort();
  std::size_t n = 0;
  char tampon[1 << 16];
  std::size_t lu;
  while ((lu = std::fread(tampon, 1, sizeof tampon, f)) > 0)
    for (std::size_t i = 0; i < lu; ++i) n += tampon[i] == '\n';
  ::pclose(f);
  return n;
}

}  // namespace

int main() {
  const bool court = velmora::bench::court();
  velmora::test::DossierTemp d("velmora-bench");
  const std::string dossier = (d / "journal").native();
  std::filesystem::create_directory(dossier);
  ecrire_journal(dossier + "/service.log", (court ? std::size_t{4} : std::size_t{256}) << 20);

  struct Cas {
    const char* nom;
    const char* motif;
    std::int64_t plafond;
  };
  const Cas cas[] = {{"tout le fichier", "TIMEOUT", 1'000'000'000}, {"plafond de 40", "erreur", 40}};
  double pire = 0;
  for (const auto& c : cas) {
    std::size_t trouves = 0;
    std::vector<std::string> argv = {"rg", "--no-config", "--ignore-case", "--fixed-strings", "--line-number"};
    if (c.plafond == 40) argv.insert(argv.end(), {"--max-count", "40"});
    argv.insert(argv.end(), {"--", c.motif, dossier});
    // Même travail des deux côtés : nous trouvons autant de lignes que rg.
    const std::size_t attendu = lignes_de_rg(argv);
    const auto verif = velmora::chercher::grep_paths(
        {.root = dossier, .pattern = c.motif, .context_lines = 0, .max_results = c.plafond});
    if (verif["count"].get<std::size_t>() != attendu) {
      std::fprintf(stderr, "grep_gros_fichier_vs_rg, %s : %zu lignes trouvées, rg en trouve %zu\n", c.nom,
                   verif["count"].get<std::size_t>(), attendu);
      return 1;
    }
    const auto mesure = velmora::bench::medianes_alternees(
        [&] {
          const auto r = velmora::chercher::grep_paths(
              {.root = dossier, .pattern = c.motif, .context_lines = 0, .max_results = c.plafond});
          trouves = r["count"].get<std::size_t>();
        },
        [&] { velmora::bench::lancer_pair(argv); }, 15);
    std::fprintf(stderr, "grep_gros_fichier_vs_rg, %s : %zu lignes, nous %.1f ms, rg %.1f ms, rapport %.3f\n", c.nom,
                 trouves, mesure.nous * 1e3, mesure.pair * 1e3, mesure.ratio);
    pire = std::max(pire, mesure.ratio);
  }
  const long rss = rss_max_kio();
  std::fprintf(stderr, "grep_gros_fichier_vs_rg : mémoire résidente maximale %ld Kio (plafond %ld Kio)\n", rss,
               PLAFOND_RSS_KIO);
  std::printf("bench grep_gros_fichier_vs_rg ratio=%.3f goal<=1.5\n", pire);
  std::printf("  rss_max=%ldKio plafond=%ldKio\n", rss, PLAFOND_RSS_KIO);
  std::fflush(stdout);
  // Sous les outils de vérification (mode court de la suite), la mémoire du programme ne dit rien.
  if (!court && rss >= PLAFOND_RSS_KIO) {
    std::fprintf(stderr, "grep_gros_fichier_vs_rg : mémoire résidente au-delà du plafond\n");
    return 1;
  }
  return 0;
}
