// Boucle d'application : attend l'entrée, un réveil, l'échéance d'Échap ou l'intervalle de
// rafraîchissement (le premier venu), décode, passe les touches aux liaisons puis à la vue, exécute
// les tâches postées, appelle les crochets d'avant-dessin et peint. `invalider()` et `poster(fn)`
// sont sûrs depuis n'importe quel fil ; une fois la boucle finie ils ne font rien et rendent faux.
// Deux façons d'occuper le terminal : plein écran (écran alternatif) ou en ligne (des lignes sous le
// curseur, pour une invite).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "terminal/decodeur.hpp"
#include "terminal/evenement.hpp"
#include "terminal/file_taches.hpp"
#include "terminal/raccourcis.hpp"
#include "terminal/reveil.hpp"
#include "terminal/taille.hpp"

namespace velmora::terminal {

// Ce que la boucle affiche et à qui elle passe les événements que les liaisons n'ont pas pris.
class Vue {
 public:
  virtual ~Vue() = default;
  // Sortie : vrai si l'événement a servi.
  virtual bool traiter(const Evenement& evenement) = 0;
  // Nombre de lignes voulues en mode en ligne pour un terminal de `taille` (borné ensuite à sa hauteur).
  virtual int hauteur(const Taille& taille) = 0;
  // Ajoute à `octets` de quoi peindre la zone (`zone` lignes × colonnes) dont le coin haut gauche est
  // à l'écran en (`origine_ligne`, 0) : le curseur y est placé avant l'appel. `complet` : l'écran ne
  // montre plus rien de fiable (premier dessin, changement de taille), tout est à repeindre.
  // Sortie : la position (ligne, colonne dans la zone) où le curseur est laissé.
  struct Position {
    int ligne = 0;
    int colonne = 0;
    bool visible = true;  // curseur à montrer là (sinon il reste caché)
  };
  virtual Position peindre(const Taille& zone, bool complet, std::string& octets) = 0;
};

class Application {
 public:
  struct Options {
    bool plein_ecran = false;       // écran alternatif ; sinon en ligne, sous le curseur
    bool souris = false;            // 1000, 1002, 1006 (1003 coupé)
    bool collage = true;            // collage encadré
    bool effacer_a_la_fin = false;  // la zone est effacée quand la boucle finit (en ligne)
    // Dessin au moins à cet intervalle, même sans entrée (absent : seulement quand il faut).
    std::optional<std::chrono::milliseconds> intervalle;
    int fd_entree = 0;
    int fd_sortie = 1;
    std::chrono::milliseconds delai_echap = Decodeur::DELAI_ECHAP;
  };

  // Ce qui a fini la boucle.
  enum class Fin {
    Quitter,     // `quitter()` appelé
    FinEntree,   // l'entrée est fermée (terminal disparu)
  };

  Application(Vue& vue, Options options);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Liaisons de l'application, consultées avant la vue.
  Raccourcis& raccourcis() { return _raccourcis; }
  // Crochets appelés sur le fil de la boucle avant chaque dessin, dans l'ordre d'ajout.
  void avant_dessin(std::function<void(Application&)> crochet) { _avant_dessin.push_back(std::move(crochet)); }

  // Fait tourner la boucle sur le fil appelant jusqu'à `quitter()` ou la fin de l'entrée ; le
  // terminal est rendu tel qu'il était sur toutes les sorties. Une exception d'une liaison, de la vue
  // ou d'une tâche sort d'ici, terminal rendu. Peut être rappelée ensuite (nouvelle exécution).
  // Exceptions : std::system_error si le terminal ne peut passer en mode brut.
  Fin executer();

  // Demande la fin de la boucle après l'événement ou la tâche en cours. Sûr depuis n'importe quel fil.
  // Sortie : faux si la boucle ne tourne pas.
  bool quitter();
  // Demande un dessin. Sûr depuis n'importe quel fil. Sortie : faux si la boucle ne tourne pas.
  bool invalider() { return _file->invalider(); }
  // Exécute `tache` sur le fil de la boucle. Sûr depuis n'importe quel fil. Sortie : faux, sans rien
  // garder, si la boucle ne tourne pas.
  bool poster(std::function<void()> tache) { return _file->poster(std::move(tache)); }
  // La file des tâches, à garder par un fil qui peut survivre à l'application (fermée, elle refuse).
  std::shared_ptr<FileTaches> file() const { return _file; }

  // Vrai pendant `executer()`.
  bool en_cours() const { return _en_cours.load(); }
  // Vrai pendant le dernier dessin, fait quand la boucle finit (une vue en ligne y cache ce qui ne
  // doit pas rester à l'écran : menu, barre d'aide).
  bool finie() const { return _finie; }
  // Taille du terminal lue en tête du dessin en cours (0×0 si inconnue).
  Taille taille() const { return _taille; }

  // En ligne : écrit `texte` (lignes séparées par « \n ») au-dessus de la zone, qui est repeinte
  // dessous. En plein écran : sans effet. Sur le fil de la boucle (depuis un autre fil : `poster`).
  void ecrire_au_dessus(const std::string& texte);

 private:
  void _dessiner(bool final);
  void _traiter(const Evenement& e);
  void _aller_ligne(int ligne, std::string& octets);

  Vue& _vue;
  Options _options;
  Raccourcis _raccourcis;
  std::vector<std::function<void(Application&)>> _avant_dessin;
  Reveil _reveil;
  std::shared_ptr<FileTaches> _file;  // la même pour toute la vie de l'application
  Decodeur _decodeur;
  std::atomic<bool> _en_cours{false};
  bool _finie = false;
  std::atomic<bool> _quitter{false};
  Taille _taille;
  // Zone peinte : hauteur réservée à l'écran, position du curseur dans la zone, repeinture due.
  int _reservees = 0;
  Vue::Position _curseur;
  bool _complet = true;
  std::string _trame;
  std::string _au_dessus;
};

}  // namespace velmora::terminal
