// Allègement de l'historique avant un appel au modèle : résumés d'une ligne des vieux résultats
// d'outils, aperçus des gros arguments d'écriture, puis retrait des entrées les plus anciennes, et un
// plafond du nombre d'entrées. L'entrée système n'est jamais touchée, la dernière jamais retirée, et
// les résultats du plan et des sous-agents jamais résumés ni retirés.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "socle/json.hpp"

#include "agent/historique.hpp"

namespace velmora {

inline constexpr const char* OUTILS_PROTEGES_COMPACTION[] = {"todo_read", "todo_write", "task"};

struct OptionsAllegement {
  std::int64_t proteger_depuis = 0;
  std::int64_t max_messages = 0;  // 0 : pas de plafond
};

// Ramène l'historique sous `budget` caractères et sous `max_messages` entrées, par étapes de coût
// croissant. Effets de bord : change `history` ; une ligne « contexte allégé (historique trop long) »
// à `on_status` (s'il est donné) quand quelque chose a changé.
void alleger_historique(Historique& history, std::int64_t budget,
                        const std::function<void(const std::string&)>& on_status,
                        const OptionsAllegement& o = {});
std::int64_t _taille_historique(const Historique& history);
int _resumer_outils(Historique& history, std::int64_t jusqua, bool garder_dernier = false);
int _reduire_appels(Historique& history, std::int64_t jusqua);
std::string _resume_outil(const json::Valeur& msg);
std::string _detail_outil(std::string_view contenu);
std::string _apercu_exploration(const std::string& nom, std::string_view contenu);
bool _message_protege(const json::Valeur& msg);
int _couper_anciens(Historique& history, std::int64_t budget);
int _couper_nombre(Historique& history, std::int64_t maximum);
// L'entrée à garder (la même ou une copie aux arguments `content`, `old`, `new` raccourcis) et vrai
// quand elle a changé.
std::pair<json::Valeur, bool> _reduire_gros_write(const json::Valeur& msg);

}  // namespace velmora
