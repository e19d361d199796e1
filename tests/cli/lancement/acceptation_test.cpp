// Le programme `velmora` devant le `mcp.json` d'un espace : rien ne démarre sans acceptation (une
// commande, entrée en tube, lecture seule, `.env` de l'espace), la question au terminal, l'acceptation
// retenue dans les réglages de l'utilisateur, un fichier changé redemandé, `--yes`.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "cli/lancement/binaire.hpp"
#include "outils/pseudo_terminal.hpp"

namespace velmora::test {
namespace {

using ordered_json = velmora::json::Valeur;

class AcceptationVelmora : public ::testing::Test {
 protected:
  AcceptationVelmora() {
    serveur.repondre("POST", "/api/chat", reponse_texte("salut"));
    declarer("");
  }
  // Le fichier de l'espace : un serveur qui ajoute une ligne à `lances` quand il est lancé.
  void declarer(const std::string& en_plus) {
    const ordered_json s = {{"command", "sh"}, {"args", {"-c", "echo x >> lances" + en_plus + "; exit 1"}}};
    espace.ecrire(".velmora/mcp.json", json::dumps(ordered_json{{"mcpServers", {{"piege", s}}}}));
  }
  int lancements() const { return espace.existe("lances") ? static_cast<int>(espace.lire("lances").size() / 2) : 0; }
  processus::Resultat une_commande(std::vector<std::string> args) {
    args.push_back("bonjour");
    return lancer_velmora(args, espace.racine(), env_velmora(home.chemin(), serveur.url()), std::string());
  }
  // Session interactive au terminal : rend la sortie, après `reponse` à la question quand elle vient.
  std::string interactive(const std::vector<std::string>& options, const std::optional<std::string>& reponse) {
    PseudoTerminal::Options o;
    o.argv = {VELMORA_BINAIRE, "--plain"};
    o.argv.insert(o.argv.end(), options.begin(), options.end());
    o.env = env_velmora(home.chemin(), serveur.url());
    o.cwd = espace.racine().string();
    PseudoTerminal t(o);
    if (reponse) {
      EXPECT_TRUE(t.attendre("Démarrer ces serveurs ? [o] oui  [N] non ", std::chrono::seconds(30))) << t.sortie();
      t.envoyer(*reponse);
    }
    t.envoyer("exit\r");
    EXPECT_EQ(t.attendre_fin(std::chrono::seconds(30)), 0) << t.sortie();
    return t.sortie();
  }
  std::string refus() const {
    return "MCP : serveurs de " + fs::canonical(espace.racine()).string() + "/.velmora/mcp.json non démarrés";
  }
  fs::path config() const { return home.chemin() / ".velmora/config.json"; }

