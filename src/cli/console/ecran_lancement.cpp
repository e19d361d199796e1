// Ouverture de la session plein écran : remise à zéro de l'état, accueil, construction de
// l'application, exécution sur le fil appelant et fermeture sur toutes les sorties.
#include <exception>

#include "cli/console/banniere.hpp"
#include "cli/console/ecran_plein.hpp"
#include "cli/console/plein_ecran/disposition.hpp"
#include "cli/palette/completion.hpp"
#include "terminal/application.hpp"
#include "terminal/editeur.hpp"

namespace velmora::console {

void EcranPlein::_reinitialiser() {
  _journal.vider();
  _vue.reinitialiser();
  _occupe = false;
  _interrompu = false;
  _agent_en_cours = false;
  {
    std::lock_guard v(_verrou);
    _en_attente.reset();
  }
  _statut_texte.reset();
  _gen = 0;
  _selection.effacer();
  _selection.glisser = false;
}

void EcranPlein::lancer(commandes::Session& session, const std::string& model, Tour tour, TerminalEcran t) {
  _ferme = false;
  _session = &session;
  _tour = std::move(tour);
  Agent* agent = session.agent.get();
  _cloud = agent != nullptr && agent->_cloud.load();
  _reinitialiser();
  _abandonner_confirmation();
  _abandonner_saisie();
  const std::string espace = agent != nullptr ? agent->workspace : std::string();
  {
    std::lock_guard v(_verrou);
    _espace = espace;
  }
  _poser_accueil(model, espace);

  auto completeur = t.completeur;
  if (!completeur) completeur = std::make_shared<palette::SlashCompleter>(session);
  plein::Construction c = plein::_construire(*this, completeur, t.fd_entree, t.fd_sortie);
  _app = c.app.get();
  {
    std::lock_guard v(_verrou);
    _file = c.app->file();
  }
  _fd_sortie = t.fd_sortie;
  Ecran& avant = ecran();
  installer_ecran(this);
  _running = true;

  std::exception_ptr echec;
  try {
    c.app->executer();
  } catch (...) {
    echec = std::current_exception();
  }
  _running = false;
  _ferme = true;
  interrompre();
  _app = nullptr;
  _fd_sortie = -1;
  installer_ecran(&avant);
  {
    // Le tour encore en cours a reçu l'interruption : il est attendu, dans une limite.
    std::unique_lock v(_verrou);
    _file.reset();
    _signal.wait_for(v, ATTENTE_TOUR_MAX, [this] { return _travailleurs.load() == 0; });
  }
  if (echec) std::rethrow_exception(echec);
}

}  // namespace velmora::console
