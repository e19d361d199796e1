#include "filesystem/operations/lignes.hpp"

#include <gtest/gtest.h>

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
