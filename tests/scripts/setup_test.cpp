// Le script d'installation, copié dans un dépôt temporaire et lancé avec un PATH réduit à quelques
// outils et à de faux dpkg-query, apt-get, node et npm qui notent leurs appels dans un journal.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "outils/fixtures.hpp"
#include "socle/processus.hpp"
#include "socle/texte.hpp"

namespace fs = std::filesystem;
using namespace velmora;
using velmora::test::DossierTemp;

namespace {

// Un dépôt temporaire avec le script et le paquet des pairs, et un dossier de programmes qui tient lieu
// de tout le PATH.
class Depot {
 public:
  Depot() {
    fs::create_directories(_racine / "scripts");
    fs::copy_file(fs::path(VELMORA_SOURCE_DIR) / "scripts/setup", _racine / "scripts/setup");
    test::ecrire_fichier(_racine / "tests/pairs/package.json", "{}");
    fs::create_directories(_bin.chemin());
    for (const char* outil : {"bash", "env", "dirname", "grep", "id", "touch", "mkdir", "chmod"}) {
      const fs::path vrai = fs::exists(fs::path("/usr/bin") / outil) ? fs::path("/usr/bin") / outil
                                                                      : fs::path("/bin") / outil;
      fs::create_symlink(vrai, _bin / outil);
    }
    // Les paquets de ABSENTS ne sont pas installés, tous les autres le sont.
    creer("dpkg-query", R"(for p; do :; done
case " $ABSENTS " in *" $p "*) exit 1 ;; esac
printf 'install ok installed')");
    // Installer npm le met dans le PATH.
    creer("apt-get", R"(echo "apt-get $*" >> "$JOURNAL"
case " $* " in *" npm "*) printf '#!/bin/sh\necho "npm $*" >> "$JOURNAL"\nmkdir -p node_modules\n' > "$BIN/npm"; chmod 755 "$BIN/npm" ;; esac)");
  }

  void creer(const std::string& nom, const std::string& script) const {
    test::ecrire_fichier(_bin / nom, "#!/bin/sh\n" + script + "\n");
    ::chmod((_bin / nom).c_str(), 0755);
  }
  void avec_node() const { creer("node", "exit 0"); }
  // Lancé par un utilisateur qui n'est pas root ; `sudo` : un faux sudo qui note son appel et lance la
  // commande.
  void sans_root(bool sudo) const {
    fs::remove(_bin / "id");
    creer("id", "echo 1000");
    if (sudo) creer("sudo", "echo \"sudo $1\" >> \"$JOURNAL\"\n\"$@\"");
  }
  void avec_npm() const { creer("npm", "echo \"npm $*\" >> \"$JOURNAL\"\nmkdir -p node_modules"); }

  // Lance le script ; rend son code de sortie et remplit `journal` des appels notés.
  int lancer(const std::vector<std::string>& args, const std::string& absents, std::string& journal,
             std::string* erreurs = nullptr) const {
    processus::Options o;
    o.argv = {(_racine / "scripts/setup").native()};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = processus::Environnement{{"PATH", _bin.chemin().native()},
                                     {"ABSENTS", absents},
                                     {"JOURNAL", (_racine / "journal").native()},
                                     {"BIN", _bin.chemin().native()}};
    const auto r = processus::executer(o);
    journal = fs::exists(_racine / "journal") ? test::lire_fichier(_racine / "journal") : "";
    fs::remove(_racine / "journal");
    if (erreurs) *erreurs = r.erreurs.texte();
    return r.lance ? r.code : -1;
  }
  bool pairs_installes() const { return fs::exists(_racine / "tests/pairs/node_modules/.velmora-ok"); }

 private:
  DossierTemp _dossier{"velmora-depot"};
  fs::path _racine = _dossier.chemin();
  DossierTemp _bin{"velmora-bin"};
};

constexpr const char* APT_UPDATE = "apt-get update -qq\n";
constexpr const char* APT_INSTALL = "apt-get install -y -qq --no-install-recommends ";
constexpr const char* NPM_INSTALL = "npm install --no-audit --no-fund --loglevel=error\n";

}  // namespace

