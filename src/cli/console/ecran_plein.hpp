// La session plein écran : l'écran unique du processus (journal, vue, traces, sélection, tour en
// cours, confirmation en attente, ligne de statut) et l'application de la boîte à outils qui le dessine.
//
// Fils : le fil qui appelle `lancer` devient le fil de l'interface (dessin, touches, souris, vidage de
// la file avant chaque dessin) ; chaque ligne soumise tourne sur un fil « velmora-tour ». Les autres fils
// ne changent le journal et la ligne de statut que par la file de messages ; les drapeaux partagés sont
// atomiques ; un seul verrou garde la file, la ligne en attente, la commande enregistrée, les questions
// (confirmation, saisie) et la file des tâches de l'application.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/commandes/session.hpp"
#include "cli/console/ecran.hpp"
#include "cli/console/plein_ecran/journal.hpp"
#include "cli/console/plein_ecran/selection.hpp"
#include "cli/console/plein_ecran/vue.hpp"

namespace velmora::terminal {
class Application;
class FileTaches;
class Completeur;
}  // namespace velmora::terminal

namespace velmora::console {

// Vrai quand l'entrée et la sortie standard sont des terminaux et que les couleurs sont actives
// (testés dans cet ordre). Évalué à chaque appel.
bool disponible();

// La ligne telle qu'on la montre et la garde dans l'historique : le mot de passe donné en argument de
// « /cloud login » ou « /cloud register » y est remplacé par « ******** ».
std::string masquer_secret(std::string_view ligne);

// La ligne de statut d'une annulation demandée pendant qu'un tour tourne (la commande en cours, elle,
// peut continuer).
inline constexpr std::string_view INTERRUPTION_DEMANDEE = "interruption demandée — Ctrl-C encore pour quitter";

// Mots qui terminent la session.
bool _quitter_mot(std::string_view ligne);

// Où la session lit et écrit (les tests la mènent à travers un pseudo-terminal).
struct TerminalEcran {
  int fd_entree = 0;
  int fd_sortie = 1;
  // Compléteur de la saisie ; absent : celui de la palette (`SlashCompleter`) sur la session.
  std::shared_ptr<terminal::Completeur> completeur;
};

class EcranPlein final : public Ecran {
 public:
  using Tour = std::function<void(const std::string&)>;

  // Message posé dans la file par un écrivain.
  struct Message {
    enum class Genre { CLEAR, ACCUEIL, REPONSE, TEXTE, OUTIL_DEBUT, OUTIL_FIN, CLOUD, STATUT };
    Genre genre;
    std::string texte;              // texte, nom d'outil, modèle, statut, espace
    std::string texte2;             // espace de travail de l'accueil
    json::Valeur donnees;           // arguments ou résultat d'un outil
    std::vector<std::string> lignes;
    std::vector<plein::BlocJournal> blocs;
    bool drapeau = false;           // cloud ; statut présent
  };

  EcranPlein() = default;
  // L'écran du processus, créé au premier appel et gardé jusqu'à la fin (jamais détruit).
  static EcranPlein& instance();

  // --- Écran (appelé de n'importe quel fil) -----------------------------------------------
  bool actif() const override { return _running.load(); }
  void ajouter_reponse(const std::string& texte) override;
  void ecrire(const std::string& texte) override;
  void outil_debut(const std::string& nom, const json::Valeur& args) override;
  void outil_fin(const std::string& nom, const json::Valeur& resultat) override;
  void reafficher(const std::string& model, const std::string& workspace, bool cloud) override;
  void statut(const std::optional<std::string>& texte) override;
  Decision demander_confirmation(const std::string& commande) override;
  std::optional<std::string> demander_saisie(const std::string& invite, bool masque) override;
  ZoneTexte zone_texte() const override { return {_zone_lignes.load(), _zone_colonnes.load()}; }
  void enregistrer_processus(std::shared_ptr<ProcessusTour> proc) override;
  void retirer_processus(const std::shared_ptr<ProcessusTour>& proc) override;

  // --- Session ----------------------------------------------------------------------------
  // Ouvre la session plein écran et la garde jusqu'à ce que l'utilisateur quitte ; le fil appelant
  // devient celui de l'interface. À la sortie (normale ou par exception) : écran fermé (avant de
  // cesser de tourner), confirmation refusée, commande tuée, requête annulée, `en_quittant` appelé
  // (s'il est donné), et le fil du tour encore vivant attendu au plus `ATTENTE_TOUR_MAX` ; s'il vit
  // encore ensuite, rien de ce qu'il peut atteindre n'est détruit (l'application est laissée en vie).
  // Un écrivain qui arrive après la fermeture n'écrit plus rien.
  void lancer(commandes::Session& session, const std::string& model, Tour tour, TerminalEcran t = {},
              std::function<void()> en_quittant = {});
  static constexpr std::chrono::milliseconds ATTENTE_TOUR_MAX{15000};
  bool ferme() const { return _ferme.load(); }

  // --- Tours (fil de l'interface, sauf `noter_agent`) ------------------------------------------
  void soumettre(const std::string& texte);
  void interrompre();
  void quitter();
  void ctrl_c();
  // Échap pendant un tour, sans question en attente : interrompt le tour (une fois) et le dit aussitôt ;
  // un Ctrl-C dans les 1,2 s qui suivent quitte, comme après un premier Ctrl-C.
  void echap();
  // Appelé par le tour : une requête au modèle commence (vrai) ou finit (faux).
  void noter_agent(bool en_cours);
  bool occupe() const { return _occupe.load(); }
  // Ligne acceptée pendant un tour (fil de l'interface).
  void mettre_en_attente(const std::string& texte);
  // Nombre de fils de tour encore vivants.
  int travailleurs() const { return _travailleurs.load(); }
  // Attend au plus `limite` la fin des fils de tour. Sortie : vrai quand aucun ne vit plus.
  bool attendre_tours(std::chrono::milliseconds limite);

