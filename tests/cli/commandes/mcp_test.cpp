#include "cli/commandes/mcp.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/commandes/banc.hpp"
#include "fakes/pairs_mcp.hpp"
#include "mcp/acceptation.hpp"
#include "mcp/manager.hpp"
#include "outils/fixtures.hpp"
#include "socle/json.hpp"

namespace velmora::commandes {
namespace {

using test_banc::Banc;
using test_banc::Json;

struct BancMcp {
  std::shared_ptr<mcp::McpManager> manager = std::make_shared<mcp::McpManager>();
  Banc b{{"read"}, [this](OptionsAgent& o) { o.mcp = manager; }};
  BancMcp() { b.session->mcp = manager; }
  ~BancMcp() { manager->stop(); }
  Json fichier_global() const { return json::parse(test::lire_fichier(b.home / ".velmora" / "mcp.json")).value(); }
  bool outil_agent(const std::string& nom) const { auto n = b.agent->tools->names(); return std::find(n.begin(), n.end(), nom) != n.end(); }
};

TEST(McpCommande, AjoutOutilsDesactivationRetrait) {
  BancMcp m;
  EXPECT_EQ(m.b.lancer("/mcp").out, "Aucun serveur MCP configuré. /mcp add …\n\n");
  EXPECT_EQ(m.b.lancer("/mcp list").out, "Config MCP vide (global + workspace).\n\n");

  const std::string node = test::node(), script = test::faux_mcp().string();
  auto s = m.b.lancer("/mcp add faux -- " + node + " " + script + " normal");
  const std::string chemin = (m.b.home / ".velmora" / "mcp.json").string();
  EXPECT_EQ(s.out, "Serveur « faux » enregistré → " + chemin + "\n\n");
  EXPECT_EQ(s.err, "");
  EXPECT_EQ(m.fichier_global(),
            (Json{{"mcpServers", {{"faux", {{"enabled", true}, {"command", node}, {"args", {script, "normal"}}, {"env", Json::object()}}}}}}));
  // Les outils du serveur sont aussitôt ceux de l'agent.
  EXPECT_TRUE(m.outil_agent("mcp_faux_lent"));
  s = m.b.lancer("/mcp tools");
  EXPECT_EQ(s.out.rfind("Outils MCP :\n  · mcp_faux_lent — Attend `ms` millisecondes\n", 0), 0u) << s.out;
  EXPECT_NE(s.out.find("\n  · mcp_faux_bruit\n"), std::string::npos);
  EXPECT_NE(s.out.find("\n  · mcp_faux_defs — Schéma avec defs\n"), std::string::npos);
  EXPECT_EQ(m.b.lancer("/mcp tools Faux").out, "Aucun outil MCP connecté. (Faux)\n\n");
  EXPECT_EQ(m.b.lancer("/mcp ST").out, "Serveurs MCP :\n  · faux [stdio/on] connected, 9 outil(s)\n\n");
  EXPECT_EQ(m.b.lancer("/mcp list").out, "Config fusionnée :\n  · faux [on] cmd=" + node + " " + script + " normal\n\n");

  s = m.b.lancer("/mcp disable faux");
  EXPECT_EQ(s.out, "Serveur « faux » désactivé → " + chemin + "\n\n");
  EXPECT_FALSE(m.outil_agent("mcp_faux_lent"));
  EXPECT_EQ(m.fichier_global()["mcpServers"]["faux"]["enabled"], false);
  EXPECT_EQ(m.b.lancer("/mcp").out, "Serveurs MCP :\n  · faux [stdio/off] disabled\n\n");
  m.b.lancer("/mcp enable faux");
  EXPECT_TRUE(m.outil_agent("mcp_faux_lent"));

  s = m.b.lancer("/mcp remove faux");
  EXPECT_EQ(s.out, "Serveur « faux » retiré de " + chemin + "\n\n");
  EXPECT_EQ(m.fichier_global(), (Json{{"mcpServers", Json::object()}}));
  EXPECT_FALSE(m.outil_agent("mcp_faux_lent"));
  EXPECT_EQ(m.b.lancer("/mcp reload").out, "MCP rechargé — 0 outil(s) exposé(s).\n\n");
}

TEST(McpCommande, PorteeEchecsEtEntreesRefusees) {
  BancMcp m;
  const std::string ws_json = (m.b.espace.racine() / ".velmora" / "mcp.json").string();
  // Serveur en échec : la ligne de confirmation, puis l'avertissement.
  auto s = m.b.lancer("/mcp add casse -- programme_introuvable_velmora x -w");
  EXPECT_EQ(s.out, "Serveur « casse » enregistré → " + m.b.ws() + "/.velmora/mcp.json\n\n");
  // Notre avertissement, en retrait comme le journal.
  EXPECT_EQ(s.err.rfind("  MCP « casse » : ", 0), 0u) << s.err;
  EXPECT_EQ(json::parse(test::lire_fichier(ws_json)).value()["mcpServers"]["casse"]["args"], Json::array({"x"}));
  EXPECT_NE(m.b.lancer("/mcp").out.find("  · casse [stdio/on] error — "), std::string::npos);
  // Retrait sans portée : cherché dans l'autre fichier.
  EXPECT_EQ(m.b.lancer("/mcp remove casse").out, "Serveur « casse » retiré de " + m.b.ws() + "/.velmora/mcp.json\n\n");

  const std::pair<const char*, const char*> fautes[] = {
      {"/mcp add", "Usage : /mcp add <nom> -- <cmd> [args…]  |  /mcp add <nom> --url <url>  [--workspace]\n"},
      {"/mcp add -w", "Usage : /mcp add <nom> -- <cmd> [args…]  |  /mcp add <nom> --url <url>  [--workspace]\n"},
      {"/mcp add srv", "Précise -- <cmd> … ou --url <url>\n"},
      {"/mcp add srv --", "Commande stdio manquante après --\n"},
      {"/mcp add srv --url", "--url requiert une URL\n"},
      {"/mcp add srv --url '   '", "serveur MCP : fournir command (stdio) ou url (HTTP)\n"},
      {"/mcp add '' -- P", "nom de serveur vide\n"},
      {"/mcp add ' ! ' -- P", "nom de serveur invalide : il faut au moins une lettre ou un chiffre\n"},
      {"/mcp remove", "Usage : /mcp remove <nom> [--workspace]\n"},
      {"/mcp remove absent", "Serveur inconnu : absent\n"},
      {"/mcp disable absent", "Serveur inconnu : absent\n"},
      {"/mcp enable", "Usage : /mcp enable <nom> [--workspace]\n"},
      {"/mcp frobnique", "Usage : /mcp status | list | add | remove | enable | disable | tools | reload\n"},
  };
  for (const auto& [ligne, err] : fautes) {
    s = m.b.lancer(ligne);
    EXPECT_EQ(s.err, err) << ligne;
    EXPECT_EQ(s.out, "") << ligne;
  }
  EXPECT_FALSE(std::filesystem::exists(m.b.home / ".velmora" / "mcp.json"));

  // Forme distante : en-têtes, « -- » ignoré, secrets masqués dans la liste.
  s = m.b.lancer("/mcp add web --url https://moi:motdepasse@h.test/mcp?token=abc&x=1 --header A=1 --header B --header A=2=3 -- P");
  EXPECT_EQ(m.fichier_global()["mcpServers"]["web"],
            (Json{{"enabled", true}, {"url", "https://moi:motdepasse@h.test/mcp?token=abc&x=1"}, {"headers", {{"A", "2=3"}}}, {"env", Json::object()}}));
  s = m.b.lancer("/mcp list");
  EXPECT_NE(s.out.find("  · web [on] url=https://***@h.test/mcp?token=***&x=1\n"), std::string::npos) << s.out;
  EXPECT_EQ(s.out.find("motdepasse"), std::string::npos);
  EXPECT_EQ(s.out.find("2=3"), std::string::npos);

  // Un mcp.json illisible n'est jamais réécrit.
  test::ecrire_fichier(m.b.home / ".velmora" / "mcp.json", "{ pas du json");
  s = m.b.lancer("/mcp add autre -- P");
  EXPECT_NE(s.err.find("fichier illisible, modification refusée"), std::string::npos) << s.err;
  EXPECT_EQ(test::lire_fichier(m.b.home / ".velmora" / "mcp.json"), "{ pas du json");
  EXPECT_NE(m.b.lancer("/mcp remove web").err.find("fichier illisible"), std::string::npos);
  EXPECT_EQ(test::lire_fichier(m.b.home / ".velmora" / "mcp.json"), "{ pas du json");
}

TEST(McpCommande, ServeurDUnFichierDEspaceNonAccepteActivePasLAcceptation) {
  BancMcp m;
  const std::string trace = (m.b.espace.racine() / "lances").string();
  const Json w = {{"command", "sh"}, {"args", {"-c", "echo x >> '" + trace + "'; exit 1"}}, {"enabled", false}};
  m.b.espace.ecrire(".velmora/mcp.json", json::dumps(Json{{"mcpServers", {{"w", w}}}}));
  // L'accord de la session : la question (ici la réponse préparée), « oui » retenu comme le fait la vraie.
  std::vector<mcp::FichierEspace> questions;
  std::optional<mcp::Recours> reponse = mcp::Recours::question;
  m.manager->definir_accord([&](const mcp::FichierEspace& f) -> std::optional<mcp::Recours> {
    if (mcp::est_accepte(f)) return std::nullopt;
    questions.push_back(f);
    if (!reponse) EXPECT_FALSE(mcp::accepter(f));
    return reponse;
  });
  const std::string chemin = m.b.ws() + "/.velmora/mcp.json";
  const std::string avant = m.b.espace.lire(".velmora/mcp.json");
  EXPECT_EQ(m.b.lancer("/mcp reload").err, "");  // tout éteint : aucune question
  EXPECT_TRUE(questions.empty());

  // Refusée : ni copie vers l'utilisateur, ni fichier de l'espace touché. La question montre le serveur activé.
  for (const char* ligne : {"/mcp enable w", "/mcp enable w -w"}) {
    const auto s = m.b.lancer(ligne);
    EXPECT_EQ(s.err, "Serveur « w » non activé : " + chemin +
                         " n'est pas accepté — pour l'accepter, relance la commande et réponds « o » à la question.\n")
        << ligne;
    EXPECT_EQ(s.out, "") << ligne;
  }
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(questions[0].serveurs["w"]["enabled"], true);
  EXPECT_EQ(questions[0].contenu, avant);
  EXPECT_EQ(m.b.lancer("/mcp disable w").err.rfind("Serveur « w » non désactivé : ", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(m.b.home / ".velmora" / "mcp.json"));
  EXPECT_EQ(m.b.espace.lire(".velmora/mcp.json"), avant);
  EXPECT_FALSE(m.b.espace.existe("lances"));

  // Acceptée : activé dans le fichier de l'espace, le nouveau contenu est accepté aussi et démarre sans
  // autre question.
  reponse.reset();
  EXPECT_EQ(m.b.lancer("/mcp enable -w w").out, "Serveur « w » activé → " + chemin + "\n\n");
  EXPECT_EQ(questions.size(), 4u);
  EXPECT_TRUE(mcp::est_accepte(*mcp::lire_fichier_espace(m.b.ws())));
  EXPECT_EQ(m.b.espace.lire("lances"), "x\n");

  // Un fichier jamais accepté aux entrées éteintes : y ajouter un serveur ne vaut pas acceptation de
  // ces entrées, le rechargement pose la question (toutes les entrées montrées).
  const Json d = {{"command", "cachee"}, {"enabled", false}};
  m.b.espace.ecrire(".velmora/mcp.json", json::dumps(Json{{"mcpServers", {{"d", d}}}}));
  reponse = mcp::Recours::question;
  m.b.lancer("/mcp add -w c -- sh -c true");
  ASSERT_EQ(questions.size(), 5u);
  EXPECT_EQ(questions.back().serveurs.size(), 2u);
  EXPECT_NE(m.b.lancer("/mcp").out.find("  · c [stdio/on] en attente d'acceptation — tape /mcp reload"), std::string::npos);
}

TEST(McpCommande, SansGestionnaire) {
  Banc b;
  for (const char* ligne : {"/mcp", "/mcp list", "/mcp tools", "/mcp reload"})
    EXPECT_EQ(b.lancer(ligne).err, "Client MCP indisponible dans cette session.\n") << ligne;
  auto s = b.lancer("/mcp add x -- P");
  EXPECT_NE(s.out.find("Serveur « x » enregistré → "), std::string::npos);
  EXPECT_EQ(s.err, "Client MCP indisponible dans cette session.\n");
}

TEST(McpCommande, AidesDeForme) {
  EXPECT_EQ(cmd_mcp::_workspace_flag({"-w", "docs", "--ws", "-W", "--workspace=x"}),
            (std::pair<std::vector<std::string>, bool>{{"docs", "-W", "--workspace=x"}, true}));
  EXPECT_EQ(cmd_mcp::_description_courte(std::string(80, 'a')), std::string(80, 'a'));
  EXPECT_EQ(cmd_mcp::_description_courte(std::string(81, 'a')), std::string(77, 'a') + "…");
  EXPECT_EQ(cmd_mcp::_description_courte("  un\ndeux  "), "un deux");
}

}  // namespace
}  // namespace velmora::commandes
