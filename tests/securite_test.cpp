/*
 * Checks how the read-only, sandbox, backend and network settings are derived from optional
 * arguments and VELMORA_ environment variables, and which engine name results. The tests change a
 * variable and call the same function again within one test, so these functions must read the
 * environment at each call. Engine detection is steered by pointing PATH at a folder of fake
 * programs, which keeps the results independent of what the host has installed.
 */
#include "securite.hpp"

#include <gtest/gtest.h>

#include "outils/fixtures.hpp"

namespace velmora {
namespace {

using test::VariablesEnv;

// Un PATH qui ne contient que les faux programmes donnés (ici : seulement bwrap).
struct SeulBwrap {
  SeulBwrap() {
    faux.creer("bwrap", "exit 0");
    env.poser("PATH", faux.dossier().string());
    // Values inherited from the shell that runs the tests would otherwise override the defaults
    // being checked.
    for (const char* n : {"VELMORA_SANDBOX", "VELMORA_SANDBOX_BACKEND", "VELMORA_SANDBOX_NETWORK"})
      env.retirer(n);
  }
  // Declared before env, so env is destroyed first, while the fake programs object still exists.
  test::FauxProgrammes faux;
  VariablesEnv env;
};

TEST(Securite, LectureSeule) {
  VariablesEnv env;
  struct Cas {
    const char* valeur;
    bool attendu;
  } cas[] = {{" YES ", true}, {"1", true}, {"no", false}, {"2", false}, {"", false}};
  // The value is trimmed and compared without case, so " YES " turns the mode on, while "2" and
  // the empty string leave it off.
  for (const auto& c : cas) {
    env.poser("VELMORA_READ_ONLY", c.valeur);
    EXPECT_EQ(lecture_seule_demandee(), c.attendu) << c.valeur;
    // A true argument wins over the variable, even when that one says "no".
    EXPECT_TRUE(lecture_seule_demandee(true));
  }
  env.retirer("VELMORA_READ_ONLY");
  EXPECT_FALSE(lecture_seule_demandee());
}

// Le contrôle qui lie le texte de refus à la table des outils : il refuse un nom de trop, de moins, un
// ordre changé ou une liste mal écrite.
TEST(Securite, TexteDeRefusNommeLesOutils) {
  constexpr std::array<std::string_view, 3> NOMS{"edit", "write", "run"};
  struct Cas {
    std::string_view texte;
    bool attendu;
  } cas[] = {
      {"outil interdit (edit, write et run sont désactivés)", true},
      {"outil interdit (edit, write, mkdir et run sont désactivés)", false},
      {"outil interdit (edit et run sont désactivés)", false},
      {"outil interdit (write, edit et run sont désactivés)", false},
      {"outil interdit (edit, write, run sont désactivés)", false},
      {"outil interdit (edit, write et run)", false},
  };
  // The fifth text has the right names but joins the last one with a comma instead of "et", and
  // the sixth lacks the closing words, so the phrasing counts as much as the names.
  for (const Cas& c : cas) EXPECT_EQ(_nomme_les_outils(c.texte, NOMS), c.attendu) << c.texte;
}

TEST(Securite, DemandeEtMoteur) {
  VariablesEnv env;
  env.retirer("VELMORA_SANDBOX");
  // With both arguments true the answer is false: the second one, a refusal, beats the first.
  EXPECT_EQ(sandbox_demande(true, true), false);
  EXPECT_EQ(sandbox_demande(true), true);
  EXPECT_EQ(sandbox_demande(), std::nullopt);
  // No decision is std::nullopt, distinct from false, and an unknown word gives the same result as
  // "auto".
  for (const char* v : {"auto", "peut-être"}) {
    env.poser("VELMORA_SANDBOX", v);
    EXPECT_EQ(sandbox_demande(), std::nullopt) << v;
  }
  env.poser("VELMORA_SANDBOX", " OFF ");
  EXPECT_EQ(sandbox_demande(), false);
  env.poser("VELMORA_SANDBOX", "on");
  EXPECT_EQ(sandbox_demande(), true);

  env.poser("VELMORA_SANDBOX_BACKEND", " Podman ");
  EXPECT_EQ(sandbox_backend_demande(), "podman");
  // An empty argument falls back to the variable, whereas "auto" overrides it and yields no named
  // backend although podman is set.
  EXPECT_EQ(sandbox_backend_demande(""), "podman");
  EXPECT_EQ(sandbox_backend_demande("auto"), std::nullopt);
  EXPECT_EQ(sandbox_backend_demande("AUTO"), std::nullopt);
  EXPECT_EQ(sandbox_backend_demande("Docker"), "docker");
  env.retirer("VELMORA_SANDBOX_BACKEND");
  EXPECT_EQ(sandbox_backend_demande(), std::nullopt);
}

TEST(Securite, Reseau) {
  VariablesEnv env;
  struct Cas {
    std::optional<std::string> valeur;
    bool attendu;
  } cas[] = {{std::nullopt, true}, {"", true}, {"0", false}, {" NO ", false}, {"bof", true}, {"1", true}};
  // The default is the reverse of read-only mode: absent, empty or unknown values such as "bof"
  // keep the network on, and a recognised negative is needed to cut it.
  for (const auto& c : cas) {
    if (c.valeur) env.poser("VELMORA_SANDBOX_NETWORK", *c.valeur);
    else env.retirer("VELMORA_SANDBOX_NETWORK");
    EXPECT_EQ(sandbox_network_autorise(), c.attendu) << c.valeur.value_or("(absente)");
    EXPECT_FALSE(sandbox_network_autorise(true));
  }
}

TEST(Securite, EffectifEtLibelleAvecSeulementBwrap) {
  SeulBwrap machine;
  EXPECT_TRUE(sandbox_effectif(std::nullopt));
  EXPECT_EQ(libelle_sandbox(std::nullopt), "bwrap");
  EXPECT_TRUE(sandbox_effectif(std::nullopt, "docker"));  // un moteur existe
  EXPECT_EQ(libelle_sandbox(std::nullopt, "docker"), "");  // mais pas celui-là
  // An explicit request needs the named backend itself, so having bwrap does not help here.
  EXPECT_FALSE(sandbox_effectif(true, "docker"));
  EXPECT_TRUE(sandbox_effectif(true));
  EXPECT_FALSE(sandbox_effectif(false));
  EXPECT_EQ(libelle_sandbox(false), "");
  machine.env.poser("VELMORA_SANDBOX", "Off");
  EXPECT_FALSE(sandbox_effectif(std::nullopt));
  EXPECT_EQ(libelle_sandbox(std::nullopt), "");
}

TEST(Securite, SansAucunMoteur) {
  test::FauxProgrammes faux;
  VariablesEnv env;
  // No fake program was created, so PATH offers no engine and even an explicit true gives false.
  env.poser("PATH", faux.dossier().string());
  env.retirer("VELMORA_SANDBOX");
  EXPECT_FALSE(sandbox_effectif(true));
  EXPECT_EQ(libelle_sandbox(true), "");
  EXPECT_FALSE(sandbox_effectif(std::nullopt));
}

TEST(Securite, ListesEtTextes) {
  for (const char* n : {"edit", "write", "mkdir", "run"}) EXPECT_TRUE(est_outil_mutation(n));
  for (const char* n : {"read", "todo_write", "task", "Run"}) EXPECT_FALSE(est_outil_mutation(n));
  EXPECT_EQ(ERREUR_REFUS_RUN, "commande refusée par l'utilisateur");
}

}  // namespace
}  // namespace velmora
