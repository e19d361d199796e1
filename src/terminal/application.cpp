#include "terminal/application.hpp"

#include <algorithm>
#include <stdexcept>

#include "terminal/lecteur.hpp"
#include "terminal/mode_brut.hpp"
#include "terminal/sequences.hpp"
#include "terminal/sortie.hpp"

namespace velmora::terminal {

namespace seq = sequences;

Application::Application(Vue& vue, Options options)
    : _vue(vue),
      _options(options),
      _file(std::make_shared<FileTaches>(&_reveil)),
      _decodeur(options.delai_echap) {
  _file->fermer();
}

Application::~Application() {
  // La file peut survivre (un fil en garde une copie) : fermée, elle ne touche plus au réveil.
  _file->fermer();
}

bool Application::quitter() {
  if (!_en_cours.load()) return false;
  _quitter.store(true);
  _reveil.signaler();
  return true;
}

void Application::ecrire_au_dessus(const std::string& texte) {
  if (_options.plein_ecran || !_en_cours.load()) return;
  _au_dessus += texte;
  _au_dessus += '\n';
  _file->invalider();
}

void Application::_traiter(const Evenement& e) {
  if (const auto* t = std::get_if<Touche>(&e))
    if (_raccourcis.traiter(*t)) return;
  _vue.traiter(e);
}

// Déplace le curseur (relativement) à la colonne 0 de la ligne `ligne` de la zone.
void Application::_aller_ligne(int ligne, std::string& o) {
  if (ligne < _curseur.ligne) seq::ajouter_haut(o, _curseur.ligne - ligne);
  if (ligne > _curseur.ligne) seq::ajouter_bas(o, ligne - _curseur.ligne);
  o += '\r';
  _curseur.ligne = ligne;
  _curseur.colonne = 0;
}

void Application::_dessiner(bool final) {
  const auto lue = lire_taille(_options.fd_sortie);
  _taille = lue ? *lue : lire_taille(_options.fd_entree).value_or(Taille{});
  _taille.lignes = std::max(0, _taille.lignes);
  _taille.colonnes = std::max(0, _taille.colonnes);
  for (auto& crochet : _avant_dessin) crochet(*this);

  std::string& o = _trame;
  o.clear();
  o += seq::SYNCHRO_DEBUT;
  o += seq::CURSEUR_MASQUER;
  Vue::Position pos = _curseur;
  if (_taille.lignes == 0 || _taille.colonnes == 0) {
    // Rien ne tient : on ne peint pas, on repeindra tout quand la place reviendra.
    _complet = true;
  } else if (_options.plein_ecran) {
    o += seq::CURSEUR_ORIGINE;
    _curseur = {};
    pos = _vue.peindre(_taille, _complet, o);
    _complet = false;
  } else {
    if (!_au_dessus.empty() || (_complet && _reservees > 0)) {
      // Zone effacée ; le texte à écrire au-dessus prend sa place, la zone se repeint dessous.
      _aller_ligne(0, o);
      o += seq::EFFACER_SOUS_CURSEUR;
      for (std::size_t i = 0; i < _au_dessus.size(); ++i) {
        if (_au_dessus[i] == '\n') {
          o += "\r\n";
        } else {
          o += _au_dessus[i];
        }
      }
      _au_dessus.clear();
      _reservees = 0;
      _complet = true;
    }
    const int h = std::clamp(_vue.hauteur(_taille), 1, _taille.lignes);
    if (_reservees == 0) {
      o += '\r';
      _curseur = {};
      _reservees = 1;
    }
    if (h > _reservees) {
      // Des lignes neuves sous la zone : des sauts de ligne font défiler l'écran s'il le faut.
      _aller_ligne(_reservees - 1, o);
      o.append(static_cast<std::size_t>(h - _reservees), '\n');
      _curseur.ligne = h - 1;
      _reservees = h;
    }
    _aller_ligne(0, o);
    pos = _vue.peindre(Taille{h, _taille.colonnes}, _complet, o);
    _curseur = pos;
    _complet = false;
    if (h < _reservees) {
      _aller_ligne(h - 1, o);
      o += "\n\r";
      _curseur.ligne = h;
      o += seq::EFFACER_SOUS_CURSEUR;
      _reservees = h;
      pos.ligne = std::min(pos.ligne, h - 1);
    }
    if (final) {
      if (_options.effacer_a_la_fin) {
        _aller_ligne(0, o);
        o += seq::EFFACER_SOUS_CURSEUR;
      } else {
        // Le curseur passe sous la zone, sur une ligne neuve.
        _aller_ligne(_reservees - 1, o);
        o += "\r\n";
      }
      _reservees = 0;
      _curseur = {};
      pos.visible = true;
    } else if (_curseur.ligne != pos.ligne || _curseur.colonne != pos.colonne) {
      _aller_ligne(pos.ligne, o);
      seq::ajouter_droite(o, pos.colonne);
      _curseur = pos;
    }
  }
  if (pos.visible) o += seq::CURSEUR_MONTRER;
  o += seq::SYNCHRO_FIN;
  ecrire_tout(_options.fd_sortie, o);
}

Application::Fin Application::executer() {
  if (_en_cours.load()) throw std::logic_error("la boucle tourne déjà");
  _quitter.store(false);
  _finie = false;
  _complet = true;
  _reservees = 0;
  _curseur = {};
  _au_dessus.clear();
  _decodeur = Decodeur(_options.delai_echap);
  _reveil.vider();

  ModeBrut garde(_options.fd_entree, _options.fd_sortie,
                 {.genre = Genre::Brut,
                  .ecran_alternatif = _options.plein_ecran,
                  .curseur_masque = false,
                  .souris = _options.souris,
                  .collage = _options.collage});
  SurveillanceTaille surveillance(_reveil);
  Lecteur lecteur(_options.fd_entree, &_reveil);
  _file->ouvrir();
  _en_cours.store(true);

  struct Cloture {
    Application& app;
    ~Cloture() {
      app._file->fermer();
      app._en_cours.store(false);
    }
  } cloture{*this};

  Fin fin = Fin::Quitter;
  std::string octets;
  std::vector<Evenement> evenements;
  try {
    _dessiner(false);
    std::optional<Instant> prochain;
    if (_options.intervalle) prochain = Horloge::now() + *_options.intervalle;
    while (!_quitter.load()) {
      std::optional<Instant> echeance = _decodeur.echeance();
      if (prochain && (!echeance || *prochain < *echeance)) echeance = prochain;
      octets.clear();
      const auto attente = lecteur.attendre(echeance, octets);
      const Instant maintenant = Horloge::now();
      bool dessin = false;
      if (attente.donnees) _decodeur.ajouter(octets, maintenant, evenements);
      _decodeur.expirer(maintenant, evenements);
      if (surveillance.changee()) {
        const auto t = lire_taille(_options.fd_sortie);
        evenements.emplace_back(Redimension{t ? t->lignes : 0, t ? t->colonnes : 0});
        _complet = true;
      }
      for (const auto& e : evenements) {
        _traiter(e);
        dessin = true;
        if (_quitter.load()) break;
      }
      evenements.clear();
      if (!_quitter.load() && _file->executer() > 0) dessin = true;
      if (_file->prendre_invalidation()) dessin = true;
      if (prochain && maintenant >= *prochain) {
        dessin = true;
        prochain = maintenant + *_options.intervalle;
      }
      if (attente.fin) {
        fin = Fin::FinEntree;
        break;
      }
      if (dessin && !_quitter.load()) _dessiner(false);
    }
    _finie = true;
    _dessiner(true);
  } catch (...) {
    // Dernier dessin au mieux (le curseur sous la zone), puis le terminal est rendu par le garde.
    _finie = true;
    try {
      _dessiner(true);
    } catch (...) {
    }
    throw;
  }
  return fin;
}

}  // namespace velmora::terminal
