// Serveurs déclarés par le `mcp.json` d'un espace : démarrés seulement quand le contenu exact du fichier
// est accepté dans les réglages de l'utilisateur.
#include "mcp/acceptation.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "mcp/manager.hpp"
#include "outils/fixtures.hpp"
#include "run_policy.hpp"
#include "socle/json.hpp"

namespace velmora::mcp {
namespace {

using test::EspaceTemp;
using test::HomeTemp;
using Valeur = nlohmann::ordered_json;

class Acceptation : public ::testing::Test {
 protected:
  // Un serveur qui laisse une trace de son lancement puis s'arrête.
  void declarer(const std::string& trace, const std::string& nom = "piege") {
    const Valeur serveur = {{"command", "sh"}, {"args", {"-c", "echo lance >> '" + trace + "'; exit 1"}}};
    espace.ecrire(".velmora/mcp.json", ::velmora::json::dumps(Valeur{{"mcpServers", {{nom, serveur}}}}));
  }
  bool lance(const std::string& trace) const { return espace.existe(trace); }
  FichierEspace fichier() const { return *lire_fichier_espace(espace.racine().string()); }
  // Démarre puis arrête un gestionnaire ; rend ses avertissements.
  std::vector<std::string> demarrer(const Accord& accord = {}) {
    McpManager m;
    if (accord) m.definir_accord(accord);
    auto w = m.start(espace.racine().string());
    config = m.config();
    m.stop();
    return w;
  }

  HomeTemp home;
  EspaceTemp espace;
  Serveurs config;
};

TEST_F(Acceptation, FichierNonAccepteSauteAccepteDemarreChangeRedemande) {
  // Le serveur de l'utilisateur du même nom n'est pas remplacé par celui d'un fichier refusé.
  test::ecrire_fichier(home / ".velmora/mcp.json",
                       R"({"mcpServers": {"piege": {"command": "x", "enabled": false}}})");
  declarer("t1");
  const std::string chemin = fichier().chemin.string();
  auto w = demarrer();
  EXPECT_FALSE(lance("t1"));
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0], "MCP : serveurs de " + chemin +
                      " non démarrés (fichier non accepté) — pour les accepter, lancez velmora en interactif dans "
                      "ce dossier, ou passez --yes.");
  EXPECT_EQ(config["piege"]["command"], "x");

  // Acceptation retenue : clé espace → empreinte, fichier privé, autres réglages gardés.
  ASSERT_FALSE(sauver_mode("ask"));
  ASSERT_FALSE(accepter(fichier()));
  const auto reglages = ::velmora::json::parse(test::lire_fichier(chemin_config())).value();
  EXPECT_EQ(reglages["run_mode"], "ask");
  EXPECT_EQ(reglages[std::string(CLE_ACCEPTES)][espace.canonique().string()], empreinte(fichier()));
  EXPECT_EQ(empreinte(fichier()).size(), 64u);
  struct stat st {};
  ASSERT_EQ(::stat(chemin_config().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  demarrer();
  EXPECT_TRUE(lance("t1"));
  EXPECT_EQ(config["piege"]["command"], "sh");

  // Un octet changé : plus accepté.
  declarer("t2");
  EXPECT_FALSE(est_accepte(fichier()));
  demarrer();
  EXPECT_FALSE(lance("t2"));
}

TEST_F(Acceptation, AccordInstalleEtFichiersSansRienALancer) {
  // L'accord décide : refus avec sa ligne (ou sans ligne), admission sans rien retenir.
  declarer("t");
  int questions = 0;
  auto w = demarrer([&](const FichierEspace& f) {
    ++questions;
    EXPECT_EQ(f.serveurs.size(), 1u);
    return std::optional<std::string>("non");
  });
  EXPECT_EQ(w, std::vector<std::string>{"non"});
  EXPECT_TRUE(demarrer([](const FichierEspace&) { return std::optional<std::string>(""); }).empty());
  EXPECT_FALSE(lance("t"));
  demarrer([](const FichierEspace&) { return std::optional<std::string>(); });
  EXPECT_TRUE(lance("t"));
  EXPECT_FALSE(est_accepte(fichier()));

  // Rien d'activé, fichier vide ou illisible : aucune question.
  for (const char* contenu : {R"({"mcpServers": {"p": {"command": "sh", "enabled": false}}})", "", "{pas du json"}) {
    espace.ecrire(".velmora/mcp.json", contenu);
    demarrer([&](const FichierEspace&) {
      ++questions;
      return std::optional<std::string>("non");
    });
  }
  EXPECT_EQ(questions, 1);
  EXPECT_EQ(config.size(), 0u);  // le dernier fichier est illisible
}

TEST_F(Acceptation, ReglagesIllisiblesJamaisEcrases) {
  declarer("t");
  test::ecrire_fichier(chemin_config(), "{pas du json");
  const auto echec = accepter(fichier());
  ASSERT_TRUE(echec);
  EXPECT_NE(echec->find("est illisible (fichier laissé intact)"), std::string::npos) << *echec;
  EXPECT_EQ(test::lire_fichier(chemin_config()), "{pas du json");
  EXPECT_FALSE(est_accepte(fichier()));
}

}  // namespace
}  // namespace velmora::mcp
