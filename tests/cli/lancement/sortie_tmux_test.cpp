// Toutes les sorties du vrai programme dans un vrai terminal (tmux), dans chaque mode : plein écran
// (Ctrl-D, « q », double Ctrl-C, SIGHUP et SIGTERM), mode ligne et prompt simple (Ctrl-D, « q » et
// Ctrl-C après une requête interrompue pendant sa commande, SIGHUP pendant la commande, double Ctrl-C
// pendant l'attente de la requête interrompue), requête unique (double Ctrl-C pendant la commande ou
// pendant un appel MCP sans réponse, sortie standard au terminal ou dans un tube dont le lecteur
// part). Après chacune, le statut est le bon, le terminal est rendu tel qu'il était (`stty -a`
// identique avant et après) et aucun enfant de Velmora ne vit encore : ni un serveur MCP stdio qui
// ignore la fin de son entrée et SIGTERM, ni une commande `sleep` lancée par le modèle.
#include <csignal>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "cli/lancement/binaire.hpp"
#include "fakes/pairs_mcp.hpp"
#include "outils/tmux.hpp"

namespace velmora::test {
namespace {

using ordered_json = velmora::json::Valeur;

// Serveur MCP stdio têtu : écrit son pid, répond à l'initialisation et à la liste des outils, ignore la
// fin de son entrée et SIGTERM (seul SIGKILL l'arrête). Son outil « bloque » ne répond jamais (un
// fichier `<fichier du pid>.appel` dit qu'il a été appelé).
constexpr const char* MCP_TETU = R"(import fs from "node:fs";
fs.writeFileSync(process.argv[2], String(process.pid));
process.on("SIGTERM", () => {});
setInterval(() => {}, 1000);
const envoyer = (m) => process.stdout.write(JSON.stringify(m) + "\n");
let tampon = "";
process.stdin.on("data", (d) => {
  tampon += d;
  for (let i; (i = tampon.indexOf("\n")) >= 0;) {
    const m = JSON.parse(tampon.slice(0, i));
    tampon = tampon.slice(i + 1);
    if (m.id === undefined) continue;
    if (m.method === "initialize")
      envoyer({ jsonrpc: "2.0", id: m.id, result: { protocolVersion: m.params.protocolVersion,
               capabilities: { tools: {} }, serverInfo: { name: "tetu", version: "1" } } });
    else if (m.method === "tools/call") fs.writeFileSync(process.argv[2] + ".appel", "");
    else envoyer({ jsonrpc: "2.0", id: m.id, result: { tools: [{ name: "bloque", inputSchema: { type: "object" } }] } });
  }
});
process.stdin.on("end", () => {});
)";

// Le contenu d'un fichier de /proc, vide quand il ne se lit pas : un processus qui finit pendant la
// lecture rend ESRCH, que std::ifstream changerait en exception.
std::string lire_proc(const std::string& chemin) {
  std::string texte;
  const int fd = ::open(chemin.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return texte;
  char tampon[4096];
  for (ssize_t n; (n = ::read(fd, tampon, sizeof tampon)) > 0;) texte.append(tampon, static_cast<std::size_t>(n));
  ::close(fd);
  return texte;
}

bool vivant(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  const std::string etat = lire_proc("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t p = etat.rfind(')');
  return p != std::string::npos && etat.substr(p + 2, 1) != "Z";  // un zombie compte comme parti
}

// Attend (10 s au plus, ou `limite`) que `ok` soit vrai.
template <typename F>
bool attendre_que(F ok, std::chrono::milliseconds limite = std::chrono::seconds(10)) {
  const auto fin = std::chrono::steady_clock::now() + limite;
  for (;;) {
    if (ok()) return true;
    if (std::chrono::steady_clock::now() >= fin) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Le pid lu dans `fichier` une fois qu'il y est écrit (-1 au bout de 10 s).
pid_t pid_ecrit(const EspaceTemp& espace, const std::string& fichier) {
  pid_t pid = -1;
  attendre_que([&] {
    if (!espace.existe(fichier)) return false;
    const std::string t = espace.lire(fichier);
    if (t.empty()) return false;
    pid = static_cast<pid_t>(std::stol(t));
    return true;
  });
  return pid;
}

// Le premier enfant de `parent` (le programme lancé par le script du panneau), -1 sans enfant.
pid_t enfant_de(pid_t parent) {
  std::istringstream f(lire_proc("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children"));
  long pid = -1;
  return (f >> pid) ? static_cast<pid_t>(pid) : -1;
}

// Attend (10 s au plus) que le signal `signal` envoyé à `pid` lui soit remis (plus en attente).
bool signal_remis(pid_t pid, int signal) {
  const unsigned long long bit = 1ULL << (signal - 1);
  return attendre_que([&] {
    std::istringstream f(lire_proc("/proc/" + std::to_string(pid) + "/status"));
    for (std::string ligne; std::getline(f, ligne);)
      if ((ligne.rfind("SigPnd:", 0) == 0 || ligne.rfind("ShdPnd:", 0) == 0) &&
          (std::stoull(ligne.substr(7), nullptr, 16) & bit) != 0)
        return false;
    return true;
  });
}

// Vrai quand le terminal de Velmora (son entrée standard) est en mode canonique : la surveillance du
// clavier d'une requête (mode cbreak) est finie.
bool canonique(pid_t velmora) {
  const int fd = ::open(("/proc/" + std::to_string(velmora) + "/fd/0").c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  termios attributs{};
  const bool oui = ::tcgetattr(fd, &attributs) == 0 && (attributs.c_lflag & ICANON) != 0;
  ::close(fd);
  return oui;
}

// Le lecteur du tube de `velmora` (l'autre enfant du shell qui les a lancés tous deux), -1 sans lui.
pid_t lecteur_du_tube(pid_t velmora) {
  const std::string etat = lire_proc("/proc/" + std::to_string(velmora) + "/stat");
  const std::size_t p = etat.rfind(')');
  if (p == std::string::npos) return -1;
  const pid_t shell = static_cast<pid_t>(std::stol(etat.substr(p + 4)));
  std::istringstream f(lire_proc("/proc/" + std::to_string(shell) + "/task/" + std::to_string(shell) + "/children"));
  pid_t lecteur = -1;
  for (long pid; f >> pid;)
    if (pid != velmora) lecteur = static_cast<pid_t>(pid);
  return lecteur;
}

// `SessionTmux::attendre` sur une durée plus longue : l'attente bornée d'une requête interrompue
// (15 s) passe avant que l'invite ne revienne.
bool attendre_longtemps(const SessionTmux& t, const std::string& texte, int fois) {
  for (int i = 0; i < 4; ++i)
    if (t.attendre(texte, fois)) return true;
  return false;
}

// `requete_unique_tube` : la requête unique, sa sortie standard lue par `cat` au bout d'un tube ;
// `*_entree_fermee` : lancé sans entrée standard (`<&-`).
enum class Mode { plein_ecran, ligne, simple, requete_unique, requete_unique_tube, ligne_entree_fermee, simple_entree_fermee };
bool unique(Mode m) { return m == Mode::requete_unique || m == Mode::requete_unique_tube; }

struct Sortie {
  const char* nom;
  Mode mode;
  bool pendant_une_commande;  // une commande `sleep` du modèle tourne au moment de sortir
  bool apres_interruption;    // Ctrl-C pendant la commande, puis retour de l'invite avant de sortir
  std::function<void(const SessionTmux&, pid_t velmora)> sortir;
  int statut;  // statut montré par le script après la sortie
  // Durée au plus de la sortie, quand elle ne doit attendre ni la commande ni une attente bornée (la
  // borne laisse de la marge à une machine chargée).
  std::optional<std::chrono::milliseconds> borne = std::nullopt;
  // Lancé avec les vidages de mémoire permis (`ulimit -c unlimited`) : la fin n'en laisse aucun.
  bool coeur_permis = false;
};

// Le programme lancé par `sh`, les vidages de mémoire permis.
constexpr const char* COEUR_PERMIS = "sh' '-c' 'ulimit -c unlimited; exec \"$0\" \"$@\"' '";

void PrintTo(const Sortie& s, std::ostream* o) { *o << s.nom; }

// Réponses du modèle : une commande `run` qui écrit son pid dans `sleep.pid` puis fait `suite` (shell),
// puis le texte « fini ».
std::vector<ReponseScriptee> commande_puis_fini(const fs::path& racine, const std::string& suite) {
  const std::string commande = "echo $$ > '" + (racine / "sleep.pid").string() + "'; " + suite;
  return std::vector{reponse_outil("run", {{"command", commande}}), reponse_texte("fini")};
}

// La suite qui attend que le test crée `suite` dans l'espace.
std::string jusqu_a_suite(const fs::path& racine) {
  return "while [ ! -e '" + (racine / "suite").string() + "' ]; do sleep 0.05; done";
}

// Le programme lancé dans le panneau (arguments séparés par « ' ' », voir `script_lancement`) et
// l'invite qu'il montre quand il attend une ligne.
std::string programme(Mode mode, const std::string& hote) {
  const std::string v = VELMORA_BINAIRE;
  switch (mode) {
    case Mode::plein_ecran: return v;
    case Mode::ligne: return v + "' '--host' '" + hote;
    case Mode::simple: return v + "' '--plain";
    case Mode::requete_unique: return v + "' 'attends";
    case Mode::requete_unique_tube: return v + "' 'attends' | 'cat";
    // `>&'1'` ne change rien : seulement un mot après la fermeture, que le script referme d'une apostrophe.
    case Mode::ligne_entree_fermee: return v + "' '--host' '" + hote + "' <&- >&'1";
    case Mode::simple_entree_fermee: return v + "' '--plain' <&- >&'1";
  }
  return v;
}
std::string invite(Mode mode) {
  switch (mode) {
    case Mode::plein_ecran: return "[■] Velmora › ";
    case Mode::ligne: return "Velmora › ";
    case Mode::simple: return "> /";
    case Mode::requete_unique:
    case Mode::requete_unique_tube:
    case Mode::ligne_entree_fermee:
    case Mode::simple_entree_fermee: return "";
  }
  return "";
}

// Velmora lancé dans `mode` (sous tmux) avec le serveur têtu déclaré dans le fichier de l'utilisateur
// (celui de l'espace demanderait d'abord l'accord) et un modèle qui répond à la suite ce que
// `reponses` donne pour la racine de l'espace.
struct Banc {
  DossierTemp home{"velmora-home"};
  EspaceTemp espace;
  FauxServeurHttp serveur;
  std::unique_ptr<SessionTmux> t;
  pid_t mcp = -1;
  pid_t velmora = -1;

  // `avant` : lanceur placé devant le programme (arguments séparés comme dans `programme`).
  Banc(Mode mode, const std::function<std::vector<ReponseScriptee>(const fs::path&)>& reponses,
       const std::string& avant = "") {
    const fs::path script_mcp = espace.ecrire("mcp_tetu.mjs", MCP_TETU);
    ecrire_fichier(home / ".velmora" / "mcp.json",
                   json::dumps(ordered_json{
                       {"mcpServers",
                        {{"tetu", {{"command", node()}, {"args", {script_mcp.string(), (espace.racine() / "mcp.pid").string()}}}}}}}));
    serveur.repondre_suite("POST", "/api/chat", reponses(espace.racine()));
    std::map<std::string, std::string> extra{{"TERM", "xterm-256color"}, {"VELMORA_RUN_MODE", "auto"}};
    if (mode == Mode::ligne) extra["NO_COLOR"] = "1";
    const processus::Environnement env = env_velmora(home.chemin(), serveur.url(), extra);
    t = std::make_unique<SessionTmux>(
        espace.ecrire("lancer.sh", script_lancement(espace.racine(), env, avant + programme(mode, serveur.url()))));
  }
  ~Banc() {
    // Filet : rien ne doit rester, même en échec.
    if (mcp > 0 && vivant(mcp)) ::kill(mcp, SIGKILL);
  }

  // Le serveur MCP démarré, puis le processus de Velmora (enfant du script du panneau).
  void demarre() {
    mcp = pid_ecrit(espace, "mcp.pid");
    ASSERT_GT(mcp, 0) << t->ecran();
    ASSERT_TRUE(vivant(mcp));
    const pid_t shell = static_cast<pid_t>(std::stol(t->tmux({"list-panes", "-F", "#{pane_pid}"}).sortie.texte()));
    velmora = enfant_de(shell);
    ASSERT_GT(velmora, 0);
  }

  // Après la sortie : le statut montré par le script, le terminal rendu, le serveur MCP arrêté.
  void verifier_sortie(int statut) {
    ASSERT_TRUE(t->attendre("FIN-DU-TEST")) << t->ecran();
    EXPECT_NE(t->ecran(200).find("statut=" + std::to_string(statut)), std::string::npos) << t->ecran(200);
    EXPECT_EQ(espace.lire("stty-avant"), espace.lire("stty-apres"));
    EXPECT_TRUE(attendre_que([&] { return !vivant(mcp); })) << "serveur MCP laissé en vie";
  }
};

class SortiesTmux : public ::testing::TestWithParam<Sortie> {};

TEST_P(SortiesTmux, TerminalRenduEtAucunEnfantLaisse) {
  const Sortie& s = GetParam();
  Banc banc(
      s.mode,
      [](const fs::path& racine) { return commande_puis_fini(racine, "exec sleep 1000"); },
      s.coeur_permis ? COEUR_PERMIS : "");
  const SessionTmux& t = *banc.t;
  if (s.mode != Mode::requete_unique) {
    ASSERT_TRUE(t.attendre(invite(s.mode))) << t.ecran();
  }
  ASSERT_NO_FATAL_FAILURE(banc.demarre());

  pid_t sleep_pid = -1;
  if (s.pendant_une_commande) {
    if (s.mode != Mode::requete_unique) t.touches({"attends", "Enter"});
    sleep_pid = pid_ecrit(banc.espace, "sleep.pid");
    ASSERT_GT(sleep_pid, 0) << t.ecran();
    ASSERT_TRUE(vivant(sleep_pid));
  }
  struct FiletCommande {
    const pid_t& pid;
    ~FiletCommande() {
      if (pid > 0 && vivant(pid)) ::kill(-pid, SIGKILL);
    }
  } filet{sleep_pid};
  if (s.apres_interruption) {
    // La commande n'est pas atteinte par l'annulation : l'invite revient après l'attente bornée.
    t.touches({"C-c"});
    ASSERT_TRUE(attendre_longtemps(t, invite(s.mode), 2)) << t.ecran();
    ASSERT_TRUE(vivant(sleep_pid));
  }

  s.sortir(t, banc.velmora);
  if (s.borne) {
    EXPECT_TRUE(attendre_que([&] { return !vivant(banc.velmora); }, *s.borne)) << "pas fini dans la borne\n" << t.ecran();
  }
  banc.verifier_sortie(s.statut);
  if (sleep_pid > 0) {
    EXPECT_TRUE(attendre_que([&] { return !vivant(sleep_pid); })) << "commande laissée en vie";
  }
  if (s.coeur_permis) {
    EXPECT_EQ(t.ecran(200).find("core dumped"), std::string::npos) << t.ecran(200);
    for (const auto& f : fs::directory_iterator(banc.espace.racine()))
      EXPECT_NE(f.path().filename().string().rfind("core", 0), 0u) << "vidage de mémoire laissé : " << f.path();
  }
}

// Une requête que ni l'annulation ni la fin des commandes n'arrêtent (un appel d'outil MCP sans
// réponse) : le programme sort sans rien détruire de ce que son fil touche encore (pas de plantage),
// terminal rendu et serveur arrêté. Après un Ctrl-C et les attentes bornées, ou aussitôt sur un double
// Ctrl-C.
struct Blocage {
  const char* nom;
  Mode mode;
  std::function<void(const SessionTmux&, pid_t velmora)> sortir;
  int statut;
  std::optional<std::chrono::seconds> borne = std::nullopt;  // voir `Sortie::borne`
};

void PrintTo(const Blocage& b, std::ostream* o) { *o << b.nom; }

class RequeteBloqueeTmux : public ::testing::TestWithParam<Blocage> {};

TEST_P(RequeteBloqueeTmux, SortieSansPlantage) {
  const Blocage& b = GetParam();
  Banc banc(b.mode, [](const fs::path&) {
    return std::vector{reponse_outil("mcp_tetu_bloque", ordered_json::object()), reponse_texte("fini")};
  });
  const SessionTmux& t = *banc.t;
  if (!unique(b.mode)) {
    ASSERT_TRUE(t.attendre(invite(b.mode))) << t.ecran();
  }
  ASSERT_NO_FATAL_FAILURE(banc.demarre());
  if (!unique(b.mode)) t.touches({"attends", "Enter"});
  ASSERT_TRUE(attendre_que([&] { return banc.espace.existe("mcp.pid.appel"); })) << t.ecran();
  b.sortir(t, banc.velmora);
  if (b.borne) {
    EXPECT_TRUE(attendre_que([&] { return !vivant(banc.velmora); }, *b.borne)) << "pas fini dans la borne\n" << t.ecran();
  }
  ASSERT_TRUE(attendre_longtemps(t, "FIN-DU-TEST", 1)) << t.ecran();
  banc.verifier_sortie(b.statut);
}

// Requête unique dont le lecteur de la sortie (`cat`) part pendant la commande du modèle : la ligne
// suivante n'a plus de lecteur (SIGPIPE). Le programme finit comme sur un autre signal de fin :
// terminal rendu et serveur MCP arrêté, rien laissé derrière.
TEST(SortieTubeTmux, LecteurPartiPendantLaCommande) {
  Banc banc(Mode::requete_unique_tube,
            [](const fs::path& racine) { return commande_puis_fini(racine, jusqu_a_suite(racine)); });
  const SessionTmux& t = *banc.t;
  ASSERT_NO_FATAL_FAILURE(banc.demarre());
  ASSERT_GT(pid_ecrit(banc.espace, "sleep.pid"), 0) << t.ecran();
  const pid_t lecteur = lecteur_du_tube(banc.velmora);
  ASSERT_GT(lecteur, 0);
  ::kill(lecteur, SIGKILL);
  ASSERT_TRUE(attendre_que([&] { return !vivant(lecteur); }));
  banc.espace.ecrire("suite", "");
  // Statut du tube : celui de `cat`, tué.
  banc.verifier_sortie(128 + SIGKILL);
  EXPECT_TRUE(attendre_que([&] { return !vivant(banc.velmora); }));
}

// Fin de session par Ctrl-D, « q » ou Ctrl-C, à l'invite du mode ligne comme du prompt simple.
void ctrl_d(const SessionTmux& t, pid_t) { t.touches({"C-d"}); }
void mot_q(const SessionTmux& t, pid_t) { t.touches({"q", "Enter"}); }
void ctrl_c(const SessionTmux& t, pid_t) { t.touches({"C-c"}); }
void sighup(const SessionTmux&, pid_t v) { ::kill(v, SIGHUP); }

// Double Ctrl-C pendant la commande d'une requête unique : le second est envoyé une fois le premier
// remis (deux SIGINT encore en attente n'en font qu'un), puis le programme sort aussitôt.
void double_ctrl_c(const SessionTmux&, pid_t v) {
  ::kill(v, SIGINT);
  ASSERT_TRUE(signal_remis(v, SIGINT));
  ::kill(v, SIGINT);
}

// Double Ctrl-C au clavier d'une requête unique dont la sortie passe par un tube : le premier arrête
// aussi le lecteur du tube (`cat`), et le second arrive une fois ce lecteur parti. La dernière ligne
// n'a plus où aller (EPIPE) : la sortie a lieu quand même, serveur MCP arrêté.
void double_ctrl_c_lecteur_parti(const SessionTmux& t, pid_t v) {
  const pid_t lecteur = lecteur_du_tube(v);
  ASSERT_GT(lecteur, 0);
  t.touches({"C-c"});
  ASSERT_TRUE(signal_remis(v, SIGINT));
  ASSERT_TRUE(attendre_que([&] { return !vivant(lecteur); }));
  t.touches({"C-c"});
}

// Double Ctrl-C au prompt d'une requête interrompue dont le fil vit encore : le second Ctrl-C arrive
// pendant l'attente bornée du fil (une fois la surveillance du clavier finie) et sort du programme.
void double_ctrl_c_pendant_l_attente(const SessionTmux& t, pid_t v) {
  ASSERT_TRUE(attendre_que([&] { return !canonique(v); })) << "surveillance du clavier absente";
  t.touches({"C-c"});
  ASSERT_TRUE(attendre_que([&] { return canonique(v); })) << t.ecran();
  t.touches({"C-c"});
}

// Ctrl-\\ (SIGQUIT) au clavier.
void ctrl_barre(const SessionTmux& t, pid_t) { t.touches({"C-\\"}); }

// Ctrl-C pendant la commande, puis Ctrl-D pendant l'attente bornée de la requête annulée (la
// surveillance du clavier finie) : la fin de l'entrée finit la session dans la seconde (l'au revoir),
// sans attendre la borne de 15 s ; l'arrêt des serveurs suit.
void ctrl_c_puis_ctrl_d(const SessionTmux& t, pid_t v) {
  ASSERT_TRUE(attendre_que([&] { return !canonique(v); })) << "surveillance du clavier absente";
  t.touches({"C-c"});
  ASSERT_TRUE(attendre_que([&] { return canonique(v); })) << t.ecran();
  t.touches({"C-d"});
  EXPECT_TRUE(attendre_que([&] { return t.ecran().find("À bientôt") != std::string::npos; }, std::chrono::seconds(1)))
      << "session pas finie dans la seconde\n" << t.ecran();
}

INSTANTIATE_TEST_SUITE_P(
    Blocages, RequeteBloqueeTmux,
    ::testing::Values(
        Blocage{"PleinEcran", Mode::plein_ecran, [](const SessionTmux& t, pid_t) { t.touches({"C-c", "C-c"}); }, 0},
        Blocage{"Simple", Mode::simple,
                [](const SessionTmux& t, pid_t) {
                  t.touches({"C-c"});
                  ASSERT_TRUE(attendre_longtemps(t, invite(Mode::simple), 2)) << t.ecran();
                  t.touches({"C-d"});
                },
                0},
        // Le double Ctrl-C n'attend ni l'appel (120 s) ni l'attente bornée du fil (15 s).
        Blocage{"SimpleDoubleCtrlC", Mode::simple, double_ctrl_c_pendant_l_attente, 0, std::chrono::seconds(5)},
        Blocage{"RequeteUniqueDoubleCtrlC", Mode::requete_unique, double_ctrl_c, 130, std::chrono::seconds(5)},
        // Statut de `cat`, arrêté par le premier Ctrl-C.
        Blocage{"RequeteUniqueTubeDoubleCtrlC", Mode::requete_unique_tube, double_ctrl_c_lecteur_parti, 128 + SIGINT,
                std::chrono::seconds(5)}),
    [](const ::testing::TestParamInfo<Blocage>& i) { return std::string(i.param.nom); });

INSTANTIATE_TEST_SUITE_P(
    Sorties, SortiesTmux,
    ::testing::Values(
        Sortie{"CtrlD", Mode::plein_ecran, true, false, ctrl_d, 0},
        Sortie{"Q", Mode::plein_ecran, false, false, mot_q, 0},
        Sortie{"DoubleCtrlC", Mode::plein_ecran, true, false, [](const SessionTmux& t, pid_t) { t.touches({"C-c", "C-c"}); }, 0},
        Sortie{"SIGHUP", Mode::plein_ecran, true, false, sighup, 128 + SIGHUP},
        Sortie{"SIGTERM", Mode::plein_ecran, true, false, [](const SessionTmux&, pid_t v) { ::kill(v, SIGTERM); }, 128 + SIGTERM},
        Sortie{"LigneCtrlD", Mode::ligne, true, true, ctrl_d, 0},
        Sortie{"LigneQ", Mode::ligne, true, true, mot_q, 0},
        Sortie{"LigneCtrlC", Mode::ligne, true, true, ctrl_c, 0},
        Sortie{"LigneSIGHUP", Mode::ligne, true, false, sighup, 128 + SIGHUP},
        // Ctrl-D pendant la commande finit la session : la commande est tuée au lieu d'être attendue.
        Sortie{"LigneCtrlDPendantLaCommande", Mode::ligne, true, false, ctrl_d, 0, std::chrono::seconds(5)},
        // Le double Ctrl-C est la sortie du programme : la commande est tuée au lieu d'être attendue 15 s.
        Sortie{"LigneDoubleCtrlC", Mode::ligne, true, false, double_ctrl_c_pendant_l_attente, 0, std::chrono::seconds(5)},
        Sortie{"SimpleCtrlD", Mode::simple, true, true, ctrl_d, 0},
        Sortie{"SimpleQ", Mode::simple, true, true, mot_q, 0},
        Sortie{"SimpleCtrlC", Mode::simple, true, true, ctrl_c, 0},
        Sortie{"SimpleSIGHUP", Mode::simple, true, false, sighup, 128 + SIGHUP},
        Sortie{"SimpleDoubleCtrlC", Mode::simple, true, false, double_ctrl_c_pendant_l_attente, 0, std::chrono::seconds(5)},
        // Le double Ctrl-C est la sortie du programme : elle n'attend ni la fin de la commande (1000 s)
        // ni l'arrêt poli du serveur têtu (environ 0,6 s en tout).
        Sortie{"RequeteUniqueDoubleCtrlC", Mode::requete_unique, true, false, double_ctrl_c, 130, std::chrono::seconds(2)},
        // Ctrl-\\ prend le chemin de SIGTERM : terminal rendu, commande et serveur arrêtés, fin par SIGQUIT
        // sans vidage de mémoire.
        Sortie{"LigneSIGQUIT", Mode::ligne, true, false, ctrl_barre, 128 + SIGQUIT, std::nullopt, true},
        Sortie{"SimpleSIGQUIT", Mode::simple, true, false, ctrl_barre, 128 + SIGQUIT, std::nullopt, true},
        Sortie{"RequeteUniqueSIGQUIT", Mode::requete_unique, true, false, ctrl_barre, 128 + SIGQUIT, std::nullopt, true},
        Sortie{"LigneCtrlCPuisCtrlD", Mode::ligne, true, false, ctrl_c_puis_ctrl_d, 0}),
    [](const ::testing::TestParamInfo<Sortie>& i) { return std::string(i.param.nom); });

// Lancé sans entrée standard, en mode ligne comme au prompt simple : la fin de l'entrée, aussitôt
// (aucun tube du programme ne prend le descripteur 0 laissé libre).
class EntreeFermeeTmux : public ::testing::TestWithParam<Mode> {};

TEST_P(EntreeFermeeTmux, FinAussitot) {
  Banc banc(GetParam(), [](const fs::path&) { return std::vector{reponse_texte("fini")}; });
  banc.mcp = pid_ecrit(banc.espace, "mcp.pid");
  banc.verifier_sortie(0);
}

std::string nom_entree_fermee(Mode m) { return m == Mode::ligne_entree_fermee ? "Ligne" : "Simple"; }
void PrintTo(Mode m, std::ostream* o) { *o << nom_entree_fermee(m); }

INSTANTIATE_TEST_SUITE_P(Modes, EntreeFermeeTmux, ::testing::Values(Mode::ligne_entree_fermee, Mode::simple_entree_fermee),
                         [](const ::testing::TestParamInfo<Mode>& i) { return nom_entree_fermee(i.param); });

// Une touche d'annulation pendant une commande que l'annulation n'atteint pas répond aussitôt : une
// ligne de statut dit l'interruption et que Ctrl-C encore quitte ; puis Ctrl-C quitte bien.
struct Annulation {
  const char* nom;
  Mode mode;
  const char* touche;
  int statut;
};

void PrintTo(const Annulation& a, std::ostream* o) { *o << a.nom; }

class AnnulationTmux : public ::testing::TestWithParam<Annulation> {};

TEST_P(AnnulationTmux, LigneDeStatutAussitot) {
  const Annulation& a = GetParam();
  Banc banc(a.mode, [](const fs::path& racine) { return commande_puis_fini(racine, "exec sleep 1000"); });
  const SessionTmux& t = *banc.t;
  if (!unique(a.mode)) {
    ASSERT_TRUE(t.attendre(invite(a.mode))) << t.ecran();
  }
  ASSERT_NO_FATAL_FAILURE(banc.demarre());
  if (!unique(a.mode)) t.touches({"attends", "Enter"});
  const pid_t sleep_pid = pid_ecrit(banc.espace, "sleep.pid");
  ASSERT_GT(sleep_pid, 0) << t.ecran();
  struct FiletCommande {
    pid_t pid;
    ~FiletCommande() {
      if (vivant(pid)) ::kill(-pid, SIGKILL);
    }
  } filet{sleep_pid};
  if (a.mode != Mode::plein_ecran) {
    ASSERT_TRUE(attendre_que([&] { return a.mode == Mode::requete_unique || !canonique(banc.velmora); }));
  }
  ASSERT_EQ(t.ecran(200).find("Ctrl-C encore pour quitter"), std::string::npos) << t.ecran(200);
  t.touches({a.touche});
  const auto statut_vu = [&] {
    const std::string e = t.ecran(200);
    return (e.find("interruption") != std::string::npos || e.find("interromp") != std::string::npos) &&
           e.find("Ctrl-C encore pour quitter") != std::string::npos;
  };
  EXPECT_TRUE(attendre_que(statut_vu, std::chrono::seconds(1))) << t.ecran(200);
  EXPECT_TRUE(vivant(sleep_pid));
  // En plein écran, le second Ctrl-C ne quitte qu'avant 1,2 s : deux d'un coup quittent à coup sûr.
  if (a.mode == Mode::plein_ecran) t.touches({"C-c", "C-c"});
  else t.touches({"C-c"});
  banc.verifier_sortie(a.statut);
  EXPECT_TRUE(attendre_que([&] { return !vivant(sleep_pid); })) << "commande laissée en vie";
}

INSTANTIATE_TEST_SUITE_P(
    Touches, AnnulationTmux,
    ::testing::Values(Annulation{"PleinEcranEchap", Mode::plein_ecran, "Escape", 0},
                      Annulation{"SimpleCtrlC", Mode::simple, "C-c", 0},
                      Annulation{"LigneCtrlC", Mode::ligne, "C-c", 0},
                      Annulation{"RequeteUniqueCtrlC", Mode::requete_unique, "C-c", 130}),
    [](const ::testing::TestParamInfo<Annulation>& i) { return std::string(i.param.nom); });

// Une commande qui finit en échec après l'interruption de sa requête : sa trace ne passe pas pour un
// échec ordinaire, une ligne de statut dit qu'elle a continué après l'interruption.
TEST(AnnulationTmux, CommandeFinieApresLInterruption) {
  Banc banc(Mode::plein_ecran,
            [](const fs::path& racine) { return commande_puis_fini(racine, jusqu_a_suite(racine) + "; exit 3"); });
  const SessionTmux& t = *banc.t;
  ASSERT_TRUE(t.attendre(invite(Mode::plein_ecran))) << t.ecran();
  ASSERT_NO_FATAL_FAILURE(banc.demarre());
  t.touches({"attends", "Enter"});
  ASSERT_GT(pid_ecrit(banc.espace, "sleep.pid"), 0) << t.ecran();
  t.touches({"Escape"});
  ASSERT_TRUE(t.attendre("interruption demandée")) << t.ecran();
  banc.espace.ecrire("suite", "");
  ASSERT_TRUE(t.attendre("· interrompu")) << t.ecran();
  const std::string e = t.ecran();
  const std::size_t echec = e.find("échec — code 3");
  ASSERT_NE(echec, std::string::npos) << e;
  EXPECT_NE(e.find("a continué après l'interruption", echec), std::string::npos) << e;
  t.touches({"C-d"});
  banc.verifier_sortie(0);
}

// Un SIGINT venu d'ailleurs (`kill -INT`) pendant que le plein écran ou l'invite du mode ligne tient le
// terminal en mode brut : le programme le prend lui-même et continue, le terminal reste dans son mode
// (pas rendu en mode canonique, écran alternatif gardé en plein écran), puis la session finit comme
// d'habitude.
class SigintDAilleursTmux : public ::testing::TestWithParam<Mode> {};

TEST_P(SigintDAilleursTmux, TerminalGardeSonMode) {
  const Mode mode = GetParam();
  Banc banc(mode, [](const fs::path&) { return std::vector{reponse_texte("fini")}; });
  const SessionTmux& t = *banc.t;
  ASSERT_TRUE(t.attendre(invite(mode))) << t.ecran();
  ASSERT_NO_FATAL_FAILURE(banc.demarre());
  ASSERT_FALSE(canonique(banc.velmora));
  ::kill(banc.velmora, SIGINT);
  ASSERT_TRUE(signal_remis(banc.velmora, SIGINT));
  // Des touches lues après le signal : son traitement est fini quand elles sont à l'écran.
  t.touches({"abc"});
  ASSERT_TRUE(t.attendre("abc")) << t.ecran();
  EXPECT_FALSE(canonique(banc.velmora)) << "terminal rendu en mode canonique";
  if (mode == Mode::plein_ecran) {
    EXPECT_EQ(t.tmux({"display", "-p", "#{alternate_on}"}).sortie.texte(), "1\n") << "écran alternatif quitté";
  }
  t.touches({"BSpace", "BSpace", "BSpace", "q", "Enter"});
  banc.verifier_sortie(0);
}

INSTANTIATE_TEST_SUITE_P(Modes, SigintDAilleursTmux, ::testing::Values(Mode::plein_ecran, Mode::ligne),
                         [](const ::testing::TestParamInfo<Mode>& i) {
                           return std::string(i.param == Mode::plein_ecran ? "PleinEcran" : "Ligne");
                         });

// Un champ (numéroté depuis 1 comme dans proc(5)) de /proc/<pid>/stat, vide quand il ne se lit pas.
std::string champ_stat(pid_t pid, int n) {
  const std::string etat = lire_proc("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t p = etat.rfind(')');
  if (p == std::string::npos) return "";
  std::istringstream f(etat.substr(p + 2));
  std::string champ;
  for (int i = 3; i <= n && f >> champ; ++i) {
  }
  return champ;
}
bool arrete(pid_t pid) { return champ_stat(pid, 3) == "T"; }

// `pid` et toute sa descendance.
std::vector<pid_t> lignee(pid_t pid) {
  std::vector<pid_t> tous{pid};
  for (std::size_t i = 0; i < tous.size(); ++i) {
    std::istringstream f(
        lire_proc("/proc/" + std::to_string(tous[i]) + "/task/" + std::to_string(tous[i]) + "/children"));
    for (long enfant; f >> enfant;) tous.push_back(static_cast<pid_t>(enfant));
  }
  return tous;
}

// Commande tapée à l'invite du mode ligne (`tail -f` d'un fichier de l'espace) : chaque fin du programme
// la tue avec tout son groupe, terminal rendu ; Ctrl-C et Ctrl-\\ ne finissent qu'elle, la session
// continue ; Ctrl-Z l'arrête avec le programme (le shell de l'utilisateur voit la tâche arrêtée) et `fg`
// la reprend, au premier plan du terminal.
struct Passage {
  const char* nom;
  // Lancé sous un shell qui mène les tâches (`set -m`) : un arrêt y est vu, suivi d'un `fg`.
  bool controle_des_taches;
  std::function<void(const SessionTmux&, pid_t velmora, EspaceTemp&)> agir;
  bool session_continue;  // l'invite revient après `agir`, et « q » finit la session
  int statut;
};

void PrintTo(const Passage& p, std::ostream* o) { *o << p.nom; }

constexpr const char* CONTROLE_DES_TACHES = "bash' '-c' 'set -m; \"$0\" \"$@\"; echo VELMORA-ARRETE; fg' '";

class PassageTmux : public ::testing::TestWithParam<Passage> {};

TEST_P(PassageTmux, CommandeFinieAvecLeProgramme) {
  const Passage& p = GetParam();
  Banc banc(Mode::ligne, [](const fs::path&) { return std::vector{reponse_texte("fini")}; },
            p.controle_des_taches ? CONTROLE_DES_TACHES : "");
  const SessionTmux& t = *banc.t;
  banc.espace.ecrire("x.txt", "ligne-un\n");
  ASSERT_TRUE(t.attendre(invite(Mode::ligne))) << t.ecran();
  ASSERT_NO_FATAL_FAILURE(banc.demarre());
  pid_t velmora = banc.velmora;
  if (p.controle_des_taches) velmora = enfant_de(velmora);
  ASSERT_GT(velmora, 0);
  t.touches({"tail -f x.txt", "Enter"});
  ASSERT_TRUE(t.attendre("ligne-un")) << t.ecran();
  // L'enfant de la commande (à côté du serveur MCP) et sa descendance, `tail` compris.
  std::vector<pid_t> commande;
  ASSERT_TRUE(attendre_que([&] {
    commande.clear();
    for (pid_t e : lignee(velmora))
      if (e != velmora && e != banc.mcp && champ_stat(e, 4) == std::to_string(velmora)) {
        for (pid_t d : lignee(e)) commande.push_back(d);
      }
    for (pid_t e : commande)
      if (lire_proc("/proc/" + std::to_string(e) + "/comm") == "tail\n") return true;
    return false;
  })) << t.ecran();
  struct FiletCommande {
    const std::vector<pid_t>& pids;
    ~FiletCommande() {
      for (pid_t e : pids)
        if (vivant(e)) ::kill(e, SIGKILL);
    }
  } filet{commande};

  p.agir(t, velmora, banc.espace);
  if (p.session_continue) {
    EXPECT_TRUE(attendre_que([&] {
      for (pid_t e : commande)
        if (vivant(e)) return false;
      return true;
    })) << "commande pas finie\n" << t.ecran();
    ASSERT_TRUE(t.attendre(invite(Mode::ligne), 2)) << t.ecran();
    EXPECT_TRUE(vivant(velmora));
    t.touches({"q", "Enter"});
  }
  banc.verifier_sortie(p.statut);
  for (pid_t e : commande) EXPECT_TRUE(attendre_que([&] { return !vivant(e); })) << "commande laissée en vie : " << e;
}

// Ctrl-Z : la commande et le programme arrêtés ; le `fg` du shell les reprend, la commande tient de
// nouveau le premier plan du terminal et suit le fichier ; Ctrl-C la finit ensuite.
void ctrl_z_puis_fg(const SessionTmux& t, pid_t velmora, EspaceTemp& espace) {
  t.touches({"C-z"});
  ASSERT_TRUE(t.attendre("VELMORA-ARRETE")) << t.ecran();
  ASSERT_TRUE(attendre_que([&] { return !arrete(velmora); })) << "programme pas repris\n" << t.ecran();
  std::vector<pid_t> tail;
  for (pid_t e : lignee(velmora))
    if (lire_proc("/proc/" + std::to_string(e) + "/comm") == "tail\n") tail.push_back(e);
  ASSERT_EQ(tail.size(), 1u);
  ASSERT_TRUE(attendre_que([&] { return !arrete(tail[0]) && champ_stat(tail[0], 8) == champ_stat(tail[0], 5); }))
      << "commande pas reprise au premier plan\n" << t.ecran();
  std::ofstream(espace.racine() / "x.txt", std::ios::app) << "ligne-deux\n";
  ASSERT_TRUE(t.attendre("ligne-deux")) << t.ecran();
  t.touches({"C-c"});
}

// Sortie assainie (`cat` d'un fichier) : la commande lit un tube nommé que personne n'ouvre encore ;
// Ctrl-Z l'arrête et le programme s'arrête avec elle au lieu d'attendre un tube qui ne se ferme jamais ;
// après `fg`, ce qui arrive par le tube s'affiche et la session continue.
TEST(PassageAssainiTmux, CtrlZArreteAussiLeProgramme) {
  Banc banc(Mode::ligne, [](const fs::path&) { return std::vector{reponse_texte("fini")}; }, CONTROLE_DES_TACHES);
  const SessionTmux& t = *banc.t;
  const fs::path tube = banc.espace.racine() / "tube";
  ASSERT_EQ(::mkfifo(tube.c_str(), 0600), 0);
  ASSERT_TRUE(t.attendre(invite(Mode::ligne))) << t.ecran();
  ASSERT_NO_FATAL_FAILURE(banc.demarre());
  const pid_t velmora = enfant_de(banc.velmora);
  ASSERT_GT(velmora, 0);
  t.touches({"cat tube", "Enter"});
  ASSERT_TRUE(attendre_que([&] {
    for (pid_t e : lignee(velmora))
      if (lire_proc("/proc/" + std::to_string(e) + "/comm") == "cat\n") return true;
    return false;
  })) << t.ecran();
  t.touches({"C-z"});
  ASSERT_TRUE(t.attendre("VELMORA-ARRETE")) << "programme resté suspendu au tube\n" << t.ecran();
  ASSERT_TRUE(attendre_que([&] { return !arrete(velmora); })) << "programme pas repris\n" << t.ecran();
  std::ofstream(tube) << "par-le-tube\n";
  ASSERT_TRUE(t.attendre("par-le-tube")) << t.ecran();
  ASSERT_TRUE(t.attendre(invite(Mode::ligne), 2)) << t.ecran();
  t.touches({"q", "Enter"});
  banc.verifier_sortie(0);
}

INSTANTIATE_TEST_SUITE_P(
    Passages, PassageTmux,
    ::testing::Values(
        Passage{"SIGTERM", false, [](const SessionTmux&, pid_t v, EspaceTemp&) { ::kill(v, SIGTERM); }, false, 128 + SIGTERM},
        Passage{"SIGHUP", false, [](const SessionTmux&, pid_t v, EspaceTemp&) { ::kill(v, SIGHUP); }, false, 128 + SIGHUP},
        Passage{"CtrlC", false, [](const SessionTmux& t, pid_t, EspaceTemp&) { t.touches({"C-c"}); }, true, 0},
        Passage{"CtrlBarre", false, [](const SessionTmux& t, pid_t, EspaceTemp&) { t.touches({"C-\\"}); }, true, 0},
        Passage{"CtrlZPuisFg", true, ctrl_z_puis_fg, true, 0}),
    [](const ::testing::TestParamInfo<Passage>& i) { return std::string(i.param.nom); });

}  // namespace
}  // namespace velmora::test
