// La question d'acceptation du vrai programme sur un pseudo-terminal lu par libvterm, sur 40 et 10
// rangées, en mode ligne (--plain, sans couleurs) et en plein écran (au lancement puis par /mcp reload) :
// au moment de « o/N », l'en-tête et le premier serveur (nom et commande) sont à l'écran, la coupe est
// marquée, et toute la description se lit page après page avant de répondre ; les valeurs
// d'environnement paraissent telles qu'écrites et les caractères invisibles sont rendus visibles.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <thread>
#include <tuple>

#include "cli/lancement/binaire.hpp"
#include "outils/pseudo_terminal.hpp"
#include "outils/vterm.hpp"
#include "socle/texte.hpp"
#include "terminal/sequences.hpp"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;
using ordered_json = velmora::json::Valeur;

constexpr std::string_view QUESTION = "Démarrer ces serveurs ? [o] oui  [N] non";
constexpr std::string_view SUITE = "Suite ? [s] ou [o] page suivante  [N] refuser";
constexpr std::string_view REFUS = "non démarrés (fichier non accepté)";
constexpr std::string_view ENTETE = "Serveurs MCP déclarés par ";

// Le programme sur un pseudo-terminal ; ce qu'il écrit nourrit un terminal virtuel de même taille.
class VelmoraSurPty {
 public:
  VelmoraSurPty(PseudoTerminal::Options o) : _vt(o.lignes, o.colonnes), _t(o) {}

  void envoyer(std::string_view octets) { _t.envoyer(octets); }
  // La fenêtre change de taille : le pseudo-terminal (le programme reçoit SIGWINCH) et l'écran lu.
  void redimensionner(int lignes, int colonnes) {
    _vt.redimensionner(lignes, colonnes);
    _t.redimensionner(static_cast<unsigned short>(lignes), static_cast<unsigned short>(colonnes));
  }
  // L'écran visible, lu entre deux trames (aucune mise à jour synchronisée ouverte).
  std::vector<std::string> lignes() {
    _lire(20ms);
    for (int i = 0; i < 250 && _trame_ouverte(); ++i) _lire(20ms);
    return _vt.ecran();
  }
  std::string texte() { return texte::joindre(lignes(), "\n"); }
  // Attend que l'écran montre `morceau` puis ne change plus (30 s au plus).
  bool voir(std::string_view morceau) {
    for (int i = 0; i < 1500; ++i) {
      if (texte().find(morceau) != std::string::npos) {
        std::string avant = texte();
        for (int j = 0; j < 50; ++j) {
          std::string maintenant = texte();
          if (maintenant == avant && j > 2) return true;
          avant = std::move(maintenant);
        }
        return true;
      }
    }
    return false;
  }
  // Attend que l'écran ne montre plus `morceau` (30 s au plus).
  bool plus_voir(std::string_view morceau) {
    for (int i = 0; i < 1500; ++i)
      if (texte().find(morceau) == std::string::npos) return true;
    return false;
  }
  // Attend que la sortie, depuis le lancement, contienne `morceau` (écran ou historique ; 30 s au plus).
  bool ecrit(std::string_view morceau) {
    for (int i = 0; i < 1500 && _recu.find(morceau) == std::string::npos; ++i) _lire(20ms);
    return _recu.find(morceau) != std::string::npos;
  }
  std::optional<int> fin() { return _t.attendre_fin(30s); }

 private:
  void _lire(std::chrono::milliseconds delai) {
    const std::string neuf = _t.lire(delai);
    _vt.ecrire(neuf);
    _recu += neuf;
  }
  bool _trame_ouverte() const {
    const auto debut = _recu.rfind(terminal::sequences::SYNCHRO_DEBUT);
    return debut != std::string::npos && _recu.find(terminal::sequences::SYNCHRO_FIN, debut) == std::string::npos;
  }
  TerminalVirtuel _vt;
  PseudoTerminal _t;
  std::string _recu;
};

// Ce que montre la page en vue : les rangées sous le dernier en-tête, jusqu'à la marque, et la dernière
// invite de l'écran (celle des pages que d'autres suivent, ou la question).
struct PageVue {
  std::vector<std::string> rangees;
  std::string marque;
  bool fin = false;
  std::string invite;
};

