// Faux écran plein écran : installé comme écran du processus, il note chaque appel reçu, répond aux
// questions de confirmation par une décision réglée d'avance et garde la commande capturée du tour.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/console/ecran.hpp"

namespace velmora::test {

class EcranFaux : public console::Ecran {
 public:
  struct Appel {
    // "ajouter_reponse", "ecrire", "outil_debut", "outil_fin", "reafficher", "statut",
    // "demander_confirmation" ou "demander_saisie"
    std::string operation;
    std::string nom;       // nom d'outil, texte reçu, modèle redessiné, statut, commande ou invite demandée
    json::Valeur donnees;  // arguments ou résultat d'un outil ; {workspace, cloud} d'un redessin ;
                           // null pour un statut effacé, true pour un statut posé ; le drapeau masque
                           // d'une saisie (jamais sa réponse)
  };

  // Installe l'écran (actif par défaut) ; la destruction remet l'écran inactif du processus.
  explicit EcranFaux(bool actif = true);
  ~EcranFaux() override;

  bool actif() const override { return _actif.load(); }
  void poser_actif(bool a) { _actif.store(a); }
  // La décision que rendra `demander_confirmation` (NON au départ).
  void poser_reponse(Decision d) { _reponse.store(d); }
  void ajouter_reponse(const std::string& texte) override;
  void ecrire(const std::string& texte) override;
  void outil_debut(const std::string& nom, const json::Valeur& args) override;
  void outil_fin(const std::string& nom, const json::Valeur& resultat) override;
  void reafficher(const std::string& model, const std::string& workspace, bool cloud) override;
  void statut(const std::optional<std::string>& texte) override;
  Decision demander_confirmation(const std::string& commande) override;
  // Les réponses que rendront les `demander_saisie` suivants, dans l'ordre (absent : annulée) ; au-delà,
  // la saisie est annulée.
  void poser_saisies(std::vector<std::optional<std::string>> reponses);
  std::optional<std::string> demander_saisie(const std::string& invite, bool masque) override;
  void enregistrer_processus(std::shared_ptr<console::ProcessusTour> proc) override;
  void retirer_processus(const std::shared_ptr<console::ProcessusTour>& proc) override;
  // La commande enregistrée en ce moment (nullptr sans commande) ; l'interrompre comme l'écran le ferait.
  std::shared_ptr<console::ProcessusTour> processus() const;
  bool interrompre();
  // Nombre d'enregistrements reçus depuis la création.
  int enregistrements() const { return _enregistrements.load(); }

  std::vector<Appel> appels() const;

 private:
  void _noter(Appel a);
  std::atomic<bool> _actif;
  std::atomic<Decision> _reponse{Decision::NON};
  mutable std::mutex _verrou;
  std::vector<Appel> _appels;
  std::shared_ptr<console::ProcessusTour> _proc;
  std::vector<std::optional<std::string>> _saisies;
  std::atomic<int> _enregistrements{0};
};

}  // namespace velmora::test
