// L'historique d'une conversation : la liste des entrées (ChatMessage) remise telle quelle au
// fournisseur, avec la taille de chaque entrée écrite en JSON d'une ligne tenue à jour à chaque
// changement, pour que la taille de tout l'historique se lise sans le réécrire.
// Chaque entrée porte un numéro d'ordre d'ajout croissant (gardé quand l'entrée est remplacée), qui
// permet de retrouver où commence une requête même après des retraits plus anciens, et une identité,
// unique dans tout le programme et neuve à chaque ajout ou remplacement : deux entrées de même identité
// ont le même contenu (un fournisseur s'en sert pour ne pas réécrire une entrée déjà envoyée).
//
// Seul le fil qui mène la conversation modifie l'historique ; chaque modification se fait sous un
// verrou, et `copie` prend une copie sous ce même verrou : un autre fil (une commande qui montre ou
// exporte la conversation) lit ainsi un état entier, jamais une liste à moitié modifiée.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "socle/json.hpp"

namespace velmora {

class Historique {
 public:
  Historique() = default;
  // `liste` doit être un tableau (une autre valeur donne un historique vide).
  explicit Historique(json::Valeur liste);
  Historique& operator=(json::Valeur liste);

  // Copie de la liste, prise sous le verrou : la seule lecture sûre depuis un autre fil.
  json::Valeur copie() const;
  // La liste elle-même (un tableau JSON), telle qu'elle part au modèle (fil propriétaire seulement).
  const json::Valeur& json() const { return _liste; }
  std::size_t size() const { return _tailles.size(); }
  bool empty() const { return _tailles.empty(); }
  const json::Valeur& operator[](std::size_t i) const { return _liste[i]; }
  const json::Valeur& back() const { return _liste.back(); }

  void push_back(json::Valeur entree);
  // Remplace l'entrée `i` par `entree` (jamais de modification en place).
  void remplacer(std::size_t i, json::Valeur entree);
  // Garde les `n` premières entrées.
  void tronquer(std::size_t n);
  // Retire l'entrée `i`.
  void effacer(std::size_t i);
  // Retire en une passe les entrées dont `garder[i]` est faux.
  void retenir(const std::vector<bool>& garder);

  // Nombre de caractères de toute la liste écrite en JSON d'une ligne (", " et ": ", non-ASCII gardé).
  std::size_t taille() const;
  std::size_t taille_entree(std::size_t i) const { return _tailles[i]; }
  // Numéro d'ordre d'ajout de l'entrée `i`.
  std::uint64_t id(std::size_t i) const { return _ids[i]; }
  // Premier indice dont le numéro est ≥ `id` ; `size()` quand il n'y en a pas.
  std::size_t indice_depuis(std::uint64_t id) const;
  // Les identités des entrées, dans l'ordre de la liste.
  std::span<const std::uint64_t> identites() const { return _identites; }

 private:
  json::Valeur _liste = json::Valeur::array();
  std::vector<std::size_t> _tailles;
  std::vector<std::uint64_t> _ids;
  std::vector<std::uint64_t> _identites;
  std::size_t _somme = 0;
  std::uint64_t _prochain = 0;
  mutable std::mutex _verrou;
};

}  // namespace velmora
