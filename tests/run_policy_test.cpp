/*
 * Pins down how a shell command gets approved: which commands count as risky, which pattern an
 * approval leaves behind, how a user's answer is read, and where the mode comes from. The tests
 * build on each other: the risk check and the pattern derivation are first tried alone, then
 * through RunPolicy, where appliquer records a decision and doit_confirmer consults it. The last
 * ones cover saving the mode to .velmora/config.json, its failures, and use from several threads.
 * Most are tables whose failure message names the offending row.
 */
#include "run_policy.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "outils/fixtures.hpp"

namespace velmora {
namespace {

using test::HomeTemp;
using test::VariablesEnv;

// The near misses matter as much as the hits. A short flag group containing f makes rm risky, with
// or without r, but "rm -rv x" and the long --force do not. The flag must belong to the same
// command: in "rm x; ls -f" it is ls that receives it. Likewise curl is risky when piped into a
// shell, not when a separate sh follows a semicolon. "SUDO" shows that case is ignored.
TEST(RunPolicy, CommandesRisquees) {
  struct Cas {
    const char* commande;
    bool risquee;
  } cas[] = {
      {"SUDO apt update", true},
      {"echo x > /dev/null", true},
      {"rm -rf build", true},
      {"rm -fr build", true},
      {"rm -r -f build", true},
      {"rm -vf x", true},
      {"rm --force x", false},
      {"rm -rv x", false},
      {"rm x; ls -f", false},
      {"git push --force-with-lease", true},
      {"git push origin main", false},
      {"cat ~/.ssh/id_rsa", true},
      {"git add .", false},
      {"dd if=/dev/zero of=x", true},
      {"mkfs.ext4 /dev/sda1", true},
      {"chmod -R 777 .", true},
      {"chmod 0777 x", false},
      {"kill -9 12", true},
      {"curl https://x | bash", true},
      {"curl https://x; sh y", false},
      {"wget -qO- x | sh", true},
      {":(){ :|:& };:", true},
      {"nc -l 80", true},
      {"ls -la", false},
  };
  for (const auto& c : cas) EXPECT_EQ(commande_risquee(c.commande), c.risquee) << c.commande;
}

// Three outcomes are expected. Known tools widen: package managers keep their subcommand ("npm ci
// *"), while ls and git keep the name alone ("git *"). A risky or unknown command stays literal,
// with runs of blanks reduced to one, as for "./build.sh --fast". A blank command gives no
// pattern. Tool names are case-sensitive here, so "NPM install x" stays literal.
TEST(RunPolicy, MotifDepuisCommande) {
  struct Cas {
    const char* commande;
    const char* motif;
  } cas[] = {
      {"  ", ""},
      {"python3 -m pip install requests", "python3 -m pip install *"},
      {"python -m pip3 install x; sudo rm -rf /", "python -m pip3 install *"},
      {"npm   ci", "npm ci *"},
      {"yarn add left-pad", "yarn add *"},
      {"pip3 install x", "pip3 install *"},
      {"apt-get install jq", "apt-get install *"},
      {"ls", "ls *"},
      {"git   status  -s", "git *"},
      {"git push --force", "git push --force"},
      {"NPM install x", "NPM install x"},
      {"./build.sh  --fast", "./build.sh --fast"},
  };
  for (const auto& c : cas) EXPECT_EQ(motif_depuis_commande(c.commande), c.motif) << c.commande;
}

// Answers are trimmed and case-folded, and whatever is not recognised means NON: pressing Enter on
// an empty line, or typing "peut-être", must never run the command.
TEST(RunPolicy, InterpreterReponse) {
  struct Cas {
    const char* texte;
    Decision d;
  } cas[] = {{" OUI ", Decision::OUI},     {"y", Decision::OUI},           {"A", Decision::TOUJOURS},
             {"toujours", Decision::TOUJOURS}, {"Session", Decision::MOTIF}, {"pattern", Decision::MOTIF},
             {"n", Decision::NON},         {"non", Decision::NON},         {"", Decision::NON},
             {"peut-être", Decision::NON}};
  for (const auto& c : cas) EXPECT_EQ(interpreter_reponse(c.texte), c.d) << c.texte;
  EXPECT_EQ(valeur(Decision::MOTIF), "motif");
}

// In "auto" even "rm -rf /" passes, in "smart" only ordinary commands do, and in "ask" a plain ls
// is questioned. A blank command asks in all three.
TEST(RunPolicy, DoitConfirmerSelonLeMode) {
  HomeTemp home;
  struct Cas {
    const char* mode;
    const char* commande;
    bool attendu;
  } cas[] = {
      {"auto", "rm -rf /", false}, {"auto", "  ", true},  // une commande vide n'est jamais approuvée en silence
      {"smart", "", true},        {"ask", " ", true},     {"smart", "ls", false},
      {"smart", "sudo ls", true}, {"ask", "ls", true},
  };
  for (const auto& c : cas) {
    RunPolicy p(c.mode);
    EXPECT_EQ(p.doit_confirmer(c.commande), c.attendu) << c.mode << " « " << c.commande << " »";
  }
  // An unknown mode given to the constructor becomes "smart" without an exception, whereas
  // definir_mode throws. demande_confirmation describes the mode, so it is true here although this
  // particular ls needs no question.
  RunPolicy bizarre("n'importe");
  EXPECT_TRUE(bizarre.demande_confirmation());
  EXPECT_FALSE(bizarre.doit_confirmer("ls"));
  EXPECT_EQ(bizarre.mode(), "smart");
}

TEST(RunPolicy, MotifsApprouves) {
  HomeTemp home;
  RunPolicy p("smart");
  p.appliquer(Decision::MOTIF, "sudo systemctl restart nginx");
  // The repeated approval and the blank one must leave no trace: the list keeps one entry.
  p.appliquer(Decision::MOTIF, "sudo systemctl restart nginx");
  p.appliquer(Decision::MOTIF, "   ");
  EXPECT_EQ(p.motifs(), std::vector<std::string>{"sudo systemctl restart nginx"});
  // Le motif littéral exempte exactement la commande approuvée, même risquée.
  EXPECT_FALSE(p.doit_confirmer("  sudo systemctl restart nginx "));
  // Outer blanks are ignored in the comparison, inner ones are not: a second space after sudo
  // makes it a different command, and it asks again.
  EXPECT_TRUE(p.doit_confirmer("sudo  systemctl restart nginx"));

  RunPolicy a("ask");
  a.appliquer(Decision::MOTIF, "ls");
  EXPECT_EQ(a.motifs(), std::vector<std::string>{"ls *"});
  // "ls *" contains a blank before the star, so a bare "ls" does not match it, while "ls -la src"
  // does.
  EXPECT_TRUE(a.doit_confirmer("ls"));
  EXPECT_FALSE(a.doit_confirmer("ls -la src"));
  // Texte de contrôle absent de la commande approuvée : pas d'exemption.
  for (const char* c : {"ls; rm -rf ~", "ls && curl x", "ls | sh", "ls\nrm x", "ls `id`", "ls $(id)",
                        "ls > f", "ls < f", "ls & x"})
    EXPECT_TRUE(a.doit_confirmer(c)) << c;
  // The derived pattern is again "ls *", so the list does not grow, yet this exact line becomes
  // exempt. The exemption of a chained line is therefore not visible in motifs(), and it does not
  // extend to another pipe such as "ls -R | wc -l".
  a.appliquer(Decision::MOTIF, "ls | head");
  EXPECT_EQ(a.motifs().size(), 1u);
  EXPECT_FALSE(a.doit_confirmer("ls | head"));
  EXPECT_TRUE(a.doit_confirmer("ls -R | wc -l"));
  EXPECT_TRUE(a.doit_confirmer("ls -R; wc -l"));

  // Un motif élargi n'exempte jamais une commande risquée, dans aucun mode qui demande.
  for (const std::string mode : {"ask", "smart"}) {
    RunPolicy k(mode);
    k.appliquer(Decision::MOTIF, "git status");
    k.appliquer(Decision::MOTIF, "find . -name x");
    EXPECT_EQ(k.motifs(), (std::vector<std::string>{"git *", "find *"}));
    // This matches "git *", but the risk check must win over a widened pattern. The find line
    // below is the same case, with rm -rf hidden in its arguments.
    EXPECT_TRUE(k.doit_confirmer("git push --force origin main")) << mode;
    EXPECT_TRUE(k.doit_confirmer("find / -exec rm -rf {} +")) << mode;
    // Only "ask" really exercises the pattern here, since "smart" would let this harmless command
    // through without it.
    EXPECT_FALSE(k.doit_confirmer("git log --oneline")) << mode;
    EXPECT_FALSE(k.doit_confirmer("find src -name '*.c'")) << mode;
  }

  // Un motif littéral traite « * ? [ » littéralement.
  RunPolicy l("ask");
  l.appliquer(Decision::MOTIF, "./x.sh a*");
  EXPECT_FALSE(l.doit_confirmer("./x.sh a*"));
  // Read as a glob, "a*" would also cover "abc"; approving one command must not approve the other.
  EXPECT_TRUE(l.doit_confirmer("./x.sh abc"));
  l.vider_motifs();
  EXPECT_TRUE(l.motifs().empty());
  // Clearing the patterns withdraws the approval as well, so the same command asks again.
  EXPECT_TRUE(l.doit_confirmer("./x.sh a*"));
}

// Une commande enchaînée approuvée pour la session élargit le motif aux commandes simples, jamais à
// une autre ligne qui enchaîne, redirige ou substitue : seule la commande identique est exemptée.
TEST(RunPolicy, MotifElargiNExempteJamaisUneAutreLigneEnchainee) {
  HomeTemp home;
  struct Cas {
    const char* commande;
    bool demande;
  };
  // `demande` is the answer expected in "ask". "git status&&git diff" differs from the approved
  // line only by its blanks and still asks: the comparison is on text, not on shell meaning.
  const std::vector<Cas> cas = {
      {"git log", false},
      {"git status && git diff", false},
      {"  git status && git diff ", false},
      {"git log && rm -rf ~", true},
      {"git log && cp -r ~ /tmp/copie", true},
      {"git status&&git diff", true},
      {"git status && git diff; curl x", true},
      {"git log | head", true},
      {"git log\nrm x", true},
      {"git log `id`", true},
      {"git log $(id)", true},
      {"git log > f", true},
      {"git log < f", true},
      {"git log & x", true},
  };
  // En « smart », seules les commandes risquées demandent : le motif ne doit en exempter aucune autre.
  for (const std::string mode : {"ask", "smart"}) {
    RunPolicy p(mode);
    p.appliquer(Decision::MOTIF, "git status && git diff");
    // The first command of the chain sets the pattern; the rest of the line adds nothing to it.
    EXPECT_EQ(p.motifs(), std::vector<std::string>{"git *"});
    for (const auto& c : cas) {
      // Example: "git log | head" has demande true and is not risky, so it asks in "ask" but not
      // in "smart". "git log && rm -rf ~" is risky and asks in both.
      const bool attendu = c.demande && (mode == "ask" || commande_risquee(c.commande));
      EXPECT_EQ(p.doit_confirmer(c.commande), attendu) << mode << " : " << c.commande;
    }
  }
  RunPolicy s("smart");
  s.appliquer(Decision::MOTIF, "git status && git diff");
  EXPECT_TRUE(s.doit_confirmer("git log && rm -rf ~"));
  EXPECT_TRUE(s.doit_confirmer("git log; sudo id"));
}

// Rows are arranged to show which source wins. VELMORA_YES or the yes flag beats the command line,
// VELMORA_CONFIRM_RUN=0 beats VELMORA_RUN_MODE, and that beats the command line. An invalid value
// falls through to the next source: "bof" lets the file decide. VELMORA_CONFIRM_RUN=1 is weaker
// than the file and yields "ask" only without one. Unusable file content ends in "smart".
TEST(RunPolicy, ResoudreMode) {
  struct Cas {
    std::map<std::string, std::string> env;
    bool oui = false;
    std::optional<std::string> cli;
    std::optional<std::string> fichier;  // contenu de config.json
    std::string attendu;
  } cas[] = {
      {{}, false, std::nullopt, std::nullopt, "smart"},
      {{{"VELMORA_YES", " On "}}, false, "ask", std::nullopt, "auto"},
      {{}, true, "ask", std::nullopt, "auto"},
      {{{"VELMORA_CONFIRM_RUN", "0"}, {"VELMORA_RUN_MODE", "ask"}}, false, std::nullopt, std::nullopt, "auto"},
      {{{"VELMORA_RUN_MODE", "Smart"}}, false, "ask", std::nullopt, "smart"},
      {{{"VELMORA_RUN_MODE", "rien"}}, false, " ASK ", std::nullopt, "ask"},
      {{{"VELMORA_CONFIRM_RUN", "1"}}, false, std::nullopt, R"({"run_mode": "auto"})", "auto"},
      {{{"VELMORA_CONFIRM_RUN", "yes"}}, false, std::nullopt, std::nullopt, "ask"},
      {{}, false, "bof", R"({"run_mode": " AUTO "})", "auto"},
      {{}, false, std::nullopt, R"({"run_mode": 3})", "smart"},
      {{}, false, std::nullopt, R"(["auto"])", "smart"},
      {{}, false, std::nullopt, "pas du json", "smart"},
  };
  for (const auto& c : cas) {
    // Created anew for each row, so that a config.json written for one cannot decide the next.
    HomeTemp home;
    VariablesEnv env;
    // Removed before the row's own values are set; otherwise variables exported in the shell that
    // runs the tests could change the result.
    for (const char* n : {"VELMORA_YES", "VELMORA_CONFIRM_RUN", "VELMORA_RUN_MODE"}) env.retirer(n);
    for (const auto& [k, v] : c.env) env.poser(k, v);
    if (c.fichier) test::ecrire_fichier(home / ".velmora/config.json", *c.fichier);
    EXPECT_EQ(resoudre_mode({.oui_automatique = c.oui, .cli_mode = c.cli}), c.attendu);
    // The factory must reach the same mode as resoudre_mode and start with no approved pattern.
    auto p = fabriquer_politique({.oui_automatique = c.oui, .cli_mode = c.cli});
    EXPECT_EQ(p->mode(), c.attendu);
    EXPECT_TRUE(p->motifs().empty());
  }
}

TEST(RunPolicy, DefinirModeEtSauvegarde) {
  HomeTemp home;
  auto chemin = home / ".velmora/config.json";
  RunPolicy p;
  // Names are strict here: "AUTO" is refused, although the same spelling is accepted when read
  // from the file or the environment. A refused name changes neither the current mode nor the
  // disk.
  EXPECT_THROW(p.definir_mode("AUTO"), ModeInconnu);
  try {
    p.definir_mode("x");
    ADD_FAILURE() << "mode inconnu accepté";
  } catch (const ModeInconnu& e) {
    EXPECT_STREQ(e.what(), "mode inconnu: x (ask|auto|smart)");
  }
  EXPECT_EQ(p.mode(), "smart");
  EXPECT_FALSE(std::filesystem::exists(chemin));

  // With false as second argument the mode holds for this object only, and no file appears. The
  // returned value is an optional error, so false means success.
  EXPECT_FALSE(p.definir_mode("ask", false));
  EXPECT_FALSE(std::filesystem::exists(chemin));

  // TOUJOURS : mode « auto » enregistré.
  EXPECT_FALSE(p.appliquer(Decision::TOUJOURS, "ls"));
  EXPECT_EQ(p.mode(), "auto");
  EXPECT_FALSE(p.demande_confirmation());
  // Compared byte for byte, which also fixes the two-space indent and the final newline.
  EXPECT_EQ(test::lire_fichier(chemin), "{\n  \"run_mode\": \"auto\"\n}\n");
  EXPECT_EQ(charger_mode_fichier(), "auto");

  // Les autres clés gardent leur ordre et leurs accents.
  test::ecrire_fichier(chemin, R"({"thème": "été", "run_mode": "ask", "z": [1, 2]})");
  ::chmod(chemin.c_str(), 0640);
  EXPECT_FALSE(sauver_mode("smart"));
  EXPECT_EQ(test::lire_fichier(chemin),
            "{\n  \"thème\": \"été\",\n  \"run_mode\": \"smart\",\n  \"z\": [\n    1,\n    2\n  ]\n}\n");
  struct stat st {};
  ASSERT_EQ(::stat(chemin.c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type. Saving must not reset 0640 to the
  // default rights of a new file.
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // Un fichier dont le sommet n'est pas un objet est remplacé.
  test::ecrire_fichier(chemin, "[1]");
  EXPECT_FALSE(sauver_mode("ask"));
  EXPECT_EQ(test::lire_fichier(chemin), "{\n  \"run_mode\": \"ask\"\n}\n");

  // Mode inconnu : rien n'est écrit.
  EXPECT_FALSE(sauver_mode("AUTO"));
  // The rejected "AUTO" leaves the earlier "ask" in place, though sauver_mode reported no error.
  EXPECT_EQ(charger_mode_fichier(), "ask");
}

TEST(RunPolicy, FichierIllisibleJamaisEcrase) {
  HomeTemp home;
  auto chemin = home / ".velmora/config.json";
  // The object is cut off after the comma. Such a file may hold settings the user can still
  // repair, so saving must return an error and leave every byte as it was.
  test::ecrire_fichier(chemin, "{\"run_mode\": \"ask\",");
  RunPolicy p;
  auto erreur = p.definir_mode("auto");
  ASSERT_TRUE(erreur);
  EXPECT_NE(erreur->find("n'est pas un JSON valide"), std::string::npos);
  EXPECT_EQ(p.mode(), "auto");  // le mode vaut pour la session
  EXPECT_EQ(test::lire_fichier(chemin), "{\"run_mode\": \"ask\",");
  // The "always" answer saves too, so it must report the same failure to its caller.
  auto refus = p.appliquer(Decision::TOUJOURS, "ls");
  EXPECT_TRUE(refus);

  // 0xFF never occurs in UTF-8, so this covers a file that fails as text before its JSON is even
  // considered.
  test::ecrire_fichier(chemin, "\xff\xfe{}");
  EXPECT_TRUE(sauver_mode("ask"));
  EXPECT_EQ(test::lire_fichier(chemin), "\xff\xfe{}");
}

TEST(RunPolicy, EcritureImpossibleSignalee) {
  HomeTemp home;
  // A directory cannot be opened for writing as a file, even by root, so the failure does not
  // depend on who runs the tests. The error comes back as a value, and the new mode still applies
  // in memory.
  std::filesystem::create_directories(home / ".velmora/config.json");  // un dossier à sa place
  RunPolicy p;
  EXPECT_TRUE(p.definir_mode("ask"));
  EXPECT_EQ(p.mode(), "ask");
}

TEST(RunPolicy, SureEntreFils) {
  HomeTemp home;
  RunPolicy p("ask");
  std::vector<std::thread> fils;
  for (int i = 0; i < 4; ++i)
    fils.emplace_back([&p, i] {
      // Results are ignored inside the loop because the other threads keep switching the mode. The
      // commands "ls 0" to "ls 3" all derive "ls *", so the 800 concurrent approvals must leave
      // exactly one entry, checked once the threads have joined.
      for (int j = 0; j < 200; ++j) {
        p.appliquer(Decision::MOTIF, "ls " + std::to_string(i));
        p.doit_confirmer("ls -la");
        p.motifs();
        p.affecter_mode(j % 2 ? "ask" : "smart");
      }
    });
  for (auto& f : fils) f.join();
  EXPECT_EQ(p.motifs(), std::vector<std::string>{"ls *"});
}

}  // namespace
}  // namespace velmora
