// L'invite de la palette du vrai programme, dans un pseudo-terminal puis dans tmux : NO_COLOR n'y laisse
// aucune couleur (invite, barre d'aide, menu), et dans une fenêtre plus étroite que l'invite le texte
// tapé la suit au lieu de recouvrir son chemin.
#include <gtest/gtest.h>

#include "cli/lancement/velmora_tmux.hpp"
#include "outils/pseudo_terminal.hpp"
#include "socle/texte.hpp"

namespace velmora::test {
namespace {

TEST(InviteSansCouleurs, AucuneCouleurDansLesOctetsEnvoyes) {
  DossierTemp home{"velmora-home"};
  EspaceTemp espace;
  FauxServeurHttp serveur;
  processus::Environnement env =
      env_velmora(home.chemin(), serveur.url(), {{"TERM", "xterm-256color"}, {"NO_COLOR", "1"}});
  PseudoTerminal::Options o;
  o.argv = {VELMORA_BINAIRE};
  o.env = std::map<std::string, std::string>(env.begin(), env.end());
  o.cwd = espace.racine().string();
  PseudoTerminal pt(o);
  ASSERT_TRUE(pt.attendre("Velmora", std::chrono::seconds(20))) << pt.sortie();
  ASSERT_TRUE(pt.attendre("commandes", std::chrono::seconds(10))) << pt.sortie();  // barre d'aide
  // Le menu ouvert, puis un élément choisi : seule la vidéo inverse le distingue.
  pt.envoyer("/he");
  ASSERT_TRUE(pt.attendre("/help", std::chrono::seconds(10))) << pt.sortie();
  pt.marquer();
  pt.envoyer("\t");
  ASSERT_TRUE(pt.attendre("7m", std::chrono::seconds(10))) << texte::repr(pt.depuis_marque());
  pt.envoyer("\x15\x04");
  ASSERT_EQ(pt.attendre_fin(std::chrono::seconds(20)), 0) << pt.sortie();
  const std::string& s = pt.sortie();
  for (const char* couleur : {"38;2;", "48;2;", "38;5;", "48;5;"})
    EXPECT_EQ(s.find(couleur), std::string::npos) << couleur << "\n" << texte::repr(s);
}

// 20 colonnes : l'invite (chemin compris) passe à la ligne, le texte tapé vient après « $ ».
TEST(InviteSansCouleurs, FenetreEtroiteLInvitePasseALaLigne) {
  VelmoraTmux b;
  const SessionTmux& t = b.lancer({}, {{"NO_COLOR", "1"}}, 20, 30);
  ASSERT_TRUE(t.attendre("Velmora")) << t.ecran();
  t.touches({"-l", "abc"});
  ASSERT_TRUE(t.attendre("$ abc")) << t.ecran();
  // Le chemin entier reste à l'écran, coupé seulement par le bord de la fenêtre (blancs et fins de
  // rangée ôtés des deux côtés : une rangée pleine peut finir par une espace).
  const auto compact = [](const std::string& x) {
    std::string r;
    for (char c : x)
      if (c != '\n' && c != ' ') r += c;
    return r;
  };
  EXPECT_NE(compact(t.ecran()).find(compact("Velmora › " + b.espace.racine().string() + " $ abc")), std::string::npos)
      << t.ecran();
  t.touches({"C-u"});
  t.touches({"C-d"});
  ASSERT_TRUE(t.attendre("FIN-DU-TEST")) << t.ecran();
  EXPECT_EQ(b.espace.lire("stty-avant"), b.espace.lire("stty-apres"));
}

}  // namespace
}  // namespace velmora::test
