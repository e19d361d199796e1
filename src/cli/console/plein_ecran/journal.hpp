// Journal de la session plein écran : lignes brutes (peut-être colorées, indépendantes de la largeur),
// découpe d'un texte en lignes brutes qui reportent le style encore ouvert, pliage d'une ligne à une
// largeur, cache des lignes pliées (fragments) avec l'origine brute de chacune, blocs de code des
// réponses (pour la copie) et traces d'outil cliquables (détail ouvert sous la ligne de fin).
//
// Un Journal n'est touché que par un fil à la fois : le fil de l'interface pendant que l'application
// tourne, le fil appelant avant.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "socle/json.hpp"
#include "terminal/fragments.hpp"

namespace velmora::console::plein {

// Découpe sur les sauts de ligne en reportant le style ANSI encore ouvert : chaque ligne suivante
// commence par les séquences SGR vues depuis la dernière remise à zéro exacte (« ESC [0m »).
// Sortie : au moins une ligne.
std::vector<std::string> _eclater(std::string_view texte);

// Coupe une ligne colorée à la largeur utile, sans casser les séquences : chaque rangée tient dans
// `cols` cases, toutes sauf la dernière finissent par RESET, une rangée de continuation reprend la
// dernière séquence vue. Sous 8 colonnes, la ligne reste entière. Sortie : au moins une rangée.
std::vector<std::string> _plier(std::string_view ligne, int cols);

// Rangée pliée → fragments stylés (lecteur ANSI de la boîte à outils : SGR seulement).
terminal::Fragments _fragment(std::string_view rangee);

// Texte visible d'une ligne de fragments.
std::string _texte_frag(const terminal::Fragments& fragments);

// Bloc de code d'une réponse : première et dernière ligne brute (incluses) et code brut.
struct BlocJournal {
  long debut = 0;
  long fin = 0;
  std::string source;
};

// Trace cliquable d'un appel d'outil (▸ → détail).
struct ActionOutil {
  std::string nom;
  json::Valeur args;
  json::Valeur resultat;  // null tant que la fin n'est pas arrivée
  long ligne_debut = 0;
  long ligne_fin = 0;
  long detail_debut = -1;
  long detail_n = 0;
  bool expandu = false;
  bool termine = false;
};

class Journal {
 public:
  // --- Lignes brutes ---------------------------------------------------------
  const std::vector<std::string>& brut() const { return _brut; }
  // Découpe `texte` et ajoute ses lignes ; le cache reste valide (seules les nouvelles seront pliées).
  void ajouter_texte(std::string_view texte);
  // Ajoute des lignes telles quelles (déjà découpées et peintes).
  void ajouter_lignes(const std::vector<std::string>& lignes);
  // Ajoute une réponse (lignes de la boîte entourées de deux lignes vides) et retient ses blocs de code
  // non blancs ; `blocs` compte dans `lignes`.
  void poser_reponse(std::vector<std::string> lignes, const std::vector<BlocJournal>& blocs);
  // Vide lignes, cache, blocs et actions.
  void vider();

  // --- Cache des fragments ----------------------------------------------------
  // Lignes déjà coupées à `largeur`, mises en cache tant que ça ne change pas. Un journal vide rend
  // une seule ligne vide (non gardée dans le cache). Les rangées restent du texte coloré : seules
  // celles qu'on dessine sont lues en fragments (`_fragment`).
  const std::vector<std::string>& fragments(int largeur);
  // Vide le cache : le prochain appel replie tout.
  void invalider_frags();
  // Nombre de lignes pliées au dernier appel de `fragments` (0 après invalidation).
  std::size_t nb_frags() const { return _frags.size(); }
  const std::vector<std::string>& frags() const { return _frags; }
  const std::vector<long>& origine() const { return _origine; }
  int largeur() const { return _largeur; }
  // Nombre de lignes brutes pliées depuis la création (mesure du travail de pliage).
  std::size_t plis() const { return _plis; }

  // --- Blocs de code --------------------------------------------------------------
  const std::vector<BlocJournal>& blocs() const { return _blocs; }
  // Code brut du bloc affiché sur cette ligne, sinon une chaîne vide.
  std::string code_du_fragment(long index) const;

  // --- Traces d'outil --------------------------------------------------------------
  const std::vector<ActionOutil>& actions() const { return _actions; }
  // Démarrage d'un outil : ligne ▸ cliquable.
  void poser_outil_debut(const std::string& nom, const json::Valeur& args);
  // Fin d'un outil : ligne de fin au bout du journal, rattachée au dernier démarrage non fini du même nom.
  void poser_outil_fin(const std::string& nom, const json::Valeur& resultat);
  // Ligne brute montrée sur une ligne pliée, ou -1.
  long brut_depuis_fragment(long frag_i) const;
  // Indice (dans `actions()`) de l'action qui possède la ligne pliée, ou -1.
  long action_au_fragment(long frag_i) const;
  // Ouvre ou ferme le détail de l'action de cette ligne. Sortie : -1 sans action, 1 ouvert, 0 fermé.
  int basculer_action(long frag_i);

 private:
  // Vide le cache à partir de la ligne brute `index` (tout avant reste plié).
  void _invalider_depuis(long index);
  long _derniere_action_ouverte(const std::string& nom) const;
  void _rafraichir_lignes_action(ActionOutil& a);
  void _deployer_action(std::size_t i);
  void _replier_action(std::size_t i);
  void _decaler_apres(long index, long delta, std::size_t sauf);

  std::vector<std::string> _brut;
  std::vector<std::string> _frags;
  std::vector<long> _origine;
  std::size_t _frag_src = 0;
  int _largeur = -1;
  std::size_t _plis = 0;
  std::vector<BlocJournal> _blocs;
  std::vector<ActionOutil> _actions;
};

}  // namespace velmora::console::plein
