#include "cli/interruption/execution.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "cli/console/couleurs.hpp"
#include "cli/console/flux.hpp"
#include "cli/interruption/ecoute.hpp"
#include "cli/interruption/file.hpp"
#include "cli/saisie.hpp"
#include "filesystem/operations/commande.hpp"
#include "terminal/lecture_sans_attente.hpp"
#include "terminal/reveil.hpp"

namespace velmora::interruption {

namespace {

// État partagé avec le fil de travail, qui peut survivre à l'exécution.
struct EtatTravail {
  FilTravail fil;
  std::exception_ptr exc;  // écrit par le fil avant `terminer`, lu seulement après sa fin
};

// Attend la fin du fil sans limite ; un SIGINT pendant l'attente lève InterruptionClavier.
void attendre_sans_surveillance(FilTravail& fil) {
  const terminal::Reveil reveil;
  terminal::SignalVersReveil interruption(SIGINT, reveil);
  while (fil.vivant()) {
    struct pollfd fds[2] = {{reveil.fd_lecture(), POLLIN, 0}, {fil.reveil().fd_lecture(), POLLIN, 0}};
    const int n = ::poll(fds, 2, -1);
    if (n < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "poll");
    if (interruption.recu()) throw InterruptionClavier{};
    reveil.vider();
  }
}

// Ce qui finit l'attente bornée du fil après un premier Ctrl-C.
enum class FinAttente { fil_fini, second_ctrl_c, fin_entree };

// Vrai quand l'entrée standard, en mode canonique, tient une fin d'entrée (Ctrl-D sur une ligne vide)
// et rien d'autre : elle est lue. Une ligne tapée d'avance reste pour l'invite qui suit.
bool fin_entree_lue() {
  struct termios attributs {};
  if (::tcgetattr(STDIN_FILENO, &attributs) != 0 || (attributs.c_lflag & ICANON) == 0) return false;
  int pret = 0;
  if (::ioctl(STDIN_FILENO, FIONREAD, &pret) != 0 || pret != 0) return false;
  char c = 0;
  return terminal::LectureSansAttente(STDIN_FILENO).lire(&c, 1) == 0;
}

// Attend au plus `limite` la fin du fil après un premier Ctrl-C. `signal` détourne SIGINT vers
// `reveil` depuis avant la surveillance du clavier : un second Ctrl-C arrivé pendant la fin de la
// surveillance n'est pas perdu. Avec `clavier`, l'entrée standard (un terminal) est surveillée aussi :
// un Ctrl-D y finit l'attente.
FinAttente attendre_fil_sauf_ctrl_c(FilTravail& fil, const terminal::Reveil& reveil, terminal::SignalVersReveil& signal,
                                    std::chrono::milliseconds limite, bool clavier) {
  const auto fin = std::chrono::steady_clock::now() + limite;
  for (;;) {
    if (signal.recu()) return FinAttente::second_ctrl_c;
    if (!fil.vivant()) return FinAttente::fil_fini;
    const auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now());
    if (reste.count() <= 0) return FinAttente::fil_fini;
    struct pollfd fds[3] = {{reveil.fd_lecture(), POLLIN, 0},
                            {fil.reveil().fd_lecture(), POLLIN, 0},
                            {clavier ? STDIN_FILENO : -1, POLLIN, 0}};
    const int n = ::poll(fds, 3, static_cast<int>(std::min<long long>(reste.count() + 1, INT_MAX)));
    if (n < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "poll");
    reveil.vider();
    if (n > 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
      if ((fds[2].revents & (POLLHUP | POLLERR)) || fin_entree_lue()) return FinAttente::fin_entree;
      clavier = false;  // une ligne tapée d'avance : plus rien à guetter au clavier
    }
  }
}

void saut_de_ligne() {
  console::ecrire_flux(stdout, "\n");
  console::vider_flux(stdout);
}

// Le fil de la dernière exécution : après un Ctrl-C, l'attente bornée peut rendre la main alors qu'il
// travaille encore (une commande `run` que l'annulation n'atteint pas). Aucune requête ne repart tant
// qu'il vit : deux `ask` à la fois sur le même agent se disputeraient l'historique et le drapeau
// d'annulation.
std::mutex _precedent_m;
std::shared_ptr<EtatTravail> _precedent;

// Le fil de la dernière exécution, s'il y en a une.
std::shared_ptr<EtatTravail> precedent() {
  std::lock_guard<std::mutex> verrou(_precedent_m);
  return _precedent;
}

// Attend la fin du fil de l'exécution précédente, s'il vit encore, en le disant par une ligne de statut.
// Sortie : false quand l'utilisateur renonce (Ctrl-C) à la requête qui attendait.
bool attendre_precedent() {
  const std::shared_ptr<EtatTravail> p = precedent();
  if (!p || !p->fil.vivant()) return true;
  console::ecrire_flux(stdout, console::paint(ATTENTE_REQUETE_ANNULEE, console::C::DIM) + "\n");
  console::vider_flux(stdout);
  try {
    attendre_sans_surveillance(p->fil);
  } catch (const InterruptionClavier&) {
    saut_de_ligne();
    return false;
  }
  return true;
}

}  // namespace

bool fil_requete_vivant() {
  const std::shared_ptr<EtatTravail> p = precedent();
  return p && p->fil.vivant();
}

bool attendre_fil_requete(std::chrono::milliseconds limite) {
  const std::shared_ptr<EtatTravail> p = precedent();
  return !p || p->fil.attendre(limite);
}

