#include "fakes/ecran_faux.hpp"

namespace velmora::test {

EcranFaux::EcranFaux(bool actif) : actif_(actif) { console::installer_ecran(this); }

EcranFaux::~EcranFaux() { console::installer_ecran(nullptr); }

void EcranFaux::noter(Appel a) {
  std::lock_guard<std::mutex> v(verrou_);
  appels_.push_back(std::move(a));
}

void EcranFaux::ajouter_reponse(const std::string& texte) { noter({"ajouter_reponse", texte, nullptr}); }
void EcranFaux::ecrire(const std::string& texte) { noter({"ecrire", texte, nullptr}); }
void EcranFaux::outil_debut(const std::string& nom, const json::Valeur& args) { noter({"outil_debut", nom, args}); }
void EcranFaux::outil_fin(const std::string& nom, const json::Valeur& resultat) {
  noter({"outil_fin", nom, resultat});
}

void EcranFaux::reafficher(const std::string& model, const std::string& workspace, bool cloud) {
  noter({"reafficher", model, json::Valeur{{"workspace", workspace}, {"cloud", cloud}}});
}

void EcranFaux::enregistrer_processus(std::shared_ptr<console::ProcessusTour> proc) {
  std::lock_guard<std::mutex> v(verrou_);
  proc_ = std::move(proc);
  ++enregistrements_;
}

void EcranFaux::retirer_processus(const std::shared_ptr<console::ProcessusTour>& proc) {
  std::lock_guard<std::mutex> v(verrou_);
  if (proc_ == proc) proc_.reset();
}

std::shared_ptr<console::ProcessusTour> EcranFaux::processus() const {
  std::lock_guard<std::mutex> v(verrou_);
  return proc_;
}

bool EcranFaux::interrompre() {
  auto p = processus();
  if (!p) return false;
  p->tuer();
  return true;
}

std::vector<EcranFaux::Appel> EcranFaux::appels() const {
  std::lock_guard<std::mutex> v(verrou_);
  return appels_;
}

}  // namespace velmora::test
