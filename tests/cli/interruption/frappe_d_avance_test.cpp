// La frappe d'avance du prompt simple (--plain) pendant une requête, avec le vrai programme sur un
// pseudo-terminal dont l'écran est lu par libvterm : les touches spéciales n'atteignent jamais le
// modèle, un caractère large effacé ne laisse pas de trou, le texte non validé ne se colle ni à la
// réponse ni à la ligne d'interruption, une ligne collée puis validée pendant la requête part à son rang,
// et un remplacement est dit.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/lancement/binaire.hpp"
#include "outils/pseudo_terminal.hpp"
#include "outils/vterm.hpp"
#include "socle/json.hpp"
#include "socle/texte.hpp"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

constexpr int LIGNES = 30;
constexpr int COLONNES = 80;

// Le texte de l'utilisateur d'une requête /api/chat (le dernier message « user »).
std::string message_de(const RequeteRecue& q) {
  std::string texte;
  const json::Valeur corps = *json::parse(q.corps);
  for (const auto& m : corps.at("messages"))
    if (m.value("role", "") == "user") texte = m.value("content", "");
  return texte;
}

// `velmora --plain` sur un pseudo-terminal ; chaque requête reçoit « réponse à <texte> » après `lenteur`.
class FrappeDAvance : public ::testing::Test {
 protected:
  void lancer(std::chrono::milliseconds lenteur = 1500ms) {
    serveur.gestionnaire([lenteur](const RequeteRecue& q) {
      if (q.chemin != "/api/chat") return ReponseScriptee::texte("", 404);
      ReponseScriptee r = reponse_texte("réponse à " + message_de(q));
      r.attente = lenteur;
      return r;
    });
    PseudoTerminal::Options o;
    o.argv = {VELMORA_BINAIRE, "--plain"};
    o.env = env_velmora(home.chemin(), serveur.url(), {{"TERM", "xterm-256color"}});
    o.cwd = espace.racine().string();
    o.lignes = LIGNES;
    o.colonnes = COLONNES;
    pty.emplace(o);
    ASSERT_TRUE(voir(" $")) << ecran();
  }

  // Les messages reçus par le modèle, dans l'ordre.
  std::vector<std::string> messages() const {
    std::vector<std::string> r;
    for (const auto& q : serveur.requetes())
      if (q.chemin == "/api/chat") r.push_back(message_de(q));
    return r;
  }
  bool attendre_messages(std::size_t n) {
    return serveur.attendre_requetes(n, 20s) && messages().size() >= n;
  }

  // Les rangées de l'écran, ce que le programme a écrit lu jusqu'ici.
  std::vector<std::string> rangees() {
    vt.ecrire(pty->lire(20ms));
    return vt.ecran();
  }
  std::string ecran() { return texte::joindre(rangees(), "\n"); }
  // Attend (20 s au plus) que l'écran montre `morceau` `fois` fois au moins.
  bool voir(std::string_view morceau, int fois = 1) {
    for (int i = 0; i < 1000; ++i) {
      const std::string e = ecran();
      int n = 0;
      for (auto p = e.find(morceau); p != std::string::npos; p = e.find(morceau, p + 1)) ++n;
      if (n >= fois) return true;
    }
    return false;
  }
  // La rangée qui commence par `debut` (la dernière), ou -1.
  int rangee(std::string_view debut) {
    const std::vector<std::string> r = rangees();
    for (int i = static_cast<int>(r.size()) - 1; i >= 0; --i)
      if (r[static_cast<std::size_t>(i)].rfind(debut, 0) == 0) return i;
    return -1;
  }
  // La ligne de frappe `frappe` seule sur sa rangée, et la rangée suivante qui commence par `suivante`.
  void verifier_seule_puis(const std::string& frappe, const std::string& suivante) {
    const int r = rangee(frappe);
    ASSERT_GE(r, 0) << ecran();
    EXPECT_EQ(rangees()[static_cast<std::size_t>(r)], frappe) << ecran();
    EXPECT_EQ(rangee(suivante), r + 1) << ecran();
  }
  void finir() {
    pty->envoyer("\x04");
    const std::optional<int> code = pty->attendre_fin(20s);
    EXPECT_EQ(code, std::optional<int>(0)) << ecran();
  }

