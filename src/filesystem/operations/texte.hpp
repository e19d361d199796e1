// Textes de l'espace de travail : lecture numérotée, écriture, édition par extrait ou par plage de
// lignes, et bloc le plus proche d'un extrait introuvable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include "socle/json.hpp"
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::texte_fichier {

using Valeur = json::Valeur;

// Fins de ligne écrites en mode texte : CR LF sous Windows, LF ailleurs.
#ifdef _WIN32
inline constexpr bool FINS_CRLF_PLATEFORME = true;
#else
inline constexpr bool FINS_CRLF_PLATEFORME = false;
#endif

// Fichier qui n'est pas de l'UTF-8 valide, rencontré par l'édition (décodage strict).
class ErreurDecodage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// --- Lecture numérotée ------------------------------------------------------------------------------

struct ArgsLecture {
  std::string path{};
  std::int64_t start_line = 1;  // en dessous de 1 : 1
  std::int64_t max_lines = 300;
  std::optional<std::filesystem::path> base = std::nullopt;
  // Vrai : `base` est l'espace de travail ; le chemin doit y rester (confinement::HorsEspace sinon)
  // et, pour écrire, hors de la partie réservée de `.velmora` (confinement::Reserve).
  bool confine = false;
};

// Longueur (en caractères) au-delà de laquelle une ligne de la fenêtre est coupée.
inline constexpr std::size_t MAX_LIGNE_LUE = 20000;

// Sortie : {path, start_line, end_line, total_lines, content, has_more}, `content` fait de lignes
//   « numéro|texte » ; {error: "fichier introuvable: …"} quand la cible n'est pas un fichier ordinaire.
//   Une ligne de plus de MAX_LIGNE_LUE caractères est coupée et suivie de
//   « … [ligne coupée : N caractères] », N sa longueur entière.
// Le fichier est lu par morceaux : seules les lignes de la fenêtre sont gardées en mémoire.
// Exceptions : std::filesystem::filesystem_error quand le fichier existe mais ne peut être lu.
Valeur read_text(const ArgsLecture& args);

// Retire le préfixe « chiffres| » en tête de chaque ligne (au plus un par ligne), fins de ligne gardées.
std::string _retirer_prefixes(std::string_view texte);
// Vrai quand `ligne` commence par un préfixe de numéro (chiffres décimaux Unicode puis « | »).
bool a_prefixe(std::string_view ligne);

// --- Écriture ---------------------------------------------------------------------------------------

struct ArgsEcriture {
  std::string path{};
  std::string content{};
  bool append = false;
  std::optional<std::filesystem::path> base = std::nullopt;
  // Vrai : `base` est l'espace de travail ; le chemin doit y rester (confinement::HorsEspace sinon)
  // et, pour écrire, hors de la partie réservée de `.velmora` (confinement::Reserve).
  bool confine = false;
  bool fins_crlf = FINS_CRLF_PLATEFORME;  // chaque LF écrit comme CR LF (mode texte de Windows)
};

// Crée les dossiers qui mènent à la cible puis remplace tout son contenu ou ajoute `content` à sa fin.
// Un fichier présent n'est remplacé que si l'appelant a le droit de l'écrire (sinon : erreur EACCES,
// fichier intact) ; il garde son mode, son propriétaire et son groupe (voir fichiers::remplacer_sous).
// Un fichier à plusieurs liens physiques n'est jamais écrit sur place, pas même pour un ajout : il est
// remplacé tout entier (ses autres noms gardent l'ancien contenu) ou refusé (EMLINK).
// Sortie : {written, append, bytes} (`bytes` : octets UTF-8 de `content`, avant conversion des fins).
// Exceptions : std::filesystem::filesystem_error pour tout échec du système (cible qui est un dossier,
//   parent qui est un fichier, droits, disque plein).
Valeur write_text(const ArgsEcriture& args);

// --- Édition ----------------------------------------------------------------------------------------

struct ArgsEdition {
  std::string path{};
  std::string old{};
  std::string new_{};
  Valeur start_line = 0;  // entier, ou valeur du modèle convertie ; 0 : pas de plage
  Valeur end_line = 0;
  std::optional<std::filesystem::path> base = std::nullopt;
  // Vrai : `base` est l'espace de travail ; le chemin doit y rester (confinement::HorsEspace sinon)
  // et, pour écrire, hors de la partie réservée de `.velmora` (confinement::Reserve).
  bool confine = false;
  bool fins_crlf = FINS_CRLF_PLATEFORME;
};

// Remplace un extrait unique (tolérant aux numéros copiés et à l'indentation) ou une plage de lignes.
// Sortie : {edited, replacements} (+ `indentation` ou `start_line`/`end_line`), ou un objet d'erreur
//   ("plage invalide", "fichier introuvable: …", "plage hors fichier", "extrait vide",
//   "extrait ambigu (N occurrences) — élargis old", "extrait introuvable" avec `indice` et `proche`).
//   Rien n'est écrit quand une erreur est rendue ; la réécriture, refusée sans le droit d'écrire le
//   fichier, garde son mode, son propriétaire et son groupe (voir fichiers::remplacer_sous).
// Exceptions : ErreurDecodage pour un fichier qui n'est pas de l'UTF-8 ; std::filesystem::filesystem_error
//   quand le fichier ne peut être lu ou écrit.
Valeur replace_text(const ArgsEdition& args);

// Fonctions internes de l'édition, exposées pour leurs tests.
std::string _normaliser_extrait(std::string_view texte);
std::string _nouveau(std::string_view new_);
struct Correspondance {
  std::size_t count = 0;
  std::size_t start = 0;  // octets dans le texte
  std::size_t end = 0;
};
std::optional<Correspondance> _chercher_indentation(std::string_view content, std::string_view old);
// Nombre d'occurrences sans chevauchement.
std::size_t compter(std::string_view texte, std::string_view motif);
// Lignes [premiere, fin) de `lignes` en « numéro|texte » jointes par LF, la première portant `numero`.
std::string _numeroter(const std::vector<std::string>& lignes, std::size_t premiere, std::size_t fin,
                       std::int64_t numero);

// --- Bloc le plus proche ----------------------------------------------------------------------------

// Jusqu'à 15 lignes numérotées autour du bloc de `content` le plus semblable à `old` (texte vide pour un
// fichier sans ligne). Ne lève jamais.
std::string _proche(std::string_view content, std::string_view old);
// Rapport de similarité de Ratcliff–Obershelp (caractères populaires de `b` écartés de l'index quand
// `b` compte au moins 200 caractères).
double ratio(std::u32string_view a, std::u32string_view b);

}  // namespace velmora::texte_fichier
