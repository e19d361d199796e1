// Noms et messages venus de l'extérieur (fichiers mcp.json, serveur de modèles, fichiers lus) montrés par
// les commandes du programme : au terminal, seuls nos propres styles SGR passent, les autres séquences
// (OSC 52 du presse-papiers, titre de fenêtre…) arrivent rendues visibles.
#include <gtest/gtest.h>

#include "cli/console/couleurs.hpp"
#include "cli/lancement/binaire.hpp"
#include "outils/pseudo_terminal.hpp"
#include "socle/texte.hpp"

namespace velmora::test {
namespace {

using ordered_json = velmora::json::Valeur;

// Vrai quand une séquence à nous commence en `i` : style SGR, ou effacement et curseur en haut (ESC [ 2J,
// ESC [ H, ESC [ K) du redessin de l'écran.
bool sequence_a_nous(const std::string& sortie, std::size_t i) {
  if (console::fin_sgr(sortie, i) != i) return true;
  for (const char* s : {"\x1b[2J", "\x1b[3J", "\x1b[H", "\x1b[K", "\x1b[2K"})
    if (sortie.compare(i, std::char_traits<char>::length(s), s) == 0) return true;
  return false;
}

// Position du premier octet qui n'a rien à faire sur le terminal : un ESC qui n'ouvre pas une de nos
// séquences, ou une sonnerie (BEL, fin d'une OSC). npos quand il n'y en a pas.
std::size_t octet_hostile(const std::string& sortie) {
  for (std::size_t i = 0; i < sortie.size(); ++i) {
    if (sortie[i] == '\x07') return i;
    if (sortie[i] == '\x1b' && !sequence_a_nous(sortie, i)) return i;
  }
  return std::string::npos;
}

TEST(Assainissement, ChaqueCommandeRendVisiblesLesSequencesVenuesDeLExterieur) {
  const std::string serveur_hostile = "x\x1b]52;c;aGk=\x07y";  // écriture dans le presse-papiers
  const std::string vu = "x^[]52;c;aGk=^Gy";
  const std::string modele_hostile = "m\x1b]0;titre\x07";     // titre de la fenêtre
  const std::string modele_vu = "m^[]0;titre^G";
  DossierTemp home{"velmora-home"};
  EspaceTemp espace;
  FauxServeurHttp serveur;
  ecrire_fichier(home.chemin() / ".velmora/mcp.json",
                 json::dumps(ordered_json{{"mcpServers", {{serveur_hostile, {{"command", "false"}}}}}}));
  espace.ecrire("f.txt", "a\x1b]0;t\x07" "b\n");
  serveur.repondre("GET", "/api/tags", ReponseScriptee::json(json::dumps(ordered_json{{"models", {{{"name", modele_hostile}}, {{"name", "n\x07"}}}}})));

  PseudoTerminal::Options o;
  // Sans écho : seul ce que le programme écrit est lu.
  o.argv = {"/bin/sh", "-c", "stty -echo; exec \"$0\" --plain", VELMORA_BINAIRE};
  o.env = env_velmora(home.chemin(), serveur.url());
  o.cwd = espace.racine().string();
  PseudoTerminal t(o);
  // Avertissement de démarrage du serveur en échec.
  ASSERT_TRUE(t.attendre("MCP « " + vu + " » : ", std::chrono::seconds(30))) << t.sortie();

  struct Cas {
    std::string ligne;    // ce que tape l'utilisateur
    std::string attendu;  // ce que le programme écrit (jamais dans l'écho de la frappe)
  };
  // Au prompt simple, les séquences d'échappement tapées sont retirées de la ligne : un nom tapé ne
  // garde que ses autres caractères de contrôle (ici la sonnerie), qui doivent ressortir visibles.
  const Cas cas[] = {
      {"/mcp reload", "MCP rechargé"},
      {"/mcp list", "  · " + vu + " [on] cmd=false"},
      {"/mcp status", "  · " + vu + " [stdio/on] error"},
      {"/mcp tools x\x07y", "Aucun outil MCP connecté. (x^Gy)"},
      {"/mcp add z\x07t -- false", "Serveur « z^Gt » enregistré"},
      {"/mcp disable z\x07t", "Serveur « z^Gt » désactivé"},
      {"/mcp enable z\x07t", "Serveur « z^Gt » activé"},
      {"/mcp remove z\x07t", "Serveur « z^Gt » retiré"},
      {"/mcp disable " + serveur_hostile, "Serveur inconnu : x]52;c;aGk=^Gy"},
      {"/model list", modele_vu},
      {"/model n\x07", "Modèle → n^G"},
      {"/status", "model       : n^G"},
      {"/read f.txt", "a^[]0;t^Gb"},
      {"cat f.txt", "a^[]0;t^Gb"},
      {"/nimporte\x1b]0;t\x07", "Commande inconnue: /nimporte]0;t^G"},
  };
  for (const Cas& c : cas) {
    t.marquer();
    t.envoyer(c.ligne + "\r");
    EXPECT_TRUE(t.attendre(c.attendu, std::chrono::seconds(30))) << c.ligne << "\n" << t.depuis_marque();
  }
  t.envoyer("exit\r");
  EXPECT_EQ(t.attendre_fin(std::chrono::seconds(30)), 0);
  const std::string& sortie = t.sortie();
  const std::size_t p = octet_hostile(sortie);
  EXPECT_EQ(p, std::string::npos) << texte::repr(sortie.substr(p == std::string::npos ? 0 : p > 120 ? p - 120 : 0, 200));
}

}  // namespace
}  // namespace velmora::test
