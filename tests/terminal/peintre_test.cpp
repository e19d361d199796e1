// Grille et peintre : ce que libvterm affiche après les octets du peintre est la trame voulue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "outils/vterm.hpp"
#include "terminal/barre_outils.hpp"
#include "terminal/disposition.hpp"
#include "terminal/editeur.hpp"
#include "terminal/fenetre.hpp"
#include "terminal/grille.hpp"
#include "terminal/peintre.hpp"

namespace velmora::terminal {
namespace {

using test::TerminalVirtuel;

TerminalVirtuel::Couleur couleur_attendue(Couleur c) {
  TerminalVirtuel::Couleur r;
  if (c.est_rvb()) return TerminalVirtuel::Couleur::de_rvb(c.valeur());
  if (c.est_palette()) {
    r.genre = TerminalVirtuel::Couleur::Genre::palette;
    r.index = static_cast<int>(c.valeur());
  }
  return r;
}

// Compare case par case l'écran de `vt` à la grille `g` (texte, largeur, attributs, couleurs, curseur).
void verifier(const TerminalVirtuel& vt, const Grille& g, const std::string& cas) {
  for (int y = 0; y < g.hauteur(); ++y) {
    for (int x = 0; x < g.largeur(); ++x) {
      const Cellule& c = g.cellule(x, y);
      const auto v = vt.cellule(y, x);
      SCOPED_TRACE(cas + " case " + std::to_string(x) + "," + std::to_string(y));
      if (c.suite()) {
        EXPECT_TRUE(v.suite);
        continue;
      }
      const std::string t = g.grappe(c);
      EXPECT_EQ(v.texte.empty() ? std::string(" ") : v.texte, t);
      EXPECT_EQ(v.largeur, c.largeur);
      EXPECT_EQ(v.gras, c.style.a(ATTR_GRAS));
      EXPECT_EQ(v.italique, c.style.a(ATTR_ITALIQUE));
      EXPECT_EQ(v.souligne != 0, c.style.a(ATTR_SOULIGNE));
      EXPECT_EQ(v.inverse, c.style.a(ATTR_INVERSE));
      EXPECT_EQ(v.barre, c.style.a(ATTR_BARRE));
      EXPECT_EQ(v.avant, couleur_attendue(c.style.avant));
      EXPECT_EQ(v.fond, couleur_attendue(c.style.fond));
    }
  }
  if (g.curseur_visible()) {
    EXPECT_EQ(vt.curseur(), (TerminalVirtuel::Position{g.curseur_y(), g.curseur_x()})) << cas;
  }
  EXPECT_EQ(vt.curseur_visible(), g.curseur_visible()) << cas;
}

const Style ORANGE_GRAS{Couleur::rvb(0xff6b1a), Couleur{}, ATTR_GRAS};
const Style MENU{Couleur::rvb(0xeceae4), Couleur::rvb(0x0a0a0a), 0};
const Style DIVERS{Couleur::palette(3), Couleur::palette(200), ATTR_ITALIQUE | ATTR_SOULIGNE | ATTR_BARRE};

struct Trame {
  int l, h;
  std::function<void(Grille&)> dessiner;
  Grille construire() const {
    Grille g(l, h);
    dessiner(g);
    return g;
  }
};

TEST(Peintre, DeuxTramesSuccessivesDonnentLaSeconde) {
  auto base = [](Grille& g) {
    g.ecrire(0, 0, "Bonjour le monde", ORANGE_GRAS);
    g.ecrire(0, 1, "ligne deux 漢字", {});
    g.remplir({2, 3, 10, 2}, MENU);
    g.ecrire(3, 3, "menu", MENU);
    g.placer_curseur(5, 2);
  };
  struct Cas {
    const char* nom;
    Trame a, b;
  };
  const Cas cas[] = {
      {"une ligne change", {20, 6, base}, {20, 6, [&](Grille& g) {
         base(g);
         g.ecrire(0, 1, "autre ligne", DIVERS);
       }}},
      {"style seul", {20, 6, base}, {20, 6, [&](Grille& g) {
         base(g);
         g.styler({0, 0, 7, 1}, DIVERS);
       }}},
      {"large en dernière colonne", {10, 3, base}, {10, 3, [](Grille& g) {
         EXPECT_EQ(g.ecrire(0, 0, "abcdefghi漢", {}), 10);
         g.ecrire(8, 1, "漢", ORANGE_GRAS);
         g.placer_curseur(9, 2);
       }}},
      {"combinant et émoji", {20, 4, base}, {20, 4, [](Grille& g) {
         g.ecrire(0, 0, "e\u0301t\u00e9 \U0001F600 fin", ORANGE_GRAS);
         g.ecrire(0, 1, "\u0301orphelin", {});
         g.placer_curseur(0, 3, false);
       }}},
      {"moitié de large écrasée", {10, 2, [](Grille& g) { g.ecrire(0, 0, "漢字ab", {}); }},
       {10, 2, [](Grille& g) {
          g.ecrire(0, 0, "漢字ab", {});
          g.ecrire(1, 0, "x", ORANGE_GRAS);  // efface la moitié gauche de 漢
          g.ecrire(4, 0, "字", {});          // large sur deux étroits
        }}},
      {"étroit puis large au même endroit", {10, 2, [](Grille& g) { g.ecrire(0, 0, "abcd", {}); }},
       {10, 2, [](Grille& g) { g.ecrire(1, 0, "漢", DIVERS); }}},
      {"contrôles visibles", {12, 2, base}, {12, 2, [](Grille& g) {
         g.ecrire(0, 0, "a\x1b[31mb\tc", {});
         g.ecrire(0, 1, "\x07\x9b", {});
       }}},
      {"rétrécit", {20, 6, base}, {8, 3, [&](Grille& g) { base(g); }}},
      {"grandit", {8, 3, base}, {30, 8, [&](Grille& g) {
         base(g);
         g.ecrire(0, 7, "bas", DIVERS);
       }}},
      {"1x1", {20, 6, base}, {1, 1, [](Grille& g) {
         g.ecrire(0, 0, "漢", {});
         g.placer_curseur(0, 0);
       }}},
  };
  for (const auto& c : cas) {
    TerminalVirtuel vt(c.a.h, c.a.l);
    Peintre p;
    std::string octets;
    p.peindre(c.a.construire(), octets);
    vt.ecrire(octets);
    verifier(vt, c.a.construire(), std::string(c.nom) + " (A)");
    if (c.b.l != c.a.l || c.b.h != c.a.h) vt.redimensionner(c.b.h, c.b.l);
    octets.clear();
    const Grille b = c.b.construire();
    p.peindre(b, octets);
    vt.ecrire(octets);
    verifier(vt, b, c.nom);
    // Une trame inchangée n'écrit rien.
    octets.clear();
    p.peindre(b, octets);
    EXPECT_EQ(octets, "") << c.nom;
  }
}

TEST(Peintre, UneLigneChangeeNEcritQueCetteLigne) {
  Grille a(200, 60), b(200, 60);
  for (int y = 0; y < 60; ++y) {
    a.ecrire(0, y, std::string(200, 'a' + y % 26), y % 2 ? ORANGE_GRAS : MENU);
    b.ecrire(0, y, std::string(200, 'a' + y % 26), y % 2 ? ORANGE_GRAS : MENU);
  }
  b.ecrire(10, 30, "changé", DIVERS);
  Peintre p;
  std::string octets;
  p.peindre(a, octets);
  octets.clear();
  p.peindre(b, octets);
  EXPECT_EQ(p.cases_ecrites(), 6u);
  EXPECT_LT(octets.size(), 80u);
  TerminalVirtuel vt(60, 200);
  std::string tout;
  Peintre q;
  q.peindre(a, tout);
  q.peindre(b, tout);
  vt.ecrire(tout);
  verifier(vt, b, "grande trame");
}

TEST(Peintre, GrappeDeLargeurIncertaineNeDecalePasLaSuite) {
  // libvterm compte « ❤️ » pour une case, d'autres terminaux pour deux : la suite reste en place.
  Grille g(10, 1);
  g.ecrire(0, 0, "\u2764\uFE0Fab", {});
  Peintre p;
  std::string octets;
  p.peindre(g, octets);
  TerminalVirtuel vt(1, 10);
  vt.ecrire(octets);
  EXPECT_EQ(vt.cellule(0, 2).texte, "a");
  EXPECT_EQ(vt.cellule(0, 3).texte, "b");
}

// Compare à la grille les cases que libvterm montre, sauf les grappes incertaines et leurs moitiés
// droites (libvterm ne leur donne pas la largeur que la grille retient : il peut les rogner).
void verifier_hors_incertaines(const TerminalVirtuel& vt, const Grille& g, int decalage, const std::string& cas) {
  for (int y = 0; y < g.hauteur(); ++y)
    for (int x = 0; x < g.largeur(); ++x) {
      const Cellule& c = g.cellule(x, y);
      if (c.suite() || (c.drapeaux & Cellule::INCERTAINE)) continue;
      const auto v = vt.cellule(y + decalage, x);
      EXPECT_EQ(v.texte.empty() ? std::string(" ") : v.texte, g.grappe(c)) << cas << " case " << x << "," << y;
    }
}

// Vrai si, après chaque grappe incertaine de `g` écrite dans `octets`, le premier octet qui n'est pas
// un changement de style ou de visibilité du curseur ouvre un déplacement explicite (CR, CUP, CHA…),
// ou si la trame finit là.
::testing::AssertionResult deplacement_apres_incertaines(const Grille& g, const std::string& octets) {
  std::vector<std::string> grappes;
  for (int y = 0; y < g.hauteur(); ++y)
    for (int x = 0; x < g.largeur(); ++x)
      if (g.cellule(x, y).drapeaux & Cellule::INCERTAINE) grappes.push_back(g.grappe(g.cellule(x, y)));
  std::size_t vues = 0;
  for (const auto& gr : grappes) {
    for (std::size_t i = octets.find(gr); i != std::string::npos; i = octets.find(gr, i + 1)) {
      ++vues;
      std::size_t k = i + gr.size();
      while (k < octets.size() && octets.compare(k, 2, "\x1b[") == 0) {
        std::size_t f = k + 2;
        while (f < octets.size() && !(octets[f] >= 0x40 && octets[f] <= 0x7e)) ++f;
        if (f >= octets.size()) break;
        const char fin = octets[f];
        if (fin != 'm' && fin != 'l' && fin != 'h') break;
        k = f + 1;
      }
      if (k >= octets.size() || octets[k] == '\r') continue;
      const std::string_view reste(octets.data() + k, octets.size() - k);
      if (reste.substr(0, 2) == "\x1b[") {
        std::size_t f = 2;
        while (f < reste.size() && !(reste[f] >= 0x40 && reste[f] <= 0x7e)) ++f;
        if (f < reste.size() && std::string_view("HGABCDdf").find(reste[f]) != std::string_view::npos) continue;
      }
      return ::testing::AssertionFailure() << "pas de déplacement après " << gr << " : "
                                           << testing::PrintToString(std::string(reste.substr(0, 16)));
    }
  }
  if (vues == 0) return ::testing::AssertionFailure() << "aucune grappe incertaine écrite";
  return ::testing::AssertionSuccess();
}

TEST(Peintre, GrappeIncertaineSuivieDUnDeplacementExplicite) {
  // Famille ZWJ, teinte, drapeau, VS16 : en tête, au milieu, en dernière case non blanche d'une ligne,
  // et une ligne suivante qui commence à la colonne où finit la précédente.
  const std::string ligne = "\U0001F389\U0001F680\U0001F44D\U0001F3FD \U0001F468\u200D\U0001F469\u200D\U0001F467 "
                            "\u2705 \u2764\uFE0F";
  auto a = [&](Grille& g) {
    g.ecrire(0, 0, ligne, {});
    g.ecrire(0, 1, "\U0001F44D\U0001F3FD" "ab", ORANGE_GRAS);
    g.ecrire(0, 2, "ab\u2764\uFE0F", {});
    g.ecrire(4, 3, "cd\U0001F1EB\U0001F1F7", MENU);
    g.ecrire(8, 4, "ef", {});
    g.placer_curseur(15, 0);
  };
  auto b = [&](Grille& g) {  // les incertaines changent de place et de sorte
    g.ecrire(0, 0, ligne, {});
    g.ecrire(0, 0, "\U0001F469\u200D\U0001F469\u200D\U0001F466", {});
    g.ecrire(0, 1, "x\U0001F1E9\U0001F1EA" "ab", ORANGE_GRAS);
    g.ecrire(0, 2, "abc\u263A\uFE0E", {});
    g.ecrire(4, 3, "cd\U0001F44D\U0001F3FB", MENU);
    g.ecrire(8, 4, "ef", {});
    g.placer_curseur(2, 4, false);
  };
  for (const auto mode : {Peintre::Mode::plein_ecran, Peintre::Mode::en_ligne}) {
    const std::string nom = mode == Peintre::Mode::plein_ecran ? "plein écran" : "en ligne";
    TerminalVirtuel vt(6, 24);
    Peintre p(mode);
    std::string octets;
    const Trame ta{24, 5, a}, tb{24, 5, b};
    const Grille ga = ta.construire(), gb = tb.construire();
    p.peindre(ga, octets);
    EXPECT_TRUE(deplacement_apres_incertaines(ga, octets)) << nom;
    vt.ecrire(octets);
    verifier_hors_incertaines(vt, ga, 0, nom + " (A)");
    EXPECT_EQ(vt.cellule(0, 10).texte, "\u2705") << nom;
    octets.clear();
    p.peindre(gb, octets);
    EXPECT_TRUE(deplacement_apres_incertaines(gb, octets)) << nom;
    vt.ecrire(octets);
    verifier_hors_incertaines(vt, gb, 0, nom + " (B)");
  }
  // En dernière colonne : déplacement explicite (absolu en plein écran) vers la ligne suivante.
  Grille g(10, 3);
  g.ecrire(8, 0, "\U0001F468\u200D\U0001F469\u200D\U0001F467", {});
  g.ecrire(0, 1, "suite", {});
  Peintre p;
  std::string octets;
  p.peindre(g, octets);
  EXPECT_TRUE(deplacement_apres_incertaines(g, octets));
  EXPECT_NE(octets.find("\x1b[2;1H"), std::string::npos) << testing::PrintToString(octets);
}

TEST(Peintre, TailleNulleEtRetour) {
  Peintre p;
  std::string octets;
  Grille vide(0, 0);
  p.peindre(vide, octets);
  EXPECT_EQ(octets, "");
  Grille negative(-3, 5);
  EXPECT_EQ(negative.largeur(), 0);
  EXPECT_EQ(negative.ecrire(0, 0, "x", {}), 0);
  p.peindre(negative, octets);
  EXPECT_EQ(octets, "");
  Grille g(5, 2);
  g.ecrire(0, 0, "abc", {});
  p.peindre(g, octets);
  TerminalVirtuel vt(2, 5);
  vt.ecrire(octets);
  verifier(vt, g, "après 0x0");
}

TEST(Peintre, ModeEnLigneSousLeCurseur) {
  TerminalVirtuel vt(6, 20);
  vt.ecrire("avant 1\r\navant 2\r\n");
  Peintre p(Peintre::Mode::en_ligne);
  std::string octets;
  Grille g(20, 2);
  g.ecrire(0, 0, "> saisie", ORANGE_GRAS);
  g.ecrire(0, 1, "barre", MENU);
  g.placer_curseur(8, 0);
  p.peindre(g, octets);
  vt.ecrire(octets);
  EXPECT_EQ(vt.ecran(), (std::vector<std::string>{"avant 1", "avant 2", "> saisie", "barre", "", ""}));
  EXPECT_EQ(vt.curseur(), (TerminalVirtuel::Position{2, 8}));
  // La zone grandit jusqu'à faire défiler le terminal, puis rétrécit.
  Grille h(20, 5);
  h.ecrire(0, 0, "> saisie", ORANGE_GRAS);
  for (int y = 1; y < 5; ++y) h.ecrire(0, y, "menu " + std::to_string(y), MENU);
  h.placer_curseur(8, 0);
  octets.clear();
  p.peindre(h, octets);
  vt.ecrire(octets);
  EXPECT_EQ(vt.ecran(), (std::vector<std::string>{"avant 2", "> saisie", "menu 1", "menu 2", "menu 3", "menu 4"}));
  EXPECT_EQ(vt.curseur(), (TerminalVirtuel::Position{1, 8}));
  octets.clear();
  p.peindre(g, octets);
  vt.ecrire(octets);
  EXPECT_EQ(vt.ecran(), (std::vector<std::string>{"avant 2", "> saisie", "barre", "", "", ""}));
  // Effacer pour écrire au-dessus, puis repeindre ; terminer laisse la trame et passe à la ligne.
  octets.clear();
  p.effacer(octets);
  octets += "message\r\n";
  p.peindre(g, octets);
  vt.ecrire(octets);
  EXPECT_EQ(vt.ecran(), (std::vector<std::string>{"avant 2", "message", "> saisie", "barre", "", ""}));
  octets.clear();
  p.terminer(octets);
  vt.ecrire(octets);
  EXPECT_EQ(vt.curseur(), (TerminalVirtuel::Position{4, 0}));
  EXPECT_TRUE(vt.curseur_visible());
}

TEST(Peintre, RepeintureEntiereDeStylesVaries) {
  // Styles de toutes les sortes qui alternent (écarts retenus d'une trame à l'autre), larges dans
  // les suites, moitiés d'un large de styles différents, grappes longues au milieu (les incertaines : test à part).
  std::vector<Style> styles;
  const Couleur couleurs[] = {Couleur{}, Couleur::palette(1), Couleur::palette(12), Couleur::palette(200),
                              Couleur::rvb(0xff6b1a), Couleur::rvb(0x000000), Couleur::rvb(0x0a0b0c)};
  for (int i = 0; i < 40; ++i)
    styles.push_back({couleurs[i % 7], couleurs[(i * 3 + 1) % 7], static_cast<std::uint16_t>((i * 37) & 0xFD)});
  // Assez de paires de styles successifs pour que des écarts retenus se chassent l'un l'autre.
  Grille g(120, 30);
  for (int y = 0; y < 29; ++y) {
    int x = 0;
    for (int k = 0; x < 120; ++k) {
      const char* mots[] = {"mot ", "été ", "漢字", "e\u0301 ", "o\u0308\u0323", "\U0001F600", "z"};
      x = g.ecrire(x, y, mots[(k + y) % 7], styles[static_cast<std::size_t>((k * k * 7 + y * 13 + k) % 40)]);
    }
  }
  g.styler({5, 2, 10, 1}, DIVERS);  // coupe des larges en deux styles
  g.ecrire(0, 29, "   blancs en tête", styles[3]);
  g.placer_curseur(2, 6);
  // Grappes à écrire : celles d'entre la première et la dernière case non blanche de chaque ligne.
  const std::size_t grappes = [&] {
    std::size_t n = 0;
    for (int y = 0; y < g.hauteur(); ++y) {
      int x0 = 0, x1 = g.largeur();
      while (x1 > 0 && meme_octets(g.cellule(x1 - 1, y), Cellule{})) --x1;
      while (x0 < x1 && meme_octets(g.cellule(x0, y), Cellule{})) ++x0;
      for (int x = x0; x < x1; ++x) n += !g.cellule(x, y).suite();
    }
    return n;
  }();
  Peintre p;
  for (int tour = 0; tour < 3; ++tour) {
    TerminalVirtuel vt(30, 120);
    std::string octets;
    p.invalider();
    p.peindre(g, octets);
    vt.ecrire(octets);
    verifier(vt, g, "tour " + std::to_string(tour));
    // Les blancs du style par défaut aux bouts des lignes ne s'écrivent pas (écran effacé).
    EXPECT_EQ(p.cases_ecrites(), grappes) << tour;
    // Le début de chaque ligne suivante se rejoint par retour chariot et saut de ligne.
    EXPECT_EQ(octets.find("\x1b[2;1H"), std::string::npos);
  }
  // Une trame partielle après la repeinture : un style de l'écart retenu, dans l'autre sens.
  Grille h = g;
  h.ecrire(0, 1, "xy", styles[0]);
  h.ecrire(30, 4, "漢", styles[1]);
  TerminalVirtuel vt(30, 120);
  std::string octets;
  p.invalider();
  p.peindre(g, octets);
  p.peindre(h, octets);
  vt.ecrire(octets);
  verifier(vt, h, "partielle");
}

}  // namespace
}  // namespace velmora::terminal

