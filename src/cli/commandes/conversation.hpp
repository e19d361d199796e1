// Commandes de la conversation, sans appel au modèle : oublier la conversation (/reset), montrer le
// plan (/plan), résumer, lister ou vider l'historique (/history) et l'exporter (/export) en Markdown ou
// en JSON. L'historique est lu sur une copie prise d'un coup : une requête qui tourne sur un autre fil
// ne donne jamais une liste à moitié modifiée.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/commandes/session.hpp"
#include "socle/json.hpp"

namespace velmora::commandes {

void reset(Session& session, const std::vector<std::string>& args);
void plan_cmd(Session& session, const std::vector<std::string>& args);
// /history [summary|show [n]|clear].
void history(Session& session, const std::vector<std::string>& args);
void _history_summary(Session& session);
// Les `n` derniers messages hors système (tous pour 0).
void _history_show(Session& session, std::int64_t n);
// /export <fichier> : JSON quand le suffixe du nom est « .json » (toute casse), Markdown sinon ; écriture
// atomique ; le dossier n'est pas créé.
void export_(Session& session, const std::vector<std::string>& args);

// Le document Markdown de l'historique.
std::string history_markdown(const json::Valeur& history);
std::string history_markdown(Session& session);
// Le suffixe du dernier nom d'un chemin, comme le voit l'export : à partir du dernier point, sauf un
// point en tête du nom ou en toute fin (« .json » seul et « notes. » n'en ont pas).
std::string suffixe(const std::string& chemin);

}  // namespace velmora::commandes