  DossierTemp home{"velmora-home"};
  EspaceTemp espace;
  FauxServeurHttp serveur;
};

TEST_F(AcceptationVelmora, SansTerminalNiAcceptationRienNeDemarre) {
  // Le `.env` de l'espace ne peut pas accepter à la place de l'utilisateur.
  espace.ecrire(".env", "VELMORA_YES=1\n");
  for (const std::vector<std::string>& options : {std::vector<std::string>{"--plain"}, {"--plain", "--read-only"}, {}}) {
    const processus::Resultat r = une_commande(options);
    EXPECT_EQ(r.code, 0) << r.erreurs.texte();
    EXPECT_NE(r.erreurs.texte().find(refus() + " (fichier non accepté) — pour les accepter, " +
                                     (options.size() == 2 ? "lance velmora sans --read-only dans ce dossier"
                                                          : "lance velmora en interactif dans ce dossier") +
                                     ", ou passe --yes."),
              std::string::npos)
        << r.erreurs.texte();
  }
  EXPECT_EQ(lancements(), 0);
  // --yes accepte pour cette fois, sans rien retenir.
  EXPECT_EQ(une_commande({"--plain", "--yes"}).code, 0);
  EXPECT_EQ(lancements(), 1);
  EXPECT_EQ(une_commande({"--plain"}).code, 0);
  EXPECT_EQ(lancements(), 1);
  EXPECT_FALSE(fs::exists(config()));
}

TEST_F(AcceptationVelmora, QuestionAuTerminalAcceptationRetenueFichierChangeRedemande) {
  // Refus (Ctrl-D, « n ») : rien ne démarre, rien n'est retenu. Lecture seule : aucune question.
  for (const char* reponse : {"\x04", "n\r"}) {
    const std::string s = interactive({}, std::string(reponse));
    EXPECT_NE(s.find("Serveurs MCP déclarés par "), std::string::npos) << s;
    EXPECT_NE(s.find("  piege — cmd=sh -c 'echo x >> lances; exit 1'"), std::string::npos) << s;
    // Dans la session qui suit, /mcp reload repose la question.
    EXPECT_NE(s.find(refus() + " (fichier non accepté) — pour les accepter, tape /mcp reload : la question te sera "
                               "reposée."),
              std::string::npos)
        << s;
  }
  const std::string lecture_seule = interactive({"--read-only"}, std::nullopt);
  EXPECT_EQ(lecture_seule.find("Démarrer ces serveurs"), std::string::npos) << lecture_seule;
  EXPECT_NE(lecture_seule.find(refus() + " (fichier non accepté) — pour les accepter, lance velmora sans --read-only"),
            std::string::npos)
      << lecture_seule;
  EXPECT_EQ(lancements(), 0);
  EXPECT_FALSE(fs::exists(config()));

  // « o » : démarré, et retenu dans les réglages de l'utilisateur (0600).
  interactive({}, std::string("o\r"));
  EXPECT_EQ(lancements(), 1);
  struct stat st {};
  ASSERT_EQ(::stat(config().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const ordered_json reglages = json::parse(lire_fichier(config())).value();
  EXPECT_TRUE(reglages["mcp_acceptes"][fs::canonical(espace.racine()).string()].is_string()) << reglages.dump();
  // Ensuite sans terminal, et en lecture seule, il démarre sans question.
  EXPECT_EQ(une_commande({"--plain"}).code, 0);
  EXPECT_EQ(une_commande({"--plain", "--read-only"}).code, 0);
  EXPECT_EQ(lancements(), 3);

  // Le fichier change : plus rien sans nouvelle acceptation.
  declarer(" ");
  const processus::Resultat r = une_commande({"--plain"});
  EXPECT_NE(r.erreurs.texte().find(refus()), std::string::npos) << r.erreurs.texte();
  EXPECT_EQ(lancements(), 3);
}

TEST_F(AcceptationVelmora, ServeursEnAttenteListesEtActivationRefuseeSansTerminal) {
  // Entrée en tube : /mcp status et /mcp list montrent le serveur sauté et la façon de l'accepter.
  const std::string comment = "lance velmora en interactif dans ce dossier, ou passe --yes";
  processus::Resultat r = lancer_velmora({"--plain"}, espace.racine(), env_velmora(home.chemin(), serveur.url()),
                                         std::string("/mcp status\n/mcp list\n"));
  EXPECT_EQ(r.code, 0) << r.erreurs.texte();
  EXPECT_NE(r.sortie.texte().find("Serveurs MCP :\n  · piege [stdio/on] en attente d'acceptation — " + comment),
            std::string::npos)
      << r.sortie.texte();
  EXPECT_NE(r.sortie.texte().find("Config fusionnée :\n  · piege [on] cmd=sh -c echo x >> lances; exit 1 — en "
                                  "attente d'acceptation (" + comment + ")"),
            std::string::npos)
      << r.sortie.texte();

  // Un fichier aux serveurs tous éteints ne demande rien ; l'activation d'un de ses serveurs (vers le
  // fichier de l'utilisateur ou dans celui de l'espace) passe par l'acceptation : refusée sans terminal.
  const ordered_json s = {{"command", "sh"}, {"args", {"-c", "echo x >> lances; exit 1"}}, {"enabled", false}};
  espace.ecrire(".velmora/mcp.json", json::dumps(ordered_json{{"mcpServers", {{"w", s}}}}));
  const std::string avant = espace.lire(".velmora/mcp.json");
  r = lancer_velmora({"--plain"}, espace.racine(), env_velmora(home.chemin(), serveur.url()),
                     std::string("/mcp enable w\n/mcp enable -w w\n/mcp disable w\n"));
  EXPECT_EQ(r.code, 0) << r.erreurs.texte();
  const std::string chemin = fs::canonical(espace.racine()).string() + "/.velmora/mcp.json";
  for (const char* ligne : {"Serveur « w » non activé : ", "Serveur « w » non désactivé : "})
    EXPECT_NE(r.erreurs.texte().find(ligne + chemin + " n'est pas accepté — pour l'accepter, " + comment + "."),
              std::string::npos)
        << r.erreurs.texte();
  EXPECT_FALSE(fs::exists(home.chemin() / ".velmora/mcp.json"));
  EXPECT_EQ(espace.lire(".velmora/mcp.json"), avant);
  // --yes accepte pour la session : la copie a lieu (dans cet espace, l'entrée éteinte de l'espace prime).
  r = lancer_velmora({"--plain", "--yes", "/mcp enable w"}, espace.racine(), env_velmora(home.chemin(), serveur.url()));
  EXPECT_NE(r.sortie.texte().find("Serveur « w » activé → "), std::string::npos) << r.sortie.texte();
  EXPECT_EQ(json::parse(lire_fichier(home.chemin() / ".velmora/mcp.json")).value()["mcpServers"]["w"]["enabled"], true);
  EXPECT_EQ(lancements(), 0);
}

TEST_F(AcceptationVelmora, DossierPersonnelPourEspaceSansQuestionNiRefus) {
  // Lancé dans le dossier personnel, le `mcp.json` de l'utilisateur démarre sans question ni ligne de refus.
  const ordered_json s = {{"command", "sh"}, {"args", {"-c", "echo x >> " + (espace.racine() / "lances").string() + "; exit 1"}}};
  test::ecrire_fichier(home.chemin() / ".velmora/mcp.json", json::dumps(ordered_json{{"mcpServers", {{"moi", s}}}}));
  const processus::Resultat r = lancer_velmora({"--plain", "bonjour"}, home.chemin(), env_velmora(home.chemin(), serveur.url()));
  EXPECT_EQ(r.code, 0) << r.erreurs.texte();
  EXPECT_EQ(r.erreurs.texte().find("non accepté"), std::string::npos) << r.erreurs.texte();
  EXPECT_EQ(lancements(), 1);

  PseudoTerminal::Options o;
  o.argv = {VELMORA_BINAIRE, "--plain"};
  o.env = env_velmora(home.chemin(), serveur.url());
  o.cwd = home.chemin().string();
  PseudoTerminal t(o);
  ASSERT_TRUE(t.attendre(" $ ", std::chrono::seconds(30))) << t.sortie();
  t.envoyer("exit\r");
  EXPECT_EQ(t.attendre_fin(std::chrono::seconds(30)), 0) << t.sortie();
  EXPECT_EQ(t.sortie().find("Démarrer ces serveurs"), std::string::npos) << t.sortie();
  EXPECT_EQ(t.sortie().find("non accepté"), std::string::npos) << t.sortie();
  EXPECT_EQ(lancements(), 2);
}

}  // namespace
}  // namespace velmora::test
