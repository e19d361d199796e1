/*
 * Turns typed bytes into an edited line and computes the output that shows it on a terminal. Each
 * byte passes the escape sequence state, then the UTF-8 decoder, then the key handling, which ends
 * the line, edits it or appends to it. The echo side replays prompt and text over a
 * rows-and-columns model to know where the cursor stands, and uses that to rewrite only what
 * changed. It relies on the caller passing as old text exactly what was last shown, or the tracked
 * cursor no longer matches the screen.
 */
#include "terminal/ligne_simple.hpp"

#include <algorithm>

#include "terminal/largeur.hpp"
#include "terminal/tampon.hpp"

namespace velmora::terminal {

namespace {

constexpr unsigned char ESC = 0x1B;

constexpr std::string_view REMPLACEMENT = "\xEF\xBF\xBD";

// Applique une opération d'édition du tampon à `ligne`, curseur en fin.
template <class Operation>
void editer(std::string& ligne, Operation operation) {
  Tampon t;
  t.definir(std::move(ligne));
  operation(t);
  ligne = t.texte();
}

std::string csi(int n, char final) { return "\x1b[" + std::to_string(n) + final; }

}  // namespace

void Utf8Frappe::recevoir(unsigned char c, std::string& sortie) {
  if (_restants > 0) {
    if (c >= _bas && c <= _haut) {
      _lus += static_cast<char>(c);
      // Only the second byte of a character can have narrowed bounds; the following ones accept
      // the full 80 to BF.
      _bas = 0x80;
      _haut = 0xBF;
      if (--_restants == 0) {
        sortie += _lus;
        _lus.clear();
      }
      return;
    }
    // Suite coupée : le début devient U+FFFD, l'octet est lu à son tour.
    vider();
    sortie += REMPLACEMENT;
  }
  if (c < 0x80) {
    sortie += static_cast<char>(c);
    return;
  }
  // Stray continuation bytes land here, with C0 and C1, which could only start overlong forms, and
  // F5 and above, which would pass U+10FFFF.
  if (c < 0xC2 || c > 0xF4) {
    sortie += REMPLACEMENT;
    return;
  }
  _lus.assign(1, static_cast<char>(c));
  _bas = 0x80;
  _haut = 0xBF;
  if (c < 0xE0) {
    _restants = 1;
  } else if (c < 0xF0) {
    _restants = 2;
    // Narrowed bounds reject overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF
    // (F4) at the second byte. E0 80 thus gives two U+FFFD: one for the cut E0, one for 80 read
    // again alone.
    if (c == 0xE0) _bas = 0xA0;
    if (c == 0xED) _haut = 0x9F;
  } else {
    _restants = 3;
    if (c == 0xF0) _bas = 0x90;
    if (c == 0xF4) _haut = 0x8F;
  }
}

TouchesLigne TouchesLigne::depuis(const termios& attributs) {
  TouchesLigne t;
  t.effacer = attributs.c_cc[VERASE];
  t.tuer = attributs.c_cc[VKILL];
  t.effacer_mot = attributs.c_cc[VWERASE];
  t.fin = attributs.c_cc[VEOF];
  return t;
}

// --- Édition ---------------------------------------------------------------------------------

EditionLigne::Issue EditionLigne::recevoir(std::string_view octets, std::size_t& consommes) {
  // A finished line that was not taken is dropped here, so it must be read before the next call.
  if (_ligne_finie) vider();
  for (std::size_t i = 0; i < octets.size(); ++i) {
    const auto c = static_cast<unsigned char>(octets[i]);
    if (_sequence == Sequence::echap) {
      _sequence = Sequence::aucune;
      if (c == '[' || c == 'O') {
        _sequence = Sequence::parametres;
        continue;
      }
      // Échap suivi d'une autre touche (Alt-x) : seul Échap est avalé.
    } else if (_sequence == Sequence::parametres) {
      // Bytes 20 to 3F keep the sequence open and 40 to 7E close it; anything else, such as a
      // newline, abandons it and is handled as normal input. The state outlives the call, so a
      // sequence split between two reads is still swallowed.
      if (c >= 0x20 && c <= 0x3F) continue;
      _sequence = Sequence::aucune;
      if (c >= 0x40 && c <= 0x7E) continue;
    }
    if (c >= 0x80 || _utf8.en_cours()) {
      _utf8.recevoir(c, _ligne);
      if (c >= 0x80) continue;
      // Un octet ASCII qui coupe un caractère commencé : le début est devenu U+FFFD, l'octet, rendu
      // derrière lui, est traité comme tout octet.
      _ligne.pop_back();
    }
    Issue issue = Issue::aucune;
    if (_octet(c, issue)) {
      consommes = i + 1;
      return issue;
    }
  }
  consommes = octets.size();
  return Issue::aucune;
}

EditionLigne::Issue EditionLigne::fin() {
  if (_ligne_finie) vider();
  // A character begun but not complete counts as content, so the input does not end on it.
  return _ligne.empty() && !_utf8.en_cours() ? Issue::fin_entree : Issue::aucune;
}

bool EditionLigne::_octet(unsigned char c, Issue& issue) {
  if (c == ESC && !_garder_echap) {
    _sequence = Sequence::echap;
    return false;
  }
  if (c == '\n' || c == '\r') {
    _ligne_finie = true;
    issue = Issue::ligne;
    return true;
  }
  // Zero means a disabled key and is tested first, otherwise a NUL byte would trigger it.
  if (_touches.fin != 0 && c == _touches.fin) {
    issue = fin();
    return issue == Issue::fin_entree;
  }
  if ((_touches.effacer != 0 && c == _touches.effacer) || c == 0x7F || c == 0x08) {
    editer(_ligne, [](Tampon& t) { t.effacer_arriere(); });
  } else if (_touches.tuer != 0 && c == _touches.tuer) {
    _ligne.clear();
  } else if (_touches.effacer_mot != 0 && c == _touches.effacer_mot) {
    editer(_ligne, [](Tampon& t) { t.tuer_mot_arriere(); });
  } else if (c != 0) {
    _ligne += static_cast<char>(c);
  }
  return false;
}

std::string EditionLigne::prendre() {
  std::string l = std::move(_ligne);
  // Besides dropping any half-read character, this puts the moved-from string back to a known
  // empty state.
  vider();
  return l;
}

void EditionLigne::vider() {
  _ligne.clear();
  _utf8.vider();
  _sequence = Sequence::aucune;
  _ligne_finie = false;
}

// --- Écho ------------------------------------------------------------------------------------

EchoLigne::EchoLigne(std::string invite, int colonnes)
    : _invite(std::move(invite)), _colonnes(colonnes > 0 ? colonnes : 80) {}

std::size_t EchoLigne::_avancer(Position& p, std::string_view texte, std::string* sortie, std::size_t jusqua) const {
  std::size_t i = 0;
  while (i < texte.size()) {
    std::size_t j = i;
    const Grappe g = grappe_suivante(texte, j);
    if (j > jusqua) break;
    if (g.controle && g.premier == U'\t') {
      // With 80 columns, a tab at column 78 writes 2 spaces and stays pending at 80; a tab met at
      // 80 goes to the next row and writes 8 there.
      if (p.colonne >= _colonnes) {
        ++p.rangee;
        p.colonne = 0;
      }
      const int n = std::min(8 - p.colonne % 8, _colonnes - p.colonne);
      if (sortie != nullptr) sortie->append(static_cast<std::size_t>(n), ' ');
      p.colonne += n;
      i = j;
      continue;
    }
    // Un caractère de contrôle est montré sous sa forme visible (« ^G »), jamais tel quel : des
    // caractères d'une colonne, que le terminal passe un à un à la rangée suivante.
    const std::string visible = g.controle ? forme_visible(g.premier) : std::string();
    const std::string_view montre = g.controle ? std::string_view(visible) : g.octets;
    const int largeur = g.controle ? 1 : g.largeur;
    for (std::size_t k = 0; k < (g.controle ? visible.size() : 1); ++k) {
      // At column 79 of 80, a grapheme of width 2 wraps and ends at column 2 of the next row,
      // while one of width 1 stops at 80, pending.
      if (largeur > 0 && p.colonne + largeur > _colonnes) {
        ++p.rangee;
        p.colonne = 0;
      }
      // The cap only acts when a grapheme is wider than the whole terminal.
      p.colonne = std::min(p.colonne + largeur, _colonnes);
    }
    if (sortie != nullptr) sortie->append(montre);
    i = j;
  }
  return i;
}

void EchoLigne::_aller(Position cible, std::string& sortie) {
  if (cible.colonne >= _colonnes) {
    // Fin de rangée en attente derrière l'invite seule : le début de la rangée suivante, où le
    // caractère suivant irait.
    ++cible.rangee;
    cible.colonne = 0;
  }
  sortie += '\r';
  if (_curseur.rangee > cible.rangee) sortie += csi(_curseur.rangee - cible.rangee, 'A');
  // A line feed scrolls on the last row, where a cursor-down sequence would stop.
  for (int r = _curseur.rangee; r < cible.rangee; ++r) sortie += '\n';
  if (cible.colonne > 0) sortie += csi(cible.colonne, 'C');
  _curseur = cible;
}

void EchoLigne::colonnes(int n, std::string_view texte) {
  if (n <= 0) n = 80;
  if (n == _colonnes) return;
  _colonnes = n;
  // Nothing is written: the position is replayed at the new width so that later moves climb the
  // right number of rows.
  _curseur = {};
  _avancer(_curseur, _invite, nullptr);
  _avancer(_curseur, texte, nullptr);
}

std::string EchoLigne::dessiner(std::string_view texte) {
  std::string sortie = _invite;
  _curseur = {};
  _avancer(_curseur, _invite, nullptr);
  _avancer(_curseur, texte, &sortie);
  return sortie;
}

bool EchoLigne::_grappe_prolongee(std::string_view ancien, std::string_view nouveau) {
  if (ancien.empty()) return false;
  // Rereads the last old grapheme inside the new text, which must start with the old one. From "e"
  // to "e" plus U+0301 it now ends at byte 3, beyond the old size of 1, hence true.
  return frontiere_suivante(nouveau, frontiere_precedente(ancien, ancien.size())) > ancien.size();
}

std::string EchoLigne::changer(std::string_view ancien, std::string_view nouveau) {
  std::string sortie;
  const std::size_t commun =
      static_cast<std::size_t>(std::mismatch(ancien.begin(), ancien.end(), nouveau.begin(), nouveau.end()).first -
                               ancien.begin());
  if (commun == ancien.size() && !_grappe_prolongee(ancien, nouveau)) {
    _avancer(_curseur, nouveau.substr(commun), &sortie);
    return sortie;
  }
  Position p;
  _avancer(p, _invite, nullptr);
  const Position apres_invite = p;
  // The common part is counted in bytes and may end inside a character: "é" and "è" share C3, so
  // the advance stops at 0 and the whole character is rewritten.
  std::size_t debut = _avancer(p, nouveau, nullptr, commun);
  // With 10 columns and no prompt, cutting "abcdefghijk" to "abcdefghij" lands on column 10; debut
  // goes back to 9 and "j" is written again.
  if (p.colonne >= _colonnes && debut > 0) {
    // En attente en fin de rangée : la grappe d'avant est réécrite, le terminal se remet en attente.
    debut = frontiere_precedente(nouveau, debut);
    p = apres_invite;
    _avancer(p, nouveau, nullptr, debut);
  }
  _aller(p, sortie);
  sortie += "\x1b[J";
  _avancer(_curseur, nouveau.substr(debut), &sortie);
  return sortie;
}

std::string EchoLigne::effacer() {
  std::string sortie = "\r";
  if (_curseur.rangee > 0) sortie += csi(_curseur.rangee, 'A');
  sortie += "\x1b[J";
  _curseur = {};
  return sortie;
}

}  // namespace velmora::terminal
