#include "cli/console/confirmation.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fakes/ecran_faux.hpp"
#include "outils/capture.hpp"
#include "outils/enfant_terminal.hpp"
#include "outils/fixtures.hpp"
#include "outils/observation.hpp"
#include "outils/pseudo_terminal.hpp"
#include "socle/texte.hpp"

namespace velmora::console {
namespace {

using namespace std::chrono_literals;

#define ESC "\x1b"

constexpr const char* INVITE_SIMPLE = "\nConfirmation requise avant run\n  ls -la\nExécuter ? [o] oui  [a] toujours  [s] cette cmd  [N] non ";
const std::string REFUS_LS = "run refusé hors TTY (pas de confirmation possible) : ls -la\nRelancez avec --yes, /run auto, ou VELMORA_RUN_MODE=auto.\n";

bool attendre(const std::function<bool()>& condition, std::chrono::milliseconds delai = 5s) {
  const auto fin = std::chrono::steady_clock::now() + delai;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= fin) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Entrée standard branchée sur /dev/null le temps de sa vie : jamais un terminal.
class EntreeSansTerminal {
 public:
  EntreeSansTerminal() : _avant(::dup(STDIN_FILENO)) {
    const int nul = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::dup2(nul, STDIN_FILENO);
    ::close(nul);
  }
  ~EntreeSansTerminal() {
    ::dup2(_avant, STDIN_FILENO);
    ::close(_avant);
  }

