// Un petit éditeur bâti sur la boîte à outils, lancé dans un pseudo-terminal : on lui envoie des
// frappes comme un utilisateur et on lit l'écran qu'un vrai terminal (libvterm) montrerait.
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outils/pseudo_terminal.hpp"
#include "outils/vterm.hpp"

namespace velmora::terminal {
namespace {

using namespace std::chrono_literals;
using test::PseudoTerminal;
using test::TerminalVirtuel;

class Session {
 public:
  // `groupe_a_part` : le programme tient seul le premier plan du terminal (voir PseudoTerminal).
  Session(std::vector<std::string> arguments, int lignes, int colonnes, bool groupe_a_part = false)
      : _pty(_options(std::move(arguments), lignes, colonnes, groupe_a_part)), _vt(lignes, colonnes) {}

  void envoyer(std::string_view octets) { _pty.envoyer(octets); }
  pid_t pid() const { return _pty.pid_programme(); }
  bool canonique() const { return _pty.canonique(); }
  TerminalVirtuel& vt() { return _vt; }

  // Lit la sortie du programme dans le terminal virtuel jusqu'à ce que `condition` soit vraie.
  bool attendre(const std::function<bool()>& condition, std::chrono::milliseconds delai = 10s) {
    const auto fin = std::chrono::steady_clock::now() + delai;
    for (;;) {
      if (condition()) return true;
      if (std::chrono::steady_clock::now() > fin) return false;
      _pty.lire(10ms);
      _nourrir();
    }
  }
  bool attendre_ligne(int r, const std::string& texte) {
    const bool ok = attendre([&] { return _vt.ligne(r) == texte; });
    if (!ok) ADD_FAILURE() << "ligne " << r << " : " << testing::PrintToString(_vt.ligne(r)) << " au lieu de "
                           << testing::PrintToString(texte) << "\n" << ecran();
    return ok;
  }
  bool attendre_ecran(const std::vector<std::string>& lignes) {
    const bool ok = attendre([&] {
      auto e = _vt.ecran();
      return std::vector<std::string>(e.begin(), e.begin() + std::min(e.size(), lignes.size())) == lignes;
    });
    if (!ok) ADD_FAILURE() << "écran :\n" << ecran();
    return ok;
  }
  std::string ecran() const {
    std::string s;
    for (const auto& l : _vt.ecran()) s += "|" + l + "\n";
    return s;
  }
  void redimensionner(int lignes, int colonnes) {
    // Ce qui est déjà arrivé est lu à l'ancienne taille.
    _pty.lire(20ms);
    _nourrir();
    _pty.redimensionner(static_cast<unsigned short>(lignes), static_cast<unsigned short>(colonnes));
    if (lignes > 0 && colonnes > 0) _vt.redimensionner(lignes, colonnes);
  }
  std::optional<int> fin() {
    auto code = _pty.attendre_fin(10s);
    _nourrir();
    return code;
  }

