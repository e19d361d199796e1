#include "filesystem/operations/lignes.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "socle/texte.hpp"

using velmora::lignes::DecoupeurLignes;

TEST(Lignes, DecoupeParMorceauxCommeLeTexteEntier) {
  // Chaque fin de ligne, coupée à chaque position possible entre deux morceaux, donne les mêmes lignes
  // que la découpe du texte entier.
  const std::string textes[] = {
      "a\r\nb\rc\n",
      "x\r",
      "\r\n\r\n",
      "a\xC2\x85"
      "b",
      "a\xC2",
      "a\xE2\x80\xA8"
      "b",
      "a\xE2\x80",
      "\xE2\x80\xA9",
      "a\xC2\xA0"
      "b",
      "a\xE2\x82\xAC",
      "\xE2\x80\x80x\n",
      "fin sans retour",
  };
  for (const auto& t : textes) {
    const auto attendu = velmora::texte::lignes(t);
    for (std::size_t coupe = 0; coupe <= t.size(); ++coupe) {
      for (std::size_t coupe2 = coupe; coupe2 <= t.size(); ++coupe2) {
        DecoupeurLignes d;
        std::vector<std::string> lignes;
        std::string courante;
        const auto frag = [&](std::string_view f) { courante.append(f); };
        const auto fin = [&] {
          lignes.push_back(courante);
          courante.clear();
        };
        d.ajouter(std::string_view(t).substr(0, coupe), frag, fin);
        d.ajouter(std::string_view(t).substr(coupe, coupe2 - coupe), frag, fin);
        d.ajouter(std::string_view(t).substr(coupe2), frag, fin);
        if (d.terminer(frag, fin)) fin();
        EXPECT_EQ(lignes, attendu) << velmora::texte::repr(t) << " coupé en " << coupe << "," << coupe2;
      }
    }
  }
}

// Un morceau n'est compté sans être découpé que si ses seules fins de ligne sont des LF : les caractères
// qui commencent comme U+0085 ou U+2028 sans en être (apostrophe typographique, guillemets, espace
// insécable) n'y font pas obstacle, à toute place d'un long texte ; une fin de ligne qui pourrait se
// prolonger dans le morceau suivant, si.
TEST(Lignes, MorceauxAFinsSimples) {
  struct Cas {
    std::string insere;
    std::optional<std::size_t> lf;  // LF en plus de ceux du texte autour
  };
  const Cas cas[] = {
      {"l\xE2\x80\x99\xC3\xA9t\xC3\xA9 \xC2\xAB x \xC2\xBB\xC2\xA0\xE2\x80\xA6\xE2\x80\x94", 0},
      {"\xC2\n", 1},
      {"\xE2\x80\n", 1},
      {"\xC2\x85", std::nullopt},
      {"\xE2\x80\xA8", std::nullopt},
      {"\xE2\x80\xA9", std::nullopt},
      {"\r", std::nullopt},
      {"\x0b", std::nullopt},
      {"\x1e", std::nullopt},
  };
  const std::string autour(100, 'a');
  for (const auto& c : cas) {
    for (std::size_t pos = 0; pos <= autour.size(); pos += 7) {
      std::string texte = autour.substr(0, pos) + "\n" + c.insere + autour.substr(pos) + "\n";
      const auto attendu = c.lf ? std::optional<std::size_t>(*c.lf + 2) : std::nullopt;
      EXPECT_EQ(DecoupeurLignes().fins_simples(texte), attendu) << velmora::texte::repr(texte);
    }
    // En dernier : ce qui suit le morceau peut en faire une fin de ligne.
    if (c.insere == "\xC2\n" || c.insere == "\xE2\x80\n") {
      const std::string coupe = autour + c.insere.substr(0, c.insere.size() - 1);
      EXPECT_EQ(DecoupeurLignes().fins_simples(coupe), std::nullopt) << velmora::texte::repr(coupe);
    }
  }
  EXPECT_EQ(DecoupeurLignes().fins_simples(autour + "\xE2"), std::nullopt);
  EXPECT_EQ(DecoupeurLignes().fins_simples(autour + "\xE2\x82"), std::optional<std::size_t>(0));
}
