// Indicateur d'attente pendant un appel au modèle : une image braille qui tourne suivie de
// « Velmora réfléchit… », sur la ligne du terminal ou sur la ligne de statut de la session plein écran,
// dessinée par un fil d'animation à lui ; et le drapeau de frappe qui le suspend pendant que
// l'utilisateur tape d'avance.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <string_view>

#include "agent/agent.hpp"

namespace velmora::console {

inline constexpr std::string_view THINKING_MSG = "Velmora réfléchit…";
// Les dix images de l'animation, reprises en boucle.
inline constexpr std::array<std::string_view, 10> _SPINNER_FRAMES = {"⠋", "⠙", "⠹", "⠸", "⠼",
                                                                     "⠴", "⠦", "⠧", "⠇", "⠏"};
// Intervalle entre deux images.
inline constexpr std::chrono::milliseconds INTERVALLE_IMAGE{80};
// Attente au plus du fil d'animation quand la garde est quittée.
inline constexpr std::chrono::milliseconds ATTENTE_ARRET{1000};

// Empêche le spinner d'effacer une ligne en cours de frappe.
// Entrées : `active` vrai quand l'utilisateur commence à taper d'avance, faux quand sa ligne est vide
// ou que la surveillance du clavier s'arrête. Effets de bord : pose ou lève le drapeau de frappe du
// processus ; tant qu'il est posé, aucune image n'est dessinée.
void marquer_saisie(bool active);
// Vrai tant que le drapeau de frappe est posé.
bool saisie_en_cours();

// Tant qu'un objet vit, l'indicateur n'écrit rien sur le terminal, ni image ni effacement final : une
// question y attend la réponse de l'utilisateur (confirmation d'une commande demandée par un sous-agent
// pendant qu'un autre attend le modèle) et sa ligne ne doit pas être recouverte.
class QuestionEnCours {
 public:
  QuestionEnCours();
  ~QuestionEnCours();
  QuestionEnCours(const QuestionEnCours&) = delete;
  QuestionEnCours& operator=(const QuestionEnCours&) = delete;
};

// L'image dessinée : deux espaces, l'image braille peinte ACCENT, une espace, le message peint DIM et
// ITALIC (texte simple quand les couleurs sont coupées).
std::string _ligne_attente(std::string_view image);

// Garde de l'indicateur d'attente, une par appel au modèle : la construction le démarre, la destruction
// l'arrête et efface sa ligne. Sert de fabrique `on_thinking` à l'agent :
//   [] { return std::make_unique<console::Thinking>(); }
// Couleurs coupées (sortie standard hors terminal, NO_COLOR non vide) : aucun fil, rien d'écrit.
// Sinon un fil détaché dessine une image tout de suite puis toutes les 0,08 s : sur la ligne de statut
// quand la session plein écran tourne (testé à chaque image), sinon « \r » et la ligne sur la sortie
// standard sous PRINT_LOCK, sans effacement ni fin de ligne (toutes les images ont la même largeur) ;
// rien pendant qu'une invite en ligne tient le bas du terminal.
class Thinking : public Garde {
 public:
  Thinking();
  // Arrête le fil (attendu 1 s au plus), puis retire la ligne de statut de la session plein écran si
  // elle tourne, sinon écrit « \r ESC [ K » sous PRINT_LOCK quand les couleurs sont actives — même
  // pendant une frappe d'avance, mais pas sous une invite en ligne. Ne lève jamais ; une exception de
  // l'appel gardé passe telle quelle.
  ~Thinking() override;
  Thinking(const Thinking&) = delete;
  Thinking& operator=(const Thinking&) = delete;

  // Vrai quand la garde a lancé un fil d'animation (seul à dessiner une image).
  bool anime() const { return _etat != nullptr; }

  struct Etat;

 private:
  std::shared_ptr<Etat> _etat;  // partagé avec le fil d'animation, qui peut survivre à la garde
};

}  // namespace velmora::console
