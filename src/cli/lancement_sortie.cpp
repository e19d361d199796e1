#include "cli/lancement_sortie.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include "agent/agent.hpp"
#include "cli/console/confirmation.hpp"
#include "cli/console/ecran_plein.hpp"
#include "cli/console/traces.hpp"
#include "cli/interruption/execution.hpp"
#include "filesystem/operations/commande.hpp"
#include "mcp/manager.hpp"
#include "socle/processus.hpp"
#include "terminal/restauration.hpp"

namespace velmora::cli {

namespace {

// Attente au plus du fil de requête ou de tour, une fois sa requête annulée et ses commandes tuées.
constexpr std::chrono::seconds ATTENTE_TRAVAIL{3};
// Attente au plus de l'arrêt rapide des serveurs MCP (enfants tués sans attendre leur départ).
constexpr std::chrono::seconds ATTENTE_MCP{3};
// Attente au plus du verrou des lignes avant de rendre le terminal : un écrivain bloqué (terminal
// suspendu par Ctrl-S) ne retient pas la fin.
constexpr std::chrono::milliseconds ATTENTE_VERROU_LIGNES{500};

struct Tenus {
  std::mutex m;
  std::weak_ptr<mcp::McpManager> mcp;
  std::weak_ptr<Agent> agent;
};
Tenus& tenus() {
  static Tenus& t = *new Tenus;
  return t;
}

std::atomic<bool> _immediate{false};

// Où en est la séquence ; `_signal_final` : signal de fin arrivé pendant qu'un autre fil la mène.
enum class Etat { pas_commencee, en_cours, faite };
std::mutex _etat_m;
Etat _etat = Etat::pas_commencee;
int _signal_final = 0;

// Le fil qui ne mène pas la séquence attend que l'autre finisse le processus.
[[noreturn]] void attendre_la_fin() {
  for (;;) ::pause();
}

// Fin du processus par `signal` : terminal rendu (un mode brut encore posé pendant la destruction
// ordinaire, par exemple), disposition par défaut, débloqué, sans vidage de mémoire (la mémoire du
// processus tient des jetons).
[[noreturn]] void finir_par_signal(int signal) noexcept {
  processus::reprendre_terminal();
  terminal::restauration::fermer();
  const struct rlimit aucun {0, 0};
  ::setrlimit(RLIMIT_CORE, &aucun);
  struct sigaction defaut {};
  defaut.sa_handler = SIG_DFL;
  sigemptyset(&defaut.sa_mask);
  ::sigaction(signal, &defaut, nullptr);
  sigset_t masque;
  sigemptyset(&masque);
  sigaddset(&masque, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &masque, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

// Terminal rendu (après `derniere_ligne`), puis sortie standard menée à /dev/null, sous le verrou des
// lignes quand il se prend à temps : l'indicateur d'attente n'écrit plus entre la dernière ligne et le
// terminal rendu.
void rendre_terminal(std::string_view derniere_ligne) noexcept {
  std::unique_lock verrou(console::PRINT_LOCK, std::defer_lock);
  const auto limite = std::chrono::steady_clock::now() + ATTENTE_VERROU_LIGNES;
  while (!verrou.try_lock() && std::chrono::steady_clock::now() < limite)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!derniere_ligne.empty()) {
    try {
      console::emit_line_verrou_tenu(derniere_ligne);
    } catch (const std::exception&) {
      // Sortie standard fermée : la fin a lieu quand même.
    }
  }
  // Le premier plan repris à une commande tapée à l'invite avant de remettre le terminal (depuis
  // l'arrière-plan, le programme serait arrêté par SIGTTOU) ; la commande est tuée par la séquence.
  processus::reprendre_terminal();
  terminal::restauration::fermer();
  const int nul = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (nul >= 0) {
    ::dup2(nul, STDOUT_FILENO);
    ::close(nul);
  }
}

bool travail_en_cours() {
  return interruption::fil_requete_vivant() || console::ecran_plein().travailleurs() > 0;
}

// La requête en cours annulée (elle ne montre plus rien), la question de confirmation ouverte refusée,
// puis les commandes lancées par le modèle et encore en cours tuées avec leur groupe (ce n'est pas une
// annulation de l'agent : la commande elle-même ne la voit pas), celle de la session plein écran comprise.
void arreter_travail(bool requete_possible) {
  console::EcranPlein& ecran = console::ecran_plein();
  if (ecran.actif()) ecran.interrompre();
  std::shared_ptr<Agent> agent;
  {
    std::lock_guard l(tenus().m);
    agent = tenus().agent.lock();
  }
  if (agent && (requete_possible || travail_en_cours())) {
    agent->on_tool = OnTool{};
    agent->on_status = OnStatus{};
    agent->on_thinking = OnThinking{};
    try {
      agent->cancel();
    } catch (const std::exception&) {
      // L'annulation est posée ; seul le remplacement du client a échoué.
    }
  }
  // Une question de confirmation ouverte retient le fil qui l'a posée : elle est refusée aussitôt.
  console::refuser_questions_pour_la_fin();
  operations::terminer_commandes_en_cours();
}

// Sortie : vrai quand plus aucun fil de requête ni de tour ne vit.
bool attendre_travail(bool sans_attente) {
  if (!travail_en_cours()) return true;
  const auto limite = std::chrono::steady_clock::now() + (sans_attente ? std::chrono::seconds(0) : ATTENTE_TRAVAIL);
  auto reste = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
  };
  return interruption::attendre_fil_requete(reste()) && console::ecran_plein().attendre_tours(reste());
}

// Arrêt ordinaire, ou rapide et borné : sur un fil court attendu dans une limite, un arrêt plus long
// étant abandonné à la fin du processus.
void arreter_mcp(bool rapide) noexcept {
  std::shared_ptr<mcp::McpManager> mcp;
  {
    std::lock_guard l(tenus().m);
    mcp = tenus().mcp.lock();
  }
  if (!mcp) return;
  try {
    if (!rapide) {
      mcp->stop();
      return;
    }
    auto fin = std::make_shared<std::promise<void>>();
    std::future<void> fait = fin->get_future();
    std::thread([mcp, fin] {
      try {
        mcp->stop_rapide();
      } catch (...) {
        // Le programme se termine : un arrêt en échec n'a plus personne à qui être signalé.
      }
      fin->set_value();
    }).detach();
    fait.wait_for(ATTENTE_MCP);
  } catch (...) {
    // De même.
  }
}

// Le cœur de la séquence. Sortie : vrai quand plus aucun fil de travail ne vit.
bool sequence(bool depuis_la_garde) {
  const bool immediate = sortie_immediate_demandee();
  arreter_travail(depuis_la_garde);
  const bool libre = attendre_travail(immediate);
  arreter_mcp(depuis_la_garde || immediate || !libre);
  return libre;
}

}  // namespace

void tenir_pour_la_fin(const std::shared_ptr<mcp::McpManager>& mcp) {
  std::lock_guard l(tenus().m);
  tenus().mcp = mcp;
}

void tenir_pour_la_fin(const std::shared_ptr<Agent>& agent) {
  std::lock_guard l(tenus().m);
  tenus().agent = agent;
}

void demander_sortie_immediate() { _immediate.store(true); }
bool sortie_immediate_demandee() { return _immediate.load(); }

void finir_programme(int statut, const std::string& message) {
  bool premier = false;
  {
    std::lock_guard l(_etat_m);
    premier = _etat == Etat::pas_commencee;
    if (premier) _etat = Etat::en_cours;
  }
  if (!premier) attendre_la_fin();
  bool libre = false;
  try {
    libre = sequence(false);
  } catch (...) {
    // Une étape en échec : rien n'est détruit, le processus finit ci-dessous.
  }
  int signal = 0;
  {
    std::lock_guard l(_etat_m);
    _etat = Etat::faite;
    signal = _signal_final;
  }
  if (signal != 0) {
    rendre_terminal({});
    finir_par_signal(signal);
  }
  if (libre) return;
  processus::reprendre_terminal();
  terminal::restauration::fermer();
  if (!message.empty()) std::fprintf(stderr, "velmora: %s\n", message.c_str());
  std::fflush(nullptr);
  ::_exit(statut);
}

void finir_depuis_la_garde(int statut, int signal, std::string_view derniere_ligne) noexcept {
  Etat trouve = Etat::pas_commencee;
  {
    std::lock_guard l(_etat_m);
    trouve = _etat;
    if (trouve == Etat::pas_commencee) _etat = Etat::en_cours;
    else if (trouve == Etat::en_cours && signal != 0) _signal_final = signal;
  }
  if (trouve == Etat::faite && signal != 0) finir_par_signal(signal);  // plus rien à arrêter
  if (trouve != Etat::pas_commencee) attendre_la_fin();
  rendre_terminal(derniere_ligne);
  try {
    sequence(true);
  } catch (...) {
    // La fin a lieu quand même.
  }
  std::fflush(stderr);
  if (signal != 0) finir_par_signal(signal);
  ::_exit(statut);
}

}  // namespace velmora::cli