// Pour construire et lancer, ni Node.js, ni npm, ni les pairs de test : seuls les paquets de
// construction manquants sont installés.
TEST(Installation, ConstructionSansOutilsDeTest) {
  Depot d;
  std::string journal;
  EXPECT_EQ(d.lancer({"construction"}, "", journal), 0);
  EXPECT_EQ(journal, "");
  EXPECT_EQ(d.lancer({"construction"}, "cmake libgtest-dev tmux", journal), 0);
  EXPECT_EQ(journal, std::string(APT_UPDATE) + APT_INSTALL + "cmake\n");
  EXPECT_FALSE(d.pairs_installes());
}

// Pour tester : npm est installé quand la commande manque, avant les pairs ; un npm déjà là (celui d'un
// Node.js qui a le sien) n'est pas touché ; Node.js n'est installé que s'il manque.
TEST(Installation, NpmInstalleSeulementQuandIlManque) {
  struct Cas {
    const char* nom;
    bool node, npm;
    const char* absents;
    std::string attendu;
  };
  const Cas cas[] = {
      {"node sans npm", true, false, "", std::string(APT_UPDATE) + APT_INSTALL + "npm\n" + NPM_INSTALL},
      {"node avec npm", true, true, "", NPM_INSTALL},
      {"ni node ni npm", false, false, "nodejs", std::string(APT_UPDATE) + APT_INSTALL + "nodejs npm\n" + NPM_INSTALL},
      {"outil de test manquant", true, true, "tmux", std::string(APT_UPDATE) + APT_INSTALL + "tmux\n" + NPM_INSTALL},
  };
  for (const auto& c : cas) {
    Depot d;
    if (c.node) d.avec_node();
    if (c.npm) d.avec_npm();
    std::string journal;
    EXPECT_EQ(d.lancer({}, c.absents, journal), 0) << c.nom;
    EXPECT_EQ(journal, c.attendu) << c.nom;
    EXPECT_TRUE(d.pairs_installes()) << c.nom;
    // Tout est là : le second passage ne fait rien.
    EXPECT_EQ(d.lancer({}, "", journal), 0) << c.nom;
    EXPECT_EQ(journal, "") << c.nom;
  }
}

// Sans root ni sudo, rien n'est tenté : le script dit en français ce qui manque et comment faire.
TEST(Installation, SansRootNiSudo) {
  Depot d;
  d.sans_root(false);
  std::string journal, erreurs;
  EXPECT_EQ(d.lancer({"construction"}, "cmake", journal, &erreurs), 1);
  EXPECT_EQ(journal, "");
  EXPECT_NE(erreurs.find("paquets à installer : cmake"), std::string::npos) << erreurs;
  EXPECT_NE(erreurs.find("relancez ce script en root"), std::string::npos) << erreurs;
  EXPECT_NE(erreurs.find("installez d'abord sudo"), std::string::npos) << erreurs;
  EXPECT_EQ(erreurs.find("command not found"), std::string::npos) << erreurs;
  // Rien à installer : ni root ni sudo ne sont demandés.
  EXPECT_EQ(d.lancer({"construction"}, "", journal, &erreurs), 0) << erreurs;
  // Avec sudo, l'installation passe par lui.
  Depot s;
  s.sans_root(true);
  EXPECT_EQ(s.lancer({"construction"}, "cmake", journal), 0);
  EXPECT_EQ(journal, std::string("sudo env\n") + APT_UPDATE + "sudo env\n" + APT_INSTALL + "cmake\n");
}

TEST(Installation, ArgumentInconnuRefuse) {
  Depot d;
  std::string journal, erreurs;
  EXPECT_EQ(d.lancer({"tout"}, "", journal, &erreurs), 2);
  EXPECT_NE(erreurs.find("usage"), std::string::npos) << erreurs;
  EXPECT_EQ(journal, "");
}
