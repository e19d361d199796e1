// Tours de la session plein écran : un fil par ligne soumise, interruption (commande tuée avec son
// groupe, requête annulée), Ctrl-C, sortie ; et la confirmation d'une commande posée dans l'écran.
#include <pthread.h>

#include <chrono>
#include <thread>

#include "cli/console/couleurs.hpp"
#include "cli/console/ecran_plein.hpp"
#include "cli/saisie.hpp"
#include "socle/erreurs_systeme.hpp"
#include "socle/texte.hpp"
#include "terminal/application.hpp"
#include "terminal/file_taches.hpp"

namespace velmora::console {

namespace {

double maintenant() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

constexpr double DOUBLE_CTRL_C = 1.2;

}  // namespace

bool _quitter_mot(std::string_view ligne) {
  const std::string l = texte::minuscules(texte::trim(ligne));
  return l == "q" || l == "exit" || l == "quit";
}

std::string masquer_secret(std::string_view ligne) {
  auto mots = texte::mots(ligne);
  if (mots.size() < 4 || mots[0] != "/cloud" || (mots[1] != "login" && mots[1] != "register"))
    return std::string(ligne);
  mots[3] = "********";
  return texte::joindre(mots, " ");
}

// --- Tours -----------------------------------------------------------------------------------------

void EcranPlein::soumettre(const std::string& brut) {
  const std::string t = texte::trim(brut);
  if (t.empty() || !_tour) return;
  if (_quitter_mot(t)) {
    quitter();
    return;
  }
  if (_ferme.load()) return;
  const unsigned long gen = ++_gen;
  _interrompu = false;
  // Un Ctrl-C dans la requête qui commence est un premier Ctrl-C, même peu après un Échap.
  _dernier_ctrl_c = -1e9;
  _occupe = true;
  _vue.suivre = true;
  ecrire("");
  ecrire(paint("  › ", C::ACCENT, C::BOLD) + paint(masquer_secret(t), C::INK));
  ++_travailleurs;
  std::thread fil([this, t, gen] { _travail(t, gen); });
  ::pthread_setname_np(fil.native_handle(), "velmora-tour");
  fil.detach();
}

void EcranPlein::_travail(std::string texte, unsigned long gen) {
  if (_session != nullptr && _session->agent) {
    // La requête qui partira de ce tour est réservée : une interruption demandée dès maintenant la vise.
    if (auto a = _session->agent->_cancel.get()) a->reserver();
  }
  try {
    if (_tour) _tour(texte);
  } catch (const std::exception& e) {
    ecrire("\n" + paint("  × " + texte::assainir(erreurs_systeme::message(e)), C::RED, C::BOLD));
  } catch (const InterruptionClavier&) {
    // Interruption clavier venue d'une lecture : le tour finit comme un autre.
  } catch (const FinDeSaisie&) {
    // Fin de saisie venue d'une lecture : de même.
  } catch (...) {
    ecrire("\n" + paint("  × erreur inconnue", C::RED, C::BOLD));
  }
  _fin_du_tour(gen);
}

void EcranPlein::_fin_du_tour(unsigned long gen) {
  const bool courant = _gen.load() == gen;
  if (courant) {
    _occupe = false;
    _interrompu = false;
    _poster({.genre = Message::Genre::STATUT});
  }
  std::optional<std::string> rejouer;
  std::shared_ptr<terminal::FileTaches> file;
  bool ouvert = false;
  {
    std::lock_guard v(_verrou);
    if (_session != nullptr && _session->agent) _espace = _session->agent->workspace;
    file = _file;
    if (courant) rejouer.swap(_en_attente);
    ouvert = _running.load() && !_ferme.load();
    // Dernier usage de l'écran : dès ce compte rendu, `lancer` peut revenir et l'écran disparaître.
    // La suite n'utilise que des copies ; la tâche postée ne tourne que sur le fil de l'interface,
    // tant que la file est ouverte, donc tant que `lancer` n'est pas revenu.
    --_travailleurs;
    _signal.notify_all();
  }
  if (!file) return;
  if (rejouer && !rejouer->empty() && ouvert) {
    if (file->poster([this, ligne = *rejouer] { _relancer(ligne); })) return;
  }
  if (courant) file->invalider();
}

void EcranPlein::_relancer(const std::string& texte) {
  if (_running.load() && !_ferme.load() && !_occupe.load()) soumettre(texte);
}

void EcranPlein::mettre_en_attente(const std::string& texte) {
  {
    std::lock_guard v(_verrou);
    _en_attente = texte;
  }
  interrompre();
}

void EcranPlein::interrompre() {
  _abandonner_confirmation();
  _abandonner_saisie();
  if (_interrompu.exchange(true)) return;
  std::shared_ptr<ProcessusTour> proc;
  {
    std::lock_guard v(_verrou);
    proc = _proc;
  }
  if (proc && !proc->termine()) proc->tuer();
  if (_agent_en_cours.load() && _session != nullptr && _session->agent) {
    try {
      _session->agent->cancel();
    } catch (const std::exception& e) {
      // L'annulation est déjà posée (le tour s'arrête) : seul le remplacement du client a échoué.
      ecrire("\n" + paint("  × " + texte::assainir(e.what()), C::RED, C::BOLD));
    }
  }
}

void EcranPlein::ctrl_c() {
  const double t = maintenant();
  if (!_occupe.load() || t - _dernier_ctrl_c < DOUBLE_CTRL_C) {
    quitter();
    return;
  }
  _dernier_ctrl_c = t;
  interrompre();
  ecrire(paint("  · Ctrl-C encore pour quitter", C::DIM));
}

void EcranPlein::echap() {
  if (_interrompu.load()) return;
  _dernier_ctrl_c = maintenant();
  interrompre();
  ecrire(paint("  · " + std::string(INTERRUPTION_DEMANDEE), C::DIM));
}

void EcranPlein::quitter() {
  {
    std::lock_guard v(_verrou);
    _en_attente.reset();
  }
  interrompre();
  if (_app != nullptr) _app->quitter();
}

void EcranPlein::noter_agent(bool en_cours) {
  _agent_en_cours = en_cours;
  // Interruption déjà demandée avant le départ de la requête : elle la vise aussi.
  if (en_cours && _interrompu.load() && _session != nullptr && _session->agent)
    if (auto a = _session->agent->_cancel.get()) a->set();
}

void EcranPlein::enregistrer_processus(std::shared_ptr<ProcessusTour> proc) {
  bool tuer = false;
  {
    std::lock_guard v(_verrou);
    _proc = std::move(proc);
    tuer = _interrompu.load() && _occupe.load() && _proc;
  }
  // Commande lancée après l'interruption du tour : elle ne doit pas lui survivre.
  if (tuer) _proc->tuer();
}

void EcranPlein::retirer_processus(const std::shared_ptr<ProcessusTour>& proc) {
  std::lock_guard v(_verrou);
  if (_proc == proc) _proc.reset();
}

// --- Confirmation ---------------------------------------------------------------------------------

Decision EcranPlein::demander_confirmation(const std::string& commande) {
  if (!_running.load() || _ferme.load() || _interrompu.load()) return Decision::NON;
  auto fait = std::make_shared<bool>(false);
  {
    std::lock_guard v(_verrou);
    _confirm_done = fait;
    _confirm_decision = Decision::NON;
    _confirm_attente = true;
  }
  std::string cmd = texte::trim(commande);
  if (cmd.empty()) cmd = "(commande vide)";
  ecrire("");
  ecrire(paint("  ! Confirmation requise avant run", C::RED, C::BOLD));
  ecrire("  " + paint(texte::assainir(cmd), C::ACCENT));
  ecrire(paint("  [o] oui  ·  [a] toujours  ·  [s] cette cmd  ·  [N]/Échap] non", C::INK));
  statut(paint("  ! Exécuter ? [o/a/s/N]", C::RED, C::BOLD));
  _invalider();
  std::unique_lock v(_verrou);
  if (!_attendre_reponse(v, fait)) {
    _abandonner_confirmation();
    return Decision::NON;
  }
  return _confirm_decision.load();
}

void EcranPlein::_trancher_confirmation(const std::string& texte) {
  if (!_confirm_attente.load()) return;
  const Decision d = interpreter_reponse(texte);
  _confirm_decision = d;
  _confirm_attente = false;
  statut(std::nullopt);
  const char* ligne = "  · run refusé";
  switch (d) {
    case Decision::TOUJOURS:
      ligne = "  · run accepté — mode auto";
      break;
    case Decision::MOTIF:
      ligne = "  · run accepté — cmd autorisée (session)";
      break;
    case Decision::OUI:
      ligne = "  · run accepté";
      break;
    case Decision::NON:
      break;
  }
  ecrire(paint(ligne, C::DIM));
  {
    std::lock_guard v(_verrou);
    _reveiller(_confirm_done);
  }
  _invalider();
}

void EcranPlein::_abandonner_confirmation() {
  std::lock_guard v(_verrou);
  if (!_confirm_attente.load() && !_confirm_done) return;
  _confirm_decision = Decision::NON;
  _confirm_attente = false;
  _reveiller(_confirm_done);
}

}  // namespace velmora::console