 private:
  int _avant;
};

TEST(Confirmation, Textes) {
  test::VariablesEnv env;
  env.poser("NO_COLOR", "1");
  EXPECT_EQ(_texte_invite("ls -la", false), INVITE_SIMPLE);
  EXPECT_EQ(_texte_invite("ls -la", true), INVITE_SIMPLE);
  EXPECT_EQ(_texte_refus("ls -la", false) + "\n", REFUS_LS);
  // Caractères de contrôle rendus visibles dans l'invite et le refus.
  const std::string piege = "echo ok" ESC "[2J\rrm -rf ~";
  for (const std::string& t : {_texte_invite(piege, true), _texte_refus(piege, true)}) {
    EXPECT_EQ(t.find('\x1b'), std::string::npos) << t;
    EXPECT_EQ(t.find('\r'), std::string::npos) << t;
    EXPECT_NE(t.find("echo ok^[[2J^Mrm -rf ~"), std::string::npos) << t;
  }
  // Le refus coupe à 120 caractères (pas octets) ; l'invite montre tout.
  std::string longue;
  for (int i = 0; i < 130; ++i) longue += "é";
  std::string cent_vingt;
  for (int i = 0; i < 120; ++i) cent_vingt += "é";
  EXPECT_EQ(_texte_refus(longue, false), std::string(REFUS_HORS_TTY) + cent_vingt + "\n" + std::string(CONSEIL_HORS_TTY));
  EXPECT_NE(_texte_invite(longue, false).find(longue), std::string::npos);
}

// Ni écran plein écran, ni surveillant, ni terminal : refus avec le message sur l'erreur standard, sauf
// quand la politique laisse passer la commande.
TEST(Confirmation, SansTerminal) {
  struct Cas {
    const char* mode;  // nullptr : pas de politique
    const char* commande;
    bool lancee;
    std::string erreur;
  };
  const std::string refus_vide = std::string(REFUS_HORS_TTY) + "(commande vide)\n" + std::string(CONSEIL_HORS_TTY) + "\n";
  const std::vector<Cas> cas = {
      {"ask", "  ls -la \n", false, REFUS_LS},
      {"auto", "ls -la", true, ""},
      {"smart", "ls -la", true, ""},
      {"smart", "rm -rf build", false, std::string(REFUS_HORS_TTY) + "rm -rf build\n" + std::string(CONSEIL_HORS_TTY) + "\n"},
      {nullptr, "ls -la", false, REFUS_LS},
      // Une commande vide n'est jamais approuvée sans question, même en « auto ».
      {"auto", "   ", false, refus_vide},
      {"smart", "", false, refus_vide},
  };
  for (const Cas& c : cas) {
    std::shared_ptr<RunPolicy> politique = c.mode ? std::make_shared<RunPolicy>(c.mode) : nullptr;
    EntreeSansTerminal entree;
    test::CaptureFlux sortie(1), erreur(2);
    EXPECT_EQ(confirmer_run(c.commande, {.policy = politique}), c.lancee) << c.commande;
    EXPECT_EQ(erreur.finir(), c.erreur) << c.commande;
    EXPECT_EQ(sortie.finir(), "");
    if (politique) {
      EXPECT_EQ(politique->mode(), c.mode);
      EXPECT_TRUE(politique->motifs().empty());
    }
  }
}

// Session plein écran : la question passe par l'écran, la réponse est appliquée ici.
TEST(Confirmation, PleinEcran) {
  test::HomeTemp home;
  struct Cas {
    const char* commande;
    Decision reponse;
    bool lancee;
    const char* montree;
    std::string mode;
    std::vector<std::string> motifs;
  };
  const std::vector<Cas> cas = {
      {" ls -la ", Decision::OUI, true, "ls -la", "ask", {}},
      {"ls -la", Decision::NON, false, "ls -la", "ask", {}},
      {"ls -la", Decision::MOTIF, true, "ls -la", "ask", {motif_depuis_commande("ls -la")}},
      {"  ", Decision::MOTIF, true, "(commande vide)", "ask", {}},
      {"ls -la", Decision::TOUJOURS, true, "ls -la", "auto", {}},
  };
  for (const Cas& c : cas) {
    test::EcranFaux ecran;
    ecran.poser_reponse(c.reponse);
    auto politique = std::make_shared<RunPolicy>("ask");
    test::CaptureFlux sortie(1);
    EXPECT_EQ(confirmer_run(c.commande, {.policy = politique}), c.lancee);
    EXPECT_EQ(sortie.finir(), "");
    const auto appels = ecran.appels();
    ASSERT_EQ(appels.size(), 1u);
    EXPECT_EQ(appels[0].operation, "demander_confirmation");
    EXPECT_EQ(appels[0].nom, c.montree);
    EXPECT_EQ(politique->mode(), c.mode);
    EXPECT_EQ(politique->motifs(), c.motifs);
  }
  const std::string config = (home / ".velmora/config.json").string();
  EXPECT_EQ(*charger_mode_fichier(), "auto") << config;
}

// « toujours » quand config.json ne peut être réécrit : le mode vaut pour la session, et c'est dit.
TEST(Confirmation, ToujoursNonEnregistre) {
  test::HomeTemp home;
  std::filesystem::create_directories(home / ".velmora");
  {
    std::FILE* f = std::fopen((home / ".velmora/config.json").c_str(), "w");
    std::fputs("{pas du json", f);
    std::fclose(f);
  }
  test::EcranFaux ecran;
  ecran.poser_reponse(Decision::TOUJOURS);
  auto politique = std::make_shared<RunPolicy>("ask");
  EXPECT_TRUE(confirmer_run("ls", {.policy = politique}));
  EXPECT_EQ(politique->mode(), "auto");
  const auto appels = ecran.appels();
  ASSERT_EQ(appels.size(), 2u);
  EXPECT_EQ(appels[1].operation, "ecrire");
  EXPECT_EQ(appels[1].nom, "mode non enregistré : " + (home / ".velmora/config.json").string() +
                               " n'est pas un JSON valide (fichier laissé intact) — ce mode ne vaut que pour cette session.");
}

// --- Remise au surveillant du clavier ---------------------------------------------------------

// Rend le rendez-vous au repos quoi qu'il arrive dans le test.
struct SansSurveillant {
  ~SansSurveillant() { noter_ecoute(false); }
};

TEST(Remise, SansSurveillantRienNEstDepose) {
  SansSurveillant fin;
  EXPECT_FALSE(ecoute_active());
  EXPECT_EQ(_confirmer_via_ecoute("ls", false), std::nullopt);
  EXPECT_FALSE(attente_ecoute());
  EXPECT_EQ(prendre_demande_ecoute(), std::nullopt);
  livrer_reponse_ecoute(true);  // rien n'attend : sans effet
  EXPECT_FALSE(attente_ecoute());
}

TEST(Remise, PriseUneFoisEtLivraison) {
  SansSurveillant fin;
  noter_ecoute(true);
  EXPECT_TRUE(ecoute_active());
  struct Cas {
    std::function<void()> livrer;
    Decision attendue;
  };
  const std::vector<Cas> cas = {{[] { livrer_reponse_ecoute(true); }, Decision::OUI},
                                {[] { livrer_reponse_ecoute(false); }, Decision::NON},
                                {[] { livrer_reponse_ecoute(Decision::TOUJOURS); }, Decision::TOUJOURS},
                                {[] { livrer_reponse_ecoute(Decision::MOTIF); }, Decision::MOTIF}};
  for (const Cas& c : cas) {
    std::optional<Decision> obtenue;
    std::thread poseur([&] { obtenue = _confirmer_via_ecoute("rm x", true); });
    ASSERT_TRUE(attendre([] { return attente_ecoute(); }));
    const auto prise = prendre_demande_ecoute();
    ASSERT_TRUE(prise.has_value());
    EXPECT_EQ(prise->commande, "rm x");
    EXPECT_TRUE(prise->plain);
    EXPECT_EQ(prendre_demande_ecoute(), std::nullopt);  // une seule fois
    EXPECT_TRUE(attente_ecoute());
    c.livrer();
    poseur.join();
    EXPECT_EQ(obtenue, c.attendue);
    EXPECT_FALSE(attente_ecoute());
    livrer_reponse_ecoute(true);  // plus rien n'attend : la demande suivante repart de NON
  }
}

// Le surveillant s'en va : tout ce qui attend, déposé ou pris, est refusé ; ensuite plus rien n'est déposé.
TEST(Remise, DepartDuSurveillantRefuseTout) {
  SansSurveillant fin;
  noter_ecoute(true);
  std::optional<Decision> a, b, c;
  std::thread ta([&] { a = _confirmer_via_ecoute("a", false); });
  ASSERT_TRUE(attendre([] { return attente_ecoute(); }));
  ASSERT_EQ(prendre_demande_ecoute()->commande, "a");
  std::thread tb([&] { b = _confirmer_via_ecoute("b", false); });
  std::thread tc([&] { c = _confirmer_via_ecoute("c", false); });
  std::this_thread::sleep_for(50ms);  // laisse b et c se déposer (ou non : le résultat est le même)
  noter_ecoute(false);
  ta.join();
  tb.join();
  tc.join();
  EXPECT_EQ(a, Decision::NON);
  // Déposées avant le départ : refusées ; arrivées après : non déposées, elles prennent leur voie.
  EXPECT_NE(b, Decision::OUI);
  EXPECT_NE(c, Decision::OUI);
  EXPECT_FALSE(attente_ecoute());
  EXPECT_EQ(_confirmer_via_ecoute("d", false), std::nullopt);
}

// Une demande déposée mais jamais prise reçoit quand même la réponse livrée (refus de fin de surveillance).
TEST(Remise, LivraisonSansPrise) {
  SansSurveillant fin;
  noter_ecoute(true);
  std::optional<Decision> obtenue;
  std::thread poseur([&] { obtenue = _confirmer_via_ecoute("x", false); });
  ASSERT_TRUE(attendre([] { return attente_ecoute(); }));
  livrer_reponse_ecoute(false);
  poseur.join();
  EXPECT_EQ(obtenue, Decision::NON);
  EXPECT_FALSE(attente_ecoute());
}

// Quatre fils (les sous-agents) demandent en même temps : chaque demande est montrée une fois pour sa
// commande, une à la fois, et chaque réponse revient à celui qui l'a demandée.
TEST(Remise, QuatreFilsChacunSaReponse) {
  SansSurveillant fin;
  constexpr int FILS = 4, DEMANDES = 25;
  const Decision decisions[] = {Decision::OUI, Decision::NON, Decision::TOUJOURS, Decision::MOTIF};
  auto reponse_pour = [&](const std::string& commande) {
    const int f = commande[1] - '0', k = std::stoi(commande.substr(3));
    return decisions[(f + k) % 4];
  };
  noter_ecoute(true);
  std::atomic<int> finis{0}, erreurs{0}, vues{0};
  std::atomic<bool> deux_prises{false};
  std::thread surveillant([&] {
    while (finis.load() < FILS) {
      const auto d = prendre_demande_ecoute();
      if (!d) {
        std::this_thread::sleep_for(100us);
        continue;
      }
      ++vues;
      if (prendre_demande_ecoute()) deux_prises = true;
      livrer_reponse_ecoute(reponse_pour(d->commande));
    }
  });
  std::vector<std::thread> poseurs;
  for (int f = 0; f < FILS; ++f)
    poseurs.emplace_back([&, f] {
      for (int k = 0; k < DEMANDES; ++k) {
        const std::string commande = "t" + std::to_string(f) + " " + std::to_string(k);
        if (_confirmer_via_ecoute(commande, false) != reponse_pour(commande)) ++erreurs;
      }
      ++finis;
    });
  for (auto& p : poseurs) p.join();
  surveillant.join();
  EXPECT_EQ(erreurs.load(), 0);
  EXPECT_EQ(vues.load(), FILS * DEMANDES);
  EXPECT_FALSE(deux_prises.load());
  EXPECT_FALSE(attente_ecoute());
}

// Par le surveillant, « s » et « a » changent la politique comme à l'invite simple.
TEST(Remise, ConfirmerRunParLeSurveillant) {
  SansSurveillant fin;
  test::HomeTemp home;
  auto politique = std::make_shared<RunPolicy>("ask");
  noter_ecoute(true);
  std::vector<std::string> vues;
  std::thread surveillant([&] {
    for (Decision d : {Decision::MOTIF, Decision::NON, Decision::TOUJOURS}) {
      std::optional<DemandeEcoute> prise;
      while (!(prise = prendre_demande_ecoute())) std::this_thread::sleep_for(1ms);
      vues.push_back(prise->commande + (prise->plain ? " (plain)" : ""));
      livrer_reponse_ecoute(d);
    }
  });
  EXPECT_TRUE(confirmer_run(" ls -la ", {.plain = true, .policy = politique}));
  EXPECT_EQ(politique->motifs(), std::vector<std::string>{motif_depuis_commande("ls -la")});
  EXPECT_FALSE(confirmer_run("rm -rf x", {.policy = politique}));
  EXPECT_TRUE(confirmer_run("", {.policy = politique}));
  surveillant.join();
  EXPECT_EQ(vues, (std::vector<std::string>{"ls -la (plain)", "rm -rf x", "(commande vide)"}));
  EXPECT_EQ(politique->mode(), "auto");
}

// --- Question sur un vrai terminal ------------------------------------------------------------

// Enfant : la question posée depuis ce fil (voie « tty »), ou remise par un fil de travail au fil
// principal qui joue le surveillant et répond avec `saisie_tty` (voie « ecoute »), ou posée avec la
// sortie standard dans un fichier (voie « fichier »). Le résultat va sur l'erreur standard.
TEST(ConfirmationEnfant, DISABLED_question) {
  const char* voie = std::getenv("VELMORA_ENFANT_CONFIRMATION");
  if (voie == nullptr) GTEST_SKIP();
  const bool plain = std::getenv("VELMORA_CONFIRMATION_PLAIN") != nullptr;
  auto politique = std::make_shared<RunPolicy>("ask");
  bool lancee = false;
  const std::string v = voie;
  if (v == "ecoute") {
    noter_ecoute(true);
    std::atomic<bool> fini{false};
    std::thread travail([&] {
      lancee = confirmer_run("  ls -la  ", {.plain = plain, .policy = politique});
      fini = true;
    });
    while (!fini) {
      if (const auto d = prendre_demande_ecoute()) livrer_reponse_ecoute(saisie_tty(d->commande, d->plain));
      std::this_thread::sleep_for(10ms);
    }
    noter_ecoute(false);
    travail.join();
  } else if (v == "fichier") {
    std::FILE* f = std::tmpfile();
    std::fflush(stdout);
    const int avant = ::dup(STDOUT_FILENO);
    ::dup2(::fileno(f), STDOUT_FILENO);
    lancee = confirmer_run("  ls -la  ", {.plain = plain, .policy = politique});
    std::fflush(stdout);
    ::dup2(avant, STDOUT_FILENO);
    std::fclose(f);
  } else {
    lancee = confirmer_run("  ls -la  ", {.plain = plain, .policy = politique});
  }
  std::fprintf(stderr, "RESULTAT[%d,%s,%s]RESULTAT\n", lancee ? 1 : 0, politique->mode().c_str(),
               texte::joindre(politique->motifs(), ";").c_str());
}

struct Question {
  std::string sortie;    // tout ce que le terminal a montré, « \r\n » ramenés à « \n »
  std::string resultat;  // « 1,ask,motif » : lancée, mode, motifs
};

Question poser(const std::string& voie, const std::string& touches, bool plain = false) {
  std::map<std::string, std::string> variables{{"VELMORA_ENFANT_CONFIRMATION", voie}};
  if (plain) variables["VELMORA_CONFIRMATION_PLAIN"] = "1";
  test::PseudoTerminal pty(test::options_enfant_terminal("ConfirmationEnfant.DISABLED_question", variables, true));
  if (voie != "fichier") {
    EXPECT_TRUE(pty.attendre("[N] non ")) << pty.sortie();
    pty.envoyer(touches);
  }
  EXPECT_TRUE(pty.attendre("]RESULTAT")) << pty.sortie();
  pty.attendre_fin(10s);
  Question q;
  q.sortie = texte::remplacer_tout(pty.sortie(), "\r\n", "\n");
  const auto debut = q.sortie.find("RESULTAT["), fin = q.sortie.find("]RESULTAT");
  if (debut != std::string::npos && fin != std::string::npos) q.resultat = q.sortie.substr(debut + 9, fin - debut - 9);
  return q;
}

TEST(Confirmation, ReponsesAuTerminal) {
  test::HomeTemp home;
  const std::string motif = motif_depuis_commande("ls -la");
  struct Cas {
    const char* voie;
    std::string touches;
    std::string resultat;
  };
  const std::vector<Cas> cas = {
      {"tty", "o\n", "1,ask,"},
      {"tty", "oui\n", "1,ask,"},
      {"tty", " A \n", "1,auto,"},
      {"tty", "s\n", "1,ask," + motif},
      {"tty", "N\n", "0,ask,"},
      {"tty", "\n", "0,ask,"},
      {"tty", "   \n", "0,ask,"},
      {"tty", "\x03", "0,ask,"},
      {"tty", "\x04", "0,ask,"},
      {"tty", "\xff\n", "0,ask,"},
      // Les touches d'édition du terminal ; Échap reste un caractère de la réponse, qui refuse.
      {"tty", "xx\x15o\n", "1,ask,"},
      {"tty", "no\x7f\x7fo\n", "1,ask,"},
      {"tty", "o\x1b\n", "0,ask,"},
      {"ecoute", "\x1b[Ao\n", "0,ask,"},
      {"ecoute", "s\n", "1,ask," + motif},
      {"ecoute", "a\n", "1,auto,"},
      {"ecoute", "\x03", "0,ask,"},
      {"ecoute", "\x04", "0,ask,"},
  };
  const std::string invite = "\n" ESC "[38;2;220;90;70m" ESC "[1mConfirmation requise avant run" ESC "[0m\n  " ESC
                             "[38;2;255;107;26mls -la" ESC "[0m\n" ESC "[38;2;236;234;228m" +
                             std::string(_INVITE) + ESC "[0m";
  for (const Cas& c : cas) {
    const Question q = poser(c.voie, c.touches);
    EXPECT_EQ(q.resultat, c.resultat) << c.voie << " " << texte::repr(c.touches) << "\n" << q.sortie;
    const auto i = q.sortie.find(invite);
    ASSERT_NE(i, std::string::npos) << q.sortie;
    // Après la réponse, le résultat commence sur une ligne neuve.
    const auto r = q.sortie.find("RESULTAT[");
    ASSERT_NE(r, std::string::npos) << q.sortie;
    ASSERT_GT(r, 0u);
    EXPECT_EQ(q.sortie[r - 1], '\n') << texte::repr(q.sortie.substr(i));
  }
  std::remove((home / ".velmora/config.json").c_str());
}

TEST(Confirmation, TerminalSansCouleursEtSortieRedirigee) {
  test::HomeTemp home;
  const Question simple = poser("tty", "o\n", true);
  EXPECT_EQ(simple.resultat, "1,ask,");
  const auto i = simple.sortie.find(INVITE_SIMPLE);
  ASSERT_NE(i, std::string::npos) << simple.sortie;
  EXPECT_EQ(simple.sortie.find('\x1b', i), std::string::npos);
  // Sortie standard dans un fichier, entrée sur le terminal : refusée sans question.
  const Question fichier = poser("fichier", "");
  EXPECT_EQ(fichier.resultat, "0,ask,");
  EXPECT_NE(fichier.sortie.find(REFUS_LS), std::string::npos) << fichier.sortie;
  EXPECT_EQ(fichier.sortie.find("Confirmation requise"), std::string::npos);
}

// La fin du programme refuse la question que la surveillance du clavier tient encore : le fil qui
// l'attend est réveillé avec un refus, et toute question suivante est refusée sans être posée. Dans un
// enfant : le refus de fin vaut pour tout le processus.
TEST(ConfirmationFin, QuestionOuverteRefuseeParLaFin) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        noter_ecoute(true);
        std::promise<std::optional<Decision>> reponse;
        std::future<std::optional<Decision>> vue = reponse.get_future();
        std::thread fil([&] { reponse.set_value(_confirmer_via_ecoute("rm -rf x", true)); });
        int code = 0;
        if (!test::attendre_que([] { return attente_ecoute(); })) code = 2;  // la question n'est pas déposée
        refuser_questions_pour_la_fin();
        if (vue.wait_for(10s) != std::future_status::ready) {
          std::fprintf(stderr, "question jamais libérée\n");
          std::_Exit(3);
        }
        fil.join();
        const std::optional<Decision> d = vue.get();
        if (code == 0 && d != Decision::NON) code = 4;
        if (code == 0 && _confirmer_via_ecoute("ls", true) != Decision::NON) code = 5;
        std::fflush(nullptr);
        std::_Exit(code);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velmora::console
