#include "terminal/ligne_simple.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outils/vterm.hpp"
#include "socle/texte.hpp"

namespace velmora::terminal {
namespace {

// Ce que l'édition fait de `octets` : les lignes finies (« <fin> » pour une fin de l'entrée, après
// laquelle plus rien n'est lu) puis « | » et la ligne commencée.
std::string editer(EditionLigne& e, std::string_view octets) {
  std::string r;
  while (!octets.empty()) {
    std::size_t pris = 0;
    const EditionLigne::Issue issue = e.recevoir(octets, pris);
    octets.remove_prefix(pris);
    if (issue == EditionLigne::Issue::ligne) r += "[" + e.prendre() + "]";
    if (issue == EditionLigne::Issue::fin_entree) return r + "<fin>";
  }
  return r + "|" + e.texte();
}

TEST(EditionLigne, TouchesDuTerminalSequencesEtUtf8) {
  const TouchesLigne reglees{.effacer = 0x08, .tuer = 0x18, .effacer_mot = 0x02, .fin = 0x04};
  struct Cas {
    const char* octets;
    const char* attendu;
    TouchesLigne touches = {};
  };
  const std::vector<Cas> cas = {
      {"abc\nde", "[abc]|de"},
      {"ab\x7f" "c\r", "[ac]|"},
      {"un deux  \x17trois\n", "[un trois]|"},
      {"tout\x15rien\n", "[rien]|"},
      {"ab\x04" "c\x04\n\x04reste", "[abc]<fin>"},       // fin sans effet sur une ligne commencée
      {"\x1b[Abon\x1b[1;5Cjour\x1bOP\x1bx\x1b\x1b[3~\n", "[bonjourx]|"},
      {"é\x7f" "e\n", "[e]|"},
      {"\xc3(\n", "[\xef\xbf\xbd(]|"},                  // suite coupée : U+FFFD, l'octet reste
      {"a\tb\x01\x07\n", "[a\tb\x01\x07]|"},               // contrôles gardés
      {"abc\x08" "d x y\x02z\x15q\x18w\n", "[w]|", reglees},
      {"un deux\x02trois\n", "[un trois]|", reglees},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.octets);
    EditionLigne d_un_coup(c.touches);
    EXPECT_EQ(editer(d_un_coup, c.octets), c.attendu);
    // Octet par octet : le même résultat (caractères et séquences coupés entre deux lectures).
    EditionLigne par_octet(c.touches);
    std::string r;
    const std::string_view tout(c.octets);
    for (std::size_t i = 0; i < tout.size() && r.find("<fin>") == std::string::npos; ++i) {
      std::size_t pris = 0;
      const EditionLigne::Issue issue = par_octet.recevoir(tout.substr(i, 1), pris);
      if (issue == EditionLigne::Issue::ligne) r += "[" + par_octet.prendre() + "]";
      if (issue == EditionLigne::Issue::fin_entree) r += "<fin>";
    }
    if (r.find("<fin>") == std::string::npos) r += "|" + par_octet.texte();
    EXPECT_EQ(r, c.attendu);
  }
  // La fin reçue sans octet (lecture vide du mode canonique) : fin sur une ligne vide seulement.
  EditionLigne e;
  EXPECT_EQ(editer(e, "ab"), "|ab");
  EXPECT_EQ(e.fin(), EditionLigne::Issue::aucune);
  e.vider();
  EXPECT_EQ(e.fin(), EditionLigne::Issue::fin_entree);
  // L'octet nul (une fin d'entrée du mode canonique lue hors de ce mode) n'entre pas dans la ligne.
  EXPECT_EQ(editer(e, std::string_view("a\0b\n", 4)), "[ab]|");
}

// Reçu octet par octet, le texte tapé est celui que le décodage du texte donne d'un coup : têtes
// impossibles (C0, C1, F5 à FF), suites hors bornes après E0, ED, F0 et F4, suites coupées.
TEST(Utf8Frappe, CommeLeDecodageDuTexte) {
  const std::vector<std::string> cas = {
      "\xC0\x80\xC1\xBFa", "\xF5\x80\x80\x80\xF7\xBF\xFF", "\xE0\x80\xBF\xE0\xA0\x80",
      "\xED\xA0\x80\xED\x9F\xBF", "\xF0\x8F\xBF\xBF\xF0\x90\x80\x80", "\xF4\x90\x80\x80\xF4\x8F\xBF\xBF",
      "\xE6\x97x\xE6\x97\xA5\xC3", "é日😀\x80",
  };
  for (const std::string& c : cas) {
    SCOPED_TRACE(testing::PrintToString(c));
    Utf8Frappe d;
    std::string r;
    for (const char o : c) d.recevoir(static_cast<unsigned char>(o), r);
    if (d.en_cours()) r += "\xEF\xBF\xBD";  // le caractère laissé commencé
    EXPECT_EQ(r, texte::reparer(c));
  }
}

// L'écho vu par un terminal de 10 colonnes : passage à la rangée suivante, effacement qui y revient,
// caractère large qui ne tient plus, tabulation, effacement puis redessin sous une ligne écrite.
TEST(EchoLigne, CommeLeTerminalLeMontre) {
  test::TerminalVirtuel vt(6, 10);
  EchoLigne echo("> ", 10);
  vt.ecrire(echo.dessiner(""));
  struct Etape {
    const char* ancien;
    const char* nouveau;
    std::vector<std::string> rangees;  // les deux premières
    test::TerminalVirtuel::Position curseur;  // {-1, -1} : en attente en fin de rangée, non vérifié
  };
  const std::vector<Etape> etapes = {
      {"", "abcdefghij", {"> abcdefgh", "ij"}, {1, 2}},
      {"abcdefghij", "abcdefgh", {"> abcdefgh", ""}, {-1, -1}},  // retour à la fin de la rangée pleine
      {"abcdefgh", "abcdefghX", {"> abcdefgh", "X"}, {1, 1}},
      {"abcdefghX", "ab", {"> ab", ""}, {0, 4}},
      {"ab", "abcdefg漢", {"> abcdefg", "漢"}, {1, 2}},          // large : ne tient pas en colonne 9
      {"abcdefg漢", "abcdefgz", {"> abcdefgz", ""}, {-1, -1}},
      {"abcdefgz", "a\tb", {"> a     b", ""}, {0, 9}},
      {"a\tb", "a\tb\x07", {"> a     b^", "G"}, {1, 1}},      // forme visible, coupée en fin de rangée
  };
  for (const Etape& e : etapes) {
    SCOPED_TRACE(std::string(e.ancien) + " → " + e.nouveau);
    vt.ecrire(echo.changer(e.ancien, e.nouveau));
    EXPECT_EQ(vt.ligne(0), e.rangees[0]);
    EXPECT_EQ(vt.ligne(1), e.rangees[1]);
    if (e.curseur.ligne >= 0) EXPECT_EQ(vt.curseur(), e.curseur);
  }
  // Une ligne d'un autre fil : l'invite effacée, la ligne écrite, l'invite redessinée dessous.
  vt.ecrire(echo.changer("a\tb\x07", "abcdefghijk"));
  vt.ecrire(echo.effacer() + "tard\r\n" + echo.dessiner("abcdefghijk"));
  EXPECT_EQ(vt.ecran()[0], "tard");
  EXPECT_EQ(vt.ecran()[1], "> abcdefgh");
  EXPECT_EQ(vt.ecran()[2], "ijk");
  EXPECT_EQ(vt.ecran()[3], "");
  EXPECT_EQ(vt.curseur(), (test::TerminalVirtuel::Position{2, 3}));
}

// Frappe lecture après lecture (chaque texte est la ligne après une lecture) : l'écran et le curseur sont
// ceux d'un redessin de la ligne finale, et Entrée puis une ligne écrite ne laissent pas de rangée vide.
TEST(EchoLigne, LaFrappeMontreCeQueMontreUnRedessin) {
  struct Cas {
    const char* nom;
    std::vector<std::string> lectures;
  };
  const std::vector<Cas> cas = {
      {"fin de rangée pleine retrouvée après un effacement", {"abcdefgh", "abcdefghX", "abcdefgh"}},
      {"marque d'espacement lue seule, puis tabulation", {"\u0915", "\u0915\u093E", "\u0915\u093E\tx"}},
      {"marque d'espacement en fin de rangée", {"abcdefg\u0915", "abcdefg\u0915\u0CC0", "abcdefg\u0915\u0CC0y"}},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    test::TerminalVirtuel frappe(6, 10);
    EchoLigne echo("> ", 10);
    frappe.ecrire(echo.dessiner(""));
    std::string montre;
    for (const std::string& t : c.lectures) {
      frappe.ecrire(echo.changer(montre, t));
      montre = t;
    }
    test::TerminalVirtuel redessin(6, 10);
    EchoLigne neuf("> ", 10);
    redessin.ecrire(neuf.dessiner(montre));
    EXPECT_EQ(frappe.ecran(), redessin.ecran());
    EXPECT_EQ(frappe.curseur(), redessin.curseur());
    frappe.ecrire("\r\nsuite");
    redessin.ecrire("\r\nsuite");
    EXPECT_EQ(frappe.ecran(), redessin.ecran());
  }
}

}  // namespace
}  // namespace velmora::terminal
