// Analyse des options : préfixes uniques, « --opt=valeur », choix, une seule requête, aide et erreurs.
#include "cli/lancement_options.hpp"

#include <gtest/gtest.h>

namespace velmora::cli {
namespace {

// Gives the tests the same two recognisable defaults, so a result of `m-defaut` or `h-defaut` can
// only mean that the arguments set no model or host.
AnalyseOptions analyser(const std::vector<std::string>& args) { return analyser_options(args, "m-defaut", "h-defaut"); }

TEST(LancementOptions, ValeursLues) {
  const AnalyseOptions a = analyser({});
  ASSERT_TRUE(a.options);
  // The request and the run mode are optional values: left out, they are absent rather than empty,
  // which differs from the `""` request checked further down.
  EXPECT_FALSE(a.options->prompt);
  EXPECT_EQ(a.options->model, "m-defaut");
  EXPECT_EQ(a.options->host, "h-defaut");
  EXPECT_EQ(a.options->sandbox_backend, "auto");
  EXPECT_FALSE(a.options->run_mode);

  // Mixes the accepted spellings in one call. `--sandbox` is also the start of two longer options,
  // yet the exact name wins; `--sandbox-b` and `--sandbox-n` each fit one option only, and
  // `--read` stands for `--read-only`.
  const AnalyseOptions b = analyser({"-w", "/tmp/x", "--model=qwen:7b", "--host", "h:1", "--plain", "--read",
                                     "--sandbox", "--no-sandbox", "--sandbox-b", "docker", "--sandbox-n", "-y",
                                     "--run-mode=ask", "fais ceci"});
  // Must stop the test on failure, since the next line dereferences the optional.
  ASSERT_TRUE(b.options) << b.texte;
  const OptionsLues& o = *b.options;
  EXPECT_EQ(o.workspace, "/tmp/x");
  EXPECT_EQ(o.model, "qwen:7b");
  EXPECT_EQ(o.host, "h:1");
  EXPECT_TRUE(o.plain && o.read_only && o.sandbox && o.no_sandbox && o.sandbox_no_net && o.yes);
  EXPECT_EQ(o.sandbox_backend, "docker");
  EXPECT_EQ(o.run_mode, "ask");
  EXPECT_EQ(o.prompt, "fais ceci");

  // Valeur collée à l'option courte, requête après « -- », requête vide gardée telle quelle.
  EXPECT_EQ(analyser({"-w/a"}).options->workspace, "/a");
  EXPECT_EQ(analyser({"--", "--plain"}).options->prompt, "--plain");
  EXPECT_EQ(analyser({""}).options->prompt, "");
  // An `=` with nothing after it is already a value, the empty one, so `x` is not taken as the
  // workspace.
  EXPECT_EQ(analyser({"--workspace=", "x"}).options->workspace, "");
  // Interrupteurs courts groupés avec une option à valeur en dernier ; un nombre négatif est une valeur.
  const AnalyseOptions g = analyser({"-yw=/b"});
  ASSERT_TRUE(g.options) << g.texte;
  // In `-yw=/b`, `y` is set as a switch, then `w` takes the rest of the group without its `=`,
  // giving `/b`.
  EXPECT_TRUE(g.options->yes);
  EXPECT_EQ(g.options->workspace, "/b");
  EXPECT_EQ(analyser({"-5"}).options->prompt, "-5");
}

TEST(LancementOptions, ErreursStatut2) {
  // Each pair holds the arguments and a fragment of the expected message. With three loose words
  // the first becomes the request, so only `mots séparés` is reported; `-w` followed by `--plain`
  // lacks a value because an option is not accepted as one.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cas = {
      {{"trois", "mots", "séparés"}, "arguments non reconnus : mots séparés"},
      {{"--s"}, "option ambiguë : --s (--sandbox, --sandbox-backend, --sandbox-no-net)"},
      {{"--inconnue"}, "arguments non reconnus : --inconnue"},
      {{"--version"}, "arguments non reconnus : --version"},
      {{"x", "-V"}, "arguments non reconnus : -V"},
      {{"--model"}, "argument --model : une valeur est attendue"},
      {{"-w", "--plain"}, "argument -w/--workspace : une valeur est attendue"},
      {{"--sandbox-backend", "lxc"}, "choix invalide : 'lxc' (choisir parmi auto, docker, podman, bwrap, macos)"},
      {{"--run-mode=jamais"}, "choix invalide : 'jamais' (choisir parmi ask, auto, smart)"},
      {{"--plain=oui"}, "argument --plain : aucune valeur n'est acceptée"},
      {{"--help=x"}, "argument -h/--help : aucune valeur n'est acceptée"},
      {{"-yZ"}, "argument -Z inconnu dans -yZ"},
  };
  for (const auto& [args, message] : cas) {
    const AnalyseOptions a = analyser(args);
    EXPECT_FALSE(a.options) << message;
    EXPECT_EQ(a.statut, 2) << message;
    // `rfind` from position 0 tests that the text starts with the usage line; the message itself
    // may come anywhere after it.
    EXPECT_EQ(a.texte.rfind("utilisation : velmora [-h]", 0), 0u) << a.texte;
    EXPECT_NE(a.texte.find("velmora: erreur : "), std::string::npos) << a.texte;
    EXPECT_NE(a.texte.find(message), std::string::npos) << a.texte;
  }
}

TEST(LancementOptions, Aide) {
  // `--he` is enough because `--host` already differs at its fourth character, and `-yh` reaches
  // help through a group of switches.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--plain", "--help"}, {"x", "-h"}, {"--he"}, {"-yh"}}) {
    const AnalyseOptions a = analyser(args);
    EXPECT_FALSE(a.options);
    // Help leaves the options empty just as an error does, so only the status, 0 against 2, tells
    // them apart.
    EXPECT_EQ(a.statut, 0);
    EXPECT_EQ(a.texte, texte_aide());
  }
  const std::string aide = texte_aide();
  // Description et épilogue avec leurs sauts de ligne ; arguments dans l'ordre de déclaration.
  EXPECT_NE(aide.find("\n\nVelmora — agent de code dans le terminal\n\n"), std::string::npos);
  EXPECT_NE(aide.find("\n\ncommandes : login, logout, status, update, --version\n"
                      "velmora help pour le détail\n"
                      "sécurité : --read-only, --sandbox / --no-sandbox, --yes\n"
                      "  --run-mode ask|auto|smart  (défaut: smart)\n"
                      "  (VELMORA_READ_ONLY / VELMORA_SANDBOX / VELMORA_RUN_MODE)\n"),
            std::string::npos);
  std::size_t avant = 0;
  // The trailing spaces and line breaks matter: without its final space, `  --sandbox ` would also
  // match `  --sandbox-backend`.
  for (const char* ligne : {"  prompt                Requête unique", "  -w WORKSPACE, --workspace WORKSPACE\n",
                            "  --model MODEL\n", "  --host HOST\n", "  --plain               Sans couleurs",
                            "  --read-only ", "  --sandbox ", "  --no-sandbox ", "  --sandbox-backend {auto,docker,",
                            "Backend sandbox (défaut: auto)", "  --sandbox-no-net ", "  -y, --yes ",
                            "  --run-mode {ask,auto,smart}\n",
                            "Politique run : ask (toujours), auto (jamais), smart (risqués)"}) {
    const std::size_t ici = aide.find(ligne);
    // Must stop here: `npos` is the largest value, so it would pass the order check below and then
    // make the next fragment fail.
    ASSERT_NE(ici, std::string::npos) << ligne;
    EXPECT_GT(ici, avant) << ligne;
    avant = ici;
  }
}

}  // namespace
}  // namespace velmora::cli
