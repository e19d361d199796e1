// Boucle d'application : attend l'entrée, un réveil, l'échéance d'Échap ou l'intervalle de
// rafraîchissement (le premier venu), décode, passe les touches aux liaisons puis au composant focalisé,
// exécute les tâches postées, appelle les crochets d'avant-dessin, dessine la racine dans une grille
// et la peint (seulement ce qui change, en une écriture). `invalider()` et `poster(fn)`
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
#include <string_view>
#include <vector>

#include "terminal/composant.hpp"
#include "terminal/decodeur.hpp"
#include "terminal/evenement.hpp"
#include "terminal/file_taches.hpp"
#include "terminal/grille.hpp"
#include "terminal/peintre.hpp"
#include "terminal/raccourcis.hpp"
#include "terminal/reveil.hpp"
#include "terminal/taille.hpp"

namespace velmora::terminal {

class ModeBrut;
class Suspension;

class Application {
 public:
  struct Options {
    bool plein_ecran = false;       // écran alternatif ; sinon en ligne, sous le curseur
    bool souris = false;            // 1000, 1002, 1006 (1003 coupé)
    bool collage = true;            // collage encadré
    bool effacer_a_la_fin = false;  // la zone est effacée quand la boucle finit (en ligne)
    // Dessin au moins à cet intervalle depuis la trame précédente, même sans entrée (absent :
    // seulement quand il faut).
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

  Application(std::shared_ptr<Composant> racine, Options options);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Liaisons de l'application, consultées avant le composant qui a le focus.
  Raccourcis& raccourcis() { return _raccourcis; }
  // Le composant qui reçoit les touches et les collages (au départ : la racine). La souris va
  // toujours à la racine, qui la passe au composant sous le pointeur.
  void focaliser(std::shared_ptr<Composant> composant) { _focus = std::move(composant); }
  // Crochets appelés sur le fil de la boucle avant chaque dessin, dans l'ordre d'ajout.
  void avant_dessin(std::function<void(Application&)> crochet) { _avant_dessin.push_back(std::move(crochet)); }

  // Fait tourner la boucle sur le fil appelant jusqu'à `quitter()` ou la fin de l'entrée ; le
  // terminal est rendu tel qu'il était sur toutes les sorties, et le temps d'un arrêt par SIGTSTP
  // venu d'un autre processus (repris à SIGCONT, image redessinée). Les événements déjà reçus derrière
  // celui qui a fait quitter (frappe d'avance) sont gardés pour l'exécution suivante, comme l'état du
  // décodeur. Une exception d'une liaison, d'un
  // composant ou d'une tâche sort d'ici, terminal rendu. Peut être rappelée ensuite (nouvelle exécution).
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
  // Vrai pendant le dernier dessin, fait quand la boucle finit (une racine en ligne y cache ce qui ne
  // doit pas rester à l'écran : menu, barre d'aide).
  bool finie() const { return _finie; }
  // Taille du terminal vue par le dessin en cours : lue au départ et à chaque changement signalé
  // (SIGWINCH), jamais au milieu d'une trame (0×0 si inconnue).
  Taille taille() const { return _taille; }

  // Envoie au terminal, avec la prochaine trame, des octets de contrôle construits par sequences.hpp
  // (presse-papiers OSC 52…) ; jamais du contenu. Sur le fil de la boucle (depuis un autre fil :
  // `poster`). Sans effet si la boucle ne tourne pas.
  void envoyer_sequence(std::string_view octets);

  // En ligne : écrit `texte` (lignes séparées par « \n ») au-dessus de la zone, qui est repeinte
  // dessous. En plein écran : sans effet. Sur le fil de la boucle (depuis un autre fil : `poster`).
  void ecrire_au_dessus(const std::string& texte);

 private:
  void _dessiner(bool final);
  void _traiter(const Evenement& e);
  // SIGTSTP venu de dehors : terminal rendu (écran principal, souris coupée, curseur montré, attributs
  // d'origine), arrêt, puis à la reprise mode reposé et image entière à redessiner.
  void _arreter(ModeBrut& garde, Suspension& suspension);

  std::shared_ptr<Composant> _racine;
  std::shared_ptr<Composant> _focus;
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
  bool _taille_a_lire = true;
  Grille _grille;
  Peintre _peintre;
  std::string _trame;
  std::string _au_dessus;
  std::string _sequences;
  std::vector<Evenement> _reste;  // reçus après `quitter()`, gardés pour l'exécution suivante
};

}  // namespace velmora::terminal
