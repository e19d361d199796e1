// Le programme `velmora` devant le `mcp.json` d'un espace : rien ne démarre sans acceptation (une
// commande, entrée en tube, lecture seule, `.env` de l'espace), la question au terminal, l'acceptation
// retenue dans les réglages de l'utilisateur, un fichier changé redemandé, `--yes`.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "cli/lancement/binaire.hpp"
#include "outils/pseudo_terminal.hpp"

namespace velmora::test {
namespace {

using nlohmann::ordered_json;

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
    EXPECT_NE(r.erreurs.texte().find(refus() + " (fichier non accepté) — pour les accepter, lancez velmora en "
                                               "interactif dans ce dossier, ou passez --yes."),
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
    EXPECT_NE(s.find("  piege — cmd=sh -c echo x >> lances; exit 1"), std::string::npos) << s;
  }
  const std::string lecture_seule = interactive({"--read-only"}, std::nullopt);
  EXPECT_EQ(lecture_seule.find("Démarrer ces serveurs"), std::string::npos) << lecture_seule;
  EXPECT_NE(lecture_seule.find(refus()), std::string::npos) << lecture_seule;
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

}  // namespace
}  // namespace velmora::test
