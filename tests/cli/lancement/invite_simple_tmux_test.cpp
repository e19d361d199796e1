// Le prompt simple (--plain) et les lignes écrites par les autres fils, avec le vrai programme dans un
// vrai terminal (tmux) : une ligne collée de 200 000 caractères arrive entière au modèle ; les touches
// d'effacement, d'effacement de la ligne et du mot du terminal (réglées par `stty`) et Ctrl-D ; la même
// fin d'entrée tapée à l'invite ou d'avance pendant une requête ; l'invite et la ligne tapée redessinées
// sous la ligne tardive d'un serveur MCP (prompt simple et mode ligne) et après Ctrl-Z puis `fg` ; en
// requête unique, aucune rangée ne mêle une image de l'indicateur d'attente et une ligne d'un serveur
// bavard ; pendant une requête du mode ligne ou du prompt simple, la ligne tardive passe au-dessus de la
// frappe d'avance et de la question de confirmation, redessinées dessous.
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/lancement/velmora_tmux.hpp"
#include "fakes/pairs_mcp.hpp"
#include "socle/json.hpp"
#include "socle/texte.hpp"

namespace velmora::test {
namespace {

using ordered_json = velmora::json::Valeur;

// Le texte du dernier message de l'utilisateur de chaque requête /api/chat reçue, dans l'ordre.
std::vector<std::string> messages_recus(const FauxServeurHttp& serveur) {
  std::vector<std::string> r;
  for (const auto& q : serveur.requetes()) {
    if (q.chemin != "/api/chat") continue;
    const ordered_json corps = *json::parse(q.corps);
    std::string texte;
    for (const auto& m : corps.at("messages"))
      if (m.value("role", "") == "user") texte = m.value("content", "");
    r.push_back(texte);
  }
  return r;
}

// Attend (10 s au plus) que le modèle ait reçu `n` requêtes.
bool attendre_messages(const FauxServeurHttp& serveur, std::size_t n) {
  for (int i = 0; i < 500; ++i) {
    if (messages_recus(serveur).size() >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Déclare dans le fichier MCP de l'utilisateur le faux serveur MCP, lancé dans le mode `args` (voir
// faux_mcp.mjs), sous le nom « bavard ».
void declarer_bavard(const VelmoraTmux& b, const std::vector<std::string>& args) {
  std::vector<std::string> tous{faux_mcp().string()};
  tous.insert(tous.end(), args.begin(), args.end());
  ecrire_fichier(b.home.chemin() / ".velmora" / "mcp.json",
                 json::dumps(ordered_json{{"mcpServers", {{"bavard", {{"command", node()}, {"args", tous}}}}}}));
}

// Un shell interactif (contrôle des travaux) dans un panneau tmux, avec l'environnement du banc.
std::unique_ptr<SessionTmux> shell_interactif(VelmoraTmux& b) {
  const processus::Environnement env = env_velmora(b.home.chemin(), b.serveur.url(), {{"TERM", "xterm-256color"}});
  std::string script = "cd '" + b.espace.racine().string() + "'\n";
  for (const auto& [k, v] : env)
    if (k.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos)
      script += "export " + k + "='" + v + "'\n";
  script += "export PS1='shell$ '\nexec bash --norc --noprofile -i\n";
  return std::make_unique<SessionTmux>(b.espace.ecrire("shell.sh", script));
}

TEST(InviteSimpleTmux, CollageDeDeuxCentMilleCaracteres) {
  VelmoraTmux b;
  b.serveur.repondre("POST", "/api/chat", reponse_texte("vu"));
  const SessionTmux& t = b.lancer({"--plain"});
  ASSERT_TRUE(t.attendre("> /")) << t.ecran();
  std::string ligne;
  for (int i = 0; ligne.size() < 200000; ++i) ligne += std::to_string(i % 10);
  ligne.back() = 'Z';
  t.tmux({"load-buffer", b.espace.ecrire("collage.txt", ligne).string()});
  t.tmux({"paste-buffer", "-t", "s"});
  t.touches({"Enter"});
  ASSERT_TRUE(attendre_messages(b.serveur, 1)) << t.ecran();
  const std::vector<std::string> recus = messages_recus(b.serveur);
  EXPECT_EQ(recus[0].size(), ligne.size());
  EXPECT_TRUE(recus[0] == ligne);  // sans recopier les deux textes dans le message d'échec
  t.touches({"C-d"});
  ASSERT_TRUE(t.attendre("FIN-DU-TEST")) << t.ecran();
  EXPECT_NE(t.ecran(200).find("statut=0"), std::string::npos) << t.ecran(200);
  EXPECT_EQ(b.espace.lire("stty-avant"), b.espace.lire("stty-apres"));
}

// Les touches du terminal, celles d'origine puis celles que `stty` règle ; Ctrl-D n'a d'effet que sur
// une ligne vide, où il finit la session.
TEST(InviteSimpleTmux, TouchesDEditionDuTerminal) {
  struct Cas {
    std::vector<std::string> touches;
    const char* attendu;
  };
  const std::vector<Cas> origine = {
      {{"bonjxx", "BSpace", "BSpace", "our"}, "bonjour"},
      {{"abc def", "C-w", "ghi"}, "abc ghi"},
      {{"un deux  ", "C-w", "C-w", "trois"}, "trois"},
      {{"tout", "C-u", "rien"}, "rien"},
      {{"ab", "C-d", "c"}, "abc"},
      {{"é", "BSpace", "e"}, "e"},
  };
  const std::vector<Cas> reglees = {
      {{"abc", "C-h", "d"}, "abd"},
      {{"un deux", "C-b", "trois"}, "un trois"},
      {{"xyz", "C-x", "w"}, "w"},
  };
  for (const bool stty : {false, true}) {
    SCOPED_TRACE(stty ? "stty" : "origine");
    const std::vector<Cas>& cas = stty ? reglees : origine;
    VelmoraTmux b;
    b.serveur.repondre("POST", "/api/chat", reponse_texte("vu"));
    const std::unique_ptr<SessionTmux> t = shell_interactif(b);
    ASSERT_TRUE(t->attendre("shell$")) << t->ecran();
    t->touches({std::string(stty ? "stty erase ^H werase ^B kill ^X; " : "") + "stty -a > avant; '" + VELMORA_BINAIRE +
                    "' --plain; s=$?; stty -a > apres; echo statut=$s",
                "Enter"});
    ASSERT_TRUE(t->attendre("> /")) << t->ecran();
    int n = 0;
    for (const Cas& c : cas) {
      t->touches(c.touches);
      t->touches({"Enter"});
      ASSERT_TRUE(attendre_messages(b.serveur, ++n)) << t->ecran();
      ASSERT_TRUE(t->attendre("> /", n + 1)) << t->ecran();
    }
    std::vector<std::string> attendus;
    for (const Cas& c : cas) attendus.emplace_back(c.attendu);
    EXPECT_EQ(messages_recus(b.serveur), attendus);
    t->touches({"C-d"});
    ASSERT_TRUE(t->attendre("statut=0")) << t->ecran();
    EXPECT_EQ(b.espace.lire("avant"), b.espace.lire("apres"));
  }
}

// `ab` Ctrl-D Ctrl-D : à l'invite, ou tapés d'avance derrière une requête, le même effet (la ligne
// commencée reste, rien n'est envoyé ni fini), et la session continue.
TEST(InviteSimpleTmux, FinTapeeDAvanceCommeALInvite) {
  for (const bool d_avance : {false, true}) {
    SCOPED_TRACE(d_avance ? "d'avance" : "à l'invite");
    VelmoraTmux b;
    b.serveur.repondre("POST", "/api/chat", reponse_texte("vu"));
    const SessionTmux& t = b.lancer({"--plain"});
    ASSERT_TRUE(t.attendre("> /")) << t.ecran();
    if (d_avance) {
      t.litteral("question\nab\x04\x04");
      ASSERT_TRUE(t.attendre("vu")) << t.ecran();
    } else {
      t.litteral("ab\x04\x04");
    }
    ASSERT_TRUE(t.attendre(" $ ab")) << t.ecran();
    t.touches({"Enter"});
    ASSERT_TRUE(t.attendre("vu", d_avance ? 2 : 1)) << t.ecran();
    t.touches({"fin", "Enter"});
    ASSERT_TRUE(t.attendre("vu", d_avance ? 3 : 2)) << t.ecran();
    std::vector<std::string> attendus{"ab", "fin"};
    if (d_avance) attendus.insert(attendus.begin(), "question");
    EXPECT_EQ(messages_recus(b.serveur), attendus) << t.ecran();
    t.touches({"C-d"});
    ASSERT_TRUE(t.attendre("FIN-DU-TEST")) << t.ecran();
    EXPECT_NE(t.ecran(200).find("statut=0"), std::string::npos) << t.ecran(200);
  }
}

// Une ligne d'un serveur arrivée pendant la frappe : au-dessus de l'invite, qui revient dessous avec ce
// qui était tapé, au prompt simple comme au prompt du mode ligne.
TEST(InviteSimpleTmux, LigneTardiveAuDessusDeLInvite) {
  struct Mode {
    const char* nom;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    const char* invite;
  };
  const std::vector<Mode> modes = {Mode{"simple", {"--plain"}, {}, "> /"},
                                   Mode{"ligne", {}, {{"NO_COLOR", "1"}}, "Velmora › "}};
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.nom);
    VelmoraTmux b;
    b.serveur.repondre("POST", "/api/chat", reponse_texte("vu"));
    declarer_bavard(b, {"tard", (b.espace.racine() / "tard").string()});
    const SessionTmux& t = b.lancer(m.args, m.env);
    ASSERT_TRUE(t.attendre(m.invite)) << t.ecran();
    t.touches({"abc"});
    ASSERT_TRUE(t.attendre(" $ abc")) << t.ecran();
    b.espace.ecrire("tard", "");
    ASSERT_TRUE(t.attendre("bavard │ ligne tardive")) << t.ecran();
    // L'invite redessinée avec « abc » sous la ligne du serveur, seule sur sa rangée.
    const int serveur = t.rangee("ligne tardive");
    EXPECT_EQ(t.rangee("abc", true), serveur + 1) << t.ecran();
    EXPECT_EQ(texte::decouper(t.ecran(), "\n")[static_cast<std::size_t>(serveur)].find("abc"), std::string::npos)
        << t.ecran();
    t.touches({"def", "Enter"});
    ASSERT_TRUE(attendre_messages(b.serveur, 1)) << t.ecran();
    EXPECT_EQ(messages_recus(b.serveur), std::vector<std::string>{"abcdef"});
    t.touches({"C-d"});
    ASSERT_TRUE(t.attendre("FIN-DU-TEST")) << t.ecran();
    EXPECT_EQ(b.espace.lire("stty-avant"), b.espace.lire("stty-apres"));
  }
}

// Les deux modes où un fil de travail tourne la requête pendant que le fil principal tient le clavier.
struct ModeSurveille {
  const char* nom;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  const char* invite;
};
const std::vector<ModeSurveille>& modes_surveilles() {
  static const std::vector<ModeSurveille> modes = {
      {"simple", {"--plain"}, {{"VELMORA_RUN_MODE", "ask"}}, "> /"},
      {"ligne", {}, {{"NO_COLOR", "1"}, {"VELMORA_RUN_MODE", "ask"}}, "Velmora › "}};
  return modes;
}

// Vrai quand la ligne tardive du serveur est seule sur sa rangée et que la dernière rangée qui contient
// `dessous` est celle qui la suit.
void verifier_sous_la_ligne_tardive(const SessionTmux& t, const std::string& dessous) {
  const int serveur = t.rangee("ligne tardive");
  ASSERT_GE(serveur, 0) << t.ecran();
  EXPECT_EQ(texte::decouper(t.ecran(), "\n")[static_cast<std::size_t>(serveur)].rfind("  bavard │ ligne tardive", 0), 0u)
      << t.ecran();
  EXPECT_EQ(t.rangee(dessous, true), serveur + 1) << t.ecran();
}

// Texte tapé d'avance pendant une requête : la ligne du serveur passe au-dessus de la ligne de frappe,
// redessinée dessous avec ce qui était tapé ; la frappe continue et Entrée envoie le tout.
TEST(InviteSimpleTmux, FrappeDAvanceSousUneLigneTardive) {
  for (const ModeSurveille& m : modes_surveilles()) {
    SCOPED_TRACE(m.nom);
    VelmoraTmux b;
    ReponseScriptee lente = reponse_texte("vu");
    lente.attente = std::chrono::milliseconds(4000);
    b.serveur.repondre("POST", "/api/chat", lente);
    declarer_bavard(b, {"tard", (b.espace.racine() / "tard").string()});
    const SessionTmux& t = b.lancer(m.args, m.env);
    ASSERT_TRUE(t.attendre(m.invite)) << t.ecran();
    t.touches({"question", "Enter"});
    ASSERT_TRUE(attendre_messages(b.serveur, 1)) << t.ecran();
    // Plus long qu'une rangée du panneau (100 colonnes) : la ligne de frappe en tient deux.
    const std::string tape = "abc" + std::string(110, 'x');
    t.touches({tape});
    ASSERT_TRUE(t.attendre("xxxxx")) << t.ecran();
    b.espace.ecrire("tard", "");
    ASSERT_TRUE(t.attendre("bavard │ ligne tardive")) << t.ecran();
    verifier_sous_la_ligne_tardive(t, "  › abc");
    // Rien de la ligne d'avant le redessin ne reste au-dessus.
    EXPECT_EQ(t.rangee("xxxxx"), t.rangee("ligne tardive") + 1) << t.ecran();
    t.touches({"def", "Enter"});
    ASSERT_TRUE(attendre_messages(b.serveur, 2)) << t.ecran();
    EXPECT_EQ(messages_recus(b.serveur), (std::vector<std::string>{"question", tape + "def"})) << t.ecran();
    ASSERT_TRUE(t.attendre("vu")) << t.ecran();
    t.touches({"C-d"});
    ASSERT_TRUE(t.attendre("FIN-DU-TEST")) << t.ecran();
    EXPECT_EQ(b.espace.lire("stty-avant"), b.espace.lire("stty-apres"));
  }
}

// La question de confirmation d'une commande : la ligne du serveur passe au-dessus d'elle, redessinée
// dessous avec la réponse commencée, qui vaut ensuite comme tapée d'un trait.
TEST(InviteSimpleTmux, QuestionDeConfirmationSousUneLigneTardive) {
  for (const ModeSurveille& m : modes_surveilles()) {
    SCOPED_TRACE(m.nom);
    VelmoraTmux b;
    b.serveur.repondre_suite("POST", "/api/chat",
                             {reponse_outil("run", {{"command", "echo confirme-$((6*7))"}}), reponse_texte("fini")});
    declarer_bavard(b, {"tard", (b.espace.racine() / "tard").string()});
    const SessionTmux& t = b.lancer(m.args, m.env);
    ASSERT_TRUE(t.attendre(m.invite)) << t.ecran();
    t.touches({"lance", "Enter"});
    ASSERT_TRUE(t.attendre("[N] non")) << t.ecran();  // l'espace de fin n'est pas relevé
    t.touches({"o"});
    ASSERT_TRUE(t.attendre("[N] non o")) << t.ecran();
    b.espace.ecrire("tard", "");
    ASSERT_TRUE(t.attendre("bavard │ ligne tardive")) << t.ecran();
    verifier_sous_la_ligne_tardive(t, "Exécuter ? [o] oui  [a] toujours  [s] cette cmd  [N] non o");
    t.touches({"Enter"});
    ASSERT_TRUE(t.attendre("fini")) << t.ecran(200);
    // La commande a tourné : sa sortie revient au modèle.
    const std::vector<RequeteRecue> requetes = b.serveur.requetes();
    ASSERT_FALSE(requetes.empty());
    EXPECT_NE(requetes.back().corps.find("confirme-42"), std::string::npos) << t.ecran(200);
    t.touches({"C-d"});
    ASSERT_TRUE(t.attendre("FIN-DU-TEST")) << t.ecran();
    EXPECT_EQ(b.espace.lire("stty-avant"), b.espace.lire("stty-apres"));
  }
}

TEST(InviteSimpleTmux, CtrlZPuisFgRedessineLaLigne) {
  VelmoraTmux b;
  b.serveur.repondre("POST", "/api/chat", reponse_texte("vu"));
  const std::unique_ptr<SessionTmux> t = shell_interactif(b);
  ASSERT_TRUE(t->attendre("shell$")) << t->ecran();
  t->touches({"stty -a > avant; '" + std::string(VELMORA_BINAIRE) + "' --plain", "Enter"});
  ASSERT_TRUE(t->attendre("> /")) << t->ecran();
  t->touches({"ligne gardée"});
  ASSERT_TRUE(t->attendre(" $ ligne gardée")) << t->ecran();
  t->touches({"C-z"});
  ASSERT_TRUE(t->attendre("Stopped")) << t->ecran();
  t->touches({"fg", "Enter"});
  ASSERT_TRUE(t->attendre(" $ ligne gardée", 2)) << t->ecran();
  t->touches({" suite", "Enter"});
  ASSERT_TRUE(attendre_messages(b.serveur, 1)) << t->ecran();
  EXPECT_EQ(messages_recus(b.serveur), std::vector<std::string>{"ligne gardée suite"});
  t->touches({"C-d"});
  ASSERT_TRUE(t->attendre("shell$", 3)) << t->ecran();
  // Le statut du travail repris par `fg`.
  t->touches({"s=$?; stty -a > apres; echo statut=$s", "Enter"});
  ASSERT_TRUE(t->attendre("statut=0")) << t->ecran();
  EXPECT_EQ(b.espace.lire("avant"), b.espace.lire("apres"));
}

// Requête unique, couleurs actives (indicateur d'attente), modèle qui répond après 3 s, serveur qui
// écrit toutes les 250 ms : chaque ligne du serveur a sa rangée, l'indicateur n'en partage aucune.
TEST(InviteSimpleTmux, IndicateurEtLignesDUnServeurBavard) {
  VelmoraTmux b;
  ReponseScriptee lente = reponse_texte("fini");
  lente.attente = std::chrono::milliseconds(3000);
  b.serveur.repondre("POST", "/api/chat", lente);
  declarer_bavard(b, {"periodique"});
  const SessionTmux& t = b.lancer({"bonjour"});
  ASSERT_TRUE(t.attendre("FIN-DU-TEST")) << t.ecran(200);
  const std::string e = t.ecran(200);
  EXPECT_NE(e.find("statut=0"), std::string::npos) << e;
  int lignes_serveur = 0;
  for (const std::string& rangee : texte::decouper(e, "\n")) {
    if (rangee.find("bavard") == std::string::npos) continue;
    ++lignes_serveur;
    for (std::string_view image : {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"})
      EXPECT_EQ(rangee.find(image), std::string::npos) << rangee << "\n" << e;
    EXPECT_EQ(rangee.rfind("  bavard │ bavard ", 0), 0u) << rangee << "\n" << e;
  }
  EXPECT_GE(lignes_serveur, 4) << e;
}

}  // namespace
}  // namespace velmora::test
