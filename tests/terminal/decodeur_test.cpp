#include "terminal/decodeur.hpp"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::terminal {
namespace {

using namespace std::chrono_literals;
using Instant = Decodeur::Instant;

const Instant T0{};

// Forme lisible d'un événement, pour comparer et pour les messages d'échec.
std::string decrire(const Evenement& e) {
  if (const auto* t = std::get_if<Touche>(&e)) {
    static const char* NOMS[] = {"car", "entree", "tab", "retour", "echap", "haut", "bas", "gauche", "droite",
                                 "debut", "fin", "pgprec", "pgsuiv", "inser", "suppr", "f1", "f2", "f3", "f4",
                                 "f5", "f6", "f7", "f8", "f9", "f10", "f11", "f12"};
    std::string s;
    if (t->modificateurs & MOD_CTRL) s += "c-";
    if (t->modificateurs & MOD_ALT) s += "a-";
    if (t->modificateurs & MOD_MAJ) s += "s-";
    if (t->modificateurs & MOD_META) s += "m-";
    s += NOMS[static_cast<int>(t->code)];
    if (!t->texte.empty()) s += ":" + t->texte;
    return s;
  }
  if (const auto* m = std::get_if<Souris>(&e)) {
    static const char* BOUTONS[] = {"gauche", "milieu", "droit", "aucun", "mh", "mb", "mg", "md", "autre"};
    static const char* ACTIONS[] = {"appui", "glisse", "relache", "molette", "mouvement"};
    return std::string("souris ") + BOUTONS[static_cast<int>(m->bouton)] + " " +
           ACTIONS[static_cast<int>(m->action)] + " " + std::to_string(m->x) + "," + std::to_string(m->y) +
           " m" + std::to_string(m->modificateurs);
  }
  if (const auto* c = std::get_if<Collage>(&e)) return "collage:" + c->texte;
  return "redimension";
}

std::vector<std::string> decrire(const std::vector<Evenement>& v) {
  std::vector<std::string> r;
  for (const auto& e : v) r.push_back(decrire(e));
  return r;
}

// Décode `octets` découpés aux positions `coupes`, tout au même instant, puis expire.
std::vector<std::string> decoder(const std::string& octets, const std::vector<std::size_t>& coupes = {}) {
  Decodeur d;
  std::vector<Evenement> ev;
  std::size_t debut = 0;
  for (std::size_t c : coupes) {
    d.ajouter(std::string_view(octets).substr(debut, c - debut), T0, ev);
    debut = c;
  }
  d.ajouter(std::string_view(octets).substr(debut), T0, ev);
  d.expirer(T0 + 1s, ev);
  return decrire(ev);
}

struct Cas {
  std::string octets;
  std::vector<std::string> attendus;
};

// Chaque cas est décodé d'un bloc, octet par octet et coupé en deux à chaque position : mêmes événements.
void verifier(const std::vector<Cas>& cas) {
  for (const auto& c : cas) {
    SCOPED_TRACE(testing::PrintToString(c.octets));
    EXPECT_EQ(decoder(c.octets), c.attendus);
    std::vector<std::size_t> tous;
    for (std::size_t i = 1; i < c.octets.size(); ++i) tous.push_back(i);
    EXPECT_EQ(decoder(c.octets, tous), c.attendus) << "octet par octet";
    for (std::size_t i = 1; i < c.octets.size(); ++i) EXPECT_EQ(decoder(c.octets, {i}), c.attendus) << "coupé à " << i;
  }
}

TEST(Decodeur, TexteEtTouchesDeControle) {
  verifier({
      {"a", {"car:a"}},
      {"Az ~", {"car:A", "car:z", "car: ", "car:~"}},
      {"\r", {"entree"}},
      {"\n", {"entree"}},
      {"\t", {"tab"}},
      {"\x7f", {"retour"}},
      {"\x08", {"retour"}},
      {std::string("\x00", 1), {"c-car: "}},
      {"\x01\x03\x04\x1a", {"c-car:a", "c-car:c", "c-car:d", "c-car:z"}},
      {"\x1c\x1d\x1f", {"c-car:\\", "c-car:]", "c-car:_"}},
  });
}

TEST(Decodeur, Utf8ValideEtInvalide) {
  verifier({
      {"é", {"car:é"}},
      {"漢字", {"car:漢", "car:字"}},
      {"😀", {"car:😀"}},
      {"a\xffz", {"car:a", "car:\xef\xbf\xbd", "car:z"}},          // octet interdit
      {"\x80", {"car:\xef\xbf\xbd"}},                              // suite isolée
      {"\xc0\xaf", {"car:\xef\xbf\xbd", "car:\xef\xbf\xbd"}},      // forme trop longue
      {"\xed\xa0\x80", {"car:\xef\xbf\xbd", "car:\xef\xbf\xbd", "car:\xef\xbf\xbd"}},  // demi-substitut
      {"\xc3" "a", {"car:\xef\xbf\xbd", "car:a"}},                 // suite manquante
      {"\xe2\x82", {"car:\xef\xbf\xbd"}},                          // tronqué : rendu à l'échéance
  });
}

TEST(Decodeur, SequencesCsiEtSs3) {
  verifier({
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {"haut", "bas", "droite", "gauche"}},
      {"\x1bOA\x1bOD", {"haut", "gauche"}},
      {"\x1b[1;5A", {"c-haut"}},
      {"\x1b[1;2C", {"s-droite"}},
      {"\x1b[1;3A", {"a-haut"}},
      {"\x1b[1;6D", {"c-s-gauche"}},
      {"\x1b[H\x1bOH\x1b[1~\x1b[7~", {"debut", "debut", "debut", "debut"}},
      {"\x1b[F\x1bOF\x1b[4~\x1b[8~", {"fin", "fin", "fin", "fin"}},
      {"\x1b[1;5H", {"c-debut"}},
      {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {"inser", "suppr", "pgprec", "pgsuiv"}},
      {"\x1b[3;5~\x1b[5;5~", {"c-suppr", "c-pgprec"}},
      {"\x1bOP\x1bOQ\x1bOR\x1bOS", {"f1", "f2", "f3", "f4"}},
      {"\x1b[11~\x1b[14~", {"f1", "f4"}},
      {"\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~", {"f5", "f6", "f10", "f11", "f12"}},
      {"\x1b[15;5~\x1b[1;2P", {"c-f5", "s-f1"}},
      {"\x1b[Z", {"s-tab"}},
      {"\x1bOM", {"entree"}},
      {"\x1b[13;2u", {"s-entree"}},
  });
}

