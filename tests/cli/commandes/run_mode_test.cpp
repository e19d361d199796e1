/*
 * Runs /run lines through a bench and compares both output streams, then checks what the command
 * left behind: the policy's mode and patterns, the confirm_run flag and config.json under the
 * bench's home. A mode change has to reach all of these together, while showing the state or
 * clearing the patterns must not write the file. The remaining cases cover read-only sessions, bad
 * arguments and a config file that cannot be parsed.
 */
#include "cli/commandes/run_mode.hpp"

#include <string>

#include <gtest/gtest.h>

#include "cli/commandes/banc.hpp"
#include "socle/json.hpp"

namespace velmora::commandes {
namespace {

using test_banc::Banc;

// A missing file reads as an empty string, so comparing with "" shows that the command saved
// nothing.
std::string config_json(const Banc& b) {
  const auto p = b.home.chemin() / ".velmora" / "config.json";
  return std::filesystem::exists(p) ? test::lire_fichier(p) : std::string();
}

TEST(ModeRun, EtatSansArgument) {
  Banc b;
  EXPECT_EQ(b.lancer("/run").out,
            "  Mode run : smart\n\n"
            "  Demande seulement les commandes risquées.\n\n"
            "  Aucun motif session.\n\n"
            "  /run ask|auto|smart  ·  /run clear\n\n");
  b.session->run_policy->appliquer(Decision::MOTIF, "npm test");
  b.session->run_policy->appliquer(Decision::MOTIF, "ls -la");
  // The expected text is built from the stored patterns, so this test fixes their number and
  // display order but not how a command is turned into a pattern.
  const auto motifs = b.session->run_policy->motifs();
  ASSERT_EQ(motifs.size(), 2u);
  EXPECT_EQ(b.lancer("/run").out,
            "  Mode run : smart\n\n"
            "  Demande seulement les commandes risquées.\n\n"
            "  Motifs session :\n\n"
            "    · " + motifs[0] + "\n\n"
            "    · " + motifs[1] + "\n\n"
            "  /run ask|auto|smart  ·  /run clear\n\n");
  // Session patterns stay in memory: neither adding them nor listing them creates the file.
  EXPECT_EQ(config_json(b), "");
}

TEST(ModeRun, ChangementsDeMode) {
  struct Cas {
    std::string ligne;
    std::string mode;
    bool confirm;
    std::string sortie;
  };
  // The argument is matched without regard to case, trimmed inside quotes, and words after it are
  // ignored. Asking for smart, already the starting mode, still prints the change and saves it.
  // Only auto turns confirmation off.
  const std::vector<Cas> cas = {
      {"/run ask", "ask", true,
       "  Mode run → ask\n\n  Demande avant chaque run.\n\n  Sur l'invite : o oui · a toujours · s cette cmd · N non\n\n"},
      {"/run AUTO", "auto", false, "  Mode run → auto\n\n  Exécute tous les run sans demande.\n\n"},
      {"/run Auto", "auto", false, "  Mode run → auto\n\n  Exécute tous les run sans demande.\n\n"},
      {"/run \" smart \"", "smart", true, "  Mode run → smart\n\n  Demande seulement les commandes risquées.\n\n"},
      {"/run smart", "smart", true, "  Mode run → smart\n\n  Demande seulement les commandes risquées.\n\n"},
      {"/run ask now", "ask", true,
       "  Mode run → ask\n\n  Demande avant chaque run.\n\n  Sur l'invite : o oui · a toujours · s cette cmd · N non\n\n"},
  };
  for (const auto& c : cas) {
    Banc b;
    // Starts from the opposite of the expected flag, so the later check passes only if the command
    // really set it.
    b.session->confirm_run = !c.confirm;
    const auto s = b.lancer(c.ligne);
    EXPECT_EQ(s.out, c.sortie) << c.ligne;
    EXPECT_EQ(s.err, "") << c.ligne;
    EXPECT_EQ(b.session->run_policy->mode(), c.mode) << c.ligne;
    EXPECT_EQ(b.session->confirm_run.load(), c.confirm) << c.ligne;
    // Le mode est enregistré pour les démarrages suivants (clés existantes gardées).
    EXPECT_EQ(config_json(b), "{\n  \"run_mode\": \"" + c.mode + "\"\n}\n") << c.ligne;
    // The session is not passed here, so the mode must be found again outside it.
    EXPECT_EQ(resoudre_mode(), c.mode);
  }
}

TEST(ModeRun, ClearUsageEtLectureSeule) {
  Banc b;
  b.session->run_policy->appliquer(Decision::MOTIF, "npm test");
  b.session->read_only = true;
  // Set to true because a wrongly accepted auto would switch it to false and be caught below.
  b.session->confirm_run = true;
  auto s = b.lancer("/run auto");
  EXPECT_EQ(s.err, "Mode lecture seule : /run ignoré.\n");
  EXPECT_EQ(s.out, "");
  EXPECT_EQ(b.session->run_policy->mode(), "smart");
  EXPECT_TRUE(b.session->confirm_run.load());
  EXPECT_EQ(config_json(b), "");
  // The session is still read-only here, yet clear is accepted: it drops the patterns and leaves
  // the mode and the file alone.
  s = b.lancer("/run clear");
  EXPECT_EQ(s.out, "  Motifs de session effacés.\n\n");
  EXPECT_TRUE(b.session->run_policy->motifs().empty());
  EXPECT_EQ(b.session->run_policy->mode(), "smart");
  EXPECT_EQ(config_json(b), "");
  EXPECT_NE(b.lancer("/run").out.find("  Aucun motif session.\n\n  /run ask"), std::string::npos);
  // An empty quoted argument counts as a bad argument, unlike a bare /run, which shows the state.
  for (const char* ligne : {"/run yes", "/run \"\""}) {
    s = b.lancer(ligne);
    EXPECT_EQ(s.err, "Usage : /run [ask|auto|smart|clear]\n") << ligne;
    EXPECT_EQ(s.out, "") << ligne;
  }
}

// Un config.json qui ne se lit pas n'est jamais écrasé : le mode change pour la session seulement, et
// la commande le dit.
TEST(ModeRun, EnregistrementImpossible) {
  Banc b;
  const auto p = b.home.chemin() / ".velmora" / "config.json";
  test::ecrire_fichier(p, "{pas du json");
  const auto s = b.lancer("/run auto");
  EXPECT_EQ(s.out, "  Mode run → auto\n\n  Exécute tous les run sans demande.\n\n");
  // The failure goes to the error stream while the normal confirmation still goes to standard
  // output, since the change did take effect for the session.
  EXPECT_EQ(s.err, "mode non enregistré : " + p.string() +
                       " n'est pas un JSON valide (fichier laissé intact) — ce mode ne vaut que pour cette session.\n");
  EXPECT_EQ(test::lire_fichier(p), "{pas du json");
  EXPECT_EQ(b.session->run_policy->mode(), "auto");
  EXPECT_FALSE(b.session->confirm_run.load());
}

TEST(ModeRun, AutresClesGardees) {
  Banc b;
  const auto p = b.home.chemin() / ".velmora" / "config.json";
  test::ecrire_fichier(p, "{\"theme\": \"sombre\", \"run_mode\": \"auto\"}");
  EXPECT_EQ(b.lancer("/run ask").err, "");
  // The existing key keeps its place and run_mode is replaced where it stood; the whole file is
  // rewritten with a two-space indent and a final newline.
  EXPECT_EQ(test::lire_fichier(p), "{\n  \"theme\": \"sombre\",\n  \"run_mode\": \"ask\"\n}\n");
}

}  // namespace
}  // namespace velmora::commandes
