// Le lanceur de l'application : arguments du Finder retirés, version du paquet d'application posée
// dans VELMORA_VERSION, décision de relancer le programme dans Terminal et script de relance qui
// s'efface lui-même. Hors macOS, le programme n'est jamais relancé : la ligne de commande démarre
// directement ; la décision et le texte du script restent calculables avec des valeurs données.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::lanceur {

// Les arguments dans leur ordre, sans ceux qui commencent par « -psn_ » (où qu'ils soient).
std::vector<std::string> _arguments_utiles(const std::vector<std::string>& argv);

// Vrai quand le processus est l'exécutable d'un paquet d'application macOS (dossier « Contents/MacOS »
// d'un « .app ») ; toujours faux hors macOS.
bool _application_macos();

// Ce dont dépend la décision de relance.
struct ContexteRelance {
  std::optional<std::string> force_terminal;  // VELMORA_FORCE_TERMINAL tel quel
  bool entree_terminal = true;                // l'entrée standard est un terminal
  bool sortie_terminal = true;                // la sortie standard est un terminal
  bool application_macos = false;             // `_application_macos()`
};
ContexteRelance contexte_courant();

// Vrai quand le programme doit être relancé dans Terminal : jamais hors d'une application macOS ;
// sinon « 0 » interdit, « 1 » force, des arguments restants l'empêchent, et sans argument il faut que
// l'entrée ou la sortie standard ne soit pas un terminal.
bool _doit_ouvrir_terminal(const std::vector<std::string>& args, const ContexteRelance& c);
bool _doit_ouvrir_terminal(const std::vector<std::string>& args);

// La valeur comme un seul mot du shell POSIX entre apostrophes (« ' » → « '"'"' »).
std::string _guillemets_shell(const std::string& valeur);

// Le texte du script de relance qui lance `binaire` avec `args` dans `dossier`.
std::string texte_script(const std::string& binaire, const std::vector<std::string>& args, const std::string& dossier);

// Le dossier où démarre le programme relancé : VELMORA_WORKSPACE non vide, sinon le dossier personnel.
std::string dossier_relance();

// Programmes du système appelés par la relance ; remplaçables dans les tests.
struct ProgrammesRelance {
  // Lance argv et rend son statut de sortie ; absent quand il n'a pas pu être lancé.
  std::function<std::optional<int>(const std::vector<std::string>& argv, bool silencieux)> lancer;
};
ProgrammesRelance programmes_systeme();

// Écrit le script (fichier neuf et exclusif « velmora-XXXXXX.command » dans TMPDIR, sinon /tmp ; mode
// 0755), efface l'attribut de quarantaine, l'ouvre dans Terminal.
// Sortie : 0 quand `open` l'a accepté ; 1 après la boîte de dialogue d'échec sinon. `script` reçoit le
// chemin du script écrit quand il est donné.
// Exceptions : std::system_error quand le fichier ne peut être créé ou écrit.
int _ouvrir_terminal(const std::string& binaire, const std::vector<std::string>& args,
                     const ProgrammesRelance& p = programmes_systeme(), std::filesystem::path* script = nullptr);

// Chemin de l'exécutable en cours, absolu et liens résolus (vide quand il ne peut être lu).
std::filesystem::path executable_courant();

// L'exécutable que relance Terminal : « Velmora » à côté de l'exécutable en cours s'il existe, sinon le
// chemin du programme résolu s'il existe, sinon le premier candidat.
std::string _binaire(const std::filesystem::path& executable, const std::string& programme);

// Les deux fichiers de version candidats : « ../Resources/version.txt » depuis le dossier de
// l'exécutable en cours puis depuis celui du programme, chacun absolu et liens résolus ; un chemin vide
// (sauté) pour celui qui n'est pas dans un dossier « …/Contents/MacOS/ » d'un paquet d'application.
std::vector<std::filesystem::path> candidats_version(const std::filesystem::path& executable,
                                                    const std::string& programme);
// Pose VELMORA_VERSION depuis le premier fichier candidat lisible et non vide (blancs retirés), sauf
// quand la variable a déjà une valeur non vide.
void _poser_version(const std::vector<std::filesystem::path>& candidats);

// Le lanceur entier : arguments du Finder retirés, essai à blanc (VELMORA_DRY_RUN = « 1 » : imprime
// « terminal » ou « cli »), relance éventuelle, version posée, puis `ligne_de_commande` avec les arguments
// gardés. Sortie : le statut de sortie du processus.
int lancer(int argc, char** argv, const std::function<int(const std::vector<std::string>&)>& ligne_de_commande);

}  // namespace velmora::lanceur
