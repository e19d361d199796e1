// Éditeur d'une saisie : dessine le tampon avec retour à la ligne souple et un préfixe par rangée
// d'écran, traduit les touches d'édition par défaut en opérations du tampon, parcourt l'historique
// et tient le menu de complétion (appel du compléteur pendant la frappe ou sur Tab).
//
// Touches par défaut : caractères (insérés), Retour arrière, Suppr, Gauche/Droite (Ctrl : par mot),
// Début/Fin, Ctrl-A/E/B/F/H/K/U/W, Ctrl-D (efface après le curseur ; tampon vide : non prise),
// Alt-B/F, Alt-Retour arrière, Haut/Bas (ligne, puis historique ; menu ouvert : élément précédent
// ou suivant), Tab/Maj-Tab (complétion), Échap (ferme le menu), Entrée (accepte la ligne).
#pragma once

#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "terminal/completion.hpp"
#include "terminal/composant.hpp"
#include "terminal/feuille_styles.hpp"
#include "terminal/historique.hpp"
#include "terminal/menu.hpp"
#include "terminal/tampon.hpp"

namespace velmora::terminal {

class Editeur : public Composant {
 public:
  struct Options {
    // Préfixe d'une rangée d'écran : `ligne` logique (depuis 0) et `repli` (0 : première rangée de
    // la ligne, 1 : première rangée de continuation…). Absent : aucun.
    std::function<Fragments(int ligne, int repli)> prefixe;
    std::shared_ptr<Completeur> completeur;
    bool completion_en_frappe = true;
    std::size_t completions_max = 1000;
    // Entrée : appelé avec le tampon après l'ajout à l'historique ; vrai : le texte reste, faux :
    // le tampon est vidé. Absent : vidé.
    std::function<bool(Tampon&)> accepter;
    std::string style;  // style du texte saisi
    Menu::Options menu;
    // Saisie privée (réponse ponctuelle, secret) : la ligne acceptée n'entre pas dans l'historique,
    // Haut/Bas ne le parcourent pas et le compléteur n'est jamais appelé.
    bool privee = false;
    // Non vide : chaque grappe du texte est dessinée par ce texte (« * » pour un mot de passe), contrôles
    // compris ; la saisie est alors privée.
    std::string masque;
  };

  Editeur(Options options, std::shared_ptr<const FeuilleStyles> feuille);

  Tampon& tampon() { return _tampon; }
  Historique& historique() { return _historique; }
  const std::shared_ptr<EtatCompletion>& completion() const { return _completion; }
  const std::shared_ptr<Menu>& menu() const { return _menu; }
  // Remplace le compléteur (entre deux lectures) ; ferme le menu.
  void definir_completeur(std::shared_ptr<Completeur> c);
  // Passe en saisie privée (et masquée quand `masque` n'est pas vide) ou en revient ; ferme le menu,
  // termine un parcours de l'historique et refait la mise en page au prochain dessin (le préfixe peut
  // changer avec le mode). Le texte du tampon n'est pas touché.
  void definir_privee(bool privee, std::string masque = {});
  bool privee() const { return _options.privee || !_options.masque.empty(); }
  const std::string& masque() const { return _options.masque; }

  bool touche(const Touche& t) override;
  bool collage(const Collage& c) override;
  int hauteur_voulue(int largeur) override;
  void dessiner(Grille& grille, const Zone& zone) override;

  // Actions des touches, pour les liaisons de l'application.
  // Tab : élément suivant si le menu est ouvert, sinon demande explicite (un seul élément : appliqué).
  void completer();
  // Demande au compléteur pour le document courant et ouvre le menu (fermé s'il n'y a rien).
  void demander_completions(bool explicite);
  // Applique l'élément `indice` du menu et le ferme.
  void choisir_completion(std::size_t indice);
  // Entrée.
  void accepter_ligne();

  // Position du curseur dans la grille au dernier dessin.
  int curseur_x() const { return _curseur_x; }
  int curseur_y() const { return _curseur_y; }
  // Ancre du menu flottant au dernier dessin : là où commence le texte que les éléments remplacent
  // (le curseur quand le menu est fermé), pour que le menu ne bouge pas pendant le choix.
  int ancre_x() const { return _ancre_x; }
  int ancre_y() const { return _ancre_y; }
  // Zone du menu posé à son ancre dans `ecran` (rien : menu fermé), pour une superposition.
  std::optional<Zone> zone_menu(const Zone& ecran) const { return _menu->placer(_ancre_x, _ancre_y, ecran); }

 private:
  struct Rangee {
    int ligne = 0, repli = 0;
    std::size_t debut = 0, fin = 0;  // octets du texte montrés
    int largeur_prefixe = 0;
    // Préfixe plus large que la rangée, passé à la ligne : le morceau montré ici (sinon le préfixe est
    // redemandé au dessin).
    bool coupe = false;
    Fragments morceau;
  };
  struct Page {
    std::vector<Rangee> rangees;
    int rangee_curseur = 0, colonne_curseur = 0;
    int rangee_ancre = 0, colonne_ancre = 0;
  };
  // Met en page pour `largeur` dans `p` (sa mémoire resservant) ; `ancre` : un second octet dont on
  // veut la place (rangée, colonne).
  void _mettre_en_page(int largeur, std::size_t ancre, Page& p);
  // Mise en page du tampon courant, gardée tant que texte, curseur, menu et largeur ne changent pas.
  const Page& _page(int largeur);
  std::size_t _ancre() const;
  // Premier octet d'un caractère de contrôle (C0, DEL, C1) dans [i, fin) de `t` ; `fin` s'il n'y en a pas.
  static std::size_t _controle_suivant(const std::string& t, std::size_t i, std::size_t fin);
  void _montrer(const Document& d);
  void _apres_insertion();
  void _fermer_menu() { _completion->fermer(); }

  Options _options;
  std::shared_ptr<const FeuilleStyles> _feuille;
  Tampon _tampon;
  Historique _historique;
  std::shared_ptr<EtatCompletion> _completion;
  std::shared_ptr<Menu> _menu;
  int _premiere = 0;  // première rangée montrée
  int _curseur_x = 0, _curseur_y = 0;
  int _ancre_x = 0, _ancre_y = 0;
  struct Cle {
    std::uint64_t version = ~0ull;
    std::size_t curseur = 0, ancre = 0;
    int largeur = -1;
    bool operator==(const Cle&) const = default;
  };
  Cle _cle;
  Page _cache;
};

}  // namespace velmora::terminal
