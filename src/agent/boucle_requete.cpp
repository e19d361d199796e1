/*
 * Applies the rules of one request around each model call, sharing the counters and one-time flags
 * in Etat and the conversation in agent.history. The history is trimmed and measured first; a
 * failed call may then be retried, and a reply has its tool calls extracted and run, or answered
 * from stored results. A reply without calls goes through the nudges. A rule that wants another
 * model call adjusts the history before saying so.
 */
#include "agent/boucle_requete.hpp"

#include <algorithm>

#include "agent/compaction.hpp"
#include "agent/etat_requete.hpp"
#include "socle/texte.hpp"

namespace velmora::boucle_requete {

using Json = json::Valeur;

namespace {

constexpr std::int64_t MAX_ERREURS_SERVEUR = 2;
constexpr std::int64_t MIN_GARDE_CONTEXTE = 12;

}  // namespace

Etat demarrer(const Agent& agent) {
  Etat e;
  for (auto& n : agent.tools->names()) e.outils_connus.insert(std::move(n));
  return e;
}

bool plafond_atteint(Agent& agent, std::uint64_t id_debut) {
  auto debut = static_cast<std::int64_t>(agent.history.indice_depuis(id_debut));
  alleger_historique(agent.history, agent.context_char_budget, [&agent](const std::string& l) { agent._statut(l); },
                     {.proteger_depuis = debut, .max_messages = reglages_agent().MAX_MESSAGES_ENVOI});
  agent._chars_envoyes = _taille_historique(agent.history);
  // A budget of zero or less means no limit. The size is measured after trimming, and reaching the
  // budget exactly is enough: 1000 characters against a budget of 1000 asks for the summary.
  if (agent.ask_char_budget <= 0 || agent._chars_envoyes < agent.ask_char_budget) return false;
  auto n = static_cast<std::int64_t>(agent.history.size());
  _resumer_outils(agent.history, n, true);
  _reduire_appels(agent.history, n);
  agent.history.push_back(entree_utilisateur(_BUDGET_ASK));
  agent._statut("fenêtre pleine — résumé demandé");
  return true;
}

bool reprendre(Agent& agent, Etat& etat, const std::exception& erreur) {
  const ReglagesAgent& r = reglages_agent();
  Historique& h = agent.history;
  auto n = static_cast<std::int64_t>(h.size());
  // A kind of failure whose retries are used up falls through to the next tests and finally to
  // false. With a limit of 3, the fourth invalid JSON is no longer retried here.
  if (json_outil_invalide(erreur) && etat.json_casses < r.MAX_MALFORMED_RETRIES) {
    ++etat.json_casses;
    h.push_back(entree_utilisateur(_JSON_CASSE));
    agent._statut("JSON d'outil invalide — nouvel essai");
    return true;
  }
  if (_erreur_serveur(erreur) && etat.serveurs < MAX_ERREURS_SERVEUR) {
    ++etat.serveurs;
    _reduire_appels(h, n);
    _resumer_outils(h, n, true);
    agent._statut("erreur serveur — historique réduit, nouvel essai");
    return true;
  }
  if (_contexte_trop_gros(erreur) && etat.contextes < r.MAX_CONTEXT_RETRIES) {
    ++etat.contextes;
    // Asks to keep half the entries, but no fewer than 12: 40 entries give 20, while 15 give 12
    // rather than 7.
    _couper_nombre(h, std::max(MIN_GARDE_CONTEXTE, n / 2));
    // The size is read again because the cut may have made n stale.
    _resumer_outils(h, static_cast<std::int64_t>(h.size()), true);
    agent._statut("contexte trop long — historique réduit, nouvel essai");
    return true;
  }
  return false;
}

Appels appels_du_message(Agent& agent, const Etat& etat, const Json& message, const std::string& texte) {
  Appels appels = appels_natifs(membre(message, "tool_calls"));
  if (!appels.empty()) return appels;
  appels = appels_dans_le_texte(texte, etat.outils_connus);
  if (appels.empty()) return appels;
  Json liste = Json::array();
  for (const auto& [nom, args] : appels) liste.push_back(element_appel(nom, args));
  Json entree = Json::object();
  entree["role"] = "assistant";
  entree["content"] = "";
  entree["tool_calls"] = std::move(liste);
  // The content is emptied so that the call does not stay in the history both as text and as a
  // structured call.
  agent.history.remplacer(agent.history.size() - 1, std::move(entree));
  agent._statut("appel d'outil récupéré depuis le texte");
  return appels;
}

Suite traiter_appels(Agent& agent, Etat& etat, const Appels& appels) {
  Signature signature = Agent::_signature_appels(appels);
  if (agent._vus.count(signature)) {
    ++agent._repetitions;
    for (std::size_t i = 0; i < appels.size(); ++i) {
      // Results are cited by position from the batch executed last; a call beyond that list gets
      // _DEJA alone, its line break trimmed.
      std::string cite = i < etat.resultats.size() ? etat.resultats[i] : "";
      agent.history.push_back(entree_outil(appels[i].first, texte::trim(std::string(_DEJA) + "\n" + cite)));
    }
    // The first repeat counts 1 and continues, the second in a row counts 2 and concludes. A new
    // batch in between resets the count, so A, A, B, A continues.
    return agent._repetitions >= 2 ? Suite::conclure : Suite::continuer;
  }
  agent._vus.insert(std::move(signature));
  agent._repetitions = 0;
  std::size_t avant = agent.history.size();
  agent._executer(appels);
  etat.resultats.clear();
  for (std::size_t i = avant; i < agent.history.size(); ++i) {
    const Json& c = membre(agent.history[i], "content");
    // Non-text content still takes a slot, as an empty string, so positions keep matching the
    // calls.
    etat.resultats.push_back(c.is_string() ? c.get<std::string>() : std::string());
  }
  agent._publier_etat();
  return Suite::continuer;
}

bool relancer(Agent& agent, Etat& etat, const std::string& texte) {
  // Une relance posée : son texte part dans l'historique et le statut la dit (s'il y en a un).
  auto poser = [&agent](bool& faite, const char* relance, const char* statut) {
    faite = true;
    agent.history.push_back(entree_utilisateur(relance));
    if (statut != nullptr) agent._statut(statut);
    return true;
  };
  const bool rempli = !texte::est_blanc_seul(texte);
  if (!rempli && !etat.relance_vide) return poser(etat.relance_vide, _REPONSE_VIDE, nullptr);
  if (!rempli) return false;
  // Tested before the sub-agent exit below, so this nudge applies to sub-agents too.
  if (agent._dependance_manquante && !etat.relance_install)
    return poser(etat.relance_install, _RELANCE_INSTALL, "installation demandée");
  if (agent._est_sous_agent) return false;
  if (agent._mutation && !agent._run_vert && !etat.relance_faite)
    return poser(etat.relance_faite, _RELANCE, "vérification demandée");
  if (!agent.plan->vide() && _plan_inacheve(*agent.plan) && !etat.relance_plan)
    return poser(etat.relance_plan, _RELANCE_PLAN, "plan inachevé — relance");
  return false;
}

}  // namespace velmora::boucle_requete
