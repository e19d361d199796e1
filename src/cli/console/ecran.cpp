#include "cli/console/ecran.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>

#include <unistd.h>

#include "cli/console/flux.hpp"
#include "cli/console/traces.hpp"
#include "socle/verrou_ordonne.hpp"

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
verrous::VerrouOrdonne& verrou_au_dessus() {
  static verrous::VerrouOrdonne& m = *new verrous::VerrouOrdonne(verrous::Rang::AU_DESSUS, "verrou_au_dessus");
  return m;
}
SortieAuDessus& sortie_au_dessus() {
  static SortieAuDessus& s = *new SortieAuDessus();
  return s;
}
std::atomic<bool> g_invite{false};  // une sortie de l'invite est installée

// Une image de l'indicateur d'attente est sur la ligne courante (écrit sous PRINT_LOCK).
std::atomic<bool> g_image{false};

constexpr std::string_view EFFACER_LIGNE = "\r\x1b[K";

void ecrire_ligne(std::string_view texte, bool err, bool effacer) {
  Ecran& e = ecran();
  if (e.actif()) {
    e.ecrire(std::string(texte));
    return;
  }
  const bool au_dessus = !err || ::isatty(STDERR_FILENO) == 1;
  bool refusee = false;  // la sortie installée n'a pas pu la prendre
  std::FILE* flux = err ? stderr : stdout;
  std::unique_lock verrou(PRINT_LOCK, std::defer_lock);
  for (;;) {
    if (au_dessus && !refusee) {
      std::lock_guard l(verrou_au_dessus());
      if (sortie_au_dessus()) {
        if (sortie_au_dessus()(std::string(texte))) return;
        refusee = true;
      }
    }
    verrou.lock();
    // Une invite installée entre-temps dessine sous PRINT_LOCK après s'être installée : la ligne lui
    // revient, sans quoi elle serait écrite dans la sienne.
    if (!au_dessus || refusee || !g_invite.load()) break;
    verrou.unlock();
  }
  if (effacer || (g_image.load() && ::isatty(::fileno(flux)) == 1)) {
    ecrire_flux(flux, EFFACER_LIGNE);
    g_image.store(false);
  }
  ecrire_flux(flux, texte);
  ecrire_flux(flux, "\n");
  vider_flux(flux);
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
  std::lock_guard l(verrou_au_dessus());
  g_invite.store(static_cast<bool>(sortie));
  sortie_au_dessus() = std::move(sortie);
}

bool invite_au_terminal() { return g_invite.load(); }

void noter_image_attente(bool dessinee) { g_image.store(dessinee); }

void afficher(std::string_view texte, bool err) { ecrire_ligne(texte, err, false); }

void afficher_trace(std::string_view texte) { ecrire_ligne(texte, false, true); }

}  // namespace velmora::console
