// Faux écran plein écran : installé comme écran du processus, il note chaque appel reçu.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "cli/console/ecran.hpp"

namespace velmora::test {

class EcranFaux : public console::Ecran {
 public:
  struct Appel {
    std::string operation;  // "ajouter_reponse", "ecrire", "outil_debut", "outil_fin" ou "reafficher"
    std::string nom;        // nom d'outil, texte reçu, ou modèle redessiné
    json::Valeur donnees;   // arguments ou résultat d'un outil ; {workspace, cloud} d'un redessin
  };

  // Installe l'écran (actif par défaut) ; la destruction remet l'écran inactif du processus.
  explicit EcranFaux(bool actif = true);
  ~EcranFaux() override;

  bool actif() const override { return actif_.load(); }
  void poser_actif(bool a) { actif_.store(a); }
  void ajouter_reponse(const std::string& texte) override;
  void ecrire(const std::string& texte) override;
  void outil_debut(const std::string& nom, const json::Valeur& args) override;
  void outil_fin(const std::string& nom, const json::Valeur& resultat) override;
  void reafficher(const std::string& model, const std::string& workspace, bool cloud) override;
  void enregistrer_processus(std::shared_ptr<console::ProcessusTour> proc) override;
  void retirer_processus(const std::shared_ptr<console::ProcessusTour>& proc) override;
  // La commande enregistrée en ce moment (nullptr sans commande) ; l'interrompre comme l'écran le ferait.
  std::shared_ptr<console::ProcessusTour> processus() const;
  bool interrompre();
  // Nombre d'enregistrements reçus depuis la création.
  int enregistrements() const { return enregistrements_.load(); }

  std::vector<Appel> appels() const;

 private:
  void noter(Appel a);
  std::atomic<bool> actif_;
  mutable std::mutex verrou_;
  std::vector<Appel> appels_;
  std::shared_ptr<console::ProcessusTour> proc_;
  std::atomic<int> enregistrements_{0};
};

}  // namespace velmora::test