  // --- Confirmation (fil de l'interface) ----------------------------------------------------
  bool confirmation_en_attente() const { return _confirm_attente.load(); }
  void _trancher_confirmation(const std::string& texte);
  void _abandonner_confirmation();

  // --- Question posée dans le champ de saisie (fil de l'interface) ------------------------------
  struct Question {
    unsigned long numero = 0;  // depuis 1, un par question
    std::string invite;
    bool masque = false;
  };
  bool saisie_en_attente() const { return _saisie_attente.load(); }
  // La question en attente (rien sans question).
  std::optional<Question> question() const;
  // Entrée dans le champ pendant une question : `texte` (tel que tapé) y répond et réveille le fil.
  void _repondre_saisie(std::string texte);
  // Question abandonnée (Échap, interruption, fermeture) : le fil reçoit « rien ». Sans question : rien.
  void _abandonner_saisie();

  // --- État du dessin (fil de l'interface) ------------------------------------------------------
  // Vide la file (avant chaque dessin).
  void _avant_rendu();
  plein::Journal& journal() { return _journal; }
  plein::Vue& vue() { return _vue; }
  plein::Selection& selection() { return _selection; }
  const std::optional<std::string>& statut_texte() const { return _statut_texte; }
  bool cloud() const { return _cloud.load(); }
  // Espace de travail montré par l'invite (relu à chaque fin de tour, jamais pendant un tour).
  std::string espace() const;
  commandes::Session* session() const { return _session; }
  // Clic sur une trace : ouvre ou ferme son détail. Vrai si la ligne était une trace.
  bool basculer_action(long frag_i);
  // Fin d'un geste de souris sur le journal : clic (trace, copie d'un bloc) ou glisser (copie).
  void terminer_selection();
  // Descripteur du terminal de l'application en cours (-1 sans application) : reçoit l'OSC 52.
  int fd_sortie() const { return _fd_sortie.load(); }
  // Demande un dessin ; sûr depuis tout fil.
  void _invalider();
  // Le journal se dessine sur `lignes` × `colonnes` (à chaque dessin, fil de l'interface).
  void _noter_zone(int lignes, int colonnes) {
    _zone_lignes = lignes;
    _zone_colonnes = colonnes;
  }

 private:
  void _poster(Message m);
  // Écrivain du journal : message posté quand l'écran tourne, appliqué au journal avant le lancement,
  // oublié une fois l'écran fermé ; l'état est lu sous le verrou, avec l'écriture.
  void _ecrire(Message m);
  void _appliquer(Message& m);
  void _poser_accueil(const std::string& model, const std::string& workspace);
  void _travail(std::string texte, unsigned long gen);
  void _relancer(const std::string& texte);
  void _fin_du_tour(unsigned long gen);
  void _reinitialiser();
  // Fil du tour, verrou tenu par `v` : attend que `fait` passe à vrai en vérifiant par tranches que
  // l'écran n'est pas fermé ni le tour interrompu. Sortie : faux si l'attente cesse pour ça (verrou
  // rendu).
  bool _attendre_reponse(std::unique_lock<std::mutex>& v, const std::shared_ptr<bool>& fait);
  // Verrou tenu : le fil qui attend sur `attente` est réveillé, `attente` oubliée.
  void _reveiller(std::shared_ptr<bool>& attente);

  // Un seul verrou : file, ligne en attente, commande, question, file des tâches, espace affiché.
  mutable std::mutex _verrou;
  std::condition_variable _signal;
  std::deque<Message> _queue;
  std::optional<std::string> _en_attente;
  std::shared_ptr<ProcessusTour> _proc;
  std::shared_ptr<bool> _confirm_done;
  std::optional<Question> _question;
  std::optional<std::string> _saisie_reponse;
  std::shared_ptr<bool> _saisie_done;
  unsigned long _questions = 0;
  std::shared_ptr<terminal::FileTaches> _file;
  std::string _espace;

  // État partagé entre fils.
  std::atomic<bool> _running{false};
  std::atomic<bool> _ferme{false};
  std::atomic<bool> _cloud{false};
  std::atomic<bool> _occupe{false};
  std::atomic<bool> _interrompu{false};
  std::atomic<bool> _agent_en_cours{false};
  std::atomic<unsigned long> _gen{0};
  std::atomic<bool> _confirm_attente{false};
  std::atomic<Decision> _confirm_decision{Decision::NON};
  std::atomic<bool> _saisie_attente{false};
  std::atomic<int> _travailleurs{0};
  std::atomic<int> _fd_sortie{-1};
  std::atomic<int> _zone_lignes{0};
  std::atomic<int> _zone_colonnes{0};

  // Fil de l'interface (ou fil appelant avant le lancement).
  plein::Journal _journal;
  plein::Vue _vue;
  plein::Selection _selection;
  std::optional<std::string> _statut_texte;
  double _dernier_ctrl_c = -1e9;
  terminal::Application* _app = nullptr;
  commandes::Session* _session = nullptr;
  Tour _tour;
};

// L'écran plein écran du processus.
inline EcranPlein& ecran_plein() { return EcranPlein::instance(); }

}  // namespace velmora::console
