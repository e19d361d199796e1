// Processus : lancement par vecteur d'arguments dans une nouvelle session, tubes vidés avec poll
// contre une échéance monotone, arrêt de tout le groupe, capture bornée.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace velmora::processus {

using Environnement = std::map<std::string, std::string>;

// L'environnement du processus courant.
Environnement environnement_courant();
// Cherche `programme` dans le PATH de `env` (celui du processus quand `env` est absent) ;
// un nom qui contient « / » est rendu tel quel s'il est exécutable.
std::optional<std::string> chercher_programme(const std::string& programme,
                                              const Environnement* env = nullptr);
// Chemin de l'exécutable en cours, liens résolus ; vide s'il ne peut être connu.
std::string chemin_executable();

// Capture bornée d'un flux : garde le début et la fin, compte ce qui a été lu en tout.
struct Capture {
  std::string tete;          // les premiers octets (jusqu'à `max_tete`)
  std::string queue;         // les derniers octets au-delà de la tête (jusqu'à `max_queue`)
  std::size_t total = 0;     // octets reçus en tout
  bool tronquee() const { return total > tete.size() + queue.size(); }
  // Tête + queue (tout le flux quand rien n'a été perdu).
  std::string texte() const { return tete + queue; }
};

struct Options {
  std::vector<std::string> argv;                 // argv[0] cherché dans le PATH de l'enfant
  std::optional<std::string> cwd;
  std::optional<Environnement> env;              // absent : environnement hérité
  std::optional<std::string> entree;             // texte écrit sur l'entrée de l'enfant ; absent : /dev/null
  bool entree_terminal = false;                  // l'enfant garde l'entrée du terminal (ignore `entree`)
  bool nouvelle_session = true;                  // setsid : l'enfant mène son propre groupe
  // Faux : un enfant sorti de lui-même laisse vivre le reste de son groupe (tâches de fond détachées) ;
  // le groupe n'est alors tué qu'à l'échéance, à l'annulation ou sur une exception.
  bool tuer_groupe_a_la_fin = true;
  std::optional<std::chrono::milliseconds> delai;  // absent : pas d'échéance
  std::size_t max_tete = 1 << 20;                // octets gardés au début de chaque flux
  std::size_t max_queue = 1 << 20;               // octets gardés à la fin de chaque flux
  bool fusionner_sorties = false;                // stderr vers le même tube que stdout
  const std::atomic<bool>* annulation = nullptr; // mis à vrai par un autre fil : le groupe est tué
  std::chrono::milliseconds grace{0};            // SIGTERM puis attente avant SIGKILL ; 0 : SIGKILL direct
  // Appelé (sur le fil appelant) avec le pid dès le lancement, p. ex. pour l'enregistrer.
  std::function<void(pid_t)> au_lancement;
  // Reçoit chaque morceau lu, sur le fil appelant, dans l'ordre de lecture de son flux
  // (1 : sortie standard, 2 : erreurs) ; la capture bornée (`max_tete`, `max_queue`) se fait en plus.
  // Sert aux lecteurs qui traitent la sortie au fil de l'eau avec une mémoire bornée.
  std::function<void(int flux, std::string_view octets)> sur_donnees;
};

struct Resultat {
  bool lance = false;            // faux : le programme n'a pas pu être lancé (voir `erreur`)
  std::string erreur;            // message système quand `lance` est faux
  int code = -1;                 // code de sortie ; -signal quand tué par un signal
  bool delai_depasse = false;
  bool annule = false;
  Capture sortie;
  Capture erreurs;
  std::chrono::nanoseconds duree{0};
};

// Lance et attend. Vide les deux tubes jusqu'à leur fermeture (ou l'échéance) ; à l'échéance ou à
// l'annulation, tue tout le groupe et n'attend plus les tubes tenus ouverts par des petits-enfants.
Resultat executer(const Options& o);

// Arrête le programme comme SIGTSTP sans gestionnaire (sauf quand il est ignoré) et rend la main à sa
// reprise ; la disposition d'avant est remise ensuite. Un groupe orphelin (personne pour le reprendre)
// n'est pas arrêté : l'appel revient aussitôt.
void arreter_comme_ctrl_z() noexcept;