namespace velmora::terminal {
namespace {

bool meme_contenu(const Grille& a, const Grille& b, int y) {
  for (int x = 0; x < a.largeur(); ++x) {
    const Cellule& p = a.cellule(x, y);
    const Cellule& q = b.cellule(x, y);
    if (!(p.style == q.style) || p.largeur != q.largeur || p.drapeaux != q.drapeaux || a.grappe(p) != b.grappe(q))
      return false;
  }
  return true;
}

TEST(Grille, EcrituresParBlocsGardentLesReglesDesLarges) {
  struct Cas {
    const char* nom;
    std::function<void(Grille&)> ecrire;
    const char* ligne;     // texte attendu de la ligne 0 (moitiés droites sautées)
    const char* largeurs;  // largeur de chaque case, en chiffres
  };
  const Cas cas[] = {
      {"ASCII sur deux larges", [](Grille& g) { g.ecrire(1, 0, "ab", ORANGE_GRAS); }, " ab 漢  ", "11112011"},
      {"remplissage sur deux larges", [](Grille& g) { g.remplir({1, 0, 2, 1}, MENU); }, "    漢  ", "11112011"},
      {"départ négatif", [](Grille& g) { EXPECT_EQ(g.ecrire(-2, 0, "abcd", {}), 2); }, "cd字漢  ", "11202011"},
      {"borne", [](Grille& g) { EXPECT_EQ(g.ecrire(0, 0, "abcdefgh", {}, 3), 3); }, "abc 漢  ", "11112011"},
      {"lettre et marque combinante", [](Grille& g) { g.ecrire(0, 0, "abe\u0301cd", {}); },
       "abe\u0301cd   ", "11111111"},
      {"latin-1, puis latin-1 et marque combinante", [](Grille& g) { g.ecrire(0, 0, "aéé\u0301b", {}); },
       "aéé\u0301b漢  ", "11112011"},
      {"remplissage sur une moitié droite, puis contrôle à sa gauche",
       [](Grille& g) {
         g.remplir({1, 0, 1, 1}, MENU);
         g.ecrire(0, 0, "\x01", {});
       },
       "^A字漢  ", "11202011"},
      {"remplissage jusqu'à une moitié gauche, puis lettres de part et d'autre",
       [](Grille& g) {
         g.remplir({0, 0, 1, 1}, MENU);
         g.ecrire(1, 0, "b", {});
         g.ecrire(0, 0, "€", {});
       },
       "€b字漢  ", "11202011"},
      {"remplissage sur une moitié gauche, lettre sur sa moitié droite, large devant",
       [](Grille& g) {
         g.remplir({2, 0, 1, 1}, MENU);
         g.ecrire(3, 0, "b", {});
         g.ecrire(1, 0, "字", {});
       },
       " 字b漢  ", "12012011"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    Grille g(8, 1);
    g.ecrire(0, 0, "漢字漢", {});
    c.ecrire(g);
    EXPECT_EQ(g.texte_ligne(0), c.ligne);
    std::string largeurs;
    for (int x = 0; x < 8; ++x) largeurs += static_cast<char>('0' + g.cellule(x, 0).largeur);
    EXPECT_EQ(largeurs, c.largeurs);
    // Dans une trame composée sur ces larges, les mêmes écritures finissent comme sur une grille vide :
    // les anciennes moitiés des cases non écrites ne touchent pas à ce que la trame écrit.
    Grille composee(8, 1);
    composee.ecrire(0, 0, "漢字漢", {});
    composee.ouvrir_trame();
    c.ecrire(composee);
    composee.fermer_trame();
    Grille vide(8, 1);
    c.ecrire(vide);
    EXPECT_TRUE(meme_contenu(composee, vide, 0))
        << "« " << composee.texte_ligne(0) << " » au lieu de « " << vide.texte_ligne(0) << " »";
  }
}

TEST(Grille, ReecritureIdentiqueNeChangeNiCasesNiVersion) {
  Grille g(10, 2);
  g.ecrire(0, 0, "漢e\u0301", ORANGE_GRAS);
  const std::uint64_t v = g.version_ligne(0);
  const std::size_t longues = g.nombre_longues();
  g.ecrire(0, 0, "漢e\u0301", ORANGE_GRAS);
  EXPECT_EQ(g.version_ligne(0), v);
  EXPECT_EQ(g.nombre_longues(), longues);  // la même grappe longue garde son entrée
  // La moitié droite stylée à part est refaite quand le large est réécrit à l'identique.
  g.styler({1, 0, 1, 1}, DIVERS);
  g.ecrire(0, 0, "漢", ORANGE_GRAS);
  EXPECT_EQ(g.cellule(1, 0).style, ORANGE_GRAS);
  EXPECT_NE(g.version_ligne(0), v);
  EXPECT_EQ(g.version_ligne(1), Grille(g).version_ligne(1));  // une copie garde les versions
}

TEST(Peintre, TrameRedessineeChaqueFoisCommeLaBoucle) {
  // La boucle remet sa grille à la taille et redessine tout à chaque trame : le peintre compare le
  // contenu, pas l'identité des lignes.
  struct Etape {
    const char* nom;
    std::function<void(Grille&)> dessiner;
    int cases;  // cases écrites attendues (-1 : sans attente)
  };
  auto base = [](Grille& g) {
    for (int y = 0; y < 6; ++y) g.ecrire(0, y, "réponse état 漢字 fin de ligne", y % 2 ? ORANGE_GRAS : MENU);
    g.placer_curseur(3, 5);
  };
  const Etape etapes[] = {
      {"première", base, -1},
      {"identique", base, 0},
      {"une case", [&](Grille& g) {
         base(g);
         g.ecrire(4, 2, "X", MENU);
       }, 1},
      {"style seul au milieu des accents", [&](Grille& g) {
         base(g);
         g.styler({1, 3, 5, 1}, DIVERS);
       }, -1},
      {"large remplacé par des étroits", [&](Grille& g) {
         base(g);
         g.ecrire(13, 1, "ab", DIVERS);
       }, -1},
      {"retour à la base", base, -1},
      {"identique encore", base, 0},
  };
  // Deux façons de refaire la trame : grille vidée, ou trame composée sur la précédente.
  for (const bool composee : {false, true}) {
    SCOPED_TRACE(composee ? "composée" : "vidée");
    TerminalVirtuel vt(6, 30);
    Peintre p;
    Grille g;
    for (const auto& e : etapes) {
      if (composee) {
        if (g.largeur() == 0) g.redimensionner(30, 6);
        g.ouvrir_trame();
      } else {
        g.redimensionner(30, 6);
      }
      e.dessiner(g);
      g.fermer_trame();
      std::string octets;
      p.peindre(g, octets);
      if (e.cases == 0) {
        EXPECT_EQ(octets, "") << e.nom;
      }
      if (e.cases >= 0) {
        EXPECT_EQ(p.cases_ecrites(), static_cast<std::size_t>(e.cases)) << e.nom;
      }
      vt.ecrire(octets);
      verifier(vt, g, e.nom);
    }
  }
}

// Suite d'écritures tirée au hasard, rejouable : textes mêlant larges, combinants, émojis,
// contrôles et tabulations, remplissages, surlignages, effacements.
struct Tirage {
  std::uint32_t graine;
  std::uint32_t suivant() {
    graine = graine * 1664525u + 1013904223u;
    return graine >> 8;
  }
  int entre(int a, int b) { return a + static_cast<int>(suivant() % static_cast<std::uint32_t>(b - a + 1)); }
};

void dessiner_au_hasard(Grille& g, std::uint32_t graine) {
  // (Pas de grappe de largeur incertaine : libvterm ne lui donne pas la largeur que la grille retient.)
  static const char* const TEXTES[] = {"abc", "réponse", "漢字", "e\u0301t\u00e9", "\U0001F600!", "\u00e9\u0301\u0327",
                                       "字", "a\tb", "\x1b[31m", "\u0301seule", "  ", "fin de ligne longue"};
  static const Style STYLES[] = {{}, ORANGE_GRAS, MENU, DIVERS};
  Tirage t{graine};
  // Une trame sur quatre surligne d'abord des cases de 300 styles tous différents : la table des fonds
  // de la trame se remplit, et ce qui suit passe par le cas de la table pleine.
  if (t.entre(0, 3) == 0) {
    for (int k = 0; k < 300; ++k) {
      const Style unique{Couleur::palette(static_cast<std::uint8_t>(k % 256)),
                         Couleur::palette(static_cast<std::uint8_t>(k / 256)), 0};
      g.styler({t.entre(0, g.largeur() - 1), t.entre(0, g.hauteur() - 1), t.entre(1, 3), 1}, unique);
    }
  }
  const int n = t.entre(0, 12);
  for (int i = 0; i < n; ++i) {
    const Style& st = STYLES[t.entre(0, 3)];
    const Zone z{t.entre(-2, g.largeur()), t.entre(-1, g.hauteur()), t.entre(0, g.largeur()), t.entre(0, 3)};
    switch (t.entre(0, 9)) {
      case 0: g.remplir(z, st); break;
      case 1: g.styler(z, st); break;
      case 2:
        if (t.entre(0, 4) == 0) g.effacer(st);
        break;
      case 3: g.placer_curseur(z.x, z.y, t.entre(0, 1) == 1); break;
      default: {
        std::string texte;
        for (int k = t.entre(1, 4); k > 0; --k) texte += TEXTES[t.entre(0, 11)];
        g.ecrire(z.x, z.y, texte, st, t.entre(0, 3) == 0 ? t.entre(0, g.largeur()) : -1);
      }
    }
  }
}

TEST(Grille, TrameComposeeEgaleTrameSurGrilleVide) {
  // Une trame composée sur la précédente finit case pour case comme la même trame dessinée sur une
  // grille vide, et une ligne qui change change de version. Le peintre, qui saute les lignes de même
  // version, montre chaque trame.
  constexpr int L = 23, H = 7;
  Grille composee(L, H);
  Grille avant(L, H);
  TerminalVirtuel vt(H, L);
  Peintre p;
  Tirage graines{42};
  int compactages = 0;  // la table des grappes longues, refaite, a rétréci
  for (int tour = 0; tour < 400; ++tour) {
    // Une trame sur trois reprend la précédente, avec ou sans quelques écritures de plus (ses
    // écritures qui se recouvrent peuvent changer des versions : seul le contenu est attendu).
    const std::uint32_t graine = tour % 3 == 1 ? graines.graine : graines.suivant();
    const std::uint32_t ajout = tour % 3 == 1 && tour % 2 ? graines.suivant() : 0;
    auto dessiner = [&](Grille& g) {
      dessiner_au_hasard(g, graine);
      if (ajout) dessiner_au_hasard(g, ajout);
    };
    SCOPED_TRACE("tour " + std::to_string(tour));
    Grille reference(L, H);
    dessiner(reference);
    std::vector<std::uint64_t> versions(H);
    for (int y = 0; y < H; ++y) versions[static_cast<std::size_t>(y)] = composee.version_ligne(y);
    const std::size_t longues = composee.nombre_longues();
    composee.ouvrir_trame();
    compactages += composee.nombre_longues() < longues;
    dessiner(composee);
    composee.fermer_trame();
    for (int y = 0; y < H; ++y) {
      ASSERT_TRUE(meme_contenu(composee, reference, y)) << "ligne " << y << " : « " << composee.texte_ligne(y)
                                                        << " » au lieu de « " << reference.texte_ligne(y) << " »";
      const bool changee = !meme_contenu(composee, avant, y);
      if (changee) {
        EXPECT_NE(composee.version_ligne(y), versions[static_cast<std::size_t>(y)]) << "ligne " << y;
      }
    }
    EXPECT_EQ(composee.curseur_visible(), reference.curseur_visible());
    std::string octets;
    p.peindre(composee, octets);
    vt.ecrire(octets);
    verifier(vt, reference, "trame composée");
    if (::testing::Test::HasFailure()) return;
    avant = composee;
  }
  EXPECT_GT(compactages, 0);
  EXPECT_LE(composee.nombre_longues(), static_cast<std::size_t>(L * H * 3 + 64));
}

TEST(Peintre, TrameDeComposantsRefaiteNeRelitQueLesLignesChangees) {
  // Journal défilant avec sa barre, ligne de saisie et barre du bas, refaits comme le fait la boucle :
  // une trame identique ne change aucune version et n'écrit rien ; une frappe ne change que la
  // rangée de la saisie ; un défilement change les rangées du journal.
  auto feuille = std::make_shared<FeuilleStyles>(std::vector<std::pair<std::string, std::string>>{
      {"scrollbar.background", "bg:#303030"}, {"scrollbar.button", "bg:#a0a0a0"}, {"bottom-toolbar", "bg:#202020"}});
  std::vector<Fragments> journal;
  for (int i = 0; i < 40; ++i) journal.push_back({{"bold", "ligne " + std::to_string(i)}, {"", " du journal 漢字 é"}});
  int bas = 40;
  Fenetre::Options oj;
  oj.contenu = [&](int, int) {
    return Contenu{static_cast<int>(journal.size()), [&](int i) { return journal[static_cast<std::size_t>(i)]; }};
  };
  oj.defilement = [&] { return bas; };
  oj.marge_droite = barre_defilement;
  auto editeur = std::make_shared<Editeur>(Editeur::Options{}, feuille);
  auto racine = std::make_shared<Pile>();
  racine->ajouter({std::make_shared<Fenetre>(oj, feuille), [](int) { return hauteur_ponderee(); }, {}});
  racine->ajouter({editeur, [](int) { return hauteur_fixe(1); }, {}});
  racine->ajouter({std::make_shared<BarreOutils>([] { return Fragments{{"", " modèle: local"}}; }, feuille),
                   [](int) { return hauteur_fixe(1); }, {}});
  constexpr int L = 40, H = 10;
  Grille g(L, H);
  TerminalVirtuel vt(H, L);
  Peintre p;
  auto trame = [&](const char* cas, std::vector<int> changees) {
    std::vector<std::uint64_t> avant;
    for (int y = 0; y < H; ++y) avant.push_back(g.version_ligne(y));
    g.ouvrir_trame();
    racine->dessiner(g, g.zone());
    g.fermer_trame();
    for (int y = 0; y < H; ++y) {
      const bool attendue = std::find(changees.begin(), changees.end(), y) != changees.end();
      EXPECT_EQ(g.version_ligne(y) != avant[static_cast<std::size_t>(y)], attendue) << cas << ", rangée " << y;
    }
    std::string octets;
    p.peindre(g, octets);
    vt.ecrire(octets);
    Grille reference(L, H);
    racine->dessiner(reference, reference.zone());
    verifier(vt, reference, cas);
    return octets;
  };
  trame("première", {0, 1, 2, 3, 4, 5, 6, 7, 9});  // la saisie vide reste blanche
  EXPECT_EQ(trame("identique", {}), "");
  editeur->tampon().inserer("é");
  trame("frappe", {8});
  bas = 30;
  trame("défilement", {0, 1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ(trame("identique encore", {}), "");
}

}  // namespace
}  // namespace velmora::terminal
