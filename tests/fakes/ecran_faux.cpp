/*
 * Stands in for the full-screen display: calls are logged under a mutex, and questions get answers
 * set beforehand. Code under test may call it from one thread while the test reads the log or
 * changes the answers from another. Construction installs the object as the process screen and
 * destruction removes it, so it must outlive the code that uses it.
 */
#include "fakes/ecran_faux.hpp"

namespace velmora::test {

EcranFaux::EcranFaux(bool actif) : _actif(actif) { console::installer_ecran(this); }

EcranFaux::~EcranFaux() { console::installer_ecran(nullptr); }

// Takes _verrou itself, and the mutex is not recursive: a caller must not already hold it.
void EcranFaux::_noter(Appel a) {
  std::lock_guard<std::mutex> v(_verrou);
  _appels.push_back(std::move(a));
}

void EcranFaux::ajouter_reponse(const std::string& texte) { _noter({"ajouter_reponse", texte, nullptr}); }
void EcranFaux::ecrire(const std::string& texte) { _noter({"ecrire", texte, nullptr}); }
void EcranFaux::outil_debut(const std::string& nom, const json::Valeur& args) { _noter({"outil_debut", nom, args}); }
void EcranFaux::outil_fin(const std::string& nom, const json::Valeur& resultat) {
  _noter({"outil_fin", nom, resultat});
}

void EcranFaux::reafficher(const std::string& model, const std::string& workspace, bool cloud) {
  _noter({"reafficher", model, json::Valeur{{"workspace", workspace}, {"cloud", cloud}}});
}

void EcranFaux::statut(const std::optional<std::string>& texte) {
  // An erased status and an empty one both log "", so only the data tells them apart: null or
  // true.
  _noter({"statut", texte.value_or(""), texte ? json::Valeur(true) : json::Valeur(nullptr)});
}

Decision EcranFaux::demander_confirmation(const std::string& commande) {
  _noter({"demander_confirmation", commande, nullptr});
  return _reponse.load();
}

void EcranFaux::poser_saisies(std::vector<std::optional<std::string>> reponses) {
  std::lock_guard<std::mutex> v(_verrou);
  _saisies = std::move(reponses);
}

std::optional<std::string> EcranFaux::demander_saisie(const std::string& invite, bool masque) {
  // Logged before the lock below, which _noter would otherwise wait on forever.
  _noter({"demander_saisie", invite, masque});
  std::lock_guard<std::mutex> v(_verrou);
  if (_saisies.empty()) return std::nullopt;
  auto r = std::move(_saisies.front());
  // An absent entry is consumed like the others: {"a", nullopt} gives "a", then a cancelled input,
  // then cancelled inputs from there on.
  _saisies.erase(_saisies.begin());
  return r;
}

void EcranFaux::enregistrer_processus(std::shared_ptr<console::ProcessusTour> proc) {
  std::lock_guard<std::mutex> v(_verrou);
  _proc = std::move(proc);
  ++_enregistrements;
}

void EcranFaux::retirer_processus(const std::shared_ptr<console::ProcessusTour>& proc) {
  std::lock_guard<std::mutex> v(_verrou);
  // A late withdrawal of an earlier command leaves the newer one registered.
  if (_proc == proc) _proc.reset();
}

std::shared_ptr<console::ProcessusTour> EcranFaux::processus() const {
  std::lock_guard<std::mutex> v(_verrou);
  return _proc;
}

bool EcranFaux::interrompre() {
  // Works on a shared copy, so tuer runs without the lock and the command stays alive even if it
  // is withdrawn meanwhile.
  auto p = processus();
  if (!p) return false;
  p->tuer();
  return true;
}

std::vector<EcranFaux::Appel> EcranFaux::appels() const {
  std::lock_guard<std::mutex> v(_verrou);
  return _appels;
}

}  // namespace velmora::test
