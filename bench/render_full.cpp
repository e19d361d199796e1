// Repeinture entière d'une trame 200×60 de cases stylées (comme après un redimensionnement) : le codage
// seul, dans le programme. Notre peintre (`invalider` puis `peindre` de la même trame) face à un
// codeur simple écrit ici : écran effacé, un déplacement du curseur par ligne, une séquence SGR
// complète quand le style change, puis la grappe de chaque case. Les deux font le même écran (vérifié
// une fois par libvterm) ; les côtés alternent, et le rapport est la médiane de ceux des tours. Le but
// est au-dessus de ce que fait le peintre et sous ce que ferait un peintre deux fois plus lent : c'est
// le codage qu'elle juge, sans écriture ni réveil de terminal qui le noieraient.
//
// Une seconde ligne, sans but, garde l'ancienne forme : codage et écriture sur un pseudo-terminal,
// jusqu'à ce qu'il ait tout lu, face à l'écriture seule des mêmes octets préparés d'avance.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "commun.hpp"
#include "outils/vterm.hpp"
#include "terminal/peintre.hpp"
#include "terminal/sequences.hpp"
#include "terminal/sortie.hpp"
#include "terminal_commun.hpp"

namespace {

using namespace velmora;
using terminal::Cellule;
using terminal::Couleur;
using terminal::Grille;
using terminal::Style;

void parametre(std::string& s, unsigned n) {
  s += ';';
  s += std::to_string(n);
}

void couleur_sgr(std::string& s, Couleur c, bool avant) {
  if (c.defaut()) return;
  const unsigned n = c.valeur();
  if (c.est_rvb()) {
    parametre(s, avant ? 38 : 48);
    parametre(s, 2);
    parametre(s, (n >> 16) & 0xFF);
    parametre(s, (n >> 8) & 0xFF);
    parametre(s, n & 0xFF);
  } else if (n < 8) {
    parametre(s, (avant ? 30 : 40) + n);
  } else if (n < 16) {
    parametre(s, (avant ? 90 : 100) + n - 8);
  } else {
    parametre(s, avant ? 38 : 48);
    parametre(s, 5);
    parametre(s, n);
  }
}

// Le style entier, depuis une remise à zéro.
void style_sgr(std::string& s, const Style& st) {
  s += terminal::sequences::CSI;
  s += '0';
  const std::pair<std::uint16_t, unsigned> ATTRIBUTS[] = {
      {terminal::ATTR_GRAS, 1},       {terminal::ATTR_PALE, 2},    {terminal::ATTR_ITALIQUE, 3},
      {terminal::ATTR_SOULIGNE, 4},   {terminal::ATTR_CLIGNOTANT, 5}, {terminal::ATTR_INVERSE, 7},
      {terminal::ATTR_CACHE, 8},      {terminal::ATTR_BARRE, 9}};
  for (const auto& [attribut, code] : ATTRIBUTS)
    if (st.a(attribut)) parametre(s, code);
  couleur_sgr(s, st.avant, true);
  couleur_sgr(s, st.fond, false);
  s += 'm';
}

// Le codeur de référence : toute la trame, case par case.
void coder_reference(const Grille& g, std::string& s) {
  s += terminal::sequences::CURSEUR_MASQUER;
  s += terminal::sequences::SGR_RAZ;
  s += terminal::sequences::CURSEUR_ORIGINE;
  s += terminal::sequences::EFFACER_ECRAN;
  Style courant{};
  for (int y = 0; y < g.hauteur(); ++y) {
    s += terminal::sequences::CSI;
    s += std::to_string(y + 1);
    s += ";1H";
    for (int x = 0; x < g.largeur(); ++x) {
      const Cellule& c = g.cellule(x, y);
      if (c.largeur == 0) continue;
      if (!(c.style == courant)) {
        style_sgr(s, c.style);
        courant = c.style;
      }
      g.ajouter_grappe(c, s);
    }
  }
  s += terminal::sequences::SGR_RAZ;
}

// Ce qu'un terminal montre après `octets` : chaque case (texte, attributs, couleurs) et le curseur.
std::string ecran_de(const std::string& octets) {
  test::TerminalVirtuel vt(60, 200);
  vt.ecrire(octets);
  std::string r = vt.curseur_visible() ? "curseur visible\n" : "curseur caché\n";
  for (int l = 0; l < 60; ++l) {
    for (int c = 0; c < 200; ++c) {
      const auto k = vt.cellule(l, c);
      auto couleur = [](const test::TerminalVirtuel::Couleur& x) {
        return std::to_string(static_cast<int>(x.genre)) + ":" + std::to_string(x.index) + ":" +
               std::to_string(x.r) + "," + std::to_string(x.v) + "," + std::to_string(x.b);
      };
      r += (k.texte.empty() ? std::string(" ") : k.texte) + "|" + std::to_string(k.largeur) + std::to_string(k.suite) +
           std::to_string(k.gras) + std::to_string(k.italique) + std::to_string(k.inverse) + std::to_string(k.barre) +
           std::to_string(k.clignote) + std::to_string(k.souligne) + "|" + couleur(k.avant) + "|" + couleur(k.fond) +
           "\n";
    }
  }
  return r;
}

double maintenant() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// L'ancienne forme : codage et écriture sur un pseudo-terminal face à l'écriture seule.
void mesurer_pty(const Grille& trame) {
  constexpr int TOURS = 200;
  bench::TerminalVide tty;
  terminal::Peintre peintre;
  terminal::Sortie sortie(tty.esclave());
  std::string prepare;
  peintre.invalider();
  peintre.peindre(trame, prepare);
  const auto mesure = bench::medianes_alternees_mesurees([&] {
    double t = 0;
    for (int i = 0; i < TOURS; ++i) {
      const double debut = maintenant();
      peintre.invalider();
      peintre.peindre(trame, sortie.tampon());
      const std::size_t attendus = tty.lus() + sortie.tampon().size();
      if (!sortie.envoyer()) std::abort();
      tty.attendre_lus(attendus);
      t += maintenant() - debut;
    }
    return t;
  }, [&] {
    double t = 0;
    for (int i = 0; i < TOURS; ++i) {
      const double debut = maintenant();
      const std::size_t attendus = tty.lus() + prepare.size();
      if (!terminal::ecrire_tout(tty.esclave(), prepare)) std::abort();
      tty.attendre_lus(attendus);
      t += maintenant() - debut;
    }
    return t;
  }, 21);
  std::printf("bench render_full_pty ratio=%.3f\n", mesure.ratio);
  std::fflush(stdout);
}

}  // namespace

