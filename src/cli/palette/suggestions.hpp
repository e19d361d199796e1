// Générateurs de suggestions de la palette : chacun prend le fragment déjà tapé du mot en cours et une
// position de départ, choisit ses candidats dans l'ordre de leur source et habille chacun par
// `make_completion`. Paresseux : rien n'est lu avant la première demande, et la production s'arrête
// dès que le receveur n'en veut plus (il rend faux).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/commandes/session.hpp"
#include "terminal/completion.hpp"

namespace velmora::palette {

// Reçoit un élément ; faux : n'en plus produire.
using Recevoir = std::function<bool(terminal::ElementCompletion&&)>;
using Paires = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::size_t MAX_ENV = 40;

// Un dossier (inséré tel quel, sans blanc) et un fichier (inséré suivi d'un blanc).
terminal::ElementCompletion path_completion(const std::string& path, int start);
terminal::ElementCompletion file_completion(const std::string& path, int start);

// Chaque générateur rend faux quand le receveur a demandé l'arrêt.
bool yield_subcommands(const Paires& subs, int start, std::string_view tail, const Recevoir& r);
bool yield_static(const std::string& cmd, int start, std::string_view tail, const Recevoir& r);
bool yield_models(const commandes::Session& state, int start, std::string_view tail, const Recevoir& r);
// `start` absent : moins la longueur de `prefix` (0 pour un préfixe vide).
bool yield_shell_verbs(std::string_view prefix, std::optional<int> start, bool insert_space, const Recevoir& r);
bool yield_pairs(const Paires& pairs, int start, std::string_view tail, const Recevoir& r,
                 const std::string& icon = "▸", const std::string& icon_class = "palette-icon-fs");
bool yield_env(int start, std::string_view tail, const Recevoir& r);
bool yield_fs(const std::string& workspace, std::string_view tail, int start, bool dirs_only, const Recevoir& r);

// Vrai quand `candidat` passe le filtre : fragment vide, ou candidat qui commence exactement par lui.
bool passe(std::string_view candidat, std::string_view tail);

}  // namespace velmora::palette
