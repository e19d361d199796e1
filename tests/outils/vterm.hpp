// Terminal virtuel de test (libvterm) : on lui donne les octets qu'un programme écrit, il rend ce
// qu'un vrai terminal afficherait (lignes, curseur, attributs des cellules, modes) et fabrique les
// octets qu'un terminal enverrait pour une touche ou un geste de souris.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <vterm_keycodes.h>

namespace velmora::test {

class TerminalVirtuel {
 public:
  // Couleur d'une cellule : celle par défaut du terminal, une entrée de la palette ou un RVB.
  struct Couleur {
    enum class Genre { defaut, palette, rvb };
    Genre genre = Genre::defaut;
    int index = 0;  // entrée de la palette (genre palette)
    std::uint8_t r = 0, v = 0, b = 0;
    bool operator==(const Couleur&) const = default;
    static Couleur de_rvb(std::uint32_t rrggbb) {
      return {Genre::rvb, 0, std::uint8_t(rrggbb >> 16), std::uint8_t(rrggbb >> 8), std::uint8_t(rrggbb)};
    }
  };

  struct Cellule {
    std::string texte;  // UTF-8 de la cellule (vide : cellule vide ; moitié droite d'un large : vide aussi)
    int largeur = 1;    // 2 pour la première cellule d'un caractère large
    bool suite = false; // moitié droite d'un caractère large
    bool gras = false, italique = false, inverse = false, barre = false, clignote = false;
    int souligne = 0;   // 0 non, 1 simple, 2 double, 3 ondulé
    Couleur avant, fond;
  };

  struct Position {
    int ligne = 0, colonne = 0;
    bool operator==(const Position&) const = default;
  };

  // Exceptions : std::runtime_error si libvterm refuse la taille.
  TerminalVirtuel(int lignes, int colonnes);
  ~TerminalVirtuel();
  TerminalVirtuel(const TerminalVirtuel&) = delete;
  TerminalVirtuel& operator=(const TerminalVirtuel&) = delete;

  // Fait lire `octets` au terminal, comme s'ils venaient du programme.
  void ecrire(std::string_view octets);
  void redimensionner(int lignes, int colonnes);
  int lignes() const;
  int colonnes() const;

  // Texte de la ligne `r` (cellules vides en blancs, blancs de fin retirés, moitiés droites sautées).
  std::string ligne(int r) const;
  // Toutes les lignes, de haut en bas.
  std::vector<std::string> ecran() const;
  // Texte de la ligne `r` sans retirer les blancs de fin (une colonne vide = un blanc).
  std::string ligne_entiere(int r) const;
  Cellule cellule(int r, int c) const;
  Position curseur() const;

  // Propriétés reçues du programme (rappels settermprop).
  bool curseur_visible() const;
  bool ecran_alternatif() const;
  int mode_souris() const;  // 0 aucun, 1 clic, 2 glisser, 3 tout mouvement
  std::string titre() const;
  int sonneries() const;

  // Octets qu'enverrait le terminal (pour fabriquer des entrées de test). `modificateurs` :
  // VTERM_MOD_SHIFT 1, VTERM_MOD_ALT 2, VTERM_MOD_CTRL 4. Ligne et colonne à partir de 0.
  std::string frappe_caractere(char32_t cp, int modificateurs = 0);
  std::string frappe_touche(VTermKey touche, int modificateurs = 0);
  std::string souris_deplacer(int ligne, int colonne, int modificateurs = 0);
  std::string souris_bouton(int bouton, bool presse, int modificateurs = 0);
  std::string collage(std::string_view texte);  // entre les marques si le mode 2004 est actif

  struct Etat;  // détail de réalisation (rappels de libvterm)

 private:
  std::unique_ptr<Etat> _etat;
};

}  // namespace velmora::test
