#include "cli/console/attente.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "cli/console/couleurs.hpp"
#include "cli/console/ecran.hpp"
#include "cli/console/flux.hpp"
#include "cli/console/traces.hpp"

namespace velmora::console {

namespace {

std::atomic<bool> g_saisie{false};
std::atomic<int> g_questions{0};

bool question_posee() { return g_questions.load() > 0; }

// Retour chariot puis effacement jusqu'à la fin de la ligne.
constexpr std::string_view EFFACER_LIGNE = "\r\x1b[K";

}  // namespace

// État partagé entre la garde et son fil d'animation.
struct Thinking::Etat {
  std::atomic<bool> stop{false};  // posé quand la garde est quittée
  std::mutex m;                   // protège `fini` et sert les réveils
  std::condition_variable cv;
  bool premier = false;  // le fil a fait son premier tour (image dessinée, ou sautée pendant une frappe)
  bool fini = false;     // le fil s'est terminé
};

namespace {

// Vrai quand la garde a été quittée ; attend au plus un intervalle, réveillé dès l'arrêt.
bool attendre_intervalle(Thinking::Etat& etat) {
  std::unique_lock<std::mutex> l(etat.m);
  return etat.cv.wait_for(l, INTERVALLE_IMAGE, [&] { return etat.stop.load(); });
}

// Dessine une image ; faux quand il faut s'arrêter (garde quittée, écriture impossible).
bool dessiner(Thinking::Etat& etat, std::string_view image) {
  const std::string ligne = _ligne_attente(image);
  Ecran& e = ecran();
  if (e.actif()) {
    e.statut(ligne);
    return true;
  }
  std::lock_guard verrou(PRINT_LOCK);
  // Revu sous le verrou : la garde quittée a peut-être déjà effacé la ligne, et une frappe a pu
  // commencer pendant la construction de l'image.
  if (etat.stop.load()) return false;
  // Une invite en ligne tient le bas du terminal (celle d'une requête suivante, pendant qu'une requête
  // interrompue finit) : rien n'y est dessiné.
  if (saisie_en_cours() || question_posee() || invite_au_terminal()) return true;
  ecrire_flux(stdout, "\r" + ligne);
  vider_flux(stdout);
  noter_image_attente(true);
  return true;
}

void signaler(Thinking::Etat& etat, bool Thinking::Etat::*drapeau) {
  {
    std::lock_guard<std::mutex> l(etat.m);
    if (etat.*drapeau) return;
    etat.*drapeau = true;
  }
  etat.cv.notify_all();
}

// Corps du fil d'animation : une image tout de suite, puis une par intervalle, le cycle avançant aussi
// pendant une frappe d'avance (aucune image dessinée alors).
void _spin(const std::shared_ptr<Thinking::Etat>& etat) {
  try {
    for (std::size_t i = 0;; i = (i + 1) % _SPINNER_FRAMES.size()) {
      if (etat->stop.load()) break;
      if (!saisie_en_cours() && !dessiner(*etat, _SPINNER_FRAMES[i])) break;
      signaler(*etat, &Thinking::Etat::premier);
      if (attendre_intervalle(*etat)) break;
    }
  } catch (...) {
    // Sortie standard fermée ou écran défaillant : l'animation s'arrête, l'appel au modèle continue.
  }
  signaler(*etat, &Thinking::Etat::fini);
}

}  // namespace

void marquer_saisie(bool active) {
  g_saisie.store(active);
  // La frappe commence par effacer la ligne : l'image n'y est plus.
  if (active) noter_image_attente(false);
}

QuestionEnCours::QuestionEnCours() { ++g_questions; }
QuestionEnCours::~QuestionEnCours() { --g_questions; }

bool saisie_en_cours() { return g_saisie.load(); }

std::string _ligne_attente(std::string_view image) {
  return "  " + paint(image, C::ACCENT) + " " + paint(THINKING_MSG, C::DIM, C::ITALIC);
}

Thinking::Thinking() {
  if (!colors_enabled()) return;
  auto etat = std::make_shared<Etat>();
  try {
    std::thread(_spin, etat).detach();
  } catch (const std::system_error&) {
    return;  // pas de fil disponible : pas d'indicateur, l'appel au modèle se fait quand même
  }
  // La première image est à l'écran avant que l'appel au modèle ne commence : même un appel très court
  // montre l'indicateur.
  std::unique_lock<std::mutex> l(etat->m);
  etat->cv.wait_for(l, ATTENTE_ARRET, [&] { return etat->premier || etat->fini; });
  l.unlock();
  _etat = std::move(etat);
}

Thinking::~Thinking() {
  if (_etat) {
    {
      std::lock_guard<std::mutex> l(_etat->m);
      _etat->stop.store(true);
    }
    _etat->cv.notify_all();
    std::unique_lock<std::mutex> l(_etat->m);
    _etat->cv.wait_for(l, ATTENTE_ARRET, [&] { return _etat->fini; });
  }
  try {
    Ecran& e = ecran();
    if (e.actif()) {
      e.statut(std::nullopt);
    } else if (colors_enabled() && !question_posee() && !invite_au_terminal()) {
      std::lock_guard verrou(PRINT_LOCK);
      ecrire_flux(stdout, EFFACER_LIGNE);
      vider_flux(stdout);
      noter_image_attente(false);
    }
  } catch (...) {
    // Un destructeur ne lève pas : une ligne non effacée ne doit pas masquer l'issue de l'appel.
  }
}

}  // namespace velmora::console
