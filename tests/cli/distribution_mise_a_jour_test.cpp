// La commande « update » : en mémoire contre un faux site HTTPS, puis de bout en bout sur une copie du
// programme construit, remplacée par une version suivante empaquetée par l'outil de publication.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/distribution.hpp"
#include "fakes/serveur_http.hpp"
#include "livraison/manifeste.hpp"
#include "outils/archives.hpp"
#include "outils/capture.hpp"
#include "outils/fixtures.hpp"
#include "outils/tls.hpp"
#include "socle/json.hpp"
#include "socle/processus.hpp"

namespace velmora::distribution {
namespace {

namespace fs = std::filesystem;
using ordered_json = velmora::json::Valeur;
using test::FauxServeurHttp;
using test::ReponseScriptee;

// The literal is split after \x7f because E is a hexadecimal digit: written in one piece, the
// escape would swallow it.
const std::string NOUVEAU = "\x7f" "ELF version publiée\n";
// Differs from NOUVEAU in its text, so reading the file back tells whether the replacement took
// place.
const std::string ANCIEN = "\x7f" "ELF version en place\n";

// Returns the permission bits without the file type. The structure starts zeroed, so a path that
// cannot be read gives 0 and fails the comparisons.
unsigned mode_de(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Une AC de test, un faux site HTTPS signé par elle, un exécutable en place.
class MiseAJour : public ::testing::Test {
 protected:
  // Runs once per suite, before any fixture is constructed, which matters because _site reads the
  // certificates while it is being initialised. The derived suite inherits it and gets its own
  // certificates.
  static void SetUpTestSuite() {
    _dossier = new test::DossierTemp("velmora-tls");
    _certs = new test::CertificatsTest(test::generer_certificats(_dossier->chemin()));
  }
  // The certificates are released before the folder their files were generated in.
  static void TearDownTestSuite() {
    delete _certs;
    delete _dossier;
  }

  // Local version and repository settings from the developer's shell are removed, since they could
  // change the outcome. The manifest address then points to the fake site, which already exists at
  // this stage because members are built before the constructor body.
  MiseAJour() {
    _env.retirer("VELMORA_VERSION");
    _env.retirer("VELMORA_GITHUB_REPO");
    _env.poser("VELMORA_MANIFEST_URL", _site.url("/downloads/latest.json"));
    test::ecrire_fichier(destination(), ANCIEN);
    // Mode 0700 differs from the 0755 of an installed update, so the mode alone also reveals
    // whether the file was replaced.
    fs::permissions(destination(), static_cast<fs::perms>(0700));
  }

  fs::path destination() const { return _dossier_installe / "velmora"; }

  // Publie `archive` sous `version` (absente : aucune), avec son empreinte ou celle donnée.
  void publier(const std::string& archive, const std::optional<std::string>& version,
               const std::optional<std::string>& empreinte = std::nullopt) {
    // The manifest is assembled field by field so that a test can leave one out or falsify it.
    ordered_json cli = {{"command", "velmora"}};
    // Without a version the key is absent rather than empty, which the program treats as an update
    // to install regardless.
    if (version) cli["version"] = *version;
    // Assets are keyed by the target of the machine running the test. The digest defaults to the
    // true one of the archive, so a damaged archive passes the integrity check and is judged on
    // its content.
    cli["assets"] = {{livraison::cible(),
                      {{"url", _site.url("/releases/velmora.tgz")},
                       {"sha256", empreinte.value_or(livraison::sha256_hex(archive))},
                       {"name", "velmora.tgz"}}}};
    // Publishing again on the same routes sets the new answers, which lets one test serve several
    // versions in turn.
    _site.repondre("GET", "/downloads/latest.json", ReponseScriptee::json(ordered_json{{"cli", cli}}.dump()));
    _site.repondre("GET", "/releases/velmora.tgz", ReponseScriptee::texte(archive, 200, "application/gzip"));
  }

  struct Issue {
    std::string sortie;
    int statut;
  };
  // Runs the update in this process. The capture must be open before the call and is closed while
  // the result is being built.
  Issue lancer(const OptionsMiseAJour& o) {
    test::CaptureFlux sortie(1);
    const int s = _mettre_a_jour(o);
    return {sortie.finir(), s};
  }
  // Trusts the test authority, without which the fake site's certificate would be refused. System
  // and machine keep their defaults unless a test changes them.
  OptionsMiseAJour options() const {
    return {.destination = destination(), .autonome = true, .sources = {.ca = _certs->ca.string()}};
  }

  static inline test::DossierTemp* _dossier = nullptr;
  static inline test::CertificatsTest* _certs = nullptr;
  // The fake site speaks HTTPS with the certificate signed by the test authority.
  FauxServeurHttp _site{FauxServeurHttp::OptionsTls{_certs->cert.string(), _certs->cle.string()}};
  test::VariablesEnv _env;
  test::DossierTemp _dossier_installe;
};

// A copy that is not the standalone executable is left alone: the command prints how to install
// one, succeeds with status 0 and contacts nobody.
TEST_F(MiseAJour, HorsExecutableAutonomeSeulementLAide) {
  OptionsMiseAJour o = options();
  o.autonome = false;
  const Issue r = lancer(o);
  EXPECT_EQ(r.statut, 0);
  EXPECT_EQ(r.sortie,
            "Cette installation de Velmora n'est pas l'exécutable autonome : elle ne se met pas à jour elle-même.\n"
            "Pour l'exécutable autonome :\n"
            "  curl -fsSL https://velmora.dev/install.sh | sh\n");
  EXPECT_EQ(_site.nombre_requetes(), 0u);
}

// The platform is checked before the network, so an unsupported one costs no request.
TEST_F(MiseAJour, MachineNonPriseEnChargeSansRequete) {
  OptionsMiseAJour o = options();
  o.systeme = "Plan9";
  EXPECT_EQ(lancer(o).sortie, "Ce système n'est pas pris en charge.\n");
  // The system is made valid again so that the architecture is now the reason for the refusal.
  o.systeme = "Linux";
  o.machine = "mips";
  const Issue r = lancer(o);
  EXPECT_EQ(r.sortie, "Cette architecture n'est pas prise en charge.\n");
  EXPECT_EQ(r.statut, 1);
  EXPECT_EQ(_site.nombre_requetes(), 0u);
}

// An equal or older published version means nothing to do. A leading v and surrounding spaces are
// ignored, and a missing part counts as zero, so " 0.3 " equals 0.3.0.
TEST_F(MiseAJour, DejaAJourRienNEstTelecharge) {
  for (const char* publiee : {"0.3.0", "v0.3.0", "0.2.9", " 0.3 "}) {
    // The counter is cleared at each turn; otherwise the second version would already see two
    // requests.
    _site.oublier_requetes();
    publier(test::archive_tgz({{"velmora", NOUVEAU}}), publiee);
    const Issue r = lancer(options());
    EXPECT_EQ(r.statut, 0) << publiee;
    EXPECT_EQ(r.sortie, "✓ Déjà à jour (0.3.0)\n") << publiee;
    // The single request is the manifest: the archive was not fetched.
    EXPECT_EQ(_site.nombre_requetes(), 1u) << publiee;
  }
  EXPECT_EQ(test::lire_fichier(destination()), ANCIEN);
}

// Three successful installations in a row on the same file, each starting from what the previous
// one left.
TEST_F(MiseAJour, VersionPlusRecenteInstallee) {
  // Les versions se comparent en nombres : 0.10.0 est plus récente que 0.9.9.
  _env.poser("VELMORA_VERSION", "0.9.9");
  publier(test::archive_tgz({{"velmora", NOUVEAU}}), "v0.10.0");
  Issue r = lancer(options());
  EXPECT_EQ(r.statut, 0);
  EXPECT_EQ(r.sortie, "Téléchargement de 0.10.0…\n✓ Mise à jour installée. Relancez velmora.\n");
  EXPECT_EQ(test::lire_fichier(destination()), NOUVEAU);
  // The new file is made executable for everyone instead of inheriting the 0700 of the old one.
  EXPECT_EQ(mode_de(destination()), 0755u);
  // A single entry in the folder means that no temporary file was left beside the executable.
  EXPECT_EQ(std::distance(fs::directory_iterator(_dossier_installe.chemin()), fs::directory_iterator()), 1);
  // Sans version annoncée : installée quelle que soit la version locale.
  _env.poser("VELMORA_VERSION", "99.0");
  // A zip archive is accepted too, and its velmora.exe is installed under the destination's name.
  // A local version of 99.0 does not prevent it, because there is nothing to compare with.
  publier(test::archive_zip({{"velmora.exe", ANCIEN}}), std::nullopt);
  r = lancer(options());
  EXPECT_EQ(r.sortie, "Téléchargement de la mise à jour…\n✓ Mise à jour installée. Relancez velmora.\n");
  EXPECT_EQ(test::lire_fichier(destination()), ANCIEN);
  // La version annoncée est montrée sans ses caractères de contrôle.
  _env.retirer("VELMORA_VERSION");
  // The escape character is shown as ^[ and does not stop the version from being read as newer
  // than 0.3.0.
  publier(test::archive_tgz({{"velmora", NOUVEAU}}), "1.0\x1b[2J");
  EXPECT_EQ(lancer(options()).sortie, "Téléchargement de 1.0^[[2J…\n✓ Mise à jour installée. Relancez velmora.\n");
}

// Failures that happen once the download has been announced. The announcement stays, one reason
// follows, the status is 1 and the installed file keeps its content and mode.
TEST_F(MiseAJour, EchecsApresLaLigneDeTelechargement) {
  const std::string bonne = test::archive_tgz({{"velmora", NOUVEAU}});
  struct Cas {
    const char* quoi;
    std::function<void()> preparer;
    const char* message;
  };
  // The first two rows fail on transfer and on digest. The other three carry a correct digest, so
  // it is the archive's structure that is refused: a path leaving the folder, two candidate
  // executables, or data cut in half.
  const std::vector<Cas> cas = {
      {"archive absente",
       [&] {
         // Publishing comes first, as it would otherwise put the valid archive back over the 404
         // answer.
         publier(bonne, "0.4.0");
         _site.repondre("GET", "/releases/velmora.tgz", ReponseScriptee::texte("", 404));
       },
       "Téléchargement impossible."},
      {"empreinte qui ment", [&] { publier(bonne, "0.4.0", livraison::sha256_hex("autre chose")); },
       "Intégrité refusée. Mise à jour annulée."},
      {"traversée de chemin", [&] { publier(test::archive_tgz({{"../velmora", NOUVEAU}}), "0.4.0"); }, "Archive refusée."},
      {"deux exécutables",
       [&] { publier(test::archive_zip({{"velmora", NOUVEAU}, {"velmora.exe", NOUVEAU}}), "0.4.0"); },
       "Archive refusée."},
      {"archive tronquée", [&] { publier(bonne.substr(0, bonne.size() / 2), "0.4.0"); }, "Archive refusée."},
  };
  for (const Cas& c : cas) {
    // Prepared inside the loop because all rows share the same routes on the fake site.
    c.preparer();
    const Issue r = lancer(options());
    EXPECT_EQ(r.statut, 1) << c.quoi;
    EXPECT_EQ(r.sortie, std::string("Téléchargement de 0.4.0…\n") + c.message + "\n") << c.quoi;
    EXPECT_EQ(test::lire_fichier(destination()), ANCIEN) << c.quoi;
    EXPECT_EQ(mode_de(destination()), 0700u) << c.quoi;
    // A refused archive must not leave a partial file behind either.
    EXPECT_EQ(std::distance(fs::directory_iterator(_dossier_installe.chemin()), fs::directory_iterator()), 1) << c.quoi;
  }
}

// These failures come before the announcement, so no "Téléchargement de" line is printed.
TEST_F(MiseAJour, AucuneVersionOuSiteInjoignable) {
  // Version 9.0 is newer, but the asset list is empty: with nothing for this target, the version
  // alone does not trigger an update.
  _site.repondre("GET", "/downloads/latest.json", ReponseScriptee::json(R"({"cli": {"version": "9.0", "assets": {}}})"));
  EXPECT_EQ(lancer(options()).sortie, "Aucune version publiée pour cette machine.\n");
  _site.repondre("GET", "/downloads/latest.json", ReponseScriptee::texte("", 503));
  const Issue r = lancer(options());
  EXPECT_EQ(r.sortie, "Téléchargement impossible.\n");
  EXPECT_EQ(r.statut, 1);
}

// --- De bout en bout sur le programme construit --------------------------

struct Execution {
  // Stays at -1 until a real exit code replaces it, so it cannot pass for success.
  int code = -1;
  std::string sortie;
  std::string erreurs;
};

// Runs a program to completion with the given environment and folder, and returns its code and
// both outputs as text. A failed launch is reported here with its cause, before the caller
// compares anything.
Execution executer(const fs::path& programme, const std::vector<std::string>& args, const processus::Environnement& env,
                   const fs::path& dossier) {
  processus::Options o;
  o.argv = {programme.string()};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = env;
  o.cwd = dossier.string();
  // Bounds the run so that a stuck child process does not hang the suite.
  o.delai = std::chrono::seconds(60);
  const processus::Resultat r = processus::executer(o);
  EXPECT_TRUE(r.lance) << r.erreur;
  return {r.code, r.sortie.texte(), r.erreurs.texte()};
}

// Replaces the placeholder file of the base fixture with the real built program and runs it as a
// child process, so that the update replaces the very executable that is running.
class MiseAJourBinaire : public MiseAJour {
 protected:
  MiseAJourBinaire() {
    // La copie installée du programme construit, avec le paquet d'AC qu'il lit à côté de lui.
    fs::copy_file(VELMORA_BINAIRE, destination(), fs::copy_options::overwrite_existing);
    fs::permissions(destination(), static_cast<fs::perms>(0755));
    fs::copy_file(_certs->ca, _dossier_installe / "cacert.pem");
    // The child receives this list instead of the test's own settings. HOME points to a temporary
    // folder, which keeps the user's configuration out of the tests.
    _env_enfant = {{"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
                   {"HOME", _home.chemin().string()},
                   {"VELMORA_SECRET_STORE", "file"},
                   {"VELMORA_MANIFEST_URL", _site.url("/downloads/latest.json")}};
  }

  // Empaquette l'exécutable `binaire` avec l'outil de publication et sert l'archive et le manifeste (les
  // adresses des archives pointent vers le faux site, qui tient lieu de service d'hébergement).
  std::string publier_avec_l_outil(const fs::path& binaire, const std::string& version) {
    // One folder per version keeps successive publications apart.
    const fs::path dist = _dist.chemin() / version;
    const Execution e = executer(VELMORA_PUBLICATION, {version, dist.string(), livraison::cible() + "=" + binaire.string()},
                                 _env_enfant, _dist.chemin());
    EXPECT_EQ(e.code, 0) << e.erreurs;
    // Starts from the manifest the tool really wrote, so its format is tested along with the
    // program that reads it.
    ordered_json manifeste = *json::parse(test::lire_fichier(dist / "latest.json"));
    ordered_json& asset = manifeste["cli"]["assets"][livraison::cible()];
    const std::string nom = asset["name"];
    // The digest file holds the same value as the manifest, followed by a line break.
    EXPECT_EQ(asset["sha256"].get<std::string>() + "\n", test::lire_fichier(dist / (nom + ".sha256")));
    // Changing the address leaves the digest valid, because it covers the archive's bytes and not
    // where they come from.
    asset["url"] = _site.url("/releases/" + nom);
    _site.repondre("GET", "/downloads/latest.json", ReponseScriptee::json(manifeste.dump()));
    const std::string archive = test::lire_fichier(dist / nom);
    _site.repondre("GET", "/releases/" + nom, ReponseScriptee::texte(archive, 200, "application/gzip"));
    return archive;
  }

  // La version suivante telle qu'une publication la livre : le programme construit, sans ses
  // informations de débogage (un exécutable de débogage peut dépasser la taille admise).
  fs::path version_suivante() {
    const fs::path p = _dist / "construit" / "velmora";
    // The stripped copy is made once per test and reused: the first test asks for it twice, for
    // the expected bytes and for packaging.
    if (!fs::exists(p)) {
      fs::create_directories(p.parent_path());
      fs::copy_file(VELMORA_BINAIRE_SUIVANT, p);
      const Execution e = executer("strip", {"--strip-debug", p.string()}, _env_enfant, _dist.chemin());
      EXPECT_EQ(e.code, 0) << e.erreurs;
    }
    return p;
  }

  test::DossierTemp _home{"velmora-home"};
  test::DossierTemp _dist{"velmora-dist"};
  test::DossierTemp _projet{"velmora-projet"};
  processus::Environnement _env_enfant;
};

// The full path of a release: package, serve, update, then run the new copy.
TEST_F(MiseAJourBinaire, VersionSuivanteEmpaqueteeServieInstallee) {
  const std::string suivant = test::lire_fichier(version_suivante());
  publier_avec_l_outil(version_suivante(), "0.4.0");
  // Establishes the starting version, without which the later 0.4.0 would prove nothing.
  EXPECT_EQ(executer(destination(), {"--version"}, _env_enfant, _projet.chemin()).sortie, "velmora 0.3.0\n");

  Execution e = executer(destination(), {"update"}, _env_enfant, _projet.chemin());
  EXPECT_EQ(e.code, 0) << e.erreurs;
  EXPECT_EQ(e.sortie, "Téléchargement de 0.4.0…\n✓ Mise à jour installée. Relancez velmora.\n");
  // Compared with == inside EXPECT_TRUE so that a mismatch does not print two whole executables.
  EXPECT_TRUE(test::lire_fichier(destination()) == suivant) << "l'exécutable installé n'est pas celui publié";
  EXPECT_EQ(mode_de(destination()), 0755u);
  std::vector<std::string> noms;
  for (const auto& f : fs::directory_iterator(_dossier_installe.chemin())) noms.push_back(f.path().filename());
  // Directory order is unspecified, so the names are sorted before being compared.
  std::sort(noms.begin(), noms.end());
  EXPECT_EQ(noms, (std::vector<std::string>{"cacert.pem", "velmora"}));

  // La nouvelle copie dit sa propre version compilée (un fichier de version laissé à côté n'y change
  // rien), et se sait à jour.
  test::ecrire_fichier(_dossier_installe / "version_build.txt", "v0.3.0\n");
  e = executer(destination(), {"-V"}, _env_enfant, _projet.chemin());
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(e.sortie, "velmora 0.4.0\n");
  // A second update now compares 0.4.0 with the same published version and stops there.
  e = executer(destination(), {"update"}, _env_enfant, _projet.chemin());
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(e.sortie, "✓ Déjà à jour (0.4.0)\n");
}

// A refused update must leave a program that is byte for byte the same and still runs.
TEST_F(MiseAJourBinaire, ArchiveRefuseeLExecutableResteIntact) {
  const std::string original = test::lire_fichier(destination());
  const std::string archive = publier_avec_l_outil(version_suivante(), "0.4.0");
  // Une empreinte qui ment, puis une archive hostile servie avec sa vraie empreinte.
  struct Cas {
    std::string archive;
    std::optional<std::string> empreinte;
    const char* message;
  };
  // The first case pairs the valid archive with the digest of the archive plus one byte. The
  // second is an entry with the expected name, velmora, that is a link to /bin/sh; its digest is
  // correct, so the entry's type has to be what refuses it.
  for (const Cas& c : {Cas{archive, livraison::sha256_hex(archive + "x"), "Intégrité refusée. Mise à jour annulée."},
                       Cas{test::archive_tgz({{"velmora", "/bin/sh", test::EntreeArchive::Type::lien}}), std::nullopt,
                           "Archive refusée."}}) {
    // Replaces the manifest written by the tool with one that points to this case's archive.
    publier(c.archive, "0.4.0", c.empreinte);
    const Execution e = executer(destination(), {"update"}, _env_enfant, _projet.chemin());
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.sortie, std::string("Téléchargement de 0.4.0…\n") + c.message + "\n");
    EXPECT_TRUE(test::lire_fichier(destination()) == original);
    EXPECT_EQ(executer(destination(), {"--version"}, _env_enfant, _projet.chemin()).sortie, "velmora 0.3.0\n");
  }
}

TEST_F(MiseAJourBinaire, FichierEnvLuAvantLesSousCommandesSansSesAdresses) {
  // Le .env du projet est chargé avant les sous-commandes (sa version est prise) ; les deux réglages qui
  // détourneraient la mise à jour y sont refusés.
  FauxServeurHttp piege;
  // The version shows that the file is read; the other two lines try to redirect the update to
  // another server and another repository.
  test::ecrire_fichier(_projet / ".env", "VELMORA_VERSION=v7.7.7\nVELMORA_MANIFEST_URL=" + piege.url("/latest.json") +
                                             "\nVELMORA_GITHUB_REPO=pirate/velmora\n");
  // Removed from the child's environment so that the project file is the one place offering a
  // manifest address.
  _env_enfant.erase("VELMORA_MANIFEST_URL");
  const Execution e = executer(destination(), {"version"}, _env_enfant, _projet.chemin());
  EXPECT_EQ(e.code, 0);
  // The version from the file replaces the compiled one, shown without its leading v.
  EXPECT_EQ(e.sortie, "velmora 7.7.7\n");
  // Each refusal is reported by name on the error output, which keeps standard output down to the
  // version line.
  EXPECT_NE(e.erreurs.find("VELMORA_MANIFEST_URL ignoré"), std::string::npos) << e.erreurs;
  EXPECT_NE(e.erreurs.find("VELMORA_GITHUB_REPO ignoré"), std::string::npos) << e.erreurs;
  EXPECT_EQ(piege.nombre_requetes(), 0u);
}

}  // namespace
}  // namespace velmora::distribution
