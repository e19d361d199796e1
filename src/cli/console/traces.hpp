// Traces des appels d'outil : lignes de début et de fin (avec détection d'échec), bloc de détail
// d'un appel, écriture des lignes sous PRINT_LOCK, et les écrivains de trace et de statut.
//
// Les producteurs de lignes sont des fonctions pures qui rendent des textes déjà peints, sans fin de
// ligne ; ils servent la console ligne à ligne et le journal plein écran. Le texte venu du modèle ou
// d'un outil y est rendu sûr pour le terminal (caractères de contrôle visibles).
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "socle/json.hpp"
#include "socle/verrou_ordonne.hpp"

namespace velmora::console {

// Verrou du processus pour les écritures directes sur la sortie standard des lignes de trace, des
// lignes de statut et des images de l'indicateur d'attente. Non récursif.
extern verrous::VerrouOrdonne PRINT_LOCK;

inline constexpr std::size_t _RESUME_MAX = 64;
inline constexpr std::size_t _RAISON_MAX = 72;
inline constexpr std::size_t _APERCU_LIGNES = 5;
inline constexpr std::size_t _DETAIL_LIGNES_MAX = 48;
inline constexpr std::string_view TOOL_DONE_MSG = "terminé";

// --- Noms d'outil ---------------------------------------------------------------

// (préfixe de sous-agent en minuscules ou texte vide, nom de base).
std::pair<std::string, std::string> _split_nom(std::string_view name);
std::string _outil_base(std::string_view name);
// Titre français ; précédé du libellé du sous-agent quand le nom a un préfixe.
std::string _titre_outil(std::string_view name);

// --- Résumé de la demande ----------------------------------------------------------

// Blancs réduits à une espace, bouts retirés ; au plus `max_n` caractères, « … » final compris.
std::string _tronquer(std::string_view texte, std::size_t max_n = _RESUME_MAX);
// Premier chemin des arguments (ou d'un objet résultat) : `path`, `where`, `written`, `edited`.
std::string _chemin(const json::Valeur& args);
// Résumé d'une demande en une courte phrase ; texte vide quand il n'y a rien à dire.
std::string _resume_demande(std::string_view name, const json::Valeur& args);

// --- Lignes de trace ---------------------------------------------------------------

// Ligne de début : flèche, titre, résumé et nom technique. `ouvert` choisit la flèche « ▾ ».
std::string ligne_outil_debut(std::string_view name, const json::Valeur& args, bool ouvert = false);
// Ligne de fin : « terminé », « échec » et sa raison, ou « échec — code » d'une commande.
// `resultat` null : résultat absent.
std::string ligne_outil_fin(std::string_view name, const json::Valeur& resultat = nullptr,
                            bool ouvert = false);

// --- Détection d'échec ---------------------------------------------------------------

// Objet JSON d'un résultat : l'objet lui-même, ou le texte lu comme objet ; absent sinon.
std::optional<json::Valeur> _json_dict(const json::Valeur& resultat);
// Valeur d'une clé `error` (ou `content`) aplatie en un texte, peut-être vide.
std::string _message_erreur(const json::Valeur& brut);
// (échec ?, raison courte) d'un résultat d'outil.
std::pair<bool, std::string> _erreur_outil(const json::Valeur& resultat);

// --- Bloc de détail -------------------------------------------------------------------

// Premières lignes d'un texte, puis « … (R ligne(s) de plus) » quand il en reste.
std::vector<std::string> _lignes_apercu(std::string_view texte, std::size_t max_lignes = _APERCU_LIGNES);
// Lignes « Résultat » d'un appel (1 à 15 textes, sans couleur ni retrait).
std::vector<std::string> _lignes_resultat(std::string_view name, const json::Valeur& resultat);
// Lignes « Demande » d'un appel (jamais vide, sans couleur ni retrait).
std::vector<std::string> _lignes_demande(std::string_view name, const json::Valeur& args);
// Bloc de détail d'un appel : demande, résultat, ligne technique ; au plus 48 lignes peintes.
std::vector<std::string> lignes_detail_outil(std::string_view name, const json::Valeur& args,
                                             const json::Valeur& resultat = nullptr);

// --- Écriture -----------------------------------------------------------------------------

// Écrit une ligne complète déjà peinte par le chemin de `afficher_trace` (`ecran.hpp`) : dans le
// journal pendant la session plein écran, à l'invite en ligne qui tient le terminal, sinon sur la
// sortie standard sous PRINT_LOCK, précédée d'un retour chariot et d'un effacement de ligne.
// Exceptions : std::system_error quand l'écriture échoue (le verrou est alors relâché).
void emit_line(std::string_view line);
// Le même écrit hors plein écran, par l'appelant qui tient déjà PRINT_LOCK.
void emit_line_verrou_tenu(std::string_view line);

// Vrai quand la trace d'un outil de fichiers travaillant dans le dossier scratch doit être cachée.
bool _outil_scratch(std::string_view name, const json::Valeur& args = nullptr,
                    const json::Valeur& resultat = nullptr);

// Début d'un appel d'outil (rappel `on_tool`, phase « start »).
void show_tool_start(std::string_view name, const json::Valeur& args);
// Fin d'un appel d'outil ; `resultat` null quand il est absent.
void show_tool_done(std::string_view name, const json::Valeur& resultat = nullptr);
// Ligne de statut discrète « · message ».
void show_status(std::string_view message);
// La ligne que `show_status` écrit, peinte, sans fin de ligne.
std::string ligne_statut(std::string_view message);

}  // namespace velmora::console
