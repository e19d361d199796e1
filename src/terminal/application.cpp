#include "terminal/application.hpp"

#include <algorithm>
#include <stdexcept>

#include "terminal/lecteur.hpp"
#include "terminal/mode_brut.hpp"
#include "terminal/sequences.hpp"
#include "terminal/sortie.hpp"
#include "terminal/suspension.hpp"

namespace velmora::terminal {

namespace seq = sequences;

Application::Application(std::shared_ptr<Composant> racine, Options options)
    : _racine(std::move(racine)),
      _focus(_racine),
      _options(options),
      _file(std::make_shared<FileTaches>(&_reveil)),
      _decodeur(options.delai_echap),
      _peintre(options.plein_ecran ? Peintre::Mode::plein_ecran : Peintre::Mode::en_ligne) {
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

void Application::envoyer_sequence(std::string_view octets) {
  if (!_en_cours.load()) return;
  _sequences += octets;
  _file->invalider();
}

void Application::_traiter(const Evenement& e) {
  if (const auto* t = std::get_if<Touche>(&e)) {
    if (!_raccourcis.traiter(*t)) _focus->touche(*t);
  } else if (const auto* m = std::get_if<Souris>(&e)) {
    _racine->souris(*m);
  } else if (const auto* c = std::get_if<Collage>(&e)) {
    _focus->collage(*c);
  } else {
    // Nouvelle taille : la prochaine trame la lira et sera repeinte entière.
    _peintre.invalider();
  }
}

void Application::_dessiner(bool final) {
  // La taille est relue au départ et à chaque changement signalé, puis tenue pour toute la trame.
  if (_taille_a_lire) {
    _taille_a_lire = false;
    const auto lue = lire_taille(_options.fd_sortie);
    _taille = lue ? *lue : lire_taille(_options.fd_entree).value_or(Taille{});
    _taille.lignes = std::max(0, _taille.lignes);
    _taille.colonnes = std::max(0, _taille.colonnes);
  }
  for (auto& crochet : _avant_dessin) crochet(*this);

  int hauteur = _taille.lignes;
  if (!_options.plein_ecran && _taille.lignes > 0 && _taille.colonnes > 0)
    hauteur = std::clamp(_racine->hauteur_voulue(_taille.colonnes), 1, _taille.lignes);
  if (_taille.colonnes == 0) hauteur = 0;
  // La grille garde la trame précédente : la nouvelle se compose par-dessus, et seules les lignes
  // qu'elle change vraiment sont comparées par le peintre.
  if (_grille.largeur() != _taille.colonnes || _grille.hauteur() != hauteur)
    _grille.redimensionner(_taille.colonnes, hauteur);
  _grille.ouvrir_trame();
  _racine->dessiner(_grille, _grille.zone());
  _grille.fermer_trame();

  std::string& o = _trame;
  o.clear();
  o += seq::SYNCHRO_DEBUT;
  const std::size_t debut = o.size();
  if (!_au_dessus.empty()) {
    if (!_options.plein_ecran) {
      // La zone s'efface, le texte prend sa place, la zone se repeint dessous.
      _peintre.effacer(o);
      for (char c : _au_dessus) {
        if (c == '\n') {
          o += "\r\n";
        } else {
          o += c;
        }
      }
    }
    _au_dessus.clear();
  }
  if (!_sequences.empty()) {
    o += _sequences;
    _sequences.clear();
  }
  _peintre.peindre(_grille, o);
  if (final) {
    if (_options.effacer_a_la_fin && !_options.plein_ecran) {
      _peintre.effacer(o);
      o += seq::CURSEUR_MONTRER;
    } else {
      _peintre.terminer(o);
    }
  }
  if (o.size() == debut) return;  // rien n'a changé : rien n'est écrit
  o += seq::SYNCHRO_FIN;
  ecrire_tout(_options.fd_sortie, o);
}

void Application::_arreter(ModeBrut& garde, Suspension& suspension) {
  // Une dernière trame (en ligne : la zone laissée à l'écran sans menu ni barre), le curseur rendu,
  // puis les modes défaits et les attributs d'origine remis avant l'arrêt.
  _finie = true;
  _dessiner(true);
  _finie = false;
  garde.suspendre();
  suspension.arreter();
  // Reprise : les attributs, peut-être changés pendant l'arrêt (stty), sont relus et le mode reposé ;
  // l'image est redessinée entière (en ligne : une nouvelle zone, sous ce que le shell a écrit).
  garde.reprendre();
  // Rendu entre-temps pour la fin du programme (un SIGTERM pendant l'arrêt) : la boucle s'arrête
  // sans plus rien dessiner.
  if (!garde.actif()) _quitter.store(true);
  _peintre = Peintre(_options.plein_ecran ? Peintre::Mode::plein_ecran : Peintre::Mode::en_ligne);
  _taille_a_lire = true;
}

Application::Fin Application::executer() {
  if (_en_cours.load()) throw std::logic_error("la boucle tourne déjà");
  _quitter.store(false);
  _finie = false;
  _taille_a_lire = true;
  _au_dessus.clear();
  _sequences.clear();
  _peintre = Peintre(_options.plein_ecran ? Peintre::Mode::plein_ecran : Peintre::Mode::en_ligne);
  _reveil.vider();

  ModeBrut garde(_options.fd_entree, _options.fd_sortie,
                 {.genre = Genre::Brut,
                  .ecran_alternatif = _options.plein_ecran,
                  .curseur_masque = false,
                  .souris = _options.souris,
                  .collage = _options.collage});
  SurveillanceTaille surveillance(_reveil);
  Suspension suspension(_reveil);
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
  // Les événements laissés par la fin de l'exécution précédente (frappe d'avance) passent d'abord.
  std::vector<Evenement> evenements;
  evenements.swap(_reste);
  try {
    _dessiner(false);
    std::optional<Instant> prochain;
    if (_options.intervalle) prochain = Horloge::now() + *_options.intervalle;
    while (!_quitter.load()) {
      Lecteur::Attente attente;
      Instant maintenant = Horloge::now();
      if (evenements.empty()) {
        std::optional<Instant> echeance = _decodeur.echeance();
        if (prochain && (!echeance || *prochain < *echeance)) echeance = prochain;
        octets.clear();
        attente = lecteur.attendre(echeance, octets);
        maintenant = Horloge::now();
        if (attente.donnees) _decodeur.ajouter(octets, maintenant, evenements);
      }
      bool dessin = false;
      if (suspension.arret_demande()) {
        _arreter(garde, suspension);
        dessin = true;
      } else if (suspension.reprise()) {
        // Reprise après un arrêt venu d'ailleurs (SIGSTOP) : un shell a pu reprendre le terminal
        // entre-temps ; le mode est reposé et l'image redessinée entière, en place.
        garde.reposer();
        if (!garde.actif()) _quitter.store(true);
        _peintre.invalider();
        _taille_a_lire = true;
        dessin = true;
      }
      _decodeur.expirer(maintenant, evenements);
      if (surveillance.changee()) {
        const auto t = lire_taille(_options.fd_sortie);
        evenements.emplace_back(Redimension{t ? t->lignes : 0, t ? t->colonnes : 0});
        _taille_a_lire = true;
      }
      for (std::size_t i = 0; i < evenements.size(); ++i) {
        _traiter(evenements[i]);
        dessin = true;
        if (_quitter.load()) {
          // La suite (frappe d'avance) attend l'exécution suivante.
          _reste.assign(std::make_move_iterator(evenements.begin() + static_cast<std::ptrdiff_t>(i) + 1),
                        std::make_move_iterator(evenements.end()));
          break;
        }
      }
      evenements.clear();
      if (!_quitter.load() && _file->executer() > 0) dessin = true;
      if (_file->prendre_invalidation()) dessin = true;
      if (prochain && maintenant >= *prochain) dessin = true;
      if (attente.fin) {
        fin = Fin::FinEntree;
        break;
      }
      if (dessin && !_quitter.load()) {
        _dessiner(false);
        // Toute trame compte pour l'intervalle : pendant la frappe, il ne réveille pas la boucle
        // pour un dessin de plus ; il ne joue que quand rien d'autre n'a dessiné.
        if (prochain) prochain = maintenant + *_options.intervalle;
      }
    }
    _finie = true;
    if (garde.actif()) _dessiner(true);
  } catch (...) {
    // Dernier dessin au mieux (le curseur sous la zone), puis le terminal est rendu par le garde.
    _finie = true;
    try {
      if (garde.actif()) _dessiner(true);
    } catch (...) {
      // Ignoré : l'erreur d'origine remonte juste après, un dernier dessin manqué ne doit pas la masquer.
    }
    throw;
  }
  return fin;
}

}  // namespace velmora::terminal