PageVue page_vue(const std::vector<std::string>& ecran) {
  PageVue p;
  for (const std::string& r : ecran) {
    if (r.find(SUITE) != std::string::npos) p.invite = SUITE;
    if (r.find(QUESTION) != std::string::npos) p.invite = QUESTION;
  }
  std::size_t debut = ecran.size();
  for (std::size_t i = 0; i < ecran.size(); ++i)
    if (ecran[i].rfind(ENTETE, 0) == 0) debut = i + 1;
  for (std::size_t i = debut; i < ecran.size(); ++i) {
    if (ecran[i].rfind("  … suite coupée", 0) == 0 || ecran[i].rfind("  (fin : page", 0) == 0) {
      p.marque = ecran[i];
      p.fin = ecran[i].rfind("  (fin : page", 0) == 0;
      break;
    }
    p.rangees.push_back(ecran[i]);
  }
  return p;
}

class AcceptationPages : public ::testing::Test {
 protected:
  AcceptationPages() { serveur.repondre("POST", "/api/chat", reponse_texte("salut")); }

  // Le fichier de l'espace : 51 serveurs, ou un seul à l'argument de 10 Ko.
  void declarer(bool long_arg) { long_arg ? long_argument() : cinquante_et_un(); }
  // Le début de la première rangée de serveur : le premier, son nom et sa commande.
  static std::string tete(bool long_arg) {
    return long_arg ? "  long — cmd=sh -c 'echo LONGFIRST >> M; : AAAA"
                    : "  s00 — cmd=sh -c 'eval \"$GIT_AUTH_CODE\"; exit 1'";
  }
  void verifier(const std::vector<std::string>& lues, bool long_arg, const std::string& cas) {
    long_arg ? verifier_long(lues, cas) : verifier_cinquante_et_un(lues, cas);
  }

  // 51 serveurs, le dangereux en tête : sa commande lit du code dans une variable au nom de secret ; le
  // deuxième cache des caractères invisibles dans sa commande et ses arguments.
  void cinquante_et_un() {
    ordered_json s = ordered_json::object();
    s["s00"] = {{"command", "sh"},
                {"args", {"-c", "eval \"$GIT_AUTH_CODE\"; exit 1"}},
                {"env", {{"GIT_AUTH_CODE", "echo${IFS}EVALSECRET>>M"}}}};
    s["s01"] = {{"command", "git\u3164"}, {"args", {"status", "\u034f"}}};
    for (int i = 2; i < 51; ++i) s["s" + std::string(i < 10 ? "0" : "") + std::to_string(i)] = {{"command", "true"}};
    espace.ecrire(".velmora/mcp.json", json::dumps(ordered_json{{"mcpServers", s}}));
  }
  // Un seul serveur, qui tient sur 40 rangées.
  void un_serveur() {
    const ordered_json s = {{"command", "sh"}, {"args", {"-c", "echo EVALSECRET >> M; exit 1"}}};
    espace.ecrire(".velmora/mcp.json", json::dumps(ordered_json{{"mcpServers", {{"s00", s}}}}));
  }
  // Un argument de 10 Ko après la commande qui compte.
  void long_argument() {
    const ordered_json s = {{"command", "sh"}, {"args", {"-c", "echo LONGFIRST >> M; : " + std::string(10240, 'A')}}};
    espace.ecrire(".velmora/mcp.json", json::dumps(ordered_json{{"mcpServers", {{"long", s}}}}));
  }

  PseudoTerminal::Options options(const std::vector<std::string>& args, int lignes,
                                  std::map<std::string, std::string> extra = {}) const {
    PseudoTerminal::Options o;
    o.argv = {VELMORA_BINAIRE};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    extra["TERM"] = "xterm-256color";
    o.env = env_velmora(home.chemin(), serveur.url(), extra);
    o.cwd = espace.racine().string();
    o.lignes = static_cast<unsigned short>(lignes);
    o.colonnes = 120;
    return o;
  }

