// Ouverture de la session plein écran : remise à zéro de l'état, accueil, construction de
// l'application, exécution sur le fil appelant et fermeture sur toutes les sorties.
#include <exception>

#include "cli/console/banniere.hpp"
#include "cli/console/ecran_plein.hpp"
#include "cli/console/plein_ecran/disposition.hpp"
#include "cli/palette/completion.hpp"
#include "socle/texte.hpp"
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

void EcranPlein::lancer(commandes::Session& session, const std::string& model, Tour tour, TerminalEcran t,
                        std::function<void()> en_quittant) {
  // L'écran reste fermé pendant la préparation : un fil de tour d'une session précédente, attendu
  // dans une limite et peut-être encore vivant, n'écrit rien dans le journal qu'on remet à zéro ici.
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
  // Les avertissements du démarrage des serveurs MCP (échec, fichier de l'espace non accepté) sont écrits
  // avant l'ouverture de l'écran : le journal les reprend sous l'accueil.
  if (session.mcp)
    for (const std::string& w : session.mcp->warnings()) _journal.ajouter_texte(texte::assainir(w));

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
  {
    std::lock_guard v(_verrou);
    _ferme = false;
    _running = true;
  }

  std::exception_ptr echec;
  try {
    c.app->executer();
  } catch (...) {
    echec = std::current_exception();
  }
  {
    // Fermé avant de cesser de tourner, sous le verrou des écrivains : aucun fil de tour ne voit un
    // écran « pas encore lancé » et n'écrit plus le journal sans verrou.
    std::lock_guard v(_verrou);
    _ferme = true;
    _running = false;
  }
  interrompre();
  if (en_quittant) en_quittant();
  _app = nullptr;
  _fd_sortie = -1;
  installer_ecran(&avant);
  {
    std::lock_guard v(_verrou);
    _file.reset();
  }
  // Le tour encore en cours a reçu l'interruption : il est attendu, dans une limite. S'il vit encore,
  // l'application qu'il peut toucher (par un pointeur lu avant sa remise à zéro) reste en vie : le
  // programme s'en va sans la détruire.
  if (!attendre_tours(ATTENTE_TOUR_MAX)) {
    c.app->file()->fermer();
    static_cast<void>(new plein::Construction(std::move(c)));
  }
  if (echec) std::rethrow_exception(echec);
}

bool EcranPlein::attendre_tours(std::chrono::milliseconds limite) {
  std::unique_lock v(_verrou);
  return _signal.wait_for(v, limite, [this] { return _travailleurs.load() == 0; });
}

}  // namespace velmora::console
