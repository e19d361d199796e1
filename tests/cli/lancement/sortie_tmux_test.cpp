// Toutes les sorties du vrai programme dans un vrai terminal (tmux), session plein écran : Ctrl-D, « q »,
// double Ctrl-C, SIGHUP et SIGTERM. Après chacune, le terminal est rendu tel qu'il était (`stty -a`
// identique avant et après) et aucun enfant de Velmora ne vit encore : ni un serveur MCP stdio qui
// ignore la fin de son entrée et SIGTERM, ni une commande `sleep` lancée par le modèle.
#include <csignal>
#include <chrono>
#include <fstream>
#include <ostream>
#include <thread>

#include <gtest/gtest.h>

#include "cli/lancement/binaire.hpp"
#include "fakes/pairs_mcp.hpp"
#include "outils/tmux.hpp"

namespace velmora::test {
namespace {

using nlohmann::ordered_json;

// Serveur MCP stdio têtu : écrit son pid, répond à l'initialisation et à la liste des outils, ignore la
// fin de son entrée et SIGTERM (seul SIGKILL l'arrête).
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
    else envoyer({ jsonrpc: "2.0", id: m.id, result: { tools: [] } });
  }
});
process.stdin.on("end", () => {});
)";

bool vivant(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string etat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const std::size_t p = etat.rfind(')');
  return p != std::string::npos && etat.substr(p + 2, 1) != "Z";  // un zombie compte comme parti
}

// Attend (10 s au plus) que `ok` soit vrai.
template <typename F>
bool attendre_que(F ok) {
  for (int i = 0; i < 500; ++i) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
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
  std::ifstream f("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
  long pid = -1;
  return (f >> pid) ? static_cast<pid_t>(pid) : -1;
}

struct Sortie {
  const char* nom;
  bool pendant_une_commande;  // une commande `sleep` du modèle tourne au moment de sortir
  std::function<void(const SessionTmux&, pid_t velmora)> sortir;
  int statut;  // statut montré par le script après la sortie
};

void PrintTo(const Sortie& s, std::ostream* o) { *o << s.nom; }

class SortiesTmux : public ::testing::TestWithParam<Sortie> {};

TEST_P(SortiesTmux, TerminalRenduEtAucunEnfantLaisse) {
  const Sortie& s = GetParam();
  DossierTemp home{"velmora-home"};
  EspaceTemp espace;
  const fs::path script_mcp = espace.ecrire("mcp_tetu.mjs", MCP_TETU);
  // Le serveur est déclaré dans le fichier de l'utilisateur : celui de l'espace demanderait d'abord l'accord.
  ecrire_fichier(home / ".velmora" / "mcp.json",
               json::dumps(ordered_json{
                    {"mcpServers",
                     {{"tetu", {{"command", node()}, {"args", {script_mcp.string(), (espace.racine() / "mcp.pid").string()}}}}}}}));
  FauxServeurHttp serveur;
  const std::string commande = "echo $$ > '" + (espace.racine() / "sleep.pid").string() + "'; exec sleep 1000";
  serveur.repondre_suite("POST", "/api/chat", {reponse_outil("run", {{"command", commande}}), reponse_texte("fini")});

  processus::Environnement env =
      env_velmora(home.chemin(), serveur.url(), {{"TERM", "xterm-256color"}, {"VELMORA_RUN_MODE", "auto"}});
  const fs::path fichier = espace.ecrire("lancer.sh", script_lancement(espace.racine(), env, VELMORA_BINAIRE));
  SessionTmux t(fichier);
  ASSERT_TRUE(t.attendre("[■] Velmora › ")) << t.ecran();
  const pid_t mcp = pid_ecrit(espace, "mcp.pid");
  ASSERT_GT(mcp, 0);
  ASSERT_TRUE(vivant(mcp));

  pid_t sleep_pid = -1;
  if (s.pendant_une_commande) {
    t.touches({"attends", "Enter"});
    sleep_pid = pid_ecrit(espace, "sleep.pid");
    ASSERT_GT(sleep_pid, 0) << t.ecran();
    ASSERT_TRUE(vivant(sleep_pid));
  }
  const pid_t shell = static_cast<pid_t>(std::stol(t.tmux({"list-panes", "-F", "#{pane_pid}"}).sortie.texte()));
  const pid_t velmora = enfant_de(shell);
  ASSERT_GT(velmora, 0);

  s.sortir(t, velmora);
  ASSERT_TRUE(t.attendre("FIN-DU-TEST")) << t.ecran();
  EXPECT_NE(t.ecran().find("statut=" + std::to_string(s.statut)), std::string::npos) << t.ecran();
  EXPECT_EQ(espace.lire("stty-avant"), espace.lire("stty-apres"));
  EXPECT_TRUE(attendre_que([&] { return !vivant(mcp); })) << "serveur MCP laissé en vie";
  if (sleep_pid > 0) {
    EXPECT_TRUE(attendre_que([&] { return !vivant(sleep_pid); })) << "commande laissée en vie";
  }
  // Filet : rien ne doit rester, même en échec.
  if (vivant(mcp)) ::kill(mcp, SIGKILL);
  if (sleep_pid > 0 && vivant(sleep_pid)) ::kill(-sleep_pid, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(
    Sorties, SortiesTmux,
    ::testing::Values(
        Sortie{"CtrlD", true, [](const SessionTmux& t, pid_t) { t.touches({"C-d"}); }, 0},
        Sortie{"Q", false, [](const SessionTmux& t, pid_t) { t.touches({"q", "Enter"}); }, 0},
        Sortie{"DoubleCtrlC", true, [](const SessionTmux& t, pid_t) { t.touches({"C-c", "C-c"}); }, 0},
        Sortie{"SIGHUP", true, [](const SessionTmux&, pid_t v) { ::kill(v, SIGHUP); }, 128 + SIGHUP},
        Sortie{"SIGTERM", true, [](const SessionTmux&, pid_t v) { ::kill(v, SIGTERM); }, 128 + SIGTERM}),
    [](const ::testing::TestParamInfo<Sortie>& i) { return std::string(i.param.nom); });

}  // namespace
}  // namespace velmora::test