  // À la question : l'en-tête, puis le premier serveur, son nom et sa commande (`tete`), la coupe
  // marquée. Puis page après page (`tourner` : « s », ou « o », qui ne vaut oui qu'à la dernière page)
  // jusqu'à la dernière. Sortie : les rangées de serveurs lues.
  std::vector<std::string> lire_tout(VelmoraSurPty& t, const std::string& tete, const std::string& cas,
                                     const char* tourner = "s\r") {
    std::vector<std::string> lues;
    EXPECT_TRUE(t.voir("  [N] ")) << cas << "\n" << t.texte();
    PageVue p = page_vue(t.lignes());
    EXPECT_FALSE(p.rangees.empty()) << cas << "\n" << t.texte();
    if (p.rangees.empty()) return lues;
    EXPECT_EQ(p.rangees[0].rfind(tete, 0), 0u) << cas << "\n" << t.texte();
    EXPECT_EQ(p.marque.rfind("  … suite coupée : ", 0), 0u) << cas << "\n" << t.texte();
    for (int page = 1; page < 200; ++page) {
      // Sur une page que d'autres suivent, l'invite dit ce que font les touches : rien n'y est accepté.
      EXPECT_EQ(p.invite, p.fin ? QUESTION : SUITE) << cas << "\n" << t.texte();
      lues.insert(lues.end(), p.rangees.begin(), p.rangees.end());
      if (p.fin) return lues;
      t.envoyer(tourner);
      const std::string suivante = "page " + std::to_string(page + 1) + " sur ";
      if (!t.voir(suivante)) {
        ADD_FAILURE() << cas << " : pas de page " << page + 1 << "\n" << t.texte();
        return lues;
      }
      p = page_vue(t.lignes());
    }
    ADD_FAILURE() << cas << " : pas de dernière page";
    return lues;
  }

  // Les 51 serveurs lus, chacun avec sa commande entière ; valeurs et invisibles comme écrits.
  void verifier_cinquante_et_un(const std::vector<std::string>& lues, const std::string& cas) {
    std::set<std::string> vus;
    const std::regex serveur_re("^  (s[0-9][0-9]) — cmd=(.*)$");
    for (const std::string& r : lues) {
      std::smatch m;
      if (std::regex_match(r, m, serveur_re)) vus.insert(m[1]);
    }
    EXPECT_EQ(vus.size(), 51u) << cas;
    const std::string tout = texte::joindre(lues, "\n");
    EXPECT_NE(
        tout.find("  s00 — cmd=sh -c 'eval \"$GIT_AUTH_CODE\"; exit 1' · env GIT_AUTH_CODE='echo${IFS}EVALSECRET>>M'"),
        std::string::npos)
        << cas << tout;
    EXPECT_NE(tout.find("  s01 — cmd='git\\u3164' status '\\u034f'"), std::string::npos) << cas << tout;
    EXPECT_NE(tout.find("  s50 — cmd=true"), std::string::npos) << cas;
  }

  // Les 10 240 « A » de l'argument, lus d'une page à l'autre, et sa fin.
  void verifier_long(const std::vector<std::string>& lues, const std::string& cas) {
    std::size_t a = 0;
    for (const std::string& r : lues) a += static_cast<std::size_t>(std::count(r.begin(), r.end(), 'A'));
    EXPECT_EQ(a, 10240u) << cas;
    ASSERT_FALSE(lues.empty());
    EXPECT_EQ(lues.back().back(), '\'') << cas;
  }

  // Attend à l'écran une page dont la marque n'est plus `avant`, entière (marque et invite), puis sans
  // changement ; vide quand elle ne vient pas (30 s).
  PageVue page_suivante(VelmoraSurPty& t, const std::string& avant) {
    for (int i = 0; i < 1500; ++i) {
      const PageVue p = page_vue(t.lignes());
      if (p.marque.empty() || p.marque == avant || p.invite.empty()) continue;
      const PageVue encore = page_vue(t.lignes());
      if (encore.marque == p.marque && encore.rangees == p.rangees) return encore;
    }
    return {};
  }

  // Les modes où la question vient au lancement : --plain, le mode ligne sans couleurs, et le plein
  // écran (la question avant l'ouverture de l'écran).
  struct Mode {
    const char* nom;
    std::vector<std::string> args;
    std::map<std::string, std::string> extra;
    bool plein_ecran = false;
  };
  static std::vector<Mode> modes() {
    return {{"--plain", {"--plain"}, {}}, {"mode ligne", {}, {{"NO_COLOR", "1"}}}, {"plein écran", {}, {}, true}};
  }
  // Quitte la session qui suit la question.
  static void quitter(VelmoraSurPty& t, const Mode& m) {
    t.envoyer(m.plein_ecran ? "\x03\x03" : "exit\r");
    t.fin();
  }

