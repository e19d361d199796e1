#include "cli/interruption/execution.hpp"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include "cli/commandes/banc.hpp"
#include "cli/interruption/ecoute.hpp"
#include "cli/lancement/binaire.hpp"
#include "cli/saisie.hpp"
#include "outils/enfant_terminal.hpp"
#include "outils/fils.hpp"
#include "outils/observation.hpp"
#include "outils/pseudo_terminal.hpp"

namespace velmora::interruption {
namespace {

using Json = velmora::json::Valeur;
using test::ReponseScriptee;

// L'entrée standard remplacée par /dev/null le temps d'un test (rien à surveiller).
struct SansTerminal {
  int sauve = ::dup(0);
  SansTerminal() {
    const int nul = ::open("/dev/null", O_RDONLY);
    ::dup2(nul, 0);
    ::close(nul);
  }
  ~SansTerminal() {
    ::dup2(sauve, 0);
    ::close(sauve);
  }
};

ReponseScriptee bloquee() {
  ReponseScriptee r;
  r.morceaux = {{"{", std::chrono::milliseconds(0)}};
  r.bloquer = true;
  return r;
}

// Un agent qui parle au faux serveur Ollama `url`.
// Gestionnaire de SIGINT qui ne fait rien, posé le temps d'un test : un signal qui arrive avant que
// l'attente ne détourne le sien ne tue pas le processus.
void rien(int) {}
struct SigintSansEffet {
  struct sigaction ancien {};
  SigintSansEffet() {
    struct sigaction a {};
    a.sa_handler = rien;
    sigemptyset(&a.sa_mask);
    ::sigaction(SIGINT, &a, &ancien);
  }
  ~SigintSansEffet() { ::sigaction(SIGINT, &ancien, nullptr); }
};

// Le fil qui crée l'objet (celui du test), à qui les Ctrl-C des tests sont envoyés : seulement à lui,
// et une fois qu'il dort dans son attente (poll). Un signal envoyé au processus peut échoir à un autre
// fil ; et sous ThreadSanitizer, un signal reçu hors d'un appel bloquant est remis à plus tard, et s'est
// vu perdu (le fil restait dans poll sans que le gestionnaire ait tourné).
struct Principal {
  pthread_t fil = ::pthread_self();
  pid_t tid = ::gettid();
  void ctrl_c_dans_son_attente() const {
    test::attendre_fil_dans(tid, "poll", [] { return false; });
    ::pthread_kill(fil, SIGINT);
  }
};

std::unique_ptr<commandes::test_banc::Banc> banc_pour(const std::string& url) {
  return std::make_unique<commandes::test_banc::Banc>(std::vector<std::string>{"read"},
                                                      [url](OptionsAgent& o) { o.host = url; });
}

TEST(ExecutionSansTerminal, FinNormaleEchecEtInterruption) {
  SansTerminal sans;
  ASSERT_FALSE(can_watch_stdin());
  commandes::test_banc::Banc banc;
  Agent& agent = *banc.agent;
  std::vector<std::string> traces;
  agent.on_status = [&](const std::string& l) { traces.push_back(l); };
  int interrompu = 0;
  const auto compter = [&] { ++interrompu; };

  // Sans terminal, les rappels ne sont pas détournés : ils arrivent du fil de travail tels quels.
  auto r = run_interruptible<int>(agent, std::function<int()>([&] {
                                    (*agent.on_status.get())("depuis le fil");
                                    return 42;
                                  }),
                                  compter);
  EXPECT_EQ(r.result, 42);
  EXPECT_FALSE(r.replacement);
  EXPECT_EQ(traces, std::vector<std::string>{"depuis le fil"});

  // Un échec du travail est relevé tel quel sur le fil appelant.
  struct ErreurAMoi : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  try {
    run_interruptible<int>(agent, std::function<int()>([]() -> int { throw ErreurAMoi("cassé"); }), compter);
    ADD_FAILURE() << "pas d'échec relevé";
  } catch (const ErreurAMoi& e) {
    EXPECT_STREQ(e.what(), "cassé");
  }
  EXPECT_EQ(interrompu, 0);

  // Une requête coupée d'ailleurs (AgentInterrupted) : (rien, rien) et `on_interrupted` une fois.
  r = run_interruptible<int>(agent, std::function<int()>([]() -> int { throw AgentInterrupted(); }), compter);
  EXPECT_FALSE(r.result);
  EXPECT_FALSE(r.replacement);
  EXPECT_EQ(interrompu, 1);
  EXPECT_NE(agent.on_status.get(), nullptr);
}

// Ce que tient le travail (l'agent, par exemple) est rendu avant que le fil ne se dise fini : qui
// voit le fil fini peut défaire la session sans qu'une dernière référence ne tombe sur ce fil. Le
// témoin, tenu par le seul travail, note à sa mort si le fil était encore dit vivant.
TEST(ExecutionSansTerminal, TravailRenduAvantQueLeFilNeSeDiseFini) {
  SansTerminal sans;
  commandes::test_banc::Banc banc;
  struct Temoin {
    std::atomic<int>& morts_fil_vivant;
    std::atomic<int>& morts;
    Temoin(std::atomic<int>& v, std::atomic<int>& m) : morts_fil_vivant(v), morts(m) {}
    ~Temoin() {
      if (fil_requete_vivant()) ++morts_fil_vivant;
      ++morts;
    }
  };
  struct Cas {
    const char* nom;
    int sortie;  // 0 : valeur rendue ; 1 : échec ; 2 : requête coupée
  };
  for (const Cas c : {Cas{"valeur", 0}, Cas{"échec", 1}, Cas{"coupée", 2}}) {
    SCOPED_TRACE(c.nom);
    std::atomic<int> morts_fil_vivant{0}, morts{0};
    auto temoin = std::make_shared<Temoin>(morts_fil_vivant, morts);
    std::function<int()> travail = [temoin = std::move(temoin), sortie = c.sortie]() -> int {
      if (sortie == 1) throw std::runtime_error("cassé");
      if (sortie == 2) throw AgentInterrupted();
      return 1;
    };
    try {
      run_interruptible<int>(*banc.agent, std::move(travail));
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(attendre_fil_requete(std::chrono::seconds(10)));
    EXPECT_EQ(morts.load(), 1);
    EXPECT_EQ(morts_fil_vivant.load(), 1) << "le travail est rendu après la fin dite du fil";
  }
}

TEST(ExecutionSansTerminal, SignalPendantLAttenteAnnuleLaRequete) {
  SansTerminal sans;
  test::FauxServeurHttp serveur;
  serveur.repondre("POST", "/api/chat", bloquee());
  auto banc = banc_pour(serveur.url());
  SigintSansEffet base;
  int interrompu = 0;
  // Un seul Ctrl-C (un second quitterait) : arrivé avant l'attente, il n'est pas perdu.
  const Principal principal;
  std::thread signal([&] {
    if (serveur.attendre_requetes(1, std::chrono::seconds(10))) principal.ctrl_c_dans_son_attente();
  });
  auto r = run_interruptible<std::string>(*banc->agent, std::function<std::string()>([&] { return banc->agent->ask("x"); }),
                                          [&] { ++interrompu; });
  signal.join();
  EXPECT_FALSE(r.result);
  EXPECT_FALSE(r.replacement);
  EXPECT_EQ(interrompu, 1);
  EXPECT_EQ(banc->agent->history.size(), 1u);  // l'historique revient où il était (message système seul)
}

TEST(ExecutionSansTerminal, AnnulationAvantLeDepartNEstPasPerdue) {
  SansTerminal sans;
  test::FauxServeurHttp serveur;
  serveur.repondre("POST", "/api/chat", test::reponse_texte("jamais"));
  auto banc = banc_pour(serveur.url());
  Agent& agent = *banc->agent;
  // Le travail annule la requête avant d'appeler `ask` : la réservation la garde pour lui.
  auto r = run_interruptible<std::string>(agent, std::function<std::string()>([&] {
                                            agent.cancel();
                                            return agent.ask("x");
                                          }));
  EXPECT_FALSE(r.result);
  EXPECT_EQ(serveur.nombre_requetes(), 0u);
}

// Deux Ctrl-C pendant un travail que l'annulation n'atteint pas (une commande `run` en cours) : le
// second, pendant l'attente bornée du fil, quitte sans attendre ce fil (SortieDemandee, après
// `on_interrupted`) ; la requête suivante ne démarre qu'une fois ce fil fini.
TEST(ExecutionSansTerminal, SecondCtrlCQuitteEtRequeteSuivanteAttendLeFil) {
  SansTerminal sans;
  commandes::test_banc::Banc banc;
  Agent& agent = *banc.agent;
  SigintSansEffet base;
  std::atomic<bool> dans_le_premier{false}, annule{false}, liberer{false}, premier_fini{false};
  const auto poser = [](std::atomic<bool>& drapeau) {
    drapeau = true;
    drapeau.notify_all();
  };
  // Le premier Ctrl-C une fois le travail commencé, le second une fois la requête annulée par le
  // premier (`on_cancel`, juste avant l'attente bornée du fil).
  const Principal principal;
  std::thread signal([&] {
    dans_le_premier.wait(false);
    principal.ctrl_c_dans_son_attente();
    annule.wait(false);
    principal.ctrl_c_dans_son_attente();
  });
  int interrompu = 0;
  bool sortie = false;
  try {
    run_interruptible<int>(agent, std::function<int()>([&] {
                             poser(dans_le_premier);
                             liberer.wait(false);
                             premier_fini = true;
                             return 1;
                           }),
                           [&] { ++interrompu; }, [&] { poser(annule); });
  } catch (const SortieDemandee&) {
    sortie = true;
  }
  poser(annule);  // le fil des signaux finit même si l'annulation n'a pas été dite
  signal.join();
  EXPECT_TRUE(sortie);
  EXPECT_EQ(interrompu, 1);
  ASSERT_FALSE(premier_fini);  // rendu sans attendre le fil, qui vit encore

  // Le premier fil ne finit qu'une fois l'attente de la requête suivante dite par sa ligne de statut,
  // lue sur la sortie standard détournée vers un tube.
  int tube[2];
  ASSERT_EQ(::pipe(tube), 0);
  std::fflush(stdout);
  const int sortie_sauvee = ::dup(STDOUT_FILENO);
  ::dup2(tube[1], STDOUT_FILENO);
  ::close(tube[1]);
  std::atomic<bool> attente_dite{false};
  std::thread liberateur([&] {
    std::string lu;
    char tampon[256];
    for (ssize_t n; (n = ::read(tube[0], tampon, sizeof tampon)) > 0;) {
      lu.append(tampon, static_cast<std::size_t>(n));
      if (!attente_dite && lu.find(ATTENTE_REQUETE_ANNULEE) != std::string::npos) {
        attente_dite = true;
        poser(liberer);
      }
    }
  });
  bool chevauchement = false;
  auto r2 = run_interruptible<int>(agent, std::function<int()>([&] {
                                     chevauchement = !premier_fini;
                                     return 2;
                                   }));
  std::fflush(stdout);
  ::dup2(sortie_sauvee, STDOUT_FILENO);  // ferme le dernier bout d'écriture du tube : le lecteur finit
  ::close(sortie_sauvee);
  liberateur.join();
  ::close(tube[0]);
  poser(liberer);
  EXPECT_TRUE(attendre_fil_requete(std::chrono::seconds(10)));
  EXPECT_TRUE(attente_dite);
  EXPECT_EQ(r2.result, 2);
  EXPECT_FALSE(chevauchement);
}

// --- Au terminal : enfant dans un pseudo-terminal, agent sur le faux serveur ---------------------

TEST(ExecutionEnfant, DISABLED_surveillance) {
  const char* url = std::getenv("VELMORA_ENFANT_ECOUTE");
  if (url == nullptr) GTEST_SKIP();
  SigintSansEffet base;
  auto banc = banc_pour(url);
  Agent& agent = *banc->agent;
  agent.on_tool = [](const std::string& p, const std::string& n, const Json&) {
    std::printf("[outil %s %s]\n", p.c_str(), n.c_str());
    std::fflush(stdout);
  };
  struct termios avant {};
  ::tcgetattr(0, &avant);
  int interrompu = 0;
  const auto compter = [&] { ++interrompu; };
  auto demander = [&](const std::string& texte) {
    return std::function<std::string()>([&agent, texte] { return agent.ask(texte); });
  };
  // 1. Fin normale ; quatre fils (comme des sous-agents) rapportent en même temps.
  auto r = run_interruptible<std::string>(agent, std::function<std::string()>([&] {
                                            std::vector<std::thread> fils;
                                            for (int i = 0; i < 4; ++i)
                                              fils.emplace_back([&agent, i] {
                                                for (int k = 0; k < 3; ++k)
                                                  (*agent.on_tool.get())("start", "sous" + std::to_string(i), Json{});
                                              });
                                            for (auto& f : fils) f.join();
                                            return agent.ask("un");
                                          }),
                                          compter);
  test::montrer_valeur("r1", r.result.value_or("?"));
  // 2. Une ligne tapée d'avance remplace la requête bloquée.
  r = run_interruptible<std::string>(agent, demander("deux"), compter);
  test::montrer_valeur("r2", r.replacement.value_or("?") + "/" + std::to_string(interrompu));
  // 3. Ctrl-C.
  r = run_interruptible<std::string>(agent, demander("trois"), compter);
  test::montrer_valeur("r3", (r.result || r.replacement) ? "?" : "interrompu/" + std::to_string(interrompu));
  // 4. Ctrl-D.
  try {
    run_interruptible<std::string>(agent, demander("quatre"), compter);
    test::montrer_valeur("r4", "?");
  } catch (const FinDeSaisie&) {
    test::montrer_valeur("r4", "fin/" + std::to_string(interrompu));
  }
  struct termios apres {};
  ::tcgetattr(0, &apres);
  test::montrer_valeur("attributs", avant.c_lflag == apres.c_lflag && avant.c_cc[VMIN] == apres.c_cc[VMIN] ? "memes"
                                                                                                        : "changes");
  test::montrer_valeur("historique", std::to_string(agent.history.size()));
}

using test::hex;

// Attend que l'enfant tienne le terminal en mode cbreak, la surveillance du clavier commencée : la
// frappe qui précède ce passage est jetée, celle qui le suit est lue. Appelé une fois le terminal rendu
// par la surveillance d'avant (sa valeur montrée).
bool attendre_cbreak(const test::PseudoTerminal& pty) {
  return test::attendre_que([&] { return !pty.canonique(); }, std::chrono::seconds(20));
}

TEST(ExecutionAuTerminal, RemplacementInterruptionEtFinContreUnServeurScripte) {
  test::FauxServeurHttp serveur;
  serveur.repondre_suite("POST", "/api/chat",
                         {test::reponse_outil("read", {{"path", "a"}}), test::reponse_texte("réponse un"), bloquee()});
  test::PseudoTerminal pty(
      test::options_enfant_terminal("ExecutionEnfant.DISABLED_surveillance", {{"VELMORA_ENFANT_ECOUTE", serveur.url()}}));
  ASSERT_TRUE(pty.attendre("@@r1=", std::chrono::seconds(20))) << pty.sortie();
  ASSERT_TRUE(pty.attendre("@@r1=" + hex("réponse un") + "@@")) << pty.sortie();
  const std::string un = pty.sortie();
  for (int i = 0; i < 4; ++i) {
    std::size_t n = 0;
    const std::string trace = "[outil start sous" + std::to_string(i) + "]";
    for (auto p = un.find(trace); p != std::string::npos; p = un.find(trace, p + 1)) ++n;
    EXPECT_EQ(n, 3u) << trace;
  }
  EXPECT_LT(un.find("[outil start read]"), un.find("[outil end read]"));
  EXPECT_LT(un.find("[outil end read]"), un.find("@@r1="));

  // Requête bloquée : frappe d'avance (écho sous l'invite de frappe), effacement, Entrée.
  ASSERT_TRUE(serveur.attendre_requetes(3, std::chrono::seconds(10)));
  pty.marquer();
  ASSERT_TRUE(attendre_cbreak(pty));
  pty.envoyer("a");
  ASSERT_TRUE(pty.attendre("\r\x1b[K  \u203a a")) << pty.depuis_marque();
  pty.envoyer("bx");
  ASSERT_TRUE(pty.attendre("\r\x1b[K  \u203a abx")) << pty.depuis_marque();
  pty.envoyer("\x7f");  // retour après « ab » (six colonnes), fin de la ligne effacée
  ASSERT_TRUE(pty.attendre("\r\x1b[6C\x1b[J")) << pty.depuis_marque();
  pty.envoyer("c \r");
  ASSERT_TRUE(pty.attendre("@@r2=", std::chrono::seconds(20))) << pty.sortie();
  EXPECT_TRUE(pty.attendre("@@r2=" + hex("abc/1") + "@@")) << pty.sortie();

  ASSERT_TRUE(serveur.attendre_requetes(4, std::chrono::seconds(10)));
  ASSERT_TRUE(attendre_cbreak(pty));
  pty.envoyer("\r");  // Entrée sur une ligne vide : la requête continue
  // Un seul Ctrl-C (un second voudrait dire « quitter »), juste après l'Entrée : il vide la file
  // d'entrée, l'Entrée déjà annoncée à la surveillance comprise, qui doit le voir quand même.
  pty.envoyer("\x03");
  ASSERT_TRUE(pty.attendre("@@r3=", std::chrono::seconds(20))) << pty.sortie();
  EXPECT_TRUE(pty.attendre("@@r3=" + hex("interrompu/2") + "@@")) << pty.sortie();

  ASSERT_TRUE(serveur.attendre_requetes(5, std::chrono::seconds(10)));
  ASSERT_TRUE(attendre_cbreak(pty));
  pty.envoyer("\x04");
  ASSERT_TRUE(pty.attendre("@@historique=", std::chrono::seconds(20))) << pty.sortie();
  EXPECT_NE(pty.sortie().find("@@r4=" + hex("fin/2") + "@@"), std::string::npos) << pty.sortie();
  EXPECT_NE(pty.sortie().find("@@attributs=" + hex("memes") + "@@"), std::string::npos) << pty.sortie();
  // Seule la première requête reste dans l'historique (système, requête, appel, résultat, réponse).
  EXPECT_NE(pty.sortie().find("@@historique=" + hex("5") + "@@"), std::string::npos) << pty.sortie();
}

}  // namespace
}  // namespace velmora::interruption
