#include "socle/fichiers.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "filesystem/sans_privileges.hpp"
#include "outils/attente_enfant.hpp"
#include "outils/fixtures.hpp"

namespace f = velmora::fichiers;
namespace fs = std::filesystem;
using velmora::test::DossierTemp;
using velmora::test::HomeTemp;
using velmora::test::VariablesEnv;
using velmora::test::ecrire_fichier;
using velmora::test::lire_fichier;

namespace {

unsigned mode_de(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

}  // namespace

TEST(Fichiers, DeveloppementDuTilde) {
  HomeTemp home;
  const std::string h = home.chemin().string();
  struct Cas {
    std::string entree;
    std::string attendu;
  };
  const Cas cas[] = {
      {"~", h},
      {"~/x/y", h + "/x/y"},
      {"~root/x", "/root/x"},
      {"a/~", "a/~"},
      {"/~/x", "/~/x"},
      {"", ""},
      {"x~", "x~"},
  };
  for (const auto& c : cas) EXPECT_EQ(f::expanser_tilde(c.entree), c.attendu) << c.entree;
  EXPECT_THROW(f::expanser_tilde("~velmora_compte_inexistant/x"), f::ErreurDossierPersonnel);

  VariablesEnv env;
  env.poser("HOME", h + "/");
  EXPECT_EQ(f::dossier_personnel(), h + "/");
  EXPECT_EQ(f::expanser_tilde("~/x"), h + "/x");
  env.poser("HOME", "/");
  EXPECT_EQ(f::expanser_tilde("~"), "/");
  EXPECT_EQ(f::expanser_tilde("~/x"), "/x");
  env.retirer("HOME");
  EXPECT_FALSE(f::dossier_personnel().empty());  // repli sur la base des utilisateurs
}

TEST(Fichiers, ResolutionParComposants) {
  DossierTemp d;
  const fs::path b = d.canonique();
  fs::create_directories(b / "cible" / "sous");
  fs::create_directories(b / "ancre");
  fs::create_directory_symlink("cible/sous", b / "lien");
  fs::create_symlink("absent/plus", b / "pendant");
  fs::create_symlink("lien", b / "chaine");
  fs::create_symlink(b / "cible", b / "absolu");
  fs::create_symlink("boucle", b / "boucle");
  fs::create_symlink("b2", b / "b1");
  fs::create_symlink("b1", b / "b2");
  fs::create_symlink("../cible", b / "ancre" / "remonte");
  struct Cas {
    std::string chemin;
    fs::path attendu;
  };
  const Cas cas[] = {
      {"", b},
      {".", b},
      {"a/./b//c/", b / "a" / "b" / "c"},
      {"../x", b.parent_path() / "x"},
      {"lien", b / "cible" / "sous"},
      {"lien/..", b / "cible"},  // « .. » appliqué après la cible du lien
      {"lien/../sous/f.txt", b / "cible" / "sous" / "f.txt"},
      {"pendant", b / "absent" / "plus"},  // lien pendant : sa cible est résolue quand même
      {"pendant/x/..", b / "absent" / "plus"},
      {"chaine/y", b / "cible" / "sous" / "y"},
      {"absolu/sous", b / "cible" / "sous"},
      {"ancre/remonte", b / "cible"},
      {"boucle/x", b / "boucle" / "x"},  // boucle : le lien est gardé tel quel
      {"b1", b / "b1"},
      {"inexistant/../lien", b / "cible" / "sous"},
  };
  for (const auto& c : cas) EXPECT_EQ(f::resoudre(c.chemin, b), c.attendu) << c.chemin;
  // Un chemin absolu ignore l'ancre ; « ~ » part du dossier personnel ; la racine ne remonte jamais.
  EXPECT_EQ(f::resoudre(b / "lien", "/ailleurs"), b / "cible" / "sous");
  EXPECT_EQ(f::resoudre("/../../x", b), fs::path("/x"));
  {
    VariablesEnv env;
    env.poser("HOME", (b / "absolu").string());
    EXPECT_EQ(f::resoudre("~/sous", "/ailleurs"), b / "cible" / "sous");
  }
  // Sans ancre, ou avec une ancre relative : le dossier courant.
  velmora::test::DossierCourant ici(b / "cible");
  EXPECT_EQ(f::resoudre("x"), b / "cible" / "x");
  EXPECT_EQ(f::resoudre("x", "sous"), b / "cible" / "sous" / "x");
  EXPECT_EQ(f::resoudre("x", "../lien"), b / "cible" / "sous" / "x");
}

TEST(Fichiers, EstSous) {
  struct Cas {
    fs::path chemin, racine;
    bool attendu;
  };
  const Cas cas[] = {
      {"/a/b", "/a/b", true},  {"/a/b/c", "/a/b", true}, {"/a/bc", "/a/b", false},
      {"/a", "/a/b", false},   {"/a/b/", "/a/b", true},  {"/x", "/", true},
      {"/a//b/c", "/a/b", true},
  };
  for (const auto& c : cas) EXPECT_EQ(f::est_sous(c.chemin, c.racine), c.attendu) << c.chemin << " " << c.racine;
}

TEST(Fichiers, EcritureAtomique) {
  DossierTemp d;
  const mode_t ancien = ::umask(022);
  std::error_code ec;

  // Nouveau fichier : mode de création ordinaire.
  ASSERT_TRUE(f::ecrire_atomique(d / "neuf.txt", "été\n", ec)) << ec.message();
  EXPECT_EQ(lire_fichier(d / "neuf.txt"), "été\n");
  EXPECT_EQ(mode_de(d / "neuf.txt"), 0644u);

  // Fichier remplacé : son mode est gardé.
  ecrire_fichier(d / "garde.sh", "ancien");
  fs::permissions(d / "garde.sh", static_cast<fs::perms>(0750));
  ASSERT_TRUE(f::ecrire_atomique(d / "garde.sh", "nouveau", ec));
  EXPECT_EQ(lire_fichier(d / "garde.sh"), "nouveau");
  EXPECT_EQ(mode_de(d / "garde.sh"), 0750u);

  // Mode imposé.
  ASSERT_TRUE(f::ecrire_atomique(d / "impose", "x", ec, {.mode = 0600}));
  EXPECT_EQ(mode_de(d / "impose"), 0600u);

  // Lien ordinaire : gardé, sa cible est réécrite.
  ecrire_fichier(d / "vrai.txt", "v1");
  fs::create_symlink("vrai.txt", d / "lien.txt");
  ASSERT_TRUE(f::ecrire_atomique(d / "lien.txt", "v2", ec));
  EXPECT_TRUE(fs::is_symlink(d / "lien.txt"));
  EXPECT_EQ(lire_fichier(d / "vrai.txt"), "v2");

  // Mode privé : le lien est remplacé par un fichier 0600, sa cible n'est pas touchée.
  ecrire_fichier(d / "autre.txt", "intact");
  fs::create_symlink("autre.txt", d / "secret");
  ASSERT_TRUE(f::ecrire_atomique(d / "secret", "jeton", ec, {.prive = true}));
  EXPECT_FALSE(fs::is_symlink(d / "secret"));
  EXPECT_EQ(lire_fichier(d / "secret"), "jeton");
  EXPECT_EQ(mode_de(d / "secret"), 0600u);
  EXPECT_EQ(lire_fichier(d / "autre.txt"), "intact");

  // Échecs : dossier absent, cible qui est un dossier ; rien n'est laissé derrière.
  EXPECT_FALSE(f::ecrire_atomique(d / "absent" / "x", "y", ec));
  EXPECT_TRUE(ec);
  fs::create_directory(d / "dossier");
  EXPECT_FALSE(f::ecrire_atomique(d / "dossier", "y", ec));
  EXPECT_TRUE(ec);
  EXPECT_TRUE(fs::is_directory(d / "dossier"));
  for (const auto& e : fs::directory_iterator(d.chemin())) {
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
  ::umask(ancien);
}

TEST(Fichiers, Lecture) {
  DossierTemp d;
  const std::string binaire("a\0b\xFF", 4);
  ecrire_fichier(d / "f", binaire);
  EXPECT_EQ(f::lire(d / "f"), binaire);
  std::error_code ec;
  EXPECT_EQ(f::lire(d / "absent", &ec), std::nullopt);
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
  EXPECT_EQ(f::lire(d / "absent"), std::nullopt);
  EXPECT_EQ(f::lire(d.chemin(), &ec), std::nullopt);  // un dossier ne se lit pas
  EXPECT_TRUE(ec);
}

TEST(Fichiers, DossiersEtFichiersPrives) {
  DossierTemp d;
  std::error_code ec;
  ASSERT_TRUE(f::dossier_prive(d / "a" / ".velmora", ec)) << ec.message();
  EXPECT_EQ(mode_de(d / "a" / ".velmora"), 0700u);
  fs::permissions(d / "a" / ".velmora", static_cast<fs::perms>(0755));
  ASSERT_TRUE(f::dossier_prive(d / "a" / ".velmora", ec));
  EXPECT_EQ(mode_de(d / "a" / ".velmora"), 0700u);
  ecrire_fichier(d / "fichier", "");
  EXPECT_FALSE(f::dossier_prive(d / "fichier" / "sous", ec));
  EXPECT_TRUE(ec);

  const fs::path jeton = d / "a" / ".velmora" / "cloud-token";
  ASSERT_TRUE(f::ecrire_prive(jeton, "s3cret", ec)) << ec.message();
  EXPECT_EQ(mode_de(jeton), 0600u);
  fs::permissions(jeton, static_cast<fs::perms>(0644));
  ASSERT_TRUE(f::ecrire_prive(jeton, "court", ec));
  EXPECT_EQ(lire_fichier(jeton), "court");
  EXPECT_EQ(mode_de(jeton), 0600u);

  // Un lien à cette place n'est jamais suivi.
  ecrire_fichier(d / "cible", "intact");
  fs::create_symlink(d / "cible", d / "lien");
  EXPECT_FALSE(f::ecrire_prive(d / "lien", "fuite", ec));
  EXPECT_TRUE(ec);
  EXPECT_EQ(lire_fichier(d / "cible"), "intact");
  // Un tube nommé ne bloque pas et n'est pas écrit.
  ASSERT_EQ(::mkfifo((d / "tube").c_str(), 0600), 0);
  EXPECT_FALSE(f::ecrire_prive(d / "tube", "x", ec));
  EXPECT_TRUE(ec);
}

// Réglages de l'utilisateur, par l'utilisateur lui-même sans privilège : le groupe et les autres perdent
// leurs droits, mais un droit qu'il s'est retiré ne lui est jamais rendu ; un dossier ou un fichier qu'il
// a mis en lecture seule est refusé (étape nommée en français), modes et contenu inchangés.
TEST(Fichiers, ReglagesNeRendentJamaisUnDroitRetire) {
  if (::geteuid() != 0) GTEST_SKIP() << "il faut être root pour poser les propriétaires";
  constexpr uid_t PERSONNE = 65534;  // l'utilisateur de sans_privileges
  struct Cas {
    const char* nom;
    unsigned dossier, fichier;         // modes posés
    uid_t proprietaire;                // du dossier
    const char* etape;                 // nul : l'écriture passe
    unsigned dossier_apres, fichier_apres;  // après une écriture privée réussie
  } cas[] = {
      {"lecture_seule", 0555, 0444, PERSONNE, f::ETAPE_LECTURE_SEULE, 0, 0},
      {"sans_traverser", 0600, 0644, PERSONNE, f::ETAPE_LECTURE_SEULE, 0, 0},
      {"fichier_lecture_seule", 0700, 0444, PERSONNE, f::ETAPE_FICHIER_LECTURE_SEULE, 0, 0},
      {"ouverts", 0755, 0664, PERSONNE, nullptr, 0700, 0600},  // resserrés
      {"sans_lire", 0300, 0200, PERSONNE, nullptr, 0300, 0200},  // rien n'est rendu
      {"a_un_autre", 0777, 0666, 0, f::ETAPE_RESSERREMENT, 0, 0},
  };
  int i = 0;
  for (const Cas& c : cas) {
    ++i;
    for (const bool prive : {true, false}) {
      DossierTemp d;
      ASSERT_EQ(::chmod(d.chemin().c_str(), 0755), 0);
      const fs::path dossier = d / ".velmora";
      const fs::path config = dossier / "config.json";
      ecrire_fichier(config, "{\"theme\": \"sombre\"}\n");
      ASSERT_EQ(::chown(config.c_str(), PERSONNE, PERSONNE), 0);
      ASSERT_EQ(::chown(dossier.c_str(), c.proprietaire, c.proprietaire), 0);
      ASSERT_EQ(::chmod(config.c_str(), c.fichier), 0);
      ASSERT_EQ(::chmod(dossier.c_str(), c.dossier), 0);
      // Le dossier d'un autre n'est pas resserré par une écriture non privée : elle passe.
      const char* etape = !prive && c.etape == f::ETAPE_RESSERREMENT ? nullptr : c.etape;
      const int code = velmora::test::sans_privileges([&] {
        const auto echec = f::ecrire_reglages(config, "{\"run_mode\": \"auto\"}\n", prive);
        if (!etape) return echec ? 1 : 0;
        if (!echec || echec->etape != etape) return 2;
        const bool sur_dossier = etape != f::ETAPE_FICHIER_LECTURE_SEULE;
        const std::string cause = etape == f::ETAPE_RESSERREMENT ? "Opération non permise" : "Permission refusée";
        if (echec->texte() != std::string(etape) + " : " + cause + ": '" + (sur_dossier ? dossier : config).string() + "'")
          return 3;
        return 0;
      });
      EXPECT_EQ(code, 0) << c.nom << (prive ? " privé" : "");
      const bool ecrit = etape == nullptr;
      EXPECT_EQ(lire_fichier(config), ecrit ? "{\"run_mode\": \"auto\"}\n" : "{\"theme\": \"sombre\"}\n") << c.nom;
      EXPECT_EQ(mode_de(dossier), ecrit && prive ? c.dossier_apres : c.dossier) << c.nom << i;
      EXPECT_EQ(mode_de(config), ecrit && prive ? c.fichier_apres : c.fichier) << c.nom << i;
      ::chmod(dossier.c_str(), 0700);
    }
  }
}

namespace {

// Écritures de `chemin` tuées en plein travail (kill -9) par `fois` enfants successifs : le fichier garde
// toujours une version complète, et l'écriture suivante retire les temporaires abandonnés.
TEST(Fichiers, EcrituresTueesPuisReprises) {
  DossierTemp d;
  const fs::path chemin = d / "config.json";
  const std::string version(20000, 'v');
  std::error_code ec;
  ASSERT_TRUE(f::ecrire_atomique(chemin, version, ec));
  std::mt19937 alea(11);
  int coupes = 0;
  for (int i = 0; i < 60; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::error_code e;
      for (int k = 0; k < 200000; ++k) f::ecrire_atomique(chemin, version, e);
      ::_exit(0);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(200, 3000)(alea)));
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(velmora::test::attendre_enfant(pid)) << "l'enfant tué n'a pas fini";
    if (lire_fichier(chemin) != version) ++coupes;
  }
  EXPECT_EQ(coupes, 0);
  ASSERT_TRUE(f::ecrire_atomique(chemin, "{}", ec));
  EXPECT_EQ(lire_fichier(chemin), "{}");
  for (const auto& e : fs::directory_iterator(d.chemin())) EXPECT_EQ(e.path().filename(), "config.json");
  // Le temporaire d'une écriture encore en cours (verrouillé) est laissé ; un nom voisin n'est pas touché.
  const fs::path en_cours = d / ".config.json.tmp-0123456789abcdef";
  ecrire_fichier(en_cours, "");
  ecrire_fichier(d / ".config.json.tmp-notes", "a moi");
  {
    f::Fd verrou(::open(en_cours.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(verrou.fd, LOCK_EX), 0);
    ASSERT_TRUE(f::ecrire_atomique(chemin, "{}", ec));
    EXPECT_TRUE(fs::exists(en_cours));
  }
  ASSERT_TRUE(f::ecrire_atomique(chemin, "{}", ec));
  EXPECT_FALSE(fs::exists(en_cours));
  EXPECT_TRUE(fs::exists(d / ".config.json.tmp-notes"));
}

// Le mode gardé perd setuid, et setgid d'un fichier exécutable par le groupe, comme à toute écriture par
// un processus sans privilège ; root les garde, et un mode imposé est pris tel quel.
TEST(Fichiers, EcritureAtomiqueEtBitsSetuid) {
  if (::geteuid() != 0) GTEST_SKIP() << "il faut être root pour comparer avec et sans privilège";
  DossierTemp d;
  ASSERT_EQ(::chown(d.chemin().c_str(), 65534, 65534), 0);
  std::error_code ec;
  ASSERT_TRUE(f::ecrire_atomique(d / "root", "1", ec, {.mode = 06755}));
  ASSERT_TRUE(f::ecrire_atomique(d / "root", "2", ec));
  EXPECT_EQ(mode_de(d / "root"), 06755u);
  const int code = velmora::test::sans_privileges([&] {
    std::error_code e;
    int rate = 0;
    for (const unsigned mode : {04755u, 06755u, 02755u, 02745u}) {
      const fs::path p = d / std::to_string(mode);
      ++rate;
      if (!f::ecrire_atomique(p, "1", e, {.mode = mode}) || mode_de(p) != mode) return rate;
      const unsigned attendu = mode & ~04000u & ((mode & 010) ? ~02000u : ~0u);
      ++rate;
      if (!f::ecrire_atomique(p, "2", e) || mode_de(p) != attendu) return rate;
    }
    return 0;
  });
  EXPECT_EQ(code, 0);
}

// Sans privilège, un fichier d'un autre propriétaire ne peut être remplacé en gardant son propriétaire :
// il est réécrit sur place. Le processus meurt au milieu de cette réécriture, juste après `coupe` octets
// (limite de taille de fichier : SIGXFSZ à l'écriture suivante). Le fichier n'est jamais vide : le début
// du nouveau contenu, puis la suite de l'ancien.
TEST(Fichiers, ReecritureSurPlaceTueeJamaisVide) {
  if (::geteuid() != 0) GTEST_SKIP() << "il faut être root pour poser les propriétaires";
  DossierTemp d;
  ASSERT_EQ(::chown(d.chemin().c_str(), 65534, 65534), 0);
  const fs::path chemin = d / "partage.bin";
  struct Cas {
    std::size_t ancien, neuf, coupe;
  } cas[] = {
      {1 << 20, 600000, 0}, {1 << 20, 600000, 1},      {1 << 20, 600000, 300000},
      {1 << 20, 600000, 599999}, {600000, 1 << 20, 300000}, {600000, 1 << 20, 800000},
  };
  for (const Cas& c : cas) {
    const std::string ancien(c.ancien, 'a'), neuf(c.neuf, 'n');
    ecrire_fichier(chemin, ancien);
    ASSERT_EQ(::chown(chemin.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(chemin.c_str(), 0666), 0);
    const int code = velmora::test::sans_privileges([&] {
      const rlimit taille{c.coupe, c.coupe}, coeur{0, 0};
      if (::setrlimit(RLIMIT_CORE, &coeur) != 0 || ::setrlimit(RLIMIT_FSIZE, &taille) != 0) return 1;
      f::Fd dossier(::open(d.chemin().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      std::error_code ec;
      f::remplacer_sous(dossier.fd, "partage.bin", neuf, ec);
      return 2;  // jamais atteint : la limite coupe l'écriture
    });
    EXPECT_EQ(code, 128 + SIGXFSZ) << c.coupe;
    const std::string lu = lire_fichier(chemin);
    const std::string attendu = neuf.substr(0, c.coupe) + (c.coupe < ancien.size() ? ancien.substr(c.coupe) : "");
    EXPECT_FALSE(lu.empty()) << c.coupe;
    EXPECT_EQ(lu.size(), attendu.size()) << c.coupe;
    EXPECT_TRUE(lu == attendu) << c.coupe;
    struct stat st {};
    ASSERT_EQ(::stat(chemin.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
  }
  for (const auto& e : fs::directory_iterator(d.chemin())) EXPECT_EQ(e.path().filename(), "partage.bin");
}

TEST(Fichiers, ListeDUnDossier) {
  DossierTemp d;
  ecrire_fichier(d / "a", "");
  ecrire_fichier(d / ".b", "");
  fs::create_directory(d / "c");
  fs::create_directory_symlink(d / "c", d / "lien");
  std::set<std::string> vus;
  ASSERT_TRUE(f::lister(AT_FDCWD, d.chemin().c_str(), [&](int, const dirent& e) {
    vus.insert(e.d_name);
    return true;
  }));
  EXPECT_EQ(vus, (std::set<std::string>{"a", ".b", "c", "lien"}));
  // Un lien n'est pas suivi quand c'est demandé ; un fichier n'est pas un dossier.
  EXPECT_TRUE(f::lister(AT_FDCWD, (d / "lien").c_str(), [](int, const dirent&) { return true; }));
  EXPECT_FALSE(f::lister(AT_FDCWD, (d / "lien").c_str(), [](int, const dirent&) { return true; }, true));
  EXPECT_FALSE(f::lister(AT_FDCWD, (d / "a").c_str(), [](int, const dirent&) { return true; }));
  EXPECT_EQ(errno, ENOTDIR);
  // Arrêt demandé par le visiteur ; liste d'un dossier déjà ouvert, qui reste ouvert.
  int n = 0;
  f::lister(AT_FDCWD, d.chemin().c_str(), [&](int, const dirent&) { return ++n < 2; });
  EXPECT_EQ(n, 2);
  f::Fd fd(::open(d.chemin().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (int tour = 0; tour < 2; ++tour) {
    n = 0;
    ASSERT_TRUE(f::parcourir_liste(f::liste_de(fd.fd), [&](int, const dirent&) { return ++n > 0; }));
    EXPECT_EQ(n, 4);
  }
}

}  // namespace