 private:
  // Donne au terminal virtuel ce que le programme a écrit depuis la dernière fois.
  void _nourrir() {
    _vt.ecrire(std::string_view(_pty.sortie()).substr(_lu));
    _lu = _pty.sortie().size();
  }
  static PseudoTerminal::Options _options(std::vector<std::string> arguments, int lignes, int colonnes,
                                          bool groupe_a_part) {
    PseudoTerminal::Options o;
    o.groupe_au_premier_plan = groupe_a_part;
    o.argv = {VELMORA_EDITEUR_ESSAI};
    for (auto& a : arguments) o.argv.push_back(std::move(a));
    o.lignes = static_cast<unsigned short>(lignes);
    o.colonnes = static_cast<unsigned short>(colonnes);
    return o;
  }
  PseudoTerminal _pty;
  TerminalVirtuel _vt;
  std::size_t _lu = 0;
};

const std::string BARRE = "Tab : compléter · Ctrl-D : fin";

TEST(ApplicationPty, InviteEnLigneFrappeMenuHistoriqueCollage) {
  Session s({}, 12, 50);
  ASSERT_TRUE(s.attendre_ecran({"›", BARRE}));
  EXPECT_EQ(s.vt().curseur(), (TerminalVirtuel::Position{0, 2}));
  EXPECT_TRUE(s.vt().cellule(0, 0).gras);

  // Le menu s'ouvre pendant la frappe, sous la saisie ; Tab choisit le premier élément.
  s.envoyer("/m");
  ASSERT_TRUE(s.attendre_ecran({"› /m", "  /modele", "  /mcp", "", BARRE}));
  s.envoyer("\t");
  ASSERT_TRUE(s.attendre_ecran({"› /modele", "  /modele", "  /mcp", "  change de modèle", BARRE}));
  EXPECT_EQ(s.vt().cellule(1, 2).fond, TerminalVirtuel::Couleur::de_rvb(0xff6b1a));

  // Entrée : la ligne reste, menu et barre disparaissent, la lecture suivante commence dessous.
  s.envoyer("\r");
  ASSERT_TRUE(s.attendre_ecran({"› /modele", "lu: /modele", "›", BARRE}));
  EXPECT_EQ(s.vt().curseur(), (TerminalVirtuel::Position{2, 2}));

  // Édition et historique : Haut rappelle la ligne, Ctrl-W efface un mot, Ctrl-A va au début.
  s.envoyer("un deux");
  ASSERT_TRUE(s.attendre_ligne(2, "› un deux"));
  s.envoyer("\x17");
  ASSERT_TRUE(s.attendre_ligne(2, "› un"));
  s.envoyer("\x1b[A");
  ASSERT_TRUE(s.attendre_ligne(2, "› /modele"));
  s.envoyer("\x01" "x");
  ASSERT_TRUE(s.attendre_ligne(2, "› x/modele"));
  EXPECT_EQ(s.vt().curseur(), (TerminalVirtuel::Position{2, 3}));
  s.envoyer("\x05\x15");  // Ctrl-E puis Ctrl-U
  ASSERT_TRUE(s.attendre_ligne(2, "›"));

  // Un collage arrive en un bloc : séquences et contrôles y sont du texte, rien n'est exécuté.
  s.envoyer("\x1b[200~collé é \x1b[A\x1b[201~");
  ASSERT_TRUE(s.attendre_ligne(2, "› collé é ^[[A"));
  // Un long collage se replie sur plusieurs rangées.
  s.envoyer("\x15\x1b[200~" + std::string(70, 'a') + "\x1b[201~");
  ASSERT_TRUE(s.attendre_ecran({"› /modele", "lu: /modele", "› " + std::string(48, 'a'), "  " + std::string(22, 'a'), BARRE}));

  // Ctrl-C : nouvelle lecture sous « ^C » ; Ctrl-D sur une saisie vide : fin propre.
  s.envoyer("\x03");
  ASSERT_TRUE(s.attendre_ligne(5, "›"));
  EXPECT_EQ(s.vt().ligne(4), "^C");
  s.envoyer("\x04");
  EXPECT_EQ(s.fin(), 0);
  EXPECT_TRUE(s.attendre_ligne(6, "au revoir"));
  EXPECT_TRUE(s.vt().curseur_visible());
}

TEST(ApplicationPty, FrappeDAvanceGardeePourLaLectureSuivante) {
  Session s({}, 12, 40);
  ASSERT_TRUE(s.attendre_ecran({"›", BARRE}));
  s.envoyer("un\rdeux\rtrois");
  ASSERT_TRUE(s.attendre_ecran({"› un", "lu: un", "› deux", "lu: deux", "› trois", BARRE}));
  s.envoyer("\x05\x15\x04");
  EXPECT_EQ(s.fin(), 0);
}

TEST(ApplicationPty, EcritureDUnAutreFilAuDessusDeLInvite) {
  Session s({}, 12, 40);
  ASSERT_TRUE(s.attendre_ecran({"›", BARRE}));
  s.envoyer("/fil\r");
  ASSERT_TRUE(s.attendre_ecran({"› /fil", "lu: /fil", "tic 1", "tic 2", "tic 3", "›", BARRE}));
  s.envoyer("ok");
  ASSERT_TRUE(s.attendre_ligne(5, "› ok"));
  s.envoyer("\x15\x04");
  EXPECT_EQ(s.fin(), 0);
}

TEST(ApplicationPty, RedimensionsJusquAZeroPuisEcranCoherent) {
  Session s({}, 12, 40);
  ASSERT_TRUE(s.attendre_ecran({"›", BARRE}));
  s.envoyer("bonjour tout le monde");
  ASSERT_TRUE(s.attendre_ligne(0, "› bonjour tout le monde"));
  // Plus étroit : la saisie se replie, la barre est coupée au bord.
  s.redimensionner(12, 12);
  ASSERT_TRUE(s.attendre_ecran({"› bonjour to", "  ut le mond", "  e", "Tab : complé"}));
  for (auto [l, c] : std::vector<std::pair<int, int>>{{1, 1}, {0, 0}, {2, 3}}) {
    s.redimensionner(l, c);
    s.envoyer("!");
  }
  s.redimensionner(12, 40);
  s.envoyer("?");
  ASSERT_TRUE(s.attendre([&] {
    for (int r = 0; r < 12; ++r)
      if (s.vt().ligne(r) == "› bonjour tout le monde!!!?") return r + 1 < 12 && s.vt().ligne(r + 1) == BARRE;
    return false;
  })) << s.ecran();
  s.envoyer("\x15\x04");
  EXPECT_EQ(s.fin(), 0);
}

TEST(ApplicationPty, PleinEcranAvecSourisPuisTerminalRendu) {
  Session s({"--plein-ecran"}, 8, 40);
  ASSERT_TRUE(s.attendre([&] { return s.vt().ecran_alternatif() && s.vt().ligne(7) == BARRE; })) << s.ecran();
  EXPECT_EQ(s.vt().mode_souris(), 2);  // boutons et glisser, sans tout mouvement
  EXPECT_EQ(s.vt().ligne(6), "›");
  s.envoyer("bonjour\r");
  ASSERT_TRUE(s.attendre_ligne(0, "lu: bonjour"));
  s.envoyer("/p\t\r");
  ASSERT_TRUE(s.attendre_ligne(1, "lu: /plan"));
  EXPECT_EQ(s.vt().ligne(6), "›");
  // Un clic ou la molette ne tapent rien dans la saisie.
  s.envoyer("\x1b[<0;5;3M\x1b[<0;5;3m\x1b[<64;5;3Mz");
  ASSERT_TRUE(s.attendre_ligne(6, "› z"));
  s.envoyer("\x15\x04");
  EXPECT_EQ(s.fin(), 0);
  EXPECT_FALSE(s.vt().ecran_alternatif());
  EXPECT_EQ(s.vt().mode_souris(), 0);
  EXPECT_TRUE(s.vt().curseur_visible());
}

// État du processus lu dans /proc (« T » : arrêté).
char etat(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  const std::string tout((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const auto p = tout.rfind(')');
  return p == std::string::npos || p + 2 >= tout.size() ? '\0' : tout[p + 2];
}

// Arrêtée de dehors (`kill -TSTP`), seule au premier plan du terminal, puis reprise (`kill -CONT`) :
// pendant l'arrêt le terminal est rendu ; à la reprise l'image revient (en ligne : une zone neuve sous
// la dernière trame, laissée à l'écran) et les touches sont lues.
TEST(ApplicationPty, ArreteeDeDehorsPuisReprise) {
  for (const bool plein : {false, true}) {
    SCOPED_TRACE(plein ? "plein écran" : "en ligne");
    Session s(plein ? std::vector<std::string>{"--plein-ecran"} : std::vector<std::string>{}, 8, 40, true);
    const auto barre_a = [&](int r) { return s.vt().ligne(r) == BARRE && s.vt().ecran_alternatif() == plein; };
    const int rangee_barre = plein ? 7 : 1;
    ASSERT_TRUE(s.attendre([&] { return barre_a(rangee_barre); })) << s.ecran();
    s.envoyer("ab");
    ASSERT_TRUE(s.attendre_ligne(plein ? 6 : 0, "› ab"));
    EXPECT_FALSE(s.canonique());

    ASSERT_EQ(::kill(s.pid(), SIGTSTP), 0);
    ASSERT_TRUE(s.attendre([&] { return etat(s.pid()) == 'T'; })) << "pas arrêtée";
    ASSERT_TRUE(s.attendre([&] { return !s.vt().ecran_alternatif() && s.vt().curseur_visible(); })) << s.ecran();
    EXPECT_TRUE(s.canonique());
    EXPECT_EQ(s.vt().mode_souris(), 0);

    ASSERT_EQ(::kill(s.pid(), SIGCONT), 0);
    // En ligne, la dernière trame reste (sans la barre) et la zone neuve vient dessous.
    const int rangee = plein ? 6 : 1;
    ASSERT_TRUE(s.attendre([&] { return barre_a(rangee + 1) && !s.canonique(); })) << s.ecran();
    s.envoyer("c");
    ASSERT_TRUE(s.attendre_ligne(rangee, "› abc"));
    if (!plein) EXPECT_EQ(s.vt().ligne(0), "› ab");
    EXPECT_EQ(s.vt().mode_souris(), plein ? 2 : 0);
    s.envoyer("\x15\x04");
    EXPECT_EQ(s.fin(), 0);
    EXPECT_FALSE(s.vt().ecran_alternatif());
  }
}

}  // namespace
}  // namespace velmora::terminal