TEST(Decodeur, CodeDeControleDansUneSequenceDonneSaTouche) {
  // Un code de contrôle reçu dans « CSI code u » ou « CSI 27 ; m ; code ~ » est sa touche de contrôle
  // (un C1 n'en a pas : rien), jamais du texte ; de même un C1 reçu en UTF-8.
  verifier({
      {"ab\x1b[1ucd", {"car:a", "car:b", "c-car:a", "car:c", "car:d"}},
      {"\x1b[29;3u", {"c-a-car:]"}},
      {"\x1b[27;5;3~", {"c-car:c"}},
      {"\x1b[10u\x1b[9u\x1b[127u\x1b[27u", {"entree", "tab", "retour", "echap"}},
      {"\x1b[155u\x1b[128;5u\x1b[27;1;159~", {}},
      {"a\xc2\x9b\xc2\x80" "b", {"car:a", "car:b"}},
      {"\x1b[160u", {"car:\xc2\xa0"}},
  });
}

TEST(Decodeur, AltEtEchap) {
  verifier({
      {"\x1bx", {"a-car:x"}},
      {"\x1bX", {"a-car:X"}},
      {"\x1b\r", {"a-entree"}},
      {"\x1b\x7f", {"a-retour"}},
      {"\x1b\xc3\xa9", {"a-car:é"}},
      {"\x1b\x1b[A", {"echap", "haut"}},
      {"\x1b_\x1b^", {"a-car:_", "a-car:^"}},
      {"\x1bP", {"a-car:P"}},  // pas de chaîne derrière : Alt-P à l'échéance
  });
  // Échap seul : rien avant le délai, la touche à l'échéance ; Échap puis « a » vite : Alt-a.
  Decodeur d;
  EXPECT_TRUE(d.ajouter("\x1b", T0).empty());
  ASSERT_TRUE(d.echeance().has_value());
  EXPECT_EQ(*d.echeance(), T0 + Decodeur::DELAI_ECHAP);
  EXPECT_TRUE(d.expirer(T0 + 49ms).empty());
  EXPECT_EQ(decrire(d.expirer(T0 + 50ms)), std::vector<std::string>{"echap"});
  EXPECT_FALSE(d.echeance().has_value());
  EXPECT_EQ(decrire(d.ajouter("\x1b", T0)), std::vector<std::string>{});
  EXPECT_EQ(decrire(d.ajouter("a", T0 + 10ms)), std::vector<std::string>{"a-car:a"});
  // « a » arrivé après l'échéance sans que la boucle ait expiré : Échap puis « a ».
  EXPECT_TRUE(d.ajouter("\x1b", T0).empty());
  EXPECT_EQ(decrire(d.ajouter("a", T0 + 60ms)), (std::vector<std::string>{"echap", "car:a"}));
}

TEST(Decodeur, SourisSgr) {
  verifier({
      {"\x1b[<0;5;3M", {"souris gauche appui 4,2 m0"}},
      {"\x1b[<32;6;3M", {"souris gauche glisse 5,2 m0"}},
      {"\x1b[<0;6;3m", {"souris gauche relache 5,2 m0"}},
      {"\x1b[<64;5;3M\x1b[<65;5;3M", {"souris mh molette 4,2 m0", "souris mb molette 4,2 m0"}},
      {"\x1b[<16;5;3M", {"souris gauche appui 4,2 m4"}},
      {"\x1b[<2;10;4M", {"souris droit appui 9,3 m0"}},
      {"\x1b[<35;5;3M", {"souris aucun mouvement 4,2 m0"}},
      {"\x1b[<1;200;100M", {"souris milieu appui 199,99 m0"}},
      {"\x1b[<0;0;3M\x1b[<0;5M", {}},  // coordonnée nulle, champ manquant : avalés
      {"\x1b[M !!", {"souris gauche appui 0,0 m0"}},  // ancien codage X10
  });
}