int main() {
  constexpr int TRAMES = 400;  // par côté et par tour
  const Grille trame = bench::trame_stylee(3);
  terminal::Peintre peintre;
  std::string nous, reference;

  peintre.invalider();
  peintre.peindre(trame, nous);
  coder_reference(trame, reference);
  if (ecran_de(nous) != ecran_de(reference)) {
    std::fprintf(stderr, "render_full : le peintre et le codeur de référence ne font pas le même écran\n");
    return 1;
  }

  using Horloge = std::chrono::steady_clock;
  const auto mesure = bench::medianes_alternees_mesurees([&] {
    const auto d = Horloge::now();
    for (int i = 0; i < TRAMES; ++i) {
      nous.clear();
      peintre.invalider();
      peintre.peindre(trame, nous);
      benchmark::DoNotOptimize(nous.data());
    }
    return std::chrono::duration<double>(Horloge::now() - d).count();
  }, [&] {
    const auto d = Horloge::now();
    for (int i = 0; i < TRAMES; ++i) {
      reference.clear();
      coder_reference(trame, reference);
      benchmark::DoNotOptimize(reference.data());
    }
    return std::chrono::duration<double>(Horloge::now() - d).count();
  }, 31);
  // Le peintre code la trame en 35 µs environ, le codeur de référence en 180 : rapport près de 0,20.
  // Un peintre deux fois plus lent serait près de 0,41 (essayé : 0,41, et 0,61 à trois fois). Le but
  // 0,3 laisse la moitié de marge au peintre d'aujourd'hui et refuse un peintre deux fois plus lent.
  bench::rapporter("render_full", mesure, 0.3);

  mesurer_pty(trame);
  return 0;
}
