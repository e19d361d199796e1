// Les refus du système rapportés par le programme lui-même, vus par un utilisateur sans droits : en
// français (table d'errno), jamais le texte anglais de la bibliothèque standard.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli/lancement/binaire.hpp"

namespace velmora::test {
namespace {

TEST(ErreursSystemeProgramme, EcritureRefuseeDUneCommandeEnFrancais) {
  DossierTemp home{"velmora-home"};
  EspaceTemp espace;
  FauxServeurHttp serveur;
  const fs::path dossier = home.chemin() / ".velmora";
  fs::create_directories(dossier);
  for (const fs::path& p : {home.chemin(), espace.racine()}) ::chmod(p.c_str(), 0777);
  ::chmod(dossier.c_str(), 0555);
  // Le programme lui-même sans les droits de l'administrateur (setpriv : aucun fork d'un processus de test
  // qui a des fils).
  processus::Options o;
  if (::geteuid() == 0) o.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  o.argv.push_back(VELMORA_BINAIRE);
  o.argv.push_back("--plain");
  o.cwd = espace.racine().string();
  o.env = env_velmora(home.chemin(), serveur.url());
  o.entree = "/mcp add x -- true\n";
  o.delai = std::chrono::seconds(60);
  const processus::Resultat r = processus::executer(o);
  const std::string e = r.erreurs.texte();
  // Le dossier, à un autre propriétaire, ne peut être resserré (0700) : le refus du système, en français.
  EXPECT_NE(e.find("création du dossier impossible : Opération non permise: '" + dossier.string() + "'"),
            std::string::npos)
      << e;
  for (const char* anglais : {"filesystem error", "not permitted", "Permission denied"})
    EXPECT_EQ(e.find(anglais), std::string::npos) << e;
  ::chmod(dossier.c_str(), 0755);
}

}  // namespace
}  // namespace velmora::test
