#include "cli/console/ecran.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>

#include <unistd.h>

#include "cli/console/flux.hpp"

namespace velmora::console {

namespace {

// Écran par défaut : jamais actif, ne reçoit rien.
class EcranInactif final : public Ecran {
 public:
  bool actif() const override { return false; }
  void ajouter_reponse(const std::string&) override {}
  void ecrire(const std::string&) override {}
  void outil_debut(const std::string&, const json::Valeur&) override {}
  void outil_fin(const std::string&, const json::Valeur&) override {}
  void reafficher(const std::string&, const std::string&, bool) override {}
  void statut(const std::optional<std::string>&) override {}
  Decision demander_confirmation(const std::string&) override { return Decision::NON; }
  std::optional<std::string> demander_saisie(const std::string&, bool) override { return std::nullopt; }
  void enregistrer_processus(std::shared_ptr<ProcessusTour>) override {}
  void retirer_processus(const std::shared_ptr<ProcessusTour>&) override {}
};

Ecran& ecran_inactif() {
  static Ecran& e = *new EcranInactif();  // laissé vivant exprès : un fil tardif peut encore l'appeler
  return e;
}

std::atomic<Ecran*> g_installe{nullptr};

// La sortie de l'invite en ligne, sous son verrou (laissés vivants exprès : un fil tardif peut encore
// afficher).
std::mutex& verrou_au_dessus() {
  static std::mutex& m = *new std::mutex();
  return m;
}
SortieAuDessus& sortie_au_dessus() {
  static SortieAuDessus& s = *new SortieAuDessus();
  return s;
}

}  // namespace

Ecran& ecran() {
  Ecran* e = g_installe.load(std::memory_order_acquire);
  return e != nullptr ? *e : ecran_inactif();
}

ProcessusEnregistre::ProcessusEnregistre(Ecran& e, std::shared_ptr<ProcessusTour> proc)
    : _ecran(e), _proc(std::move(proc)) {
  _ecran.enregistrer_processus(_proc);
}

ProcessusEnregistre::~ProcessusEnregistre() { _ecran.retirer_processus(_proc); }

void installer_ecran(Ecran* e) { g_installe.store(e, std::memory_order_release); }

void installer_sortie_au_dessus(SortieAuDessus sortie) {
  std::lock_guard<std::mutex> l(verrou_au_dessus());
  sortie_au_dessus() = std::move(sortie);
}

void afficher(std::string_view texte, bool err) {
  Ecran& e = ecran();
  if (e.actif()) {
    e.ecrire(std::string(texte));
    return;
  }
  if (!err || ::isatty(STDERR_FILENO) == 1) {
    std::lock_guard<std::mutex> l(verrou_au_dessus());
    if (sortie_au_dessus() && sortie_au_dessus()(std::string(texte))) return;
  }
  std::FILE* flux = err ? stderr : stdout;
  ecrire_flux(flux, texte);
  ecrire_flux(flux, "\n");
  vider_flux(flux);
}

}  // namespace velmora::console