TEST(Decodeur, CollageEncadre) {
  verifier({
      {"\x1b[200~ligne1\rligne2\x1b[201~", {"collage:ligne1\nligne2"}},
      {"\x1b[200~a\r\nb\nc\x1b[201~x", {"collage:a\nb\nc", "car:x"}},
      // À l'intérieur, les octets sont du texte : séquences, Entrée et Ctrl-C compris.
      {"\x1b[200~\x1b[A\x03~\x1b[200~\x1b[201~", {"collage:\x1b[A\x03~\x1b[200~"}},
      {"\x1b[200~\x1b[201~", {"collage:"}},
      {"\x1b[200~\xff\x1b[201~", {"collage:\xef\xbf\xbd"}},
      {"\x1b[201~a", {"car:a"}},  // fin de collage isolée : avalée
  });
}

TEST(Decodeur, SequencesInconnuesAvaleesEntieres) {
  verifier({
      {"\x1b]0;titre\x07z", {"car:z"}},
      {"\x1b]52;c;aGk=\x1b\\z", {"car:z"}},
      {"\x1bP1$r0m\x1b\\z", {"car:z"}},
      {"\x1b[?1;2cz", {"car:z"}},       // réponse d'attributs
      {"\x1b[99;99;99Xz", {"car:z"}},   // final inconnu
      {"\x1b[1$yz", {"car:z"}},         // intermédiaire
      {"\x1b[I\x1b[Oz", {"car:z"}},     // focus
      {"\x1b[99~z", {"car:z"}},
      {"\x1b[1;5\x1b[B", {"bas"}},      // tronquée puis une autre
      {"\x1b[12\x03", {"c-car:c"}},     // coupée par un contrôle : l'octet compte
      {"\x1b]0;sans fin\x1b[A", {"haut"}},
  });
  // Paramètres démesurés : avalés sans rien interpréter.
  EXPECT_EQ(decoder("\x1b[" + std::string(10000, '1') + "Az"), std::vector<std::string>{"car:z"});
  // Séquence commencée puis plus rien : abandonnée à l'échéance, la frappe suivante passe.
  Decodeur d;
  EXPECT_TRUE(d.ajouter("\x1b[1;", T0).empty());
  EXPECT_EQ(*d.echeance(), T0 + Decodeur::DELAI_SEQUENCE);
  EXPECT_TRUE(d.expirer(T0 + Decodeur::DELAI_SEQUENCE).empty());
  EXPECT_EQ(decrire(d.ajouter("z", T0 + 1s)), std::vector<std::string>{"car:z"});
}

TEST(Decodeur, GrosCollageEnUnEvenement) {
  std::string texte;
  for (int i = 0; texte.size() < (1u << 20); ++i) texte += "ligne " + std::to_string(i) + " é\r";
  const std::string octets = "\x1b[200~" + texte + "\x1b[201~";
  Decodeur d;
  std::vector<Evenement> ev;
  // Par morceaux de lecture, comme le lecteur les rend.
  for (std::size_t i = 0; i < octets.size(); i += 4093) d.ajouter(std::string_view(octets).substr(i, 4093), T0, ev);
  ASSERT_EQ(ev.size(), 1u);
  const auto* c = std::get_if<Collage>(&ev[0]);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->texte.size(), texte.size());
  EXPECT_EQ(c->texte.find('\r'), std::string::npos);
  EXPECT_FALSE(d.dans_collage());
}

TEST(Decodeur, OctetsAleatoiresSansTexteVenuDUneSequence) {
  // Des octets au hasard (graine fixe) ne font ni plantage ni blocage, et le texte tapé ne contient
  // jamais ESC ni un octet de contrôle.
  std::mt19937 alea(1234);
  const std::string morceaux[] = {"\x1b", "[", "O", "<", ";", "~", "1", "5", "M", "m", "200~", "201~", "\x07",
                                  "\\", "]", "P", "\xc3", "\xa9", "\xff", "a", "\r", "\x03"};
  for (int essai = 0; essai < 200; ++essai) {
    std::string octets;
    for (int i = 0; i < 200; ++i) octets += morceaux[alea() % std::size(morceaux)];
    Decodeur d;
    std::vector<Evenement> ev;
    for (std::size_t i = 0; i < octets.size(); i += 1 + alea() % 7) d.ajouter(std::string_view(octets).substr(i, 7), T0, ev);
    d.expirer(T0 + 1s, ev);
    for (const auto& e : ev)
      if (const auto* t = std::get_if<Touche>(&e)) {
        EXPECT_TRUE(t->code != CodeTouche::Caractere || t->texte.empty() || static_cast<unsigned char>(t->texte[0]) >= 0x20)
            << decrire(e);
        EXPECT_EQ(t->texte.find('\x1b'), std::string::npos);
      }
  }
}

}  // namespace
}  // namespace velmora::terminal