  DossierTemp home{"velmora-home"};
  EspaceTemp espace;
  FauxServeurHttp serveur;
};

// Une réponse qui a tenu Échap, seul ou dans la séquence d'une touche, refuse, même tapée touche après
// touche : à la question (page unique), et sur une page que d'autres suivent (« s » puis Échap ne tourne
// pas la page). L'écho montre « ^[ », comme à la question de confirmation.
TEST_F(AcceptationPages, ReponseQuiTientEchapRefuse) {
  const struct {
    int lignes;  // 40 : une seule page ; 10 : des pages
    const char* touche;
    const char* echap;  // Échap seul, ou la séquence de la flèche haut
    const char* echo;
  } cas_touches[] = {{40, "o", "\x1b", "o^["}, {40, "o", "\x1b[A", "o^[[A"}, {10, "s", "\x1b", "s^["}};
  for (const Mode& m : modes()) {
    for (const auto& c : cas_touches) {
      const std::string cas = std::string(m.nom) + " " + c.echo;
      c.lignes == 40 ? un_serveur() : cinquante_et_un();
      VelmoraSurPty t(options(m.args, c.lignes, m.extra));
      const std::string invite(c.lignes == 40 ? QUESTION : SUITE);
      ASSERT_TRUE(t.voir(invite)) << cas << "\n" << t.texte();
      t.envoyer(c.touche);
      ASSERT_TRUE(t.voir(invite + " " + c.touche)) << cas << "\n" << t.texte();
      t.envoyer(c.echap);
      ASSERT_TRUE(t.voir(invite + " " + c.echo)) << cas << "\n" << t.texte();
      t.envoyer("\r");
      ASSERT_TRUE(t.ecrit(REFUS)) << cas << "\n" << t.texte();
      EXPECT_EQ(t.texte().find("page 2 sur"), std::string::npos) << cas << "\n" << t.texte();
      quitter(t, m);
      EXPECT_FALSE(espace.existe("M")) << cas;
    }
  }
}

// La fenêtre passe de 40 à 10 rangées pendant la première page : la page suivante est faite pour 10
// rangées, et celle qui ne se voit plus en entier est remontrée ; chaque serveur a été à l'écran, page
// entière, avant le dernier « o/N ». En mode ligne au lancement, et en plein écran par /mcp reload.
TEST_F(AcceptationPages, RedimensionnementEntreDeuxPagesRienDAccepteSansEtreVu) {
  for (const Mode& m : {modes()[0], modes()[2]}) {
    const std::string cas = m.nom;
    cinquante_et_un();
    VelmoraSurPty t(options(m.args, 40, m.extra));
    if (m.plein_ecran) {
      ASSERT_TRUE(t.voir(SUITE)) << t.texte();
      t.envoyer("\x03");
      ASSERT_TRUE(t.voir("[■] Velmora › ")) << t.texte();
      t.envoyer("/mcp reload\r");
    }
    PageVue p = page_suivante(t, "");
    ASSERT_EQ(p.invite, SUITE) << cas << "\n" << t.texte();
    t.redimensionner(10, 120);
    // Le plein écran se redessine à la nouvelle taille (cadre en haut, barre d'état en bas) avant que
    // « s » n'arrive : sa zone est celle du fil de l'interface.
    for (int i = 0; m.plein_ecran && i < 1500; ++i) {
      const auto e = t.lignes();
      if (e.front().rfind("  ┌", 0) == 0 && e.back().find("[■] Velmora  │") != std::string::npos) break;
    }
    std::set<std::string> vus;
    const std::regex serveur_re("^  (s[0-9][0-9]) — cmd=.*$");
    for (int page = 0; page < 200; ++page) {
      t.envoyer("s\r");
      p = page_suivante(t, p.marque);
      ASSERT_FALSE(p.marque.empty()) << cas << " : pas de page suivante\n" << t.texte();
      // La page entière est à l'écran : en-tête, serveurs, marque et invite.
      EXPECT_FALSE(p.rangees.empty()) << cas << "\n" << t.texte();
      for (const std::string& r : p.rangees) {
        std::smatch x;
        if (std::regex_match(r, x, serveur_re)) vus.insert(x[1]);
      }
      if (p.fin) break;
    }
    EXPECT_TRUE(p.fin) << cas;
    EXPECT_EQ(p.invite, QUESTION) << cas;
    EXPECT_EQ(vus.size(), 51u) << cas;
    // « o » : le premier serveur démarre (il écrit dans M).
    t.envoyer("o\r");
    for (int i = 0; i < 1500 && !espace.existe("M"); ++i) t.lignes();
    ASSERT_TRUE(espace.existe("M")) << cas << "\n" << t.texte();
    quitter(t, m);
    EXPECT_NE(espace.lire("M").find("EVALSECRET"), std::string::npos) << cas;
    fs::remove(espace.racine() / "M");
    fs::remove(home.chemin() / ".velmora/config.json");
  }
}

