/*
 * Lists the models of the local and cloud services and chooses which of the two clients the agent
 * uses. Both listings are reduced to plain names by `iter_ollama_model_names`; a service that
 * fails gives an error line and an empty list instead of an exception. Changing model updates the
 * session, the agent and its client together, whereas startup keeps the model and only chooses the
 * client.
 */
#include "cli/commandes/modele.hpp"

#include <algorithm>
#include <exception>

#include "agent/catalogue.hpp"
#include "cli/commandes/affichage.hpp"
#include "cli/console/banniere.hpp"
#include "cli/console/couleurs.hpp"
#include "socle/reglages.hpp"
#include "socle/texte.hpp"

namespace velmora::commandes {

namespace {

using Json = json::Valeur;
using console::C;
using console::paint;

// Le nom d'une entrée objet : `model` s'il est vrai, sinon `name` s'il est vrai, sinon rien.
std::optional<std::string> nom_entree(const Json& item) {
  // The order of the keys sets the priority: "name" is looked at only when "model" is missing or
  // not true.
  for (const char* cle : {"model", "name"}) {
    auto it = item.find(cle);
    if (it != item.end() && reglages::vrai(*it)) return texte::texte_de(*it);
  }
  return std::nullopt;
}

std::vector<std::string> _names(const ProviderPtr& client, const std::string& label) {
  try {
    // An absent client takes the same path as a failed request: one error line, then an empty
    // list.
    if (!client) throw std::runtime_error("client absent");
    return iter_ollama_model_names(client->list());
  } catch (const std::exception& e) {
    out(texte::assainir("Ollama " + label + " inaccessible: " + e.what()), true);
    return {};
  }
}

bool contient(const std::vector<std::string>& noms, const std::string& nom) {
  return std::find(noms.begin(), noms.end(), nom) != noms.end();
}

}  // namespace

// Tolerates any shape: {"models": ["a", {"name": "b"}, 3]} gives "a" and "b". Order and duplicates
// are kept, and a missing or non-array "models" gives an empty list.
std::vector<std::string> iter_ollama_model_names(const Json& listed) {
  std::vector<std::string> noms;
  if (!listed.is_object()) return noms;
  auto it = listed.find("models");
  if (it == listed.end() || !it->is_array()) return noms;
  for (const auto& item : *it) {
    if (item.is_string()) {
      noms.push_back(item.get<std::string>());
    } else if (item.is_object()) {
      if (auto n = nom_entree(item)) noms.push_back(*n);
    }
  }
  return noms;
}

std::vector<std::string> _local_model_list(Session& session) {
  return _names(session.agent->_local_client.get(), "local");
}

std::vector<std::string> _cloud_entries(Session& session) {
  try {
    // Fetched once, so the null test and the request concern the same client.
    auto client = session.agent->_cloud_client.get();
    if (!client) throw std::runtime_error("client absent");
    return iter_ollama_model_names(client->list());
  } catch (const std::exception& e) {
    out(texte::assainir(std::string("Cloud inaccessible: ") + e.what()), true);
    return {};
  }
}

void _model_list(Session& session) {
  const auto locaux = _local_model_list(session);
  const auto nuage = _cloud_entries(session);
  const std::string actif = session.model.get();
  std::vector<std::string> lignes;
  lignes.push_back(paint("[■] Modèles", C::ACCENT, C::BOLD));
  auto section = [&](const char* titre, const std::vector<std::string>& noms, const char* vide) {
    lignes.emplace_back();
    lignes.push_back(paint(titre, C::BOLD));
    if (noms.empty()) lignes.push_back(paint(vide, C::DIM));
    for (const auto& n : noms) {
      std::string l = "    " + paint(texte::assainir(n), C::ACCENT);
      // The comparison uses the raw name, sanitized only for display. A name offered by both
      // services is marked in both sections.
      if (n == actif) l += paint(" ◀ actif", C::ACCENT);
      lignes.push_back(std::move(l));
    }
  };
  section("  LOCAL", locaux, "    (aucun modèle — ollama pull ministral-3:3b)");
  section("  CLOUD", nuage, "    (aucun modèle cloud — /cloud login)");
  out(texte::joindre(lignes, "\n"));
}

void model(Session& session, const std::vector<std::string>& args) {
  if (args.empty()) {
    out(texte::assainir("Modèle: " + session.model.get()));
    return;
  }
  if (texte::minuscules(args.front()) == "list") {
    _model_list(session);
    return;
  }
  const std::string nom = args.front();
  const auto locaux = _local_model_list(session);
  const auto nuage = _cloud_entries(session);
  bool cloud;
  // Local wins when both services have the name. The catalogue also lets a cloud model be chosen
  // when the cloud listing failed.
  if (contient(locaux, nom)) {
    cloud = false;
  } else if (contient(nuage, nom) || est_catalogue_cloud(nom)) {
    cloud = true;
  } else {
    out(texte::assainir("Modèle inconnu: " + nom), true);
    return;
  }
  Agent& agent = *session.agent;
  // Reached only once the name is resolved, so an unknown model changes nothing. These three
  // settings must move together, or the displayed model and the client in use would disagree.
  session.model.set(nom);
  agent.model = nom;
  agent.set_client(cloud);
  console::OptionsRedessin o;
  o.plain = session.plain;
  o.cloud = cloud;
  console::clear_and_redraw(nom, agent.workspace, o);
  // Printed after the redraw, which would otherwise erase it.
  out(texte::assainir("Modèle → " + nom));
}

void choisir_mode_demarrage(Session& session) {
  Agent& agent = *session.agent;
  const std::string nom = session.model.get();
  // Outside the catalogue the local client is set at once, without any request.
  if (!est_catalogue_cloud(nom)) {
    agent.set_client(false);
    return;
  }
  std::vector<std::string> locaux;
  try {
    if (auto client = agent._local_client.get()) locaux = iter_ollama_model_names(client->list());
  } catch (const std::exception&) {
    locaux.clear();  // serveur local injoignable : le modèle du catalogue tourne dans le cloud
  }
  // A catalogue model that is also installed locally runs locally; the cloud serves only when the
  // name is missing from the local list.
  agent.set_client(!contient(locaux, nom));
}

}  // namespace velmora::commandes
