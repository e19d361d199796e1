// Éditeur, complétion et menu : touches, retour à la ligne souple, préfixes, historique, menu
// flottant ; l'écran est vérifié dans libvterm après les octets du peintre.
#include <gtest/gtest.h>

#include "outils/vterm.hpp"
#include "terminal/barre_outils.hpp"
#include "terminal/disposition.hpp"
#include "terminal/editeur.hpp"
#include "terminal/fenetre.hpp"
#include "terminal/peintre.hpp"

namespace velmora::terminal {
namespace {

using test::TerminalVirtuel;

// Propose les commandes qui commencent par le texte avant le curseur (s'il commence par « / ») ;
// note chaque appel.
struct CompleteurCommandes : Completeur {
  // The order and shared prefixes matter to the tests: "/p" matches /path, /pwd and /plan in that
  // order, while "/he" leaves only /help.
  std::vector<std::string> commandes{"/help", "/history", "/model", "/mcp", "/path", "/pwd", "/plan"};
  std::vector<std::pair<std::string, bool>> appels;
  // Recording happens before any filtering, so even a text that yields no proposals counts as a
  // call. The tests count these entries to tell how often the editor asked, and read the flag to
  // tell typing (false) from an explicit Tab (true).
  void get_completions(const Document& d, const EvenementCompletion& e,
                       const std::function<bool(ElementCompletion&&)>& recevoir) override {
    const std::string avant(d.texte_avant_curseur());
    appels.emplace_back(avant, e.completion_requested);
    if (avant.empty() || avant[0] != '/') return;
    for (const auto& c : commandes) {
      if (c.rfind(avant, 0) != 0) continue;
      // The start offset is negative and counts code points back from the cursor. The byte length
      // serves here because a prefix that matches these ASCII commands is itself ASCII: "/he"
      // gives -3. The inserted text ends in a space that the displayed label does not have.
      ElementCompletion el{c + " ", -static_cast<int>(avant.size()),
                           {{"class:icone", " ◈ "}, {"class:palette-cmd", c}}, {{"class:palette-dim", "aide " + c}}};
      // A false return from the receiver means it wants no more, so the enumeration stops there.
      if (!recevoir(std::move(el))) return;
    }
  }
};

// The selected row differs from the others by its background (#ff6b1a against #0a0a0a) and by
// bold, which is what the screen tests read back from the cells.
std::shared_ptr<FeuilleStyles> feuille_palette() {
  return std::make_shared<FeuilleStyles>(std::vector<std::pair<std::string, std::string>>{
      {"prompt", "#ff6b1a bold"},
      {"completion-menu", "bg:#0a0a0a #eceae4"},
      {"completion-menu.completion", "bg:#0a0a0a #eceae4"},
      {"completion-menu.completion.current", "bg:#ff6b1a #0a0a0a bold"},
      {"completion-menu.meta.completion", "bg:#0a0a0a #787670 italic"},
      {"completion-menu.meta.completion.current", "bg:#ff6b1a #0a0a0a italic"},
      {"completion-menu.multi-column-meta", "bg:#0a0a0a #787670 italic"},
  });
}

// Sends one key per byte, not per character: "é" arrives as two keys and the buffer has to join
// them. Each byte is also a separate edit, unlike a paste.
void taper(Editeur& e, std::string_view texte) {
  for (char c : texte) e.touche(caractere(std::string(1, c)));
}

// Shows the text with a bar at the cursor. The cursor is used as a byte offset into the UTF-8
// string, so " ét|" corresponds to a cursor of 4.
std::string vue(Tampon& t) {
  std::string s = t.texte();
  s.insert(t.curseur(), "|");
  return s;
}

TEST(Editeur, TouchesDEditionEtHistorique) {
  std::vector<std::string> acceptees;
  Editeur::Options o;
  // Returning false lets the editor empty the buffer after acceptance, as the check after Enter
  // shows. The text must therefore be copied here.
  o.accepter = [&](Tampon& t) {
    acceptees.push_back(t.texte());
    return false;
  };
  Editeur e(o, nullptr);
  taper(e, "un deux trois");
  // Ctrl-W erases "trois" but keeps the space before it; Alt-B then goes back over that space to
  // the start of "deux".
  e.touche(ctrl('w'));
  EXPECT_EQ(vue(e.tampon()), "un deux |");
  e.touche(caractere("b", MOD_ALT));
  EXPECT_EQ(vue(e.tampon()), "un |deux ");
  // Ctrl-K cuts "deux " and leaves "un "; after Ctrl-A, Delete takes the "u" under the cursor.
  e.touche(ctrl('k'));
  e.touche(ctrl('a'));
  e.touche(touche(CodeTouche::Supprimer));
  EXPECT_EQ(vue(e.tampon()), "|n ");
  // Alt-F stops after the "n", so Ctrl-U erases only that letter and the trailing space survives.
  e.touche(caractere("f", MOD_ALT));
  e.touche(ctrl('u'));
  EXPECT_EQ(vue(e.tampon()), "| ");
  e.touche(ctrl('e'));
  taper(e, "été");
  // Backspace removes the whole "é", both of its bytes, although they were typed as two keys.
  e.touche(touche(CodeTouche::Retour));
  EXPECT_EQ(vue(e.tampon()), " ét|");
  EXPECT_FALSE(e.touche(ctrl('c')));  // laissée à l'application
  e.touche(touche(CodeTouche::Entree));
  EXPECT_EQ(acceptees, (std::vector<std::string>{" ét"}));
  EXPECT_EQ(e.tampon().texte(), "");
  EXPECT_FALSE(e.touche(ctrl('d')));  // tampon vide : fin de saisie, à l'application
  taper(e, "second");
  e.touche(touche(CodeTouche::Entree));
  // The unsent draft must survive a trip through the history: two steps up reach the oldest entry,
  // two steps down return to the draft.
  taper(e, "brouillon");
  e.touche(touche(CodeTouche::Haut));
  EXPECT_EQ(e.tampon().texte(), "second");
  e.touche(touche(CodeTouche::Haut));
  EXPECT_EQ(e.tampon().texte(), " ét");
  e.touche(touche(CodeTouche::Bas));
  e.touche(touche(CodeTouche::Bas));
  EXPECT_EQ(e.tampon().texte(), "brouillon");
}

TEST(Editeur, CompletionPendantLaFrappeEtSurTab) {
  auto comp = std::make_shared<CompleteurCommandes>();
  Editeur::Options o;
  o.completeur = comp;
  Editeur e(o, nullptr);
  taper(e, "/p");
  ASSERT_TRUE(e.completion()->ouvert());
  EXPECT_EQ(e.completion()->elements().size(), 3u);
  EXPECT_EQ(comp->appels.back(), (std::pair<std::string, bool>{"/p", false}));
  // Bas choisit et montre l'élément ; Maj-Tab revient ; Échap ferme en gardant le texte montré.
  e.touche(touche(CodeTouche::Bas));
  EXPECT_EQ(vue(e.tampon()), "/path |");
  // With the menu open, Tab moves to the next item. The replacement starts again from the typed
  // "/p", not from the "/path " on show, hence "/pwd ".
  e.touche(touche(CodeTouche::Tabulation));
  EXPECT_EQ(vue(e.tampon()), "/pwd |");
  e.touche(touche(CodeTouche::Tabulation, MOD_MAJ));
  EXPECT_EQ(vue(e.tampon()), "/path |");
  e.touche(touche(CodeTouche::Echap));
  EXPECT_FALSE(e.completion()->ouvert());
  EXPECT_EQ(e.tampon().texte(), "/path ");
  // Tab sans menu : demande explicite ; un seul élément est appliqué directement.
  e.tampon().vider();
  // Filling the buffer directly opens no menu. If it did, the Tab below would select an item
  // instead of making the explicit request that is checked.
  e.tampon().inserer("/he");
  e.touche(touche(CodeTouche::Tabulation));
  EXPECT_EQ(comp->appels.back(), (std::pair<std::string, bool>{"/he", true}));
  EXPECT_EQ(vue(e.tampon()), "/help |");
  EXPECT_FALSE(e.completion()->ouvert());
  // Retour arrière ferme le menu ; un collage est une seule insertion et un seul appel.
  const auto n = comp->appels.size();
  // Backspace takes the space off "/help ", and the unchanged call count shows that deleting does
  // not query the completer.
  e.touche(touche(CodeTouche::Retour));
  EXPECT_EQ(comp->appels.size(), n);
  e.collage(Collage{"x\ny"});
  EXPECT_EQ(comp->appels.size(), n + 1);
  EXPECT_EQ(e.tampon().texte(), "/helpx\ny");
}

TEST(Completion, AppliquerEtParcourir) {
  const Document d{"/ls été", 9};  // « été » : 3 points de code, 5 octets
  // The cursor and the result are in bytes, the offset in code points: 3 back from byte 9 lands on
  // byte 4, and the 8 bytes of "étoile/" bring the cursor to 12.
  EXPECT_EQ(appliquer(d, {"étoile/", -3, {}, {}}), (Document{"/ls étoile/", 12}));
  EXPECT_EQ(appliquer(d, {"x", 0, {}, {}}), (Document{"/ls étéx", 10}));
  EXPECT_EQ(appliquer(d, {"x", -50, {}, {}}), (Document{"x", 1}));  // borné au début
  // Only the text between the start and the cursor is replaced: "b" becomes "X" and "cd" stays
  // behind the cursor.
  EXPECT_EQ(appliquer({"abcd", 2}, {"X", -1, {}, {}}), (Document{"aXcd", 2}));
  EtatCompletion e;
  e.ouvrir({{"a", 0, {}, {}}, {"b", 0, {}, {}}}, {"", 0});
  // Opening selects nothing, so the first step gives "a". The cycle includes the "none" position,
  // which gives back the original text.
  EXPECT_EQ(e.suivant().texte, "a");
  EXPECT_EQ(e.suivant().texte, "b");
  EXPECT_EQ(e.suivant().texte, "");  // repasse par « aucun »
  EXPECT_EQ(e.precedent().texte, "b");
  // A jump is clamped to the list instead of wrapping: from "b", ten steps up stop at "a".
  EXPECT_EQ(e.decaler(-10).texte, "a");
  // An empty list leaves the menu closed, even just after a full one.
  e.ouvrir({}, {"x", 1});
  EXPECT_FALSE(e.ouvert());
}

// Une application miniature : journal pondéré, saisie souple, barre, menu flottant.
struct Ecran {
  std::shared_ptr<FeuilleStyles> feuille = feuille_palette();
  std::shared_ptr<CompleteurCommandes> comp = std::make_shared<CompleteurCommandes>();
  std::vector<std::string> journal;
  std::shared_ptr<Editeur> editeur;
  std::shared_ptr<Superposition> racine;
  Peintre peintre;
  Grille grille;
  TerminalVirtuel vt;