// Commande au premier plan du terminal : l'enfant hérite des trois flux standard du programme, sans
// délai. Quand l'entrée standard est le terminal et que le programme en tient le premier plan, l'enfant
// mène son propre groupe, qui reçoit le premier plan jusqu'à sa fin (le programme le reprend ensuite) ;
// sinon il reste dans le groupe du programme. Pendant l'attente le programme ignore SIGINT et SIGQUIT
// (l'enfant reprend les dispositions par défaut) : un Ctrl-C arrête la commande, pas le programme ; les
// dispositions d'avant sont remises ensuite, ainsi que les attributs du terminal. Le groupe de l'enfant
// arrêté (Ctrl-Z) : le programme reprend le terminal et s'arrête à son tour ; à sa reprise il rend le
// terminal au groupe et le relance (SIGCONT).
struct OptionsTerminal {
  std::vector<std::string> argv;      // argv[0] cherché dans le PATH de `env` (sinon du processus)
  std::optional<std::string> cwd;
  std::optional<Environnement> env;   // absent : environnement hérité
  // Présente : la sortie standard de l'enfant est un tube, lu jusqu'à sa fermeture et remis ici morceau
  // par morceau (l'entrée et l'erreur standard restent le terminal).
  std::function<void(std::string_view)> sur_sortie;
  // Appelé avec le numéro du groupe propre de l'enfant dès le lancement (jamais quand l'enfant reste
  // dans le groupe du programme), p. ex. pour que la fin du programme le tue.
  std::function<void(pid_t)> au_lancement;
  // Vrai pour un enfant qui met ce qu'il lance dans une autre session, hors de portée du terminal (le
  // programme d'un bac à sable). Quand le programme tient le premier plan, l'enfant mène son propre
  // groupe sans le recevoir : le programme garde le terminal et relaie les touches aux groupes des
  // descendants de l'enfant (`RelaisSignaux`, socle/processus_relais.hpp) : Ctrl-C et Ctrl-\ leur
  // parviennent, Ctrl-Z arrête tout (l'enfant et le programme compris) et la reprise relance tout.
  // L'enfant lui-même ne laisse jamais de fichier core ; ses descendants gardent la limite du programme.
  bool relais_signaux = false;
};
// Lance et attend ; `lance` faux et `erreur` remplie quand le lancement échoue. `sortie` et `erreurs`
// restent vides (rien n'est capturé).
Resultat executer_au_terminal(const OptionsTerminal& o);

// Enfant aux flux ouverts (serveurs qui dialoguent sur leurs flux standard) : son entrée et sa sortie
// standard sont des tubes tenus par l'appelant, non bloquants et fermés à l'exécution ; son erreur
// standard est celle du programme. Masque de signaux vide et SIGPIPE par défaut chez l'enfant.
struct OptionsInteractif {
  std::vector<std::string> argv;      // argv[0] cherché dans le PATH de `env` (sinon du processus)
  std::optional<std::string> cwd;
  std::optional<Environnement> env;   // absent : environnement hérité ; présent : exactement celui-ci
  bool nouvelle_session = true;       // setsid : l'enfant mène son propre groupe
  bool erreur_tube = false;           // erreur standard de l'enfant sur un tube (`Interactif::erreurs`)
};
struct Interactif {
  pid_t pid = -1;
  int entree = -1;     // écrire ici : l'entrée standard de l'enfant
  int sortie = -1;     // lire ici : la sortie standard de l'enfant
  int erreurs = -1;    // lire ici : son erreur standard (avec `erreur_tube`, sinon -1)
  std::string erreur;  // texte de l'échec quand `pid` vaut -1
  bool lance() const { return pid > 0; }
};
// Lance l'enfant sans l'attendre. L'appelant ferme `entree`, `sortie` (et `erreurs`) et attend l'enfant
// (`fin_enfant`). Les descripteurs rendus sont non bloquants.
Interactif lancer_interactif(const OptionsInteractif& o);
// Statut de fin de `pid` : code de sortie, -signal s'il a été tué ; absent tant qu'il tourne
// (sans `bloquer`). Un pid déjà attendu ou inconnu donne -1.
std::optional<int> fin_enfant(pid_t pid, bool bloquer = false);

// Fin du programme : le terminal repris au groupe d'une commande de `executer_au_terminal` qui en tient
// le premier plan (le groupe lui-même n'est pas touché). Sûr dans un gestionnaire de signal, sans échec.
void reprendre_terminal() noexcept;

// Tue tout le groupe `pgid` (SIGKILL), sans échec.
void tuer_groupe(pid_t pgid, int signal = 9);

// Lance `argv` (argv[0] cherché dans le PATH) détaché : petit-enfant dans sa propre session, flux
// standard sur /dev/null, jamais attendu (l'enfant intermédiaire est attendu aussitôt, rien ne reste à
// récolter). Sortie : faux quand le programme est introuvable ou ne peut être lancé ; son échec après
// le lancement n'est pas connu.
bool lancer_detache(const std::vector<std::string>& argv);

}  // namespace velmora::processus
