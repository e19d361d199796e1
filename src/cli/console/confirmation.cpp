#include "cli/console/confirmation.hpp"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>

#include <unistd.h>

#include "cli/console/attente.hpp"
#include "cli/console/couleurs.hpp"
#include "cli/console/ecran.hpp"
#include "cli/console/flux.hpp"
#include "cli/console/ligne_tty.hpp"
#include "cli/saisie.hpp"
#include "cli/saisie_terminal.hpp"
#include "socle/texte.hpp"
#include "socle/verrou_ordonne.hpp"

namespace velmora::console {

namespace {

// --- Rendez-vous avec le surveillant du clavier ---------------------------------------

// Une demande déposée : sa commande, sa réponse et son propre réveil.
struct Ticket {
  std::string commande;
  bool plain = false;
  Decision decision = Decision::NON;
  bool livre = false;
  std::condition_variable_any reveil;
};

struct RendezVous {
  verrous::VerrouOrdonne m{verrous::Rang::RENDEZ_VOUS, "RendezVous::m"};  // garde tout ce qui suit ; jamais tenu pendant une attente ou une frappe
  bool active = false;
  bool fin = false;  // le programme finit : plus rien n'est demandé
  std::deque<std::shared_ptr<Ticket>> deposes;  // dans l'ordre de dépôt
  std::shared_ptr<Ticket> prise;                // la demande en cours de réponse
};

RendezVous& rendez_vous() {
  static RendezVous& r = *new RendezVous();  // laissé vivant exprès : un fil tardif peut encore y passer
  return r;
}

// Réveille `t` avec `d` ; appelé sous le verrou du rendez-vous.
void livrer(Ticket& t, Decision d) {
  t.decision = d;
  t.livre = true;
  t.reveil.notify_one();
}

// Une seule question à la fois sur le terminal, même posée par plusieurs fils.
verrous::VerrouOrdonne& verrou_terminal() {
  static verrous::VerrouOrdonne& m = *new verrous::VerrouOrdonne(verrous::Rang::QUESTION, "verrou_terminal");
  return m;
}

bool terminal_des_deux_cotes() { return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1; }

}  // namespace

// --- Textes -----------------------------------------------------------------------------------

std::string _texte_invite(std::string_view commande, bool plain) {
  const std::string cmd = texte::assainir(commande);
  if (plain || !colors_enabled()) return "\n" + std::string(ENTETE) + "\n  " + cmd + "\n" + std::string(_INVITE);
  return "\n" + paint(ENTETE, C::RED, C::BOLD) + "\n  " + paint(cmd, C::ACCENT) + "\n" + paint(_INVITE, C::INK);
}

void _afficher_invite(std::string_view commande, bool plain) {
  ecrire_flux(stdout, _texte_invite(commande, plain));
  vider_flux(stdout);
}

std::string _texte_refus(std::string_view commande, bool plain) {
  const std::string message = std::string(REFUS_HORS_TTY) + texte::assainir(texte::debut(commande, REFUS_MAX)) +
                              "\n" + std::string(CONSEIL_HORS_TTY);
  if (plain || !colors_enabled()) return message;
  return paint(message, C::RED);
}

void _avertir_hors_tty(std::string_view commande, bool plain) {
  ecrire_flux(stderr, _texte_refus(commande, plain) + "\n");
  vider_flux(stderr);
}

// --- Question sur le terminal -----------------------------------------------------------------

namespace {

// La réponse lue hors du mode canonique, la dernière ligne de la question redessinée sous les lignes
// écrites par les autres fils ; absente quand le terminal ne peut quitter ce mode (rien n'est écrit).
// Exceptions : FinDeSaisie, InterruptionClavier, std::system_error.
std::optional<std::string> lire_reponse(std::string_view commande, bool plain) {
  const std::string question = _texte_invite(commande, plain);
  const std::size_t derniere = question.rfind('\n') + 1;
  return saisie::lire_reponse_au_terminal(std::string_view(question).substr(0, derniere), _INVITE,
                                          std::string_view(question).substr(derniere));
}

}  // namespace

Decision _saisie_tty(std::string_view commande, bool plain) {
  std::lock_guard seul(verrou_terminal());
  const QuestionEnCours question;  // l'indicateur d'un autre fil ne recouvre ni l'invite ni la réponse
  if (terminal_des_deux_cotes()) {
    bool annulee = false;  // fin de l'entrée ou Ctrl-C
    std::optional<std::string> reponse;
    try {
      reponse = lire_reponse(commande, plain);
    } catch (const FinDeSaisie&) {
      annulee = true;
    } catch (const InterruptionClavier&) {
      annulee = true;
    }
    if (reponse) return interpreter_reponse(*reponse);
    if (annulee) {
      ecrire_flux(stdout, "\n");
      vider_flux(stdout);
      return Decision::NON;
    }
  }
  // Sortie qui n'est pas un terminal, ou terminal qui ne quitte pas le mode canonique.
  const LigneTty lue = lire_ligne_tty([&] { _afficher_invite(commande, plain); });
  if (lue.fin != LigneTty::Fin::ligne) {
    ecrire_flux(stdout, "\n");
    vider_flux(stdout);
    return Decision::NON;
  }
  return interpreter_reponse(lue.texte);
}

Decision saisie_tty(std::string_view commande, bool plain) { return _saisie_tty(commande, plain); }

// --- Remise au surveillant ------------------------------------------------------------------

namespace {

// Refuse tout ce qui attend une réponse ; appelé sous le verrou du rendez-vous.
void refuser_tout(RendezVous& r) {
  if (r.prise) livrer(*r.prise, Decision::NON);
  r.prise.reset();
  for (const auto& t : r.deposes) livrer(*t, Decision::NON);
  r.deposes.clear();
}

}  // namespace

void noter_ecoute(bool active) {
  RendezVous& r = rendez_vous();
  std::lock_guard l(r.m);
  r.active = active;
  if (!active) refuser_tout(r);
}

void refuser_questions_pour_la_fin() {
  RendezVous& r = rendez_vous();
  std::lock_guard l(r.m);
  r.fin = true;
  refuser_tout(r);
}

bool ecoute_active() {
  RendezVous& r = rendez_vous();
  std::lock_guard l(r.m);
  return r.active;
}

std::optional<Decision> _confirmer_via_ecoute(std::string_view commande, bool plain) {
  RendezVous& r = rendez_vous();
  std::unique_lock l(r.m);
  if (r.fin) return Decision::NON;
  if (!r.active) return std::nullopt;
  auto t = std::make_shared<Ticket>();
  t->commande = std::string(commande);
  t->plain = plain;
  r.deposes.push_back(t);
  t->reveil.wait(l, [&] { return t->livre; });
  return t->decision;
}

std::optional<DemandeEcoute> prendre_demande_ecoute() {
  RendezVous& r = rendez_vous();
  std::lock_guard l(r.m);
  if (r.prise || r.deposes.empty()) return std::nullopt;
  r.prise = std::move(r.deposes.front());
  r.deposes.pop_front();
  return DemandeEcoute{r.prise->commande, r.prise->plain};
}

bool attente_ecoute() {
  RendezVous& r = rendez_vous();
  std::lock_guard l(r.m);
  return r.prise != nullptr || !r.deposes.empty();
}

void livrer_reponse_ecoute(Decision decision) {
  RendezVous& r = rendez_vous();
  std::lock_guard l(r.m);
  if (r.prise) {
    livrer(*r.prise, decision);
    r.prise.reset();
  } else if (!r.deposes.empty()) {
    livrer(*r.deposes.front(), decision);
    r.deposes.pop_front();
  }
}

void livrer_reponse_ecoute(bool ok) { livrer_reponse_ecoute(ok ? Decision::OUI : Decision::NON); }

// --- Entrée ---------------------------------------------------------------------------------------

bool confirmer_run(std::string_view command, const OptionsConfirmation& o) {
  // La politique voit la commande telle qu'elle s'exécutera : vide, elle est toujours à confirmer et
  // son motif n'approuve rien ; l'utilisateur la voit sous le nom « (commande vide) ».
  const std::string commande = texte::trim(command);
  const std::string montree = commande.empty() ? std::string(COMMANDE_VIDE) : commande;
  if (o.policy && !o.policy->doit_confirmer(commande)) return true;

  Decision decision = Decision::NON;
  Ecran& e = ecran();
  if (e.actif()) {
    decision = e.demander_confirmation(montree);
  } else if (const std::optional<Decision> remise = _confirmer_via_ecoute(montree, o.plain)) {
    decision = *remise;
  } else if (!terminal_des_deux_cotes()) {
    _avertir_hors_tty(montree, o.plain);
    return false;
  } else {
    decision = _saisie_tty(montree, o.plain);
  }

  if (o.policy) {
    if (const std::optional<std::string> echec = o.policy->appliquer(decision, commande))
      afficher(*echec + std::string(MODE_SESSION_SEULE), true);
  }
  return decision != Decision::NON;
}

}  // namespace velmora::console
