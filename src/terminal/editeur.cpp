/*
 * Turns keys and pastes into edits of a text buffer, with a completion menu and a history, and
 * lays the text out in screen rows. Key handling changes the buffer or shows a candidate in it;
 * nothing is drawn at that point. Height requests and drawing both go through one cached layout,
 * rebuilt when the text version, cursor, menu anchor or width differs. Drawing then scrolls just
 * enough to show the cursor and records where the cursor and the anchor landed on the grid.
 */
#include "terminal/editeur.hpp"

#include <algorithm>

#include "terminal/largeur.hpp"

namespace velmora::terminal {

Editeur::Editeur(Options options, std::shared_ptr<const FeuilleStyles> feuille)
    : _options(std::move(options)), _feuille(std::move(feuille)), _completion(std::make_shared<EtatCompletion>()) {
  // The style sheet must exist before the menu is built, since the menu receives it. The menu's
  // callback holds this object's address, so it must not be called once the editor is gone.
  if (!_feuille) _feuille = std::make_shared<FeuilleStyles>();
  _menu = std::make_shared<Menu>(_completion, _feuille, _options.menu,
                                 [this](std::size_t i) { choisir_completion(i); });
}

void Editeur::definir_completeur(std::shared_ptr<Completeur> c) {
  _options.completeur = std::move(c);
  _fermer_menu();
}

void Editeur::definir_privee(bool privee, std::string masque) {
  _options.privee = privee;
  _options.masque = std::move(masque);
  _fermer_menu();
  _historique.arreter();
  _cle = Cle{};  // mise en page à refaire : largeurs masquées, préfixe qui a pu changer avec le mode
}

// Puts a candidate's text and cursor in the buffer without closing the menu, so that the user can
// go on to the next one.
void Editeur::_montrer(const Document& d) { _tampon.definir(d.texte, d.curseur); }

void Editeur::demander_completions(bool explicite) {
  if (!_options.completeur || privee()) {
    _fermer_menu();
    return;
  }
  // This snapshot becomes the origin of the completion: _ancre measures from its cursor, even
  // after previews have moved the one in the buffer. It is moved away only once the candidates
  // have been collected.
  Document d{_tampon.texte(), _tampon.curseur()};
  auto elements = collecter(*_options.completeur, d, EvenementCompletion{explicite}, _options.completions_max);
  _completion->ouvrir(std::move(elements), std::move(d));
}

void Editeur::_apres_insertion() {
  if (_options.completion_en_frappe)
    demander_completions(false);
  else
    _fermer_menu();
}

// With the menu open, moves to the next candidate and previews it. Otherwise asks for candidates
// explicitly, and a single one is applied at once without waiting for a choice.
void Editeur::completer() {
  if (_completion->ouvert()) {
    _montrer(_completion->suivant());
    return;
  }
  demander_completions(true);
  if (_completion->elements().size() == 1) choisir_completion(0);
}

void Editeur::choisir_completion(std::size_t indice) {
  if (indice >= _completion->elements().size()) return;
  // The result is copied before the menu closes, so it does not depend on what closing does to the
  // completion state.
  const Document d = _completion->choisir(indice);
  _fermer_menu();
  _montrer(d);
}

// The text enters the history before the callback runs, because the callback gets the buffer
// itself and may change it. A private entry is not recorded. Without a callback, or when it
// returns false, the buffer is emptied; true keeps the text for further editing.
void Editeur::accepter_ligne() {
  _fermer_menu();
  if (!privee()) _historique.ajouter(_tampon.texte());
  const bool garder = _options.accepter ? _options.accepter(_tampon) : false;
  if (!garder) _tampon.vider();
  _premiere = 0;
}

// The text goes in as one block and does not pass through touche, so a line break inside it does
// not accept the line.
bool Editeur::collage(const Collage& c) {
  _historique.arreter();
  _fermer_menu();
  _tampon.inserer(c.texte);
  _apres_insertion();
  return true;
}

// Returns true when the key was consumed and false to leave it to the caller. The menu's state is
// read once, before a case can close it, and Meta counts as Alt.
bool Editeur::touche(const Touche& t) {
  const bool ctrl = t.modificateurs & MOD_CTRL;
  const bool alt = t.modificateurs & (MOD_ALT | MOD_META);
  const bool menu = _completion->ouvert();
  switch (t.code) {
    case CodeTouche::Caractere: {
      if (!ctrl && !alt) {
        _tampon.inserer(t.texte);
        _apres_insertion();
        return true;
      }
      if (t.texte.size() != 1) return false;
      const char c = t.texte[0];
      if (ctrl && !alt) {
        // Each command that acts closes the menu first, as the candidates were collected for the
        // text and cursor about to change.
        switch (c) {
          case 'a': _fermer_menu(); _tampon.debut_ligne(); return true;
          case 'e': _fermer_menu(); _tampon.fin_ligne(); return true;
          case 'b': _fermer_menu(); _tampon.gauche(); return true;
          case 'f': _fermer_menu(); _tampon.droite(); return true;
          case 'h': _fermer_menu(); _tampon.effacer_arriere(); return true;
          case 'k': _fermer_menu(); _tampon.tuer_fin_ligne(); return true;
          case 'u': _fermer_menu(); _tampon.tuer_debut_ligne(); return true;
          case 'w': _fermer_menu(); _tampon.tuer_mot_arriere(); return true;
          case 'd':
            // On an empty text Ctrl-D is refused, which lets the caller give it another meaning.
            if (_tampon.texte().empty()) return false;
            _fermer_menu();
            _tampon.effacer_avant();
            return true;
          default: return false;
        }
      }
      if (alt && !ctrl) {
        if (c == 'b') { _fermer_menu(); _tampon.mot_arriere(); return true; }
        if (c == 'f') { _fermer_menu(); _tampon.mot_avant(); return true; }
      }
      return false;
    }
    case CodeTouche::Entree:
      if (alt || ctrl) return false;
      accepter_ligne();
      return true;
    case CodeTouche::Tabulation:
      if (t.modificateurs & MOD_MAJ) {
        if (!menu) return false;
        _montrer(_completion->precedent());
        return true;
      }
      completer();
      return true;
    case CodeTouche::Retour:
      _fermer_menu();
      if (alt) _tampon.tuer_mot_arriere(); else _tampon.effacer_arriere();
      return true;
    case CodeTouche::Supprimer:
      _fermer_menu();
      _tampon.effacer_avant();
      return true;
    case CodeTouche::Gauche:
    case CodeTouche::Droite: {
      const bool gauche = t.code == CodeTouche::Gauche;
      // The menu is laid out in columns, so a sideways step is a whole column: with 4 lines per
      // column, Right moves 4 candidates on. As long as nothing is chosen, or the menu reports no
      // lines, the arrows close it and move the cursor instead.
      if (menu && _completion->choix() && _menu->lignes_par_colonne() > 0) {
        const int pas = _menu->lignes_par_colonne();
        _montrer(_completion->decaler(gauche ? -pas : pas));
        return true;
      }
      _fermer_menu();
      if (ctrl || alt)
        gauche ? _tampon.mot_arriere() : _tampon.mot_avant();
      else
        gauche ? _tampon.gauche() : _tampon.droite();
      return true;
    }
    case CodeTouche::Debut: _fermer_menu(); _tampon.debut_ligne(); return true;
    case CodeTouche::Fin: _fermer_menu(); _tampon.fin_ligne(); return true;
    case CodeTouche::Haut:
    case CodeTouche::Bas: {
      const bool haut = t.code == CodeTouche::Haut;
      if (menu) {
        _montrer(haut ? _completion->precedent() : _completion->suivant());
        return true;
      }
      // The arrows first move between the lines of the text; the history is reached only from the
      // first or last one. In private mode the key is consumed there without touching the history.
      if (haut ? _tampon.ligne_dessus() : _tampon.ligne_dessous()) return true;
      if (privee()) return true;
      const auto l = haut ? _historique.precedente(_tampon.texte()) : _historique.suivante(_tampon.texte());
      // With no entry in that direction the text stays as it is, and the key still counts as
      // handled.
      if (l) _tampon.definir(*l);
      return true;
    }
    case CodeTouche::Echap:
      if (!menu || alt || ctrl) return false;
      _fermer_menu();
      return true;
    default:
      return false;
  }
}

// Cuts the text into screen rows, each covering the bytes from debut up to fin, and notes the row
// and column of the cursor and the anchor on the way. An anchor of npos means no menu and counts
// as already placed.
void Editeur::_mettre_en_page(int largeur, std::size_t ancre, Page& p) {
  p.rangees.clear();
  p.rangee_curseur = p.colonne_curseur = p.rangee_ancre = p.colonne_ancre = 0;
  bool ancre_placee = ancre == std::string::npos;
  const std::string& t = _tampon.texte();
  const std::size_t c = _tampon.curseur();
  largeur = std::max(1, largeur);
  bool curseur_place = false;
  int ligne = 0;
  std::size_t debut_ligne = 0;
  // With a mask, each grapheme takes the mask's width whatever its own, so the layout matches what
  // dessiner writes; -1 means no mask.
  const int l_masque = _options.masque.empty() ? -1 : largeur_texte(_options.masque);
  // Largeur des préfixes : celle de la première rangée de chaque ligne, et celle de la première
  // continuation pour toutes les suivantes.
  auto largeur_prefixe = [&](int l, int repli) {
    if (!_options.prefixe) return 0;
    return std::min(largeur - 1, largeur_fragments(_options.prefixe(l, repli)));
  };
  // Première rangée de la ligne `l`, qui commence à l'octet `debut`. Un préfixe plus large que la
  // rangée n'est jamais recouvert par le texte : il passe à la ligne (rangées de préfixe seul), et le
  // texte suit son dernier morceau, une colonne au moins lui restant.
  auto ouvrir_ligne = [&](int l, std::size_t debut) {
    Rangee r{l, 0, debut, debut, 0};
    if (!_options.prefixe) return r;
    Fragments f = _options.prefixe(l, 0);
    const int lp = largeur_fragments(f);
    if (lp <= largeur - 1) {
      r.largeur_prefixe = lp;
      return r;
    }
    std::vector<Fragments> morceaux = decouper_fragments(f, largeur);
    // For a width of 10, a prefix cut into 10, 10 and 5 columns gives two rows of prefix alone,
    // and the text starts at column 5 of the third. Cut into 10 and 10, it gets an empty last
    // piece, so the text starts on a fresh row.
    if (largeur_fragments(morceaux.back()) > largeur - 1) morceaux.emplace_back();
    for (std::size_t k = 0; k + 1 < morceaux.size(); ++k) {
      Rangee seule{l, 0, debut, debut, largeur_fragments(morceaux[k])};
      // Marks a row whose prefix piece is stored, so that dessiner writes that piece instead of
      // calling the prefix function again.
      seule.coupe = true;
      seule.morceau = std::move(morceaux[k]);
      p.rangees.push_back(std::move(seule));
    }
    r.largeur_prefixe = largeur_fragments(morceaux.back());
    r.coupe = true;
    r.morceau = std::move(morceaux.back());
    return r;
  };
  while (true) {
    const std::size_t s = t.find('\n', debut_ligne);
    const std::size_t fin_ligne = s == std::string::npos ? t.size() : s;
    int p1 = -1;
    Rangee r = ouvrir_ligne(ligne, debut_ligne);
    int x = r.largeur_prefixe;
    std::size_t i = debut_ligne;
    while (i < fin_ligne) {
      std::size_t j = i;
      const unsigned char o = static_cast<unsigned char>(t[i]);
      int w;
      // Shortcut for printable ASCII, one column wide. The next byte must be ASCII too: an "e"
      // followed by the combining accent U+0301 forms a single grapheme and has to take the other
      // branch.
      if (o >= 0x20 && o < 0x7F && (i + 1 == fin_ligne || static_cast<unsigned char>(t[i + 1]) < 0x80)) {
        w = 1;
        j = i + 1;
      } else {
        w = grappe_suivante(std::string_view(t).substr(0, fin_ligne), j).largeur;
      }
      if (l_masque >= 0) w = l_masque;
      // Wraps only if the row already holds some text width; a grapheme too wide for an empty row
      // stays there rather than leaving a blank row behind. With a width of 10 and prefixes of 2,
      // 20 narrow characters fill rows of 8, 8 and 4.
      if (x + w > largeur && x > r.largeur_prefixe) {
        r.fin = i;
        p.rangees.push_back(r);
        // Asked for once per line, at its first wrap, then reused for all its later rows.
        if (p1 < 0) p1 = std::max(0, largeur_prefixe(ligne, 1));
        r = Rangee{ligne, r.repli + 1, i, i, p1};
        x = p1;
      }
      // Tested after the wrap, so a cursor on the grapheme that has just moved down appears at the
      // start of the new row, not past the end of the old one.
      if (!curseur_place && i == c) {
        p.rangee_curseur = static_cast<int>(p.rangees.size());
        p.colonne_curseur = x;
        curseur_place = true;
      }
      if (!ancre_placee && i == ancre) {
        p.rangee_ancre = static_cast<int>(p.rangees.size());
        p.colonne_ancre = x;
        ancre_placee = true;
      }
      x += w;
      i = j;
    }
    // Cursor at the end of the line, or on an empty line. If the row is full, an extra empty row
    // is opened for it: 10 narrow characters in a width of 10 without prefix put the cursor on a
    // second row, column 0.
    if (!curseur_place && c >= debut_ligne && c <= fin_ligne) {
      if (x >= largeur) {
        r.fin = fin_ligne;
        p.rangees.push_back(r);
        if (p1 < 0) p1 = std::max(0, largeur_prefixe(ligne, 1));
        r = Rangee{ligne, r.repli + 1, fin_ligne, fin_ligne, p1};
        x = p1;
      }
      p.rangee_curseur = static_cast<int>(p.rangees.size());
      p.colonne_curseur = x;
      curseur_place = true;
    }
    if (!ancre_placee && ancre >= debut_ligne && ancre <= fin_ligne) {
      p.rangee_ancre = static_cast<int>(p.rangees.size());
      // Unlike the cursor, the anchor does not open a row; on a full one it is held at the last
      // column.
      p.colonne_ancre = std::min(x, largeur - 1);
      ancre_placee = true;
    }
    r.fin = fin_ligne;
    p.rangees.push_back(r);
    // Leaving after the push gives an empty text one row, and a text ending in a line break a last
    // empty row where the cursor can stand.
    if (s == std::string::npos) break;
    debut_ligne = s + 1;
    ++ligne;
  }
}

std::size_t Editeur::_ancre() const {
  // Ancre du menu : début du texte que remplacent les éléments, dans le document d'origine.
  if (!_completion->ouvert()) return std::string::npos;
  int recul = 0;
  // Candidates may start at different places; the furthest back wins, and a start after the cursor
  // counts as 0.
  for (const auto& el : _completion->elements()) recul = std::min(recul, el.debut);
  const std::string& t = _tampon.texte();
  std::size_t ancre = std::min(_completion->origine().curseur, t.size());
  // Steps back by code points, not bytes. In "été", 5 bytes long, with the cursor at 5 and a start
  // of -2, the first step goes to byte 3, over the continuation byte, and the second to byte 2,
  // the "t".
  for (; recul < 0 && ancre > 0; ++recul) {
    --ancre;
    while (ancre > 0 && (static_cast<unsigned char>(t[ancre]) & 0xC0) == 0x80) --ancre;
  }
  return ancre;
}

const Editeur::Page& Editeur::_page(int largeur) {
  // The mask and the prefix are not part of the key, so a change to them must reset _cle, as
  // definir_privee does. The page returned is the cache itself, and the next call with another key
  // overwrites it.
  const Cle cle{_tampon.version(), _tampon.curseur(), _ancre(), largeur};
  if (!(cle == _cle)) {
    _cle = Cle{};  // un préfixe qui lève laisse la mise en page à refaire
    _mettre_en_page(largeur, cle.ancre, _cache);
    _cle = cle;
  }
  return _cache;
}

// Returns the index of the first control character before fin, or fin if there is none. The bytes
// C2 85 are U+0085 and stop the scan; C2 A0, a no-break space, does not.
std::size_t Editeur::_controle_suivant(const std::string& t, std::size_t i, std::size_t fin) {
  for (; i < fin; ++i) {
    const auto o = static_cast<unsigned char>(t[i]);
    if (o < 0x20 || o == 0x7F) return i;
    // C1 : U+0080 à U+009F.
    if (o == 0xC2 && i + 1 < fin && static_cast<unsigned char>(t[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(t[i + 1]) <= 0x9F)
      return i;
  }
  return fin;
}

int Editeur::hauteur_voulue(int largeur) { return std::max(1, static_cast<int>(_page(largeur).rangees.size())); }

void Editeur::dessiner(Grille& g, const Zone& z) {
  if (z.vide()) return;
  const Style style = _feuille->resoudre(_options.style);
  g.remplir(z, style);
  const std::size_t ancre = _ancre();
  const Page& p = _page(z.largeur);
  const int n = static_cast<int>(p.rangees.size());
  // The first visible row is kept between drawings and moves only when the cursor would leave the
  // zone. With 3 lines and the cursor on row 5, it becomes 3 and rows 3 to 5 show.
  if (p.rangee_curseur < _premiere) _premiere = p.rangee_curseur;
  if (p.rangee_curseur >= _premiere + z.hauteur) _premiere = p.rangee_curseur - z.hauteur + 1;
  // When the text has shrunk, scrolls back so that no line stays blank at the bottom while rows
  // are hidden above.
  _premiere = std::clamp(_premiere, 0, std::max(0, n - z.hauteur));
  const std::string& t = _tampon.texte();
  for (int k = 0; k < z.hauteur && _premiere + k < n; ++k) {
    const Rangee& r = p.rangees[static_cast<std::size_t>(_premiere + k)];
    const int y = z.y + k;
    int x = z.x;
    if (_options.prefixe) {
      x = g.ecrire_fragments(x, y, r.coupe ? r.morceau : _options.prefixe(r.ligne, r.repli), *_feuille,
                             z.x + r.largeur_prefixe, _options.style);
      // The text starts at the column the layout computed, even if the prefix was written
      // narrower; otherwise the cursor column would no longer match.
      x = z.x + r.largeur_prefixe;
    }
    const int limite = z.x + z.largeur;
    if (!_options.masque.empty()) {
      // Masquée : le masque à la place de chaque grappe.
      const std::string_view ligne = std::string_view(t).substr(0, r.fin);
      for (std::size_t i = r.debut; i < r.fin && x < limite;) {
        grappe_suivante(ligne, i);
        x = g.ecrire(x, y, _options.masque, style, limite);
      }
      continue;
    }
    // Le texte va par suites d'un seul tenant jusqu'au prochain contrôle (écrit sous sa forme
    // visible : la grille, elle, développerait une tabulation).
    std::size_t i = r.debut;
    while (i < r.fin && x < limite) {
      const std::size_t c = _controle_suivant(t, i, r.fin);
      if (c > i) {
        x = g.ecrire(x, y, std::string_view(t).substr(i, c - i), style, limite);
        i = c;
        continue;
      }
      std::size_t j = i;
      // A control character stands at i: it is consumed as one grapheme and its visible form
      // written, so the loop always advances.
      const Grappe gr = grappe_suivante(std::string_view(t).substr(0, r.fin), j);
      x = g.ecrire(x, y, forme_visible(gr.premier), style, limite);
      i = j;
    }
  }
  _curseur_x = z.x + std::min(p.colonne_curseur, z.largeur - 1);
  _curseur_y = z.y + std::clamp(p.rangee_curseur - _premiere, 0, z.hauteur - 1);
  g.placer_curseur(_curseur_x, _curseur_y);
  // Without a menu the anchor follows the cursor, so these coordinates hold a position in the zone
  // in both cases.
  if (ancre == std::string::npos) {
    _ancre_x = _curseur_x;
    _ancre_y = _curseur_y;
  } else {
    _ancre_x = z.x + std::min(p.colonne_ancre, z.largeur - 1);
    _ancre_y = z.y + std::clamp(p.rangee_ancre - _premiere, 0, z.hauteur - 1);
  }
}

}  // namespace velmora::terminal
