// Le vrai programme dans tmux : une ligne d'émojis dont tmux compte certains autrement que nous
// (teinte, famille ZWJ, VS16) garde intact ce qui les suit, dans le champ de saisie comme dans la
// réponse du modèle.
#include <string>

#include <gtest/gtest.h>

#include "cli/lancement/binaire.hpp"
#include "outils/tmux.hpp"
#include "socle/texte.hpp"

namespace velmora::test {
namespace {

const std::string FAMILLE = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
const std::string EMOJIS = "\U0001F389\U0001F680\U0001F44D\U0001F3FD " + FAMILLE + " \u2705 \u2764\uFE0F";

// Vrai si chaque rangée de l'écran qui montre la famille montre aussi « ✅ » et `suite` après elle.
::testing::AssertionResult suite_intacte(const std::string& ecran, const std::string& suite) {
  int vues = 0;
  for (const auto& r : texte::decouper(ecran, "\n")) {
    const auto f = r.find(FAMILLE);
    if (f == std::string::npos) continue;
    ++vues;
    const auto coche = r.find("\u2705", f);
    if (coche == std::string::npos || r.find(suite, coche) == std::string::npos)
      return ::testing::AssertionFailure() << "rangée abîmée : " << r << "\n" << ecran;
  }
  if (vues == 0) return ::testing::AssertionFailure() << "famille absente :\n" << ecran;
  return ::testing::AssertionSuccess();
}

TEST(GrappesTmux, EmojisIncertainsNEffacentPasLeursVoisins) {
  DossierTemp home{"velmora-home"};
  EspaceTemp espace;
  FauxServeurHttp serveur;
  serveur.repondre_suite("POST", "/api/chat", {reponse_texte("Vu : " + EMOJIS + " ok\n")});
  const processus::Environnement env = env_velmora(home.chemin(), serveur.url(), {{"TERM", "xterm-256color"}});
  const fs::path script = espace.ecrire("lancer.sh", script_lancement(espace.racine(), env, VELMORA_BINAIRE));
  SessionTmux t(script, 100, 30);
  ASSERT_TRUE(t.attendre("PgUp lire  ·  Échap stop")) << t.ecran();

  // Le champ de saisie : la ligne, puis une suite tapée à part (trame partielle).
  t.litteral(EMOJIS);
  ASSERT_TRUE(t.attendre(FAMILLE)) << t.ecran();
  t.litteral(" fin");
  ASSERT_TRUE(t.attendre(" fin")) << t.ecran();
  EXPECT_TRUE(suite_intacte(t.ecran(), "fin"));

  // La réponse du modèle qui les répète.
  t.touches({"Enter"});
  ASSERT_TRUE(t.attendre(" ok")) << t.ecran();
  EXPECT_TRUE(suite_intacte(t.ecran(), ""));
  t.touches({"C-d"});
  ASSERT_TRUE(t.attendre("FIN-DU-TEST")) << t.ecran();
}

}  // namespace
}  // namespace velmora::test