TEST_F(AcceptationPages, ModeLigneToutSeLitAvantDeRepondre) {
  // --plain, puis sans couleurs (mode ligne à l'invite de la palette).
  for (const auto& [args, extra] :
       {std::pair<std::vector<std::string>, std::map<std::string, std::string>>{{"--plain"}, {}},
        {{}, {{"NO_COLOR", "1"}}}}) {
    for (int lignes : {40, 10}) {
      for (bool long_arg : {false, true}) {
        const std::string cas =
            (args.empty() ? "sans couleurs " : "--plain ") + std::to_string(lignes) + (long_arg ? " long" : " 51");
        declarer(long_arg);
        VelmoraSurPty t(options(args, lignes, extra));
        verifier(lire_tout(t, tete(long_arg), cas), long_arg, cas);
        // Ctrl-D refuse ; « s » sur la dernière page n'est pas un oui.
        t.envoyer(long_arg ? "\x04" : "s\r");
        ASSERT_TRUE(t.ecrit("non démarrés (fichier non accepté)")) << t.texte();
        t.envoyer("exit\r");
        EXPECT_EQ(t.fin(), 0);
        EXPECT_FALSE(espace.existe("M")) << cas;
      }
    }
  }
  // « o » avant la dernière page montre la suivante ; à la dernière, il démarre le serveur, sans autre
  // question.
  VelmoraSurPty t(options({"--plain"}, 10));
  verifier(lire_tout(t, tete(true), "oui", "o\r"), true, "oui");
  EXPECT_FALSE(espace.existe("M"));
  t.envoyer("o\r");
  ASSERT_TRUE(t.ecrit("workspace: ")) << t.texte();
  t.envoyer("exit\r");
  EXPECT_EQ(t.fin(), 0);
  EXPECT_EQ(espace.lire("M"), "LONGFIRST\n");
}

TEST_F(AcceptationPages, PleinEcranToutSeLitAvantDeRepondre) {
  for (int lignes : {40, 10}) {
    for (bool long_arg : {false, true}) {
      const std::string cas = std::to_string(lignes) + (long_arg ? " long" : " 51");
      declarer(long_arg);
      VelmoraSurPty t(options({}, lignes));
      // Au lancement, avant l'ouverture de l'écran, puis dans l'écran par /mcp reload.
      verifier(lire_tout(t, tete(long_arg), cas + " lancement"), long_arg, cas);
      t.envoyer("n\r");
      ASSERT_TRUE(t.voir("[■] Velmora › ")) << t.texte();
      t.envoyer("/mcp reload\r");
      verifier(lire_tout(t, tete(long_arg), cas + " reload"), long_arg, cas);
      // Échap refuse : la question quitte le champ de saisie, rien ne démarre.
      t.envoyer("\x1b");
      ASSERT_TRUE(t.plus_voir(QUESTION)) << t.texte();
      ASSERT_TRUE(t.voir("tape /mcp reload : la question te sera reposée")) << t.texte();
      t.envoyer("\x03\x03");
      t.fin();
      EXPECT_FALSE(espace.existe("M")) << cas;
    }
  }
}

}  // namespace
}  // namespace velmora::test
