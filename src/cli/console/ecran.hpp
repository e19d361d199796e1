// Ce que les écrivains de la console attendent de la session plein écran : l'écran unique du
// processus, son drapeau `actif` et les opérations qui reçoivent réponses, lignes, traces d'outil,
// ligne de statut, question de confirmation et question posée dans le champ de saisie ;
// et `afficher`, l'unique appel de sortie console.
//
// La session plein écran installe son écran avec `installer_ecran` ; tant qu'aucun écran actif n'est
// installé, tout s'imprime sur le terminal.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "run_policy.hpp"
#include "socle/json.hpp"

namespace velmora::console {

// Commande capturée d'un tour, enregistrée auprès de l'écran le temps de son attente : l'interruption du
// tour (Échap, Ctrl-C, nouvelle ligne) la tue avec tout son groupe.
class ProcessusTour {
 public:
  virtual ~ProcessusTour() = default;
  // Numéro du processus, qui mène son propre groupe.
  virtual pid_t pid() const = 0;
  // Vrai quand la commande est finie (test sans attente).
  virtual bool termine() const = 0;
  // Tue tout le groupe (SIGKILL), quel que soit l'état du processus de tête ; sûr depuis tout fil.
  virtual void tuer() = 0;
};

// Lignes et colonnes de la zone où le texte écrit apparaît.
struct ZoneTexte {
  int lignes = 0;
  int colonnes = 0;
};

class Ecran {
 public:
  virtual ~Ecran() = default;
  // Vrai pendant que l'application plein écran tourne ; lu à chaque appel, de n'importe quel fil.
  virtual bool actif() const = 0;
  // Rend une réponse du modèle dans le journal (boîte de réponse, lignes vides autour).
  virtual void ajouter_reponse(const std::string& texte) = 0;
  // Ajoute un texte (plusieurs lignes possibles, couleurs gardées) au journal ; sûr depuis tout fil.
  virtual void ecrire(const std::string& texte) = 0;
  // Début d'un appel d'outil : ligne de trace cliquable dans le journal.
  virtual void outil_debut(const std::string& nom, const json::Valeur& args) = 0;
  // Fin d'un appel d'outil ; `resultat` null quand il est absent.
  virtual void outil_fin(const std::string& nom, const json::Valeur& resultat) = 0;
  // Vide le journal et réécrit l'en-tête d'accueil pour ce modèle, cet espace et ce client (cloud ou
  // local) ; la bannière reste et l'historique de l'agent n'est pas touché. Sûr depuis tout fil.
  virtual void reafficher(const std::string& model, const std::string& workspace, bool cloud) = 0;
  // Ligne de statut au-dessus du champ de saisie : `texte` (couleurs permises) la remplace, absent
  // l'efface. Ne fait rien quand l'application ne tourne pas ou se ferme. Sûr depuis tout fil.
  virtual void statut(const std::optional<std::string>& texte) = 0;
  // Pose la question de confirmation pour `commande` dans l'écran et bloque le fil appelant (un fil de
  // travail) jusqu'à la réponse, en vérifiant toutes les 0,15 s si l'écran s'est fermé ou si le tour a
  // été interrompu. Sortie : la décision ; NON quand l'écran ne tourne pas, se ferme ou que le tour est
  // interrompu, avant ou pendant l'attente. Ne touche pas à la politique de confirmation.
  virtual Decision demander_confirmation(const std::string& commande) = 0;
  // Pose une question dans le champ de saisie : `invite` y remplace l'invite habituelle ; `masque` montre
  // chaque caractère tapé par « * » (mot de passe). Bloque le fil appelant (un fil de travail) jusqu'à
  // Entrée, en vérifiant toutes les 0,15 s si l'écran s'est fermé ou si le tour a été interrompu.
  // Sortie : le texte tel que tapé, jamais rogné ; absent quand l'écran ne tourne pas ou se ferme, que le
  // tour est interrompu ou que l'utilisateur annule (Échap, Ctrl-C). Le texte tapé n'est écrit ni dans le
  // journal ni dans l'historique de la saisie, et n'est jamais soumis comme une ligne.
  virtual std::optional<std::string> demander_saisie(const std::string& invite, bool masque) = 0;
  // Zone où `ecrire` fait paraître le texte (le journal), telle qu'au dernier dessin ; 0 × 0 avant le
  // premier ou sans écran qui tourne. Sûr depuis tout fil.
  virtual ZoneTexte zone_texte() const { return {}; }
  // Enregistre la commande capturée du tour en cours (une seule à la fois).
  virtual void enregistrer_processus(std::shared_ptr<ProcessusTour> proc) = 0;
  // Retire l'enregistrement seulement s'il désigne encore `proc`.
  virtual void retirer_processus(const std::shared_ptr<ProcessusTour>& proc) = 0;
};

// Enregistrement d'une commande capturée pour la durée d'une portée, retiré quelle que soit la sortie.
class ProcessusEnregistre {
 public:
  ProcessusEnregistre(Ecran& e, std::shared_ptr<ProcessusTour> proc);
  ~ProcessusEnregistre();
  ProcessusEnregistre(const ProcessusEnregistre&) = delete;
  ProcessusEnregistre& operator=(const ProcessusEnregistre&) = delete;

