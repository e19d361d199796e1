// Le vrai programme dans tmux avec des serveurs MCP stdio : l'erreur standard d'un serveur ne va qu'au
// journal du plein écran (sous son nom), et le serveur qui change le mode du terminal en partant ne
// touche pas le terminal de l'utilisateur (`stty -a` identique avant et après) ; un `/mcp add` vers un
// serveur qui ne répond jamais s'interrompt par Échap (plein écran) et par Ctrl-C (mode ligne) ; un
// serveur qui inonde sa sortie ne retient ni le démarrage, ni les commandes, ni la sortie.
#include <map>

#include <gtest/gtest.h>

#include "cli/lancement/velmora_tmux.hpp"
#include "fakes/pairs_mcp.hpp"
#include "outils/fixtures.hpp"
#include "outils/observation.hpp"

namespace velmora::test {
namespace {

std::string ajout(const std::string& nom, const std::string& mode) {
  return "/mcp add " + nom + " -- " + node() + " " + faux_mcp().string() + " " + mode;
}

bool existe_commande(const std::string& fragment) {
  for (const auto& p : processus_vivants())
    if (p.etat != 'Z' && p.commande.find(fragment) != std::string::npos) return true;
  return false;
}

std::size_t occurrences(const std::string& texte, const std::string& motif) {
  std::size_t n = 0;
  for (auto p = texte.find(motif); p != std::string::npos; p = texte.find(motif, p + 1)) ++n;
  return n;
}

TEST(McpTmux, ErreursDuServeurAuJournalEtConnexionInterrompue) {
  VelmoraTmux b;
  const SessionTmux& t = b.lancer({}, {}, 160, 45);
  ASSERT_TRUE(t.attendre("[■] Velmora › ")) << t.ecran();

  // Un serveur bavard : ses lignes d'erreur ne vont qu'au journal ; il rend le terminal brut en partant,
  // sans effet sur le nôtre.
  t.touches({ajout("bavard", "bavard"), "Enter"});
  // Une forme à elles : le nom du serveur et « │ », jamais le « MCP « … » : » de nos avertissements.
  const std::string ligne = "  bavard │ bonjour sur stderr ^[[31mrouge^G";
  ASSERT_TRUE(t.attendre(ligne)) << t.ecran();
  EXPECT_EQ(occurrences(t.ecran(200), ligne), 1u) << t.ecran();

  // Un serveur qui ne répond jamais : Échap arrête l'attente, le serveur n'est pas démarré.
  t.touches({ajout("muet", "muet"), "Enter"});
  ASSERT_TRUE(t.attendre("Serveur « muet » enregistré")) << t.ecran();
  t.touches({"Escape"});
  ASSERT_TRUE(t.attendre("MCP « muet » : connexion interrompue")) << t.ecran();

  t.touches({"C-c"});
  t.touches({"C-c"});
  ASSERT_TRUE(t.attendre("FIN-DU-TEST")) << t.ecran();
  EXPECT_EQ(b.espace.lire("stty-avant"), b.espace.lire("stty-apres"));
}

TEST(McpTmux, CtrlCInterrompLaConnexionEnModeLigne) {
  VelmoraTmux b;
  const SessionTmux& t = b.lancer({}, {{"NO_COLOR", "1"}}, 160, 45);
  ASSERT_TRUE(t.attendre("Velmora › ")) << t.ecran();
  t.touches({ajout("muet", "muet"), "Enter"});
  ASSERT_TRUE(t.attendre("Serveur « muet »")) << t.ecran();
  t.touches({"C-c"});
  ASSERT_TRUE(t.attendre("MCP « muet » : connexion interrompue")) << t.ecran();
  ASSERT_TRUE(t.attendre("Velmora › ", 2)) << t.ecran();
  t.touches({"C-d"});
  ASSERT_TRUE(t.attendre("FIN-DU-TEST")) << t.ecran();
  EXPECT_EQ(b.espace.lire("stty-avant"), b.espace.lire("stty-apres"));
}

// Nos lignes sur un serveur (ses avertissements) et les lignes de son erreur standard ne se confondent
// pas : les nôtres gardent « MCP « nom » : » avec le retrait du journal, les siennes ont « nom │ » ; en
// plein écran comme en mode ligne.
TEST(McpTmux, NosLignesEtCellesDuServeurSeDistinguent) {
  for (const bool ligne : {true, false}) {
    VelmoraTmux b;
    std::map<std::string, std::string> extra;
    if (ligne) extra["NO_COLOR"] = "1";
    const SessionTmux& t = b.lancer({}, extra, 160, 45);
    ASSERT_TRUE(t.attendre("Velmora › ")) << t.ecran();
    t.litteral("/mcp add srvB -- sh -c 'echo oops >&2; sleep 0.2; exit 0'");
    t.touches({"Enter"});
    ASSERT_TRUE(t.attendre("  MCP « srvB » : le serveur MCP s'est arrêté (code 0)")) << ligne << t.ecran();
    ASSERT_TRUE(t.attendre("  srvB │ oops")) << ligne << t.ecran();
    EXPECT_EQ(t.ecran(200).find("MCP « srvB » : oops"), std::string::npos) << t.ecran();
    if (ligne) {
      t.touches({"C-d"});
    } else {
      t.touches({"C-c"});
      t.touches({"C-c"});
    }
    ASSERT_TRUE(t.attendre("FIN-DU-TEST")) << t.ecran();
  }
}

// Mode ligne : après Ctrl-C sur « /mcp add », la ligne que le serveur écrit plus tard sur son erreur
// standard passe au-dessus de l'invite redessinée, qui reste entière.
TEST(McpTmux, LigneTardiveDuServeurAuDessusDeLInvite) {
  VelmoraTmux b;
  const SessionTmux& t = b.lancer({}, {{"NO_COLOR", "1"}}, 160, 45);
  ASSERT_TRUE(t.attendre("Velmora › ")) << t.ecran();
  // Le serveur ne répond jamais ; prié de partir (SIGTERM, SIGKILL une seconde après), il écrit encore
  // une ligne un peu plus tard, le plus souvent une fois l'invite redessinée. Arrivée plus tôt, elle
  // est écrite avant l'invite : l'ordre vérifié ci-dessous vaut dans les deux cas.
  t.litteral("/mcp add tardif -- sh -c 'trap \"sleep 0.3; echo ligne-tardive >&2; exit 0\" TERM; "
             "while :; do sleep 0.1; done'");
  t.touches({"Enter"});
  ASSERT_TRUE(t.attendre("Serveur « tardif » enregistré")) << t.ecran();
  t.touches({"C-c"});
  ASSERT_TRUE(t.attendre("MCP « tardif » : connexion interrompue")) << t.ecran();
  ASSERT_TRUE(t.attendre("tardif │ ligne-tardive")) << t.ecran();
  const std::string invite = "Velmora › " + b.espace.racine().string() + " $";
  ASSERT_TRUE(t.attendre(invite, 2)) << t.ecran();
  const int rangee_ligne = t.rangee("tardif │ ligne-tardive");
  const int rangee_invite = t.rangee(invite, true);
  EXPECT_LT(rangee_ligne, rangee_invite) << t.ecran();
  // L'invite n'a rien reçu derrière elle.
  const std::string e = t.ecran();
  const auto debut = e.rfind(invite);
  EXPECT_EQ(e.substr(debut + invite.size(), e.find('\n', debut) - debut - invite.size()).find_first_not_of(' '),
            std::string::npos)
      << e;
  t.touches({"C-d"});
  ASSERT_TRUE(t.attendre("FIN-DU-TEST")) << t.ecran();
}

// Deux serveurs dans ~/.velmora/mcp.json, dont l'un inonde sa sortie de lignes qui ne sont pas du JSON
// dès sa connexion : en mode ligne simple, l'invite vient, `/mcp status` répond aussitôt avec les deux
// serveurs connectés, et Ctrl-D finit le programme (statut 0) sans laisser d'enfant.
TEST(McpTmux, UnServeurQuiInondeNeRetientPasLeProgramme) {
  VelmoraTmux b;
  // Le dossier de l'essai en dernier argument (ignoré du serveur) : seuls les enfants de cet essai-ci
  // sont cherchés à la fin, d'autres essais en parallèle lancent le même serveur.
  const auto serveur = [&](const std::string& mode) {
    return json::Valeur{{"command", node()}, {"args", {faux_mcp().string(), mode, b.home.chemin().string()}}};
  };
  ecrire_fichier(b.home / ".velmora/mcp.json",
                 json::Valeur{{"mcpServers", {{"deluge", serveur("deluge")}, {"sain", serveur("normal")}}}}.dump());
  const SessionTmux& t = b.lancer({"--plain"}, {{"NO_COLOR", "1"}});
  ASSERT_TRUE(t.attendre("> /")) << t.ecran();
  t.touches({"/mcp status", "Enter"});
  ASSERT_TRUE(t.attendre("· deluge [stdio/on] connected, 9 outil(s)")) << t.ecran();
  ASSERT_TRUE(t.attendre("· sain [stdio/on] connected, 9 outil(s)")) << t.ecran();
  t.touches({"C-d"});
  ASSERT_TRUE(t.attendre("FIN-DU-TEST")) << t.ecran();
  EXPECT_NE(t.ecran(200).find("statut=0"), std::string::npos) << t.ecran(200);
  EXPECT_FALSE(existe_commande(faux_mcp().string() + " deluge " + b.home.chemin().string()));
}

}  // namespace
}  // namespace velmora::test