Issue _executer(Agent& agent, std::function<void()> travail, const std::function<void()>& on_interrupted,
               const std::function<void()>& on_cancel) {
  if (!attendre_precedent()) return {std::nullopt, true};
  // Détournement de SIGINT sur toute l'exécution, sous ceux de la surveillance et de l'attente sans
  // surveillance : il recueille le second Ctrl-C, qui arrive après eux.
  const terminal::Reveil reveil_second;
  terminal::SignalVersReveil second_ctrl_c(SIGINT, reveil_second);
  auto events = std::make_shared<FileEvenements>();
  auto etat = std::make_shared<EtatTravail>();
  {
    std::lock_guard<std::mutex> verrou(_precedent_m);
    _precedent = etat;
  }
  const auto tool_sauve = agent.on_tool.get();
  const auto status_sauve = agent.on_status.get();
  const OnTool orig_tool = tool_sauve ? *tool_sauve : OnTool{};
  const OnStatus orig_status = status_sauve ? *status_sauve : OnStatus{};

  const bool surveille = can_watch_stdin();
  if (surveille) {
    agent.on_tool = queued_tool(events, orig_tool);
    agent.on_status = queued_status(events, orig_status);
  }

  // Réservée avant le départ du fil : une annulation demandée dès maintenant vise cette requête.
  if (auto a = agent._cancel.get()) a->reserver();
  try {
    std::thread fil([etat, travail = std::move(travail)]() mutable {
      {
        // Le travail (et l'agent qu'il tient) est rendu sur ce fil avant que sa fin ne soit dite :
        // qui voit le fil fini peut défaire la session sans qu'une dernière référence ne tombe ici.
        std::function<void()> tenu;
        tenu.swap(travail);
        try {
          tenu();
        } catch (const AgentInterrupted&) {
          etat->exc = std::make_exception_ptr(AgentInterrupted());
        } catch (...) {
          etat->exc = std::current_exception();
        }
      }
      etat->fil.terminer();
    });
    ::pthread_setname_np(fil.native_handle(), "velmora-requete");
    fil.detach();
  } catch (...) {
    {
      std::lock_guard<std::mutex> verrou(_precedent_m);
      _precedent.reset();
    }
    agent.on_tool = orig_tool;
    agent.on_status = orig_status;
    throw;
  }

  std::optional<std::string> remplacement;
  bool interrompue = false;
  bool sortie = false;
  std::exception_ptr echec;
  try {
    if (surveille) remplacement = watch_stdin(agent, etat->fil, *events, orig_tool, orig_status);
    else attendre_sans_surveillance(etat->fil);
  } catch (const InterruptionClavier&) {
    agent.cancel();
    // Ctrl-C abandonne aussi ce qui était tapé d'avance, comme le terminal le fait de sa frappe non lue.
    saisie::oublier_lignes_tapees_d_avance();
    if (on_cancel) on_cancel();
    const FinAttente fin = attendre_fil_sauf_ctrl_c(etat->fil, reveil_second, second_ctrl_c, ATTENTE_FIL, surveille);
    if (on_interrupted) on_interrupted();
    // Le second Ctrl-C quitte et la fin de l'entrée finit la session : la commande que l'annulation
    // n'atteint pas est tuée avec son groupe au lieu d'être attendue.
    if (fin != FinAttente::fil_fini) operations::terminer_commandes_en_cours();
    if (fin == FinAttente::fin_entree) echec = std::make_exception_ptr(FinDeSaisie{});
    else saut_de_ligne();
    sortie = fin == FinAttente::second_ctrl_c;
    interrompue = true;
  } catch (const FinDeSaisie&) {
    // De même pour la fin de l'entrée pendant la requête.
    agent.cancel();
    operations::terminer_commandes_en_cours();
    etat->fil.attendre(ATTENTE_FIL);
    echec = std::current_exception();
  } catch (...) {
    echec = std::current_exception();
  }
  // Sur toutes les issues : les rappels remis, puis ce qui est en file rejoué.
  agent.on_tool = orig_tool;
  agent.on_status = orig_status;
  drain_events(*events, orig_tool, orig_status);
  if (echec) std::rethrow_exception(echec);
  if (sortie) throw SortieDemandee{};
  if (interrompue) return {std::nullopt, true};

  if (etat->fil.vivant()) etat->fil.attendre(ATTENTE_FIL);
  drain_events(*events, orig_tool, orig_status);

  if (remplacement) {
    // Une requête à la fois : la ligne de remplacement attend la fin de la requête annulée.
    if (etat->fil.vivant()) {
      console::ecrire_flux(stdout, console::paint(ATTENTE_REQUETE_ANNULEE, console::C::DIM) + "\n");
      console::vider_flux(stdout);
      try {
        attendre_sans_surveillance(etat->fil);
      } catch (const InterruptionClavier&) {
        remplacement.reset();  // l'utilisateur renonce aussi à la ligne qui attendait
        saut_de_ligne();
      }
    }
    if (on_interrupted) on_interrupted();
    if (!remplacement) return {std::nullopt, true};
    return {std::move(remplacement), false};
  }
  if (etat->exc) {
    try {
      std::rethrow_exception(etat->exc);
    } catch (const AgentInterrupted&) {
      if (on_interrupted) on_interrupted();
      return {std::nullopt, true};
    }
  }
  return {};
}

}  // namespace velmora::interruption
