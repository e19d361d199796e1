// Les refus du système rapportés par le programme lui-même, vus par un utilisateur sans droits : en
// français (table d'errno), jamais le texte anglais de la bibliothèque standard.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli/lancement/binaire.hpp"

namespace velmora::test {
namespace {

// Lance le programme lui-même sans les droits de l'administrateur (setpriv : aucun fork d'un processus de
// test qui a des fils), HOME et espace ouverts à tous, `entree` sur son entrée ; rend ses erreurs.
std::string erreurs_sans_privileges(const DossierTemp& home, const EspaceTemp& espace, const std::string& entree) {
  FauxServeurHttp serveur;
  for (const fs::path& p : {home.chemin(), espace.racine()}) ::chmod(p.c_str(), 0777);
  processus::Options o;
  if (::geteuid() == 0) o.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  o.argv.push_back(VELMORA_BINAIRE);
  o.argv.push_back("--plain");
  o.cwd = espace.racine().string();
  o.env = env_velmora(home.chemin(), serveur.url());
  o.entree = entree;
  o.delai = std::chrono::seconds(60);
  return processus::executer(o).erreurs.texte();
}

TEST(ErreursSystemeProgramme, EcritureRefuseeDUneCommandeEnFrancais) {
  DossierTemp home{"velmora-home"};
  EspaceTemp espace;
  const fs::path dossier = home.chemin() / ".velmora";
  fs::create_directories(dossier);
  ::chmod(dossier.c_str(), 0555);
  const std::string e = erreurs_sans_privileges(home, espace, "/mcp add x -- true\n");
  // Le dossier, à un autre propriétaire, existe mais ne peut être resserré (0700) : l'étape qui échoue et le
  // refus du système, en français.
  EXPECT_NE(e.find("resserrement des droits du dossier impossible : Opération non permise: '" + dossier.string() + "'"),
            std::string::npos)
      << e;
  EXPECT_EQ(e.find("création du dossier"), std::string::npos) << e;
  for (const char* anglais : {"filesystem error", "not permitted", "Permission denied"})
    EXPECT_EQ(e.find(anglais), std::string::npos) << e;
  ::chmod(dossier.c_str(), 0755);
}

// L'utilisateur a mis son dossier de réglages (0555) et config.json (0444) en lecture seule : /run auto et
// /mcp add le disent en français et ne rendent aucun droit.
TEST(ErreursSystemeProgramme, ReglagesEnLectureSeuleLaissesTelsQuels) {
  DossierTemp home{"velmora-home"};
  EspaceTemp espace;
  const uid_t personne = ::geteuid() == 0 ? 65534 : ::geteuid();
  const fs::path dossier = home.chemin() / ".velmora";
  const fs::path config = dossier / "config.json";
  ecrire_fichier(config, "{\"theme\": \"sombre\"}\n");
  ASSERT_EQ(::chown(dossier.c_str(), personne, personne), 0);
  ASSERT_EQ(::chown(config.c_str(), personne, personne), 0);
  ::chmod(config.c_str(), 0444);
  ::chmod(dossier.c_str(), 0555);
  const std::string e = erreurs_sans_privileges(home, espace, "/run auto\n/mcp add z true\n");
  const std::string refus = "dossier en lecture seule, laissé tel quel : Permission refusée: '" + dossier.string() + "'";
  EXPECT_NE(e.find("mode non enregistré : " + refus + " — ce mode ne vaut que pour cette session."), std::string::npos)
      << e;
  EXPECT_NE(e.find("× Erreur\n    " + refus + "\n"), std::string::npos) << e;
  struct stat st {};
  ASSERT_EQ(::stat(dossier.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0555u);
  ASSERT_EQ(::stat(config.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  EXPECT_EQ(lire_fichier(config), "{\"theme\": \"sombre\"}\n");
  EXPECT_FALSE(fs::exists(dossier / "mcp.json"));
  ::chmod(dossier.c_str(), 0755);
}

}  // namespace
}  // namespace velmora::test