  DossierTemp home{"velmora-home"};
  EspaceTemp espace;
  FauxServeurHttp serveur;
  std::optional<PseudoTerminal> pty;
  TerminalVirtuel vt{LIGNES, COLONNES};
};

// Flèches, Fin et une séquence CSI à paramètres tapées pendant la requête sont avalées ; « 日本 »,
// Retour arrière puis « x » se montrent « 日x », sans trou ; Entrée remplace la requête par ce texte seul.
TEST_F(FrappeDAvance, TouchesSpecialesAvaleesEtEffacementALaLargeur) {
  lancer(3000ms);
  pty->envoyer("un\r");
  ASSERT_TRUE(attendre_messages(1));
  for (const char* touche : {"\x1b[A", "\x1b[B", "\x1b[D", "\x1bOF", "\x1b[1;5C"}) pty->envoyer(touche);
  pty->envoyer("日本");
  ASSERT_TRUE(voir("  \u203a 日本")) << ecran();
  pty->envoyer("\x7f");
  pty->envoyer("x");
  ASSERT_TRUE(voir("  \u203a 日x")) << ecran();
  EXPECT_EQ(rangees()[static_cast<std::size_t>(rangee("  \u203a"))], "  \u203a 日x") << ecran();
  pty->envoyer("\r");
  ASSERT_TRUE(voir("réponse à 日x")) << ecran();
  EXPECT_EQ(messages(), (std::vector<std::string>{"un", "日x"}));
  // Un remplacement est une interruption : il est dit, sur sa rangée.
  EXPECT_GE(rangee("· interrompu"), 0) << ecran();
  EXPECT_EQ(ecran().find("[A"), std::string::npos) << ecran();
  finir();
}

// Texte tapé mais pas validé : il reste sur sa rangée, la réponse arrive sur la suivante ; de même avant
// la ligne de l'interruption (Ctrl-C).
TEST_F(FrappeDAvance, TexteNonValideNeSeColleARien) {
  lancer();
  pty->envoyer("un\r");
  ASSERT_TRUE(attendre_messages(1));
  pty->envoyer("tapé");
  ASSERT_TRUE(voir("  \u203a tapé")) << ecran();
  ASSERT_TRUE(voir("réponse à un")) << ecran();
  verifier_seule_puis("  \u203a tapé", "réponse à un");

  ASSERT_TRUE(voir(" $", 2)) << ecran();
  pty->envoyer("deux\r");
  ASSERT_TRUE(attendre_messages(2));
  pty->envoyer("a");
  ASSERT_TRUE(voir("  \u203a a")) << ecran();
  pty->envoyer("\x03");
  ASSERT_TRUE(voir("· interruption demandée")) << ecran();
  verifier_seule_puis("  \u203a a", "· interruption demandée — Ctrl-C encore pour quitter");
  ASSERT_TRUE(voir(" $", 3)) << ecran();
  EXPECT_EQ(ecran().find("réponse à deux"), std::string::npos) << ecran();
  finir();
}

// Trois lignes collées au prompt sans fin de ligne finale : la première part, la deuxième attend, la
// troisième est la ligne de frappe de la requête ; Entrée pendant la requête la valide : la requête est
// annulée et les deux autres partent dans l'ordre.
TEST_F(FrappeDAvance, DerniereLigneColleeValideePendantLaRequete) {
  lancer();
  pty->envoyer("l1\nl2\nl3");
  ASSERT_TRUE(attendre_messages(1));
  ASSERT_TRUE(voir("  \u203a l3")) << ecran();
  pty->envoyer("\r");
  ASSERT_TRUE(voir("réponse à l3")) << ecran();
  EXPECT_EQ(messages(), (std::vector<std::string>{"l1", "l2", "l3"}));
  EXPECT_GE(rangee("· interrompu"), 0) << ecran();
  EXPECT_NE(ecran().find(" $ l2"), std::string::npos) << ecran();
  EXPECT_EQ(ecran().find("réponse à l1"), std::string::npos) << ecran();
  finir();
}

}  // namespace
}  // namespace velmora::test