 private:
  Ecran& _ecran;
  std::shared_ptr<ProcessusTour> _proc;
};

// L'écran du processus : celui qui a été installé, sinon un écran jamais actif.
Ecran& ecran();

// Installe l'écran de la session plein écran (nullptr remet l'écran inactif). L'écran installé doit
// vivre jusqu'à la fin du processus ou jusqu'à son remplacement.
void installer_ecran(Ecran* e);

// Reçoit, depuis n'importe quel fil, le texte d'une ligne à écrire au-dessus de l'invite en ligne qui
// occupe le bas du terminal ; faux quand elle ne le peut pas (la ligne est alors écrite directement).
using SortieAuDessus = std::function<bool(const std::string& texte)>;

// Installe la sortie de l'invite en ligne (palette, prompt simple, question, ligne de frappe d'avance)
// pendant qu'elle tourne ; une fonction vide la retire. Une fois le retrait revenu, la fonction retirée
// n'est plus appelée. L'invite se dessine sous PRINT_LOCK après l'installation : une ligne qui n'a pas
// trouvé la sortie est écrite avant ce dessin, ou lui est remise.
void installer_sortie_au_dessus(SortieAuDessus sortie);

// Vrai pendant qu'une invite en ligne tient le bas du terminal (sa sortie est installée).
bool invite_au_terminal();

// Dit, PRINT_LOCK tenu, qu'une image de l'indicateur d'attente est sur la ligne courante du terminal
// (vrai) ou qu'elle en a été effacée (faux).
void noter_image_attente(bool dessinee);

// Le seul chemin des lignes écrites hors plein écran, depuis n'importe quel fil. Pendant la session
// plein écran, ajoute `texte` au journal (quel que soit `err`) ; pendant une invite en ligne, le passe
// au-dessus d'elle, qui se redessine dessous avec ce qui était tapé (sauf une ligne d'erreur quand
// l'erreur standard n'est pas un terminal) ; sinon, sous PRINT_LOCK, écrit `texte` et une fin de ligne
// sur la sortie standard, ou sur l'erreur standard quand `err` est vrai, après avoir effacé la ligne
// courante (« \r ESC [ K ») quand une image de l'indicateur d'attente y est et que le flux est un
// terminal.
// Exceptions : std::system_error quand l'écriture échoue (le verrou est alors relâché).
void afficher(std::string_view texte = {}, bool err = false);

// Le même chemin pour une ligne de trace ou de statut sur la sortie standard : hors invite et hors
// plein écran, l'effacement de la ligne courante est toujours écrit avant elle.
void afficher_trace(std::string_view texte);

}  // namespace velmora::console
