// Historique en mémoire des lignes acceptées, et parcours avec Haut/Bas : le brouillon en cours est
// gardé, et une ligne rappelée puis modifiée garde sa modification jusqu'à la fin du parcours.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora::terminal {

class Historique {
 public:
  // Ajoute une ligne acceptée ; une ligne vide (ou de blancs) ou égale à la dernière n'entre pas.
  // Termine le parcours en cours.
  void ajouter(const std::string& ligne);
  const std::vector<std::string>& entrees() const { return _entrees; }
  // Remplace la dernière entrée (rien quand l'historique est vide) ; termine le parcours en cours.
  void remplacer_derniere(const std::string& ligne);

  // Ligne plus ancienne que celle montrée ; `actuel` est le texte montré (gardé pour y revenir).
  // Rien quand on est déjà sur la plus ancienne.
  std::optional<std::string> precedente(const std::string& actuel);
  // Ligne plus récente ; après la plus récente, le brouillon. Rien hors parcours.
  std::optional<std::string> suivante(const std::string& actuel);
  // Oublie le parcours (brouillon et modifications).
  void arreter();
  bool en_parcours() const { return _position >= 0; }

 private:
  std::vector<std::string> _entrees;
  // Textes de travail pendant un parcours : une case par entrée, plus le brouillon en dernier.
  std::vector<std::optional<std::string>> _travail;
  int _position = -1;  // indice dans _travail, -1 : hors parcours
};

}  // namespace velmora::terminal