  // The callbacks below capture this, so the object must stay at the same address as long as its
  // editor and panes are in use.
  Ecran(int lignes, int colonnes) : vt(lignes, colonnes) {
    Editeur::Options o;
    o.completeur = comp;
    // Both prefixes are two columns wide, which keeps wrapped text aligned under the first row.
    o.prefixe = [](int, int repli) {
      return repli ? Fragments{{"", "  "}} : Fragments{{"class:prompt", "› "}};
    };
    o.accepter = [this](Tampon& t) {
      journal.push_back(t.texte());
      return false;
    };
    editeur = std::make_shared<Editeur>(o, feuille);
    Fenetre::Options fo;
    fo.contenu = [this](int, int) {
      return Contenu{static_cast<int>(journal.size()), [this](int i) { return Fragments{{"", journal[i]}}; }};
    };
    // An offset far beyond the journal's length; the window is relied on to bring it back to the
    // last page.
    fo.defilement = [] { return 1 << 20; };  // suit la fin
    auto pile = std::make_shared<Pile>();
    pile->ajouter({std::make_shared<Fenetre>(fo, feuille), [](int) { return hauteur_ponderee(); }, {}});
    // The input takes the height it asks for at this width, from 1 to 6 rows; the weighted journal
    // gets what remains.
    pile->ajouter({editeur, [this](int l) { return hauteur_souple(1, 6, editeur->hauteur_voulue(l)); }, {}});
    pile->ajouter({std::make_shared<BarreOutils>([] { return Fragments{{"", "aide"}}; }, feuille), {}, {}});
    racine = std::make_shared<Superposition>(pile);
    racine->ajouter({editeur->menu(), [this](const Zone& z) {
                       return editeur->zone_menu(z);
                     }});
    redimensionner(lignes, colonnes);
  }
  void redimensionner(int lignes, int colonnes) {
    // An empty size goes to the grid alone, and the virtual terminal keeps its last real one. Mind
    // the argument order: rows first here, columns first for the grid.
    if (lignes > 0 && colonnes > 0) vt.redimensionner(lignes, colonnes);
    grille.redimensionner(colonnes, lignes);
  }
  void dessiner() {
    // Without this clearing, the cells of a closed menu would stay in the grid. The painter and
    // the virtual terminal are kept from one frame to the next, so leftovers of an earlier frame
    // would show in the checks.
    grille.effacer();
    racine->dessiner(grille, grille.zone());
    std::string octets;
    peintre.peindre(grille, octets);
    vt.ecrire(octets);
  }
};

TEST(Editeur, EcranCompletAvecMenuFlottant) {
  Ecran e(8, 30);
  e.journal = {"bonjour", "deuxième ligne"};
  e.dessiner();
  EXPECT_EQ(e.vt.ecran(),
            (std::vector<std::string>{"bonjour", "deuxième ligne", "", "", "", "", "›", "aide"}));
  // Rows and columns count from 0. The bar takes row 7, the one-row input row 6, and the cursor
  // sits after the two-column prefix.
  EXPECT_EQ(e.vt.curseur(), (TerminalVirtuel::Position{6, 2}));
  EXPECT_TRUE(e.vt.cellule(6, 0).gras);
  taper(*e.editeur, "/p");
  e.editeur->touche(touche(CodeTouche::Bas));
  e.dessiner();
  // Menu au-dessus de la saisie (pas de place dessous) : 3 éléments + la description du choisi.
  EXPECT_EQ(e.vt.ligne(2), "   ◈ /path");
  EXPECT_EQ(e.vt.ligne(3), "   ◈ /pwd");
  EXPECT_EQ(e.vt.ligne(5), "  aide /path");
  EXPECT_EQ(e.vt.ligne(6), "› /path");
  // Row 2, column 5 is the "/" of "/path": the menu starts at column 2 and its icon fills three
  // columns.
  const auto choisi = e.vt.cellule(2, 5);
  EXPECT_EQ(choisi.fond, TerminalVirtuel::Couleur::de_rvb(0xff6b1a));
  EXPECT_TRUE(choisi.gras);
  EXPECT_EQ(e.vt.cellule(3, 5).fond, TerminalVirtuel::Couleur::de_rvb(0x0a0a0a));
  EXPECT_TRUE(e.vt.cellule(5, 2).italique);
  // Clic sur « /pwd » : appliqué, menu fermé, journal de nouveau visible.
  EXPECT_TRUE(e.racine->souris({BoutonSouris::Gauche, ActionSouris::Appui, 4, 3, 0}));
  // The click named column 4 then row 3, the reverse of cellule, which takes the row first.
  e.dessiner();
  EXPECT_EQ(e.vt.ligne(6), "› /pwd");
  EXPECT_EQ(e.vt.ligne(1), "deuxième ligne");
  // The description was drawn on this row, so a blank row shows that the menu has been erased.
  EXPECT_EQ(e.vt.ligne(5), "");
  e.editeur->touche(touche(CodeTouche::Entree));
  e.dessiner();
  EXPECT_EQ(e.vt.ligne(2), "/pwd");
}

TEST(Editeur, RetourSoupleSurPlusieursRangeesAvecPrefixes) {
  Ecran e(8, 12);
  // Twelve columns less the prefix leave ten letters per row, so 26 letters take rows of 10, 10
  // and 6. The pasted line break starts a new logical line, which gets the "› " prefix again.
  taper(*e.editeur, "abcdefghijklmnopqrstuvwxyz");
  e.editeur->collage(Collage{"\n2e ligne"});
  e.dessiner();
  EXPECT_EQ(e.vt.ecran(), (std::vector<std::string>{"", "", "", "› abcdefghij", "  klmnopqrst", "  uvwxyz",
                                                     "› 2e ligne", "aide"}));
  EXPECT_EQ(e.vt.curseur(), (TerminalVirtuel::Position{6, 10}));
  // Curseur en bout de rangée pleine : une rangée de plus pour lui.
  e.editeur->tampon().definir("123456789A");
  e.dessiner();
  EXPECT_EQ(e.vt.ligne(5), "› 123456789A");
  EXPECT_EQ(e.vt.curseur(), (TerminalVirtuel::Position{6, 2}));
  // Plus de six rangées : la saisie défile pour garder le curseur visible.
  e.editeur->tampon().definir(std::string(100, 'x') + "FIN");
  e.dessiner();
  EXPECT_EQ(e.vt.ligne(1), "  xxxxxxxxxx");
  EXPECT_EQ(e.vt.ligne(6), "  FIN");
  EXPECT_EQ(e.vt.curseur(), (TerminalVirtuel::Position{6, 5}));
  EXPECT_EQ(e.vt.ligne(7), "aide");
}

// Invite plus large que la fenêtre : elle passe à la ligne et le texte tapé la suit, sans jamais
// recouvrir son chemin ; le curseur reste après le texte.
TEST(Editeur, PrefixePlusLargeQueLaFenetrePasseALaLigne) {
  const std::string invite = "[■] Velmora › /tmp/projet $ ";  // 28 colonnes
  Editeur::Options o;
  // Wrapped rows get no prefix, so their text starts at column 0.
  o.prefixe = [&](int ligne, int repli) {
    return ligne == 0 && repli == 0 ? Fragments{{"class:prompt", invite}} : Fragments{};
  };
  auto editeur = std::make_shared<Editeur>(o, feuille_palette());
  taper(*editeur, "abc");
  struct Cas {
    int largeur;
    std::vector<std::string> rangees;
    TerminalVirtuel::Position curseur;
  };
  // At 20 columns the prompt leaves 8 on the second row, and "abc" ends at 11. At 10 it takes 10 +
  // 10 + 8, leaving room for "ab" only. At 28 it fills the row exactly, so the text starts on the
  // next one.
  for (const Cas& c : {Cas{20, {"[■] Velmora › /tmp/p", "rojet $ abc"}, {1, 11}},
                       Cas{10, {"[■] Velmor", "a › /tmp/p", "rojet $ ab", "c"}, {3, 1}},
                       Cas{28, {"[■] Velmora › /tmp/projet $", "abc"}, {1, 3}},
                       Cas{32, {"[■] Velmora › /tmp/projet $ abc"}, {0, 31}}}) {
    // The requested height sizes the terminal, so measuring and drawing must wrap alike or rows
    // would be missing.
    const int hauteur = editeur->hauteur_voulue(c.largeur);
    ASSERT_EQ(hauteur, static_cast<int>(c.rangees.size())) << c.largeur;
    TerminalVirtuel vt(hauteur, c.largeur);
    Grille g;
    g.redimensionner(c.largeur, hauteur);
    editeur->dessiner(g, g.zone());
    Peintre peintre;
    std::string octets;
    peintre.peindre(g, octets);
    vt.ecrire(octets);
    EXPECT_EQ(vt.ecran(), c.rangees) << c.largeur;
    EXPECT_EQ(vt.curseur(), c.curseur) << c.largeur;
    EXPECT_TRUE(vt.cellule(0, 0).gras) << "le préfixe garde son style";
  }
}

TEST(Editeur, SaisiePriveeEtMasquee) {
  Ecran e(6, 12);
  // Accepted in ordinary mode, this becomes the sole history entry, against which the later checks
  // are made.
  taper(*e.editeur, "/avant");
  e.editeur->touche(touche(CodeTouche::Entree));
  // Masquée : une « * » par grappe (contrôles collés compris), repli compté sur les étoiles, ni menu
  // ni compléteur, ni historique.
  e.editeur->definir_privee(true, "*");
  EXPECT_TRUE(e.editeur->privee());
  e.comp->appels.clear();
  taper(*e.editeur, "/pa");
  // é, the tab and seven digits make nine clusters; with "/pa" that is twelve stars, ten on the
  // first row and two on the second, which puts the cursor at column 4.
  e.editeur->collage(Collage{"\xc3\xa9\t1234567"});
  e.dessiner();
  EXPECT_EQ(e.vt.ligne(3), "› **********");
  EXPECT_EQ(e.vt.ligne(4), "  **");
  EXPECT_EQ(e.vt.curseur(), (TerminalVirtuel::Position{4, 4}));
  for (const auto& l : e.vt.ecran()) EXPECT_EQ(l.find("pa"), std::string::npos) << l;
  EXPECT_TRUE(e.comp->appels.empty());
  EXPECT_FALSE(e.editeur->completion()->ouvert());
  e.editeur->touche(touche(CodeTouche::Tabulation));
  EXPECT_TRUE(e.comp->appels.empty());
  e.editeur->touche(touche(CodeTouche::Retour));
  e.editeur->touche(touche(CodeTouche::Haut));
  EXPECT_EQ(e.editeur->tampon().texte(), "/pa\xc3\xa9\t123456") << "Haut ne rappelle rien";
  e.editeur->touche(touche(CodeTouche::Entree));
  EXPECT_EQ(e.journal.back(), "/pa\xc3\xa9\t123456") << "le texte accepté est le vrai texte";
  EXPECT_EQ(e.editeur->historique().entrees(), (std::vector<std::string>{"/avant"}));
  // Privée sans masque : texte visible, toujours hors historique et sans complétion.
  e.editeur->definir_privee(true);
  // Omitting the mask drops the earlier one, while the private mode stays on.
  EXPECT_TRUE(e.editeur->privee());
  taper(*e.editeur, "/p");
  e.dessiner();
  EXPECT_EQ(e.vt.ligne(4), "› /p");
  e.editeur->touche(touche(CodeTouche::Entree));
  EXPECT_TRUE(e.comp->appels.empty());
  EXPECT_EQ(e.editeur->historique().entrees(), (std::vector<std::string>{"/avant"}));
  // De retour en saisie ordinaire : complétion et historique reprennent.
  e.editeur->definir_privee(false);
  EXPECT_FALSE(e.editeur->privee());
  taper(*e.editeur, "/p");
  EXPECT_FALSE(e.comp->appels.empty());
  // The menu opened by "/p" must be closed first, otherwise Up would move within it instead of
  // recalling history.
  e.editeur->touche(touche(CodeTouche::Echap));
  e.editeur->tampon().vider();
  e.editeur->touche(touche(CodeTouche::Haut));
  EXPECT_EQ(e.editeur->tampon().texte(), "/avant");
}

TEST(Editeur, TaillesExtremesEtGrosCollage) {
  Ecran e(5, 20);
  e.editeur->collage(Collage{std::string(1 << 20, 'a') + "\x1b[31m\t"});
  // The last size returns to 5 by 20 to check that the editor recovers from the degenerate ones,
  // including an empty grid.
  for (auto [l, c] : std::vector<std::pair<int, int>>{{1, 1}, {0, 0}, {2, 3}, {5, 20}}) {
    e.redimensionner(l, c);
    e.dessiner();
  }
  // Les contrôles collés sont montrés sous forme visible.
  EXPECT_EQ(e.vt.ligne(3), "  aaaa^[[31m^I");
  EXPECT_EQ(e.vt.ligne(4), "aide");
}

}  // namespace
}  // namespace velmora::terminal
