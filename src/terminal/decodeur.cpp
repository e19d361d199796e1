/*
 * Turns terminal input bytes into key, mouse and paste events with a state machine fed one byte at
 * a time. The state outlives each call, so a sequence may arrive cut anywhere between two reads.
 * Since a lone ESC looks like the start of a sequence, time settles the doubt: `echeance` tells
 * the caller until when to wait, and `expirer` then closes what is pending. Adding bytes runs that
 * expiry first. Handlers leave their state before they deliver an event or hand a byte back to
 * `_octet`, because the next step may choose a new state.
 */
#include "terminal/decodeur.hpp"

#include <algorithm>
#include <optional>

#include "socle/texte.hpp"

namespace velmora::terminal {

namespace {

constexpr char32_t REMPLACEMENT = 0xFFFD;
constexpr int VALEUR_MAX = 65535;

// The parameter is one more than a bit mask: 5 gives 4, which is Ctrl. An absent field (-1) and 1
// both mean no modifier. The result is used directly as MOD_ flags, so their bits must follow the
// xterm order.
std::uint8_t modificateurs_xterm(int valeur) {
  if (valeur <= 1) return MOD_AUCUN;
  return static_cast<std::uint8_t>((valeur - 1) & 0x0F);
}

// Touche d'un caractère de contrôle C0 ou de DEL, reçu seul ou comme code d'une séquence.
Touche touche_de_controle(unsigned char c, std::uint8_t mods) {
  switch (c) {
    case 0x0d:
    case 0x0a:
      return touche(CodeTouche::Entree, mods);
    case 0x09:
      return touche(CodeTouche::Tabulation, mods);
    case 0x7f:
    case 0x08:
      return touche(CodeTouche::Retour, mods);
    case 0x1b:
      return touche(CodeTouche::Echap, mods);
    case 0x00:
      return caractere(" ", mods | MOD_CTRL);
    case 0x1c:
      return caractere("\\", mods | MOD_CTRL);
    case 0x1d:
      return caractere("]", mods | MOD_CTRL);
    case 0x1e:
      return caractere("^", mods | MOD_CTRL);
    case 0x1f:
      return caractere("_", mods | MOD_CTRL);
    default:
      // Reached for the remaining codes up to 0x1a: 0x03 gives "c" with Ctrl.
      return caractere(std::string(1, static_cast<char>('a' + c - 1)), mods | MOD_CTRL);
  }
}

// Ajoute à `sortie` la touche du point de code `cp` : un contrôle C0 ou DEL devient sa touche de
// contrôle, un C1 ne donne rien (aucune touche ne l'envoie) ; tout autre point est du texte.
void ajouter_point(char32_t cp, std::uint8_t mods, std::vector<Evenement>& sortie) {
  // Codes carried by a sequence come through here too, so « CSI 13 ; 5 u » yields Entree with Ctrl
  // rather than a raw carriage return as text.
  if (cp < 0x20 || cp == 0x7f) {
    sortie.emplace_back(touche_de_controle(static_cast<unsigned char>(cp), mods));
    return;
  }
  if (cp >= 0x80 && cp < 0xa0) return;
  std::string s;
  texte::ajouter_utf8(s, cp);
  sortie.emplace_back(caractere(std::move(s), mods));
}

// Finals communs aux séquences CSI et SS3 (flèches, Début, Fin, F1–F4).
struct FinalTouche {
  unsigned char final;
  CodeTouche code;
};
constexpr FinalTouche FINALS_COMMUNS[] = {
    {'A', CodeTouche::Haut},  {'B', CodeTouche::Bas}, {'C', CodeTouche::Droite}, {'D', CodeTouche::Gauche},
    {'H', CodeTouche::Debut}, {'F', CodeTouche::Fin}, {'P', CodeTouche::F1},     {'Q', CodeTouche::F2},
    {'R', CodeTouche::F3},    {'S', CodeTouche::F4},
};

std::optional<CodeTouche> touche_de_final(unsigned char final) {
  for (const auto& f : FINALS_COMMUNS)
    if (f.final == final) return f.code;
  return std::nullopt;
}

// Texte d'un collage : fins de ligne ramenées à « \n », UTF-8 réparé.
std::string texte_collage(const std::string& brut) {
  std::string s;
  s.reserve(brut.size());
  for (std::size_t i = 0; i < brut.size(); ++i) {
    // A « \r\n » pair counts once: "a\r\nb\rc" becomes "a\nb\nc".
    if (brut[i] == '\r') {
      s += '\n';
      if (i + 1 < brut.size() && brut[i + 1] == '\n') ++i;
    } else {
      s += brut[i];
    }
  }
  return texte::utf8_valide(s) ? s : texte::reparer(s);
}

}  // namespace

std::vector<Evenement> Decodeur::ajouter(std::string_view octets, Instant maintenant) {
  std::vector<Evenement> r;
  ajouter(octets, maintenant, r);
  return r;
}

std::vector<Evenement> Decodeur::expirer(Instant maintenant) {
  std::vector<Evenement> r;
  expirer(maintenant, r);
  return r;
}

void Decodeur::ajouter(std::string_view octets, Instant maintenant, std::vector<Evenement>& sortie) {
  // An empty read must not move `_dernier`, which would push back the deadline of a pending ESC.
  if (octets.empty()) return;
  // Must come before `_dernier` changes, since the deadline is computed from it. An ESC that has
  // waited too long thus becomes the Echap key instead of joining a « [ » that arrives later.
  expirer(maintenant, sortie);
  _dernier = maintenant;
  std::size_t i = 0;
  while (i < octets.size()) {
    if (_etat == Etat::Collage) {
      // Un long collage est copié par blocs jusqu'au prochain « ~ », seul octet qui peut le finir.
      const std::size_t tilde = octets.find('~', i);
      const std::size_t fin = tilde == std::string_view::npos ? octets.size() : tilde;
      // The « ~ » itself is left to `_octet`, which looks for the end marker. As the marker is
      // sought at the tail of `_collage`, it is found even when split between two reads.
      _collage.append(octets.data() + i, fin - i);
      i = fin;
      if (i == octets.size()) break;
    }
    _octet(static_cast<unsigned char>(octets[i]), sortie);
    ++i;
  }
}

// The delay runs from the last bytes received, not from the start of the sequence. A paste has no
// deadline, so a slow one is not cut.
std::optional<Decodeur::Instant> Decodeur::echeance() const {
  switch (_etat) {
    case Etat::Libre:
    case Etat::Collage:
      return std::nullopt;
    case Etat::Echap:
      return _dernier + _delai_echap;
    case Etat::Chaine:
      return _dernier + (_chaine_vide ? _delai_echap : DELAI_SEQUENCE);
    default:
      return _dernier + DELAI_SEQUENCE;
  }
}

void Decodeur::expirer(Instant maintenant, std::vector<Evenement>& sortie) {
  const auto e = echeance();
  // Nothing happens before the deadline. After it, a lone ESC, a cut UTF-8 character and an empty
  // string each give an event; other unfinished sequences are dropped silently.
  if (!e || maintenant < *e) return;
  if (_etat == Etat::Echap) {
    sortie.emplace_back(touche(CodeTouche::Echap));
  } else if (_etat == Etat::Utf8) {
    ajouter_point(REMPLACEMENT, _mods_utf8, sortie);
  } else if (_etat == Etat::Chaine && _chaine_vide) {
    // « ESC ] » ou « ESC P » sans suite : c'était Alt-] ou Alt-P, pas une chaîne du terminal.
    sortie.emplace_back(caractere(std::string(1, _introducteur), MOD_ALT));
  }
  _etat = Etat::Libre;
}

// Called on entering a sequence rather than on leaving it, because `_csi` and `_ss3` still read
// these fields after the state has returned to Libre.
void Decodeur::_debut_sequence() {
  _params.clear();
  _inter.clear();
  _prive = 0;
  _trop_long = false;
}

void Decodeur::_octet(unsigned char c, std::vector<Evenement>& sortie) {
  switch (_etat) {
    case Etat::Libre:
      if (c == 0x1b) {
        _etat = Etat::Echap;
      } else {
        _libre(c, MOD_AUCUN, sortie);
      }
      return;
    case Etat::Utf8: return _octet_utf8(c, sortie);
    case Etat::Echap: return _octet_echap(c, sortie);
    case Etat::Csi: return _octet_csi(c, sortie);
    case Etat::Ss3: return _octet_ss3(c, sortie);
    case Etat::Chaine:
    case Etat::ChaineEchap: return _octet_chaine(c, sortie);
    case Etat::Collage: return _octet_collage(c, sortie);
    case Etat::SourisX10:
      // The three bytes are taken raw, whatever their value: here even 0x1b is data and does not
      // start a sequence.
      _x10 += static_cast<char>(c);
      if (_x10.size() == 3) {
        _etat = Etat::Libre;
        _souris_x10(sortie);
      }
      return;
  }
}

void Decodeur::_octet_utf8(unsigned char c, std::vector<Evenement>& sortie) {
  // The character is broken: one replacement is emitted and the byte is read again as a fresh one,
  // so 0xE2 followed by « A » gives U+FFFD then « A ».
  if (c < _bas || c > _haut) {
    ajouter_point(REMPLACEMENT, _mods_utf8, sortie);
    _etat = Etat::Libre;
    _octet(c, sortie);
    return;
  }
  // Six bits are added per byte: for « é » (C3 A9), 3 shifted by six plus 0x29 gives 0xE9.
  _point = (_point << 6) | (c & 0x3F);
  // Only the second byte can have narrower bounds; the following ones take the full continuation
  // range.
  _bas = 0x80;
  _haut = 0xBF;
  if (--_restants == 0) {
    ajouter_point(_point, _mods_utf8, sortie);
    _etat = Etat::Libre;
  }
}

void Decodeur::_octet_echap(unsigned char c, std::vector<Evenement>& sortie) {
  switch (c) {
    case '[':
      _debut_sequence();
      _etat = Etat::Csi;
      return;
    case 'O':
      _debut_sequence();
      _etat = Etat::Ss3;
      return;
    case ']':
    case 'P':
      // Kept so that `expirer` can give back Alt-] or Alt-P if nothing follows.
      _introducteur = static_cast<char>(c);
      _chaine_vide = true;
      _etat = Etat::Chaine;
      return;
    case 0x1b:
      // Échap puis un autre Échap : le premier est la touche, le second recommence.
      sortie.emplace_back(touche(CodeTouche::Echap));
      return;
    default:
      // Set before the call, since `_libre` may switch to Utf8: ESC followed by the two bytes of «
      // é » then gives Alt-é once the character is complete.
      _etat = Etat::Libre;
      _libre(c, MOD_ALT, sortie);
      return;
  }
}

void Decodeur::_octet_csi(unsigned char c, std::vector<Evenement>& sortie) {
  if (c >= 0x30 && c <= 0x3f) {
    // A marker from « < » to « ? » counts as private only in first position: « <0;5;3M » leaves «
    // < » in `_prive` and « 0;5;3 » in `_params`.
    if (_params.empty() && _inter.empty() && _prive == 0 && c >= 0x3c) {
      _prive = static_cast<char>(c);
    } else if (_params.size() < PARAMETRES_MAX && _inter.empty()) {
      _params += static_cast<char>(c);
    } else {
      // Reached when the parameters are full or when one follows an intermediate byte. The
      // sequence is still consumed up to its final byte, so its tail does not come out as typed
      // text, then `_csi` discards it.
      _trop_long = true;
    }
  } else if (c >= 0x20 && c <= 0x2f) {
    if (_inter.size() < 4) {
      _inter += static_cast<char>(c);
    } else {
      _trop_long = true;
    }
  } else if (c >= 0x40 && c <= 0x7e) {
    // Must precede the call: `_csi` may itself move to Collage or SourisX10, which a later
    // assignment would erase.
    _etat = Etat::Libre;
    _csi(c, sortie);
  } else if (c == 0x1b) {
    _etat = Etat::Echap;  // séquence tronquée : avalée ; une autre commence
  } else {
    _etat = Etat::Libre;  // séquence coupée par un autre octet : avalée, l'octet compte
    _octet(c, sortie);
  }
}

void Decodeur::_octet_ss3(unsigned char c, std::vector<Evenement>& sortie) {
  // Digits before the final byte carry modifiers: « ESC O 5 P » is F1 with Ctrl.
  if ((c >= '0' && c <= '9') || c == ';') {
    if (_params.size() < PARAMETRES_MAX) _params += static_cast<char>(c);
  } else if (c >= 0x40 && c <= 0x7e) {
    _etat = Etat::Libre;
    _ss3(c, sortie);
  } else if (c == 0x1b) {
    _etat = Etat::Echap;
  } else {
    _etat = Etat::Libre;
    _octet(c, sortie);
  }
}

void Decodeur::_octet_chaine(unsigned char c, std::vector<Evenement>& sortie) {
  if (_etat == Etat::ChaineEchap) {
    if (c == '\\') {
      _etat = Etat::Libre;
    } else {
      // ESC sans « \ » : la chaîne s'arrête là ; l'ESC ouvre ce qui suit.
      _etat = Etat::Echap;
      _octet(c, sortie);
    }
    return;
  }
  _chaine_vide = false;
  if (c == 0x07) {
    _etat = Etat::Libre;
  } else if (c == 0x1b) {
    _etat = Etat::ChaineEchap;
  }
}

void Decodeur::_octet_collage(unsigned char c, std::vector<Evenement>& sortie) {
  _collage += static_cast<char>(c);
  // A « ~ » that does not end the full marker stays in the pasted text.
  if (c == '~' && _collage.size() >= 6 && _collage.compare(_collage.size() - 6, 6, "\x1b[201~") == 0) {
    _collage.resize(_collage.size() - 6);
    sortie.emplace_back(Collage{texte_collage(_collage)});
    _collage.clear();
    // Clearing keeps the capacity; this asks for the memory of a large paste to be released.
    _collage.shrink_to_fit();
    _etat = Etat::Libre;
  }
}

void Decodeur::_libre(unsigned char c, std::uint8_t mods, std::vector<Evenement>& sortie) {
  if (c < 0x20 || c == 0x7f) {
    sortie.emplace_back(touche_de_controle(c, mods));
  } else if (c < 0x80) {
    sortie.emplace_back(caractere(std::string(1, static_cast<char>(c)), mods));
  } else if (c >= 0xC2 && c <= 0xF4) {
    // Valid lead bytes only: C0 and C1 could only start overlong forms, and F5 and above would
    // pass U+10FFFF. Those, like a stray continuation byte, fall to the replacement below. The
    // modifiers are stored because the character ends in a later call.
    _mods_utf8 = mods;
    _bas = 0x80;
    _haut = 0xBF;
    if (c < 0xE0) {
      _restants = 1;
      _point = c & 0x1F;
    } else if (c < 0xF0) {
      _restants = 2;
      _point = c & 0x0F;
      // After E0, a second byte below A0 would be an overlong form; after ED, one above 9F would
      // be a surrogate.
      if (c == 0xE0) _bas = 0xA0;
      if (c == 0xED) _haut = 0x9F;
    } else {
      _restants = 3;
      _point = c & 0x07;
      // After F0, below 90 would be overlong; after F4, above 8F would exceed U+10FFFF, whose
      // encoding is F4 8F BF BF.
      if (c == 0xF0) _bas = 0x90;
      if (c == 0xF4) _haut = 0x8F;
    }
    _etat = Etat::Utf8;
  } else {
    ajouter_point(REMPLACEMENT, mods, sortie);
  }
}

std::vector<int> Decodeur::_parametres() const {
  // « 1;5 » → {1, 5} ; un champ vide vaut -1 ; les sous-paramètres (« 5:1 ») sont ignorés.
  std::vector<int> p;
  int valeur = -1;
  bool sous = false;
  for (char c : _params) {
    if (c == ';') {
      p.push_back(valeur);
      valeur = -1;
      sous = false;
    } else if (c == ':') {
      sous = true;
    } else if (c >= '0' && c <= '9' && !sous) {
      // The first digit replaces the -1 of an empty field. The ceiling is applied at each digit,
      // so a long run of digits cannot overflow the int.
      valeur = std::min(VALEUR_MAX, (valeur < 0 ? 0 : valeur) * 10 + (c - '0'));
    }
  }
  // The last field has no « ; » after it. The list is therefore never empty: without parameters it
  // is {-1}, and callers may read the first or last item without checking.
  p.push_back(valeur);
  return p;
}

void Decodeur::_csi(unsigned char final, std::vector<Evenement>& sortie) {
  if (_trop_long) return;
  const std::vector<int> p = _parametres();
  if (_prive == '<' && (final == 'M' || final == 'm') && _inter.empty()) {
    _souris_sgr(p, final == 'm', sortie);
    return;
  }
  // Other private or intermediate forms, such as terminal replies starting with « ? », give no
  // event.
  if (_prive != 0 || !_inter.empty()) return;
  // The second field holds the modifiers: « CSI 1 ; 5 A » is Haut with Ctrl.
  const std::uint8_t mods = p.size() > 1 ? modificateurs_xterm(p[1]) : MOD_AUCUN;
  if (const auto code = touche_de_final(final)) {
    sortie.emplace_back(touche(*code, mods));
    return;
  }
  switch (final) {
    case 'Z':
      sortie.emplace_back(touche(CodeTouche::Tabulation, mods | MOD_MAJ));
      return;
    case 'M':
      // Ancien codage de la souris (terminal sans 1006) : trois octets bruts suivent.
      if (_params.empty()) {
        // With parameters, a final « M » is ignored; without any, the next three bytes must be
        // captured before they are mistaken for typed characters.
        _x10.clear();
        _etat = Etat::SourisX10;
      }
      return;
    // « CSI 97 ; 5 u » gives « a » with Ctrl; surrogates, zero and an absent code give nothing.
    case 'u':
      // Codage « CSI code ; modificateurs u » de certains terminaux.
      if (p[0] > 0 && p[0] <= 0x10FFFF && !(p[0] >= 0xD800 && p[0] <= 0xDFFF))
        ajouter_point(static_cast<char32_t>(p[0]), mods, sortie);
      return;
    case '~':
      break;
    default:
      return;
  }
  // Séquences « CSI n ~ » et « CSI n ; m ~ ».
  static constexpr CodeTouche FONCTIONS[] = {
      CodeTouche::F1, CodeTouche::F2, CodeTouche::F3, CodeTouche::F4,  CodeTouche::F5,  CodeTouche::F5,
      CodeTouche::F6, CodeTouche::F7, CodeTouche::F8, CodeTouche::F9,  CodeTouche::F10, CodeTouche::F10,
      CodeTouche::F11, CodeTouche::F12};
  const int n = p[0];
  switch (n) {
    case 1:
    case 7:
      sortie.emplace_back(touche(CodeTouche::Debut, mods));
      return;
    case 2:
      sortie.emplace_back(touche(CodeTouche::Inserer, mods));
      return;
    case 3:
      sortie.emplace_back(touche(CodeTouche::Supprimer, mods));
      return;
    case 4:
    case 8:
      sortie.emplace_back(touche(CodeTouche::Fin, mods));
      return;
    case 5:
      sortie.emplace_back(touche(CodeTouche::PagePrecedente, mods));
      return;
    case 6:
      sortie.emplace_back(touche(CodeTouche::PageSuivante, mods));
      return;
    case 200:
      // From here `ajouter` copies bytes undecoded until the end marker, so control codes in a
      // paste do not become keys. A 201 received outside a paste gives nothing.
      _collage.clear();
      _etat = Etat::Collage;
      return;
    // « CSI 27 ; 5 ; 9 ~ » is Tabulation with Ctrl: the key code is in the third field, the
    // modifiers in the second.
    case 27:
      // « CSI 27 ; m ; code ~ » : touche modifiée.
      if (p.size() >= 3 && p[2] > 0 && p[2] <= 0x10FFFF && !(p[2] >= 0xD800 && p[2] <= 0xDFFF))
        ajouter_point(static_cast<char32_t>(p[2]), mods, sortie);
      return;
    // The table is indexed by n - 11: 15 reads index 4, F5, and 24 reads index 13, F12. The
    // repeated entries at indices 5 and 11 only fill the places of 16 and 22, which the test
    // excludes.
    default:
      break;
  }
  // 11-15 : F1-F5 ; 17-21 : F6-F10 ; 23, 24 : F11, F12 (16 et 22 n'existent pas).
  if (n >= 11 && n <= 24 && n != 16 && n != 22) sortie.emplace_back(touche(FONCTIONS[n - 11], mods));
}

void Decodeur::_ss3(unsigned char final, std::vector<Evenement>& sortie) {
  std::uint8_t mods = MOD_AUCUN;
  // Taking the last field accepts both « 5 » and « 1;5 » as Ctrl.
  if (!_params.empty()) mods = modificateurs_xterm(_parametres().back());
  if (const auto code = touche_de_final(final)) {
    sortie.emplace_back(touche(*code, mods));
    return;
  }
  switch (final) {
    case 'M':
      sortie.emplace_back(touche(CodeTouche::Entree, mods));
      return;
    default:
      break;
  }
  // Pavé numérique en mode application : « ESC O p » … « ESC O y » pour 0 … 9, et quelques signes.
  static constexpr std::string_view PAVE_FINALS = "jklmnopqrstuvwxyX";
  // Must match PAVE_FINALS in length and order: « p » is at index 6 in one, « 0 » at index 6 in
  // the other.
  static constexpr std::string_view PAVE_TEXTES = "*+,-./0123456789=";
  const auto i = PAVE_FINALS.find(static_cast<char>(final));
  if (i != std::string_view::npos) sortie.emplace_back(caractere(std::string(1, PAVE_TEXTES[i]), mods));
}

void Decodeur::_souris_sgr(const std::vector<int>& p, bool relache, std::vector<Evenement>& sortie) {
  // Coordinates start at 1 on the wire and at 0 in the event. An empty field is -1, so it is
  // refused here as well.
  if (p.size() != 3 || p[0] < 0 || p[1] < 1 || p[2] < 1) return;
  const int cb = p[0];
  Souris s;
  s.x = p[1] - 1;
  s.y = p[2] - 1;
  if (cb & 4) s.modificateurs |= MOD_MAJ;
  if (cb & 8) s.modificateurs |= MOD_ALT;
  if (cb & 16) s.modificateurs |= MOD_CTRL;
  const int bas = cb & 3;
  // Tested before the wheel bit, because with 128 set the low bits no longer name one of the
  // buttons in the tables below.
  if (cb & 128) {
    s.bouton = BoutonSouris::Autre;
    s.action = relache ? ActionSouris::Relache : (cb & 32) ? ActionSouris::Glisse : ActionSouris::Appui;
  } else if (cb & 64) {
    static constexpr BoutonSouris MOLETTES[] = {BoutonSouris::MoletteHaut, BoutonSouris::MoletteBas,
                                                BoutonSouris::MoletteGauche, BoutonSouris::MoletteDroite};
    if (relache) return;  // une molette n'a pas de relâchement
    // The low two bits select the direction: 64 is up, 65 is down.
    s.bouton = MOLETTES[bas];
    s.action = ActionSouris::Molette;
  } else {
    static constexpr BoutonSouris BOUTONS[] = {BoutonSouris::Gauche, BoutonSouris::Milieu, BoutonSouris::Droit,
                                               BoutonSouris::Aucun};
    s.bouton = BOUTONS[bas];
    if (relache) {
      s.action = ActionSouris::Relache;
    } else if (cb & 32) {
      // Bit 32 marks motion: 32 is a drag with the left button, while 35 has no button held and is
      // a plain movement.
      s.action = bas == 3 ? ActionSouris::Mouvement : ActionSouris::Glisse;
    } else {
      s.action = ActionSouris::Appui;
    }
  }
  sortie.emplace_back(s);
}

void Decodeur::_souris_x10(std::vector<Evenement>& sortie) {
  // Each byte is shifted by 32, and coordinates also start at 1, hence 33 for them. The bytes «
  // space ! ! » give a left press at (0, 0).
  const int cb = static_cast<unsigned char>(_x10[0]) - 32;
  const int x = static_cast<unsigned char>(_x10[1]) - 33;
  const int y = static_cast<unsigned char>(_x10[2]) - 33;
  if (cb < 0 || x < 0 || y < 0) return;
  // Ce codage ne dit pas quel bouton est relâché : bas = 3 hors molette.
  if ((cb & 3) == 3 && !(cb & 64) && !(cb & 32)) {
    // Built here because `_souris_sgr` would read code 3 without its release flag as a press.
    Souris s;
    s.bouton = BoutonSouris::Aucun;
    s.action = ActionSouris::Relache;
    s.x = x;
    s.y = y;
    if (cb & 4) s.modificateurs |= MOD_MAJ;
    if (cb & 8) s.modificateurs |= MOD_ALT;
    if (cb & 16) s.modificateurs |= MOD_CTRL;
    sortie.emplace_back(s);
    return;
  }
  // Adds back the 1 that `_souris_sgr` subtracts. The release flag is false because releases have
  // already returned above.
  _souris_sgr({cb, x + 1, y + 1}, false, sortie);
}

}  // namespace velmora::terminal
