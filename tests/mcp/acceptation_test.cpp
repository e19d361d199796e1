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
using Valeur = velmora::json::Valeur;

class Acceptation : public ::testing::Test {
 protected:
  // Un serveur qui laisse une trace de son lancement puis s'arrête.
  void declarer(const std::string& trace, const std::string& nom = "piege") {
    const Valeur serveur = {{"command", "sh"}, {"args", {"-c", "echo lance >> '" + trace + "'; exit 1"}}};
    espace.ecrire(".velmora/mcp.json", ::velmora::json::dumps(Valeur{{"mcpServers", {{nom, serveur}}}}));
  }
  bool lance(const std::string& trace) const { return espace.existe(trace); }
  FichierEspace fichier() const { return *lire_fichier_espace(espace.racine().string()); }
  // Démarre puis arrête un gestionnaire (dans `dossier`, l'espace par défaut) ; rend ses avertissements.
  std::vector<std::string> demarrer(const Accord& accord = {}, std::optional<fs::path> dossier = std::nullopt) {
    McpManager m;
    if (accord) m.definir_accord(accord);
    auto w = m.start(dossier.value_or(espace.racine()).string());
    config = m.config();
    attente = m.en_attente();
    statuts = m.statuses();
    m.stop();
    return w;
  }

  HomeTemp home;
  EspaceTemp espace;
  Serveurs config;
  Attente attente;
  std::vector<McpServerStatus> statuts;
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
                      " non démarrés (fichier non accepté) — pour les accepter, lance velmora en interactif dans "
                      "ce dossier, ou passe --yes.");
  EXPECT_EQ(config["piege"]["command"], "x");
  // Le serveur sauté reste listé, avec la façon de l'accepter.
  EXPECT_EQ(attente.serveurs["piege"]["command"], "sh");
  EXPECT_EQ(attente.recours, "lance velmora en interactif dans ce dossier, ou passe --yes");
  ASSERT_EQ(statuts.size(), 2u);
  EXPECT_EQ(statuts[0].state, "disabled");
  EXPECT_EQ(statuts[1].name, "piege");
  EXPECT_EQ(statuts[1].state, ETAT_EN_ATTENTE);
  EXPECT_EQ(statuts[1].error, attente.recours);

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
  EXPECT_TRUE(attente.serveurs.empty());

  // Un octet changé : plus accepté.
  declarer("t2");
  EXPECT_FALSE(est_accepte(fichier()));
  demarrer();
  EXPECT_FALSE(lance("t2"));
}

TEST_F(Acceptation, AccordInstalleEtFichiersSansRienALancer) {
  // L'accord décide : refus avec la façon d'accepter qu'il donne, admission sans rien retenir.
  declarer("t");
  int questions = 0;
  auto w = demarrer([&](const FichierEspace& f) {
    ++questions;
    EXPECT_EQ(f.serveurs.size(), 1u);
    return std::optional(Recours::question);
  });
  ASSERT_EQ(w.size(), 1u);
  EXPECT_NE(w[0].find("(fichier non accepté) — pour les accepter, tape /mcp reload : la question te sera reposée."),
            std::string::npos)
      << w[0];
  ASSERT_EQ(statuts.size(), 1u);
  EXPECT_EQ(statuts[0].error, "tape /mcp reload : la question te sera reposée");
  w = demarrer([](const FichierEspace&) { return std::optional(Recours::lecture_seule); });
  ASSERT_EQ(w.size(), 1u);
  EXPECT_NE(w[0].find("lance velmora sans --read-only dans ce dossier, ou passe --yes."), std::string::npos) << w[0];
  EXPECT_FALSE(lance("t"));
  demarrer([](const FichierEspace&) { return std::optional<Recours>(); });
  EXPECT_TRUE(lance("t"));
  EXPECT_FALSE(est_accepte(fichier()));

  // Rien d'activé, fichier vide ou illisible : aucune question.
  for (const char* contenu : {R"({"mcpServers": {"p": {"command": "sh", "enabled": false}}})", "", "{pas du json"}) {
    espace.ecrire(".velmora/mcp.json", contenu);
    demarrer([&](const FichierEspace&) {
      ++questions;
      return std::optional(Recours::question);
    });
  }
  EXPECT_EQ(questions, 1);
  EXPECT_EQ(config.size(), 0u);  // le dernier fichier est illisible
}

TEST_F(Acceptation, DossierPersonnelPourEspaceFichierDeLUtilisateurSansQuestion) {
  // L'espace est le dossier personnel : son `.velmora/mcp.json` est celui de l'utilisateur, qui démarre
  // sans question ni ligne de refus, par le chemin direct comme par un lien vers le dossier personnel.
  const std::string trace = (espace.racine() / "t").string();
  const Valeur serveur = {{"command", "sh"}, {"args", {"-c", "echo lance >> '" + trace + "'; exit 1"}}};
  test::ecrire_fichier(home / ".velmora/mcp.json", ::velmora::json::dumps(Valeur{{"mcpServers", {{"moi", serveur}}}}));
  fs::create_directory_symlink(home.chemin(), espace.racine() / "lien");
  for (const fs::path& dossier : {home.chemin(), espace.racine() / "lien"}) {
    EXPECT_FALSE(lire_fichier_espace(dossier.string())) << dossier;
    int questions = 0;
    const auto w = demarrer(
        [&](const FichierEspace&) {
          ++questions;
          return std::optional(Recours::question);
        },
        dossier);
    EXPECT_EQ(questions, 0);
    ASSERT_EQ(w.size(), 1u) << dossier;  // seul l'échec du serveur (il s'arrête aussitôt)
    EXPECT_EQ(w[0].rfind("MCP « moi » : ", 0), 0u) << w[0];
    EXPECT_TRUE(attente.serveurs.empty());
  }
  EXPECT_EQ(espace.lire("t"), "lance\nlance\n");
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

// Un dossier de réglages, puis un fichier, que l'utilisateur a mis en lecture seule : l'acceptation est
// refusée par une ligne qui le dit, et rien n'est rendu inscriptible.
TEST_F(Acceptation, ReglagesEnLectureSeuleJamaisRendusInscriptibles) {
  declarer("t");
  const fs::path config = chemin_config();
  test::ecrire_fichier(config, "{}\n");
  const auto mode = [](const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  struct Cas {
    unsigned dossier, fichier;
    std::string attendu;
  } cas[] = {
      {0555, 0444, "dossier en lecture seule, laissé tel quel : Permission refusée: '" + config.parent_path().string() + "'"},
      {0700, 0444, "fichier en lecture seule, laissé intact : Permission refusée: '" + config.string() + "'"},
  };
  for (const Cas& c : cas) {
    ASSERT_EQ(::chmod(config.c_str(), c.fichier), 0);
    ASSERT_EQ(::chmod(config.parent_path().c_str(), c.dossier), 0);
    EXPECT_EQ(accepter(fichier()), "acceptation non enregistrée : " + c.attendu);
    EXPECT_EQ(mode(config.parent_path()), c.dossier);
    EXPECT_EQ(mode(config), c.fichier);
    EXPECT_EQ(test::lire_fichier(config), "{}\n");
    EXPECT_FALSE(est_accepte(fichier()));
  }
  ::chmod(config.parent_path().c_str(), 0700);
}

}  // namespace
}  // namespace velmora::mcp
