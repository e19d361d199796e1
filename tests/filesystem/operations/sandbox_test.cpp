/*
 * Checks how a command is confined: which engines are found and chosen, the exact plan built for
 * each (arguments, environment, working directory, files to clean up), and what run_command does
 * with it. The Moteurs tests reduce PATH to fake programs and can simulate the system name, so
 * they need no real engine for most plans. The Bwrap tests run real commands through bubblewrap
 * and skip when it cannot work on the machine. Plans that write a profile file must be passed to
 * _nettoyer once used.
 */
#include "filesystem/operations/sandbox.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "filesystem/operations/commande.hpp"
#include "filesystem/sans_privileges.hpp"
#include "socle/fichiers.hpp"
#include "socle/texte.hpp"
#include "outils/fixtures.hpp"

namespace velmora::operations {
namespace {

namespace fs = std::filesystem;
using test::DossierTemp;
using test::FauxProgrammes;
using test::VariablesEnv;

// PATH réduit au dossier des faux programmes : seuls les moteurs créés par le test existent.
class Moteurs : public ::testing::Test {
 protected:
  // Settings of the machine running the tests are removed, otherwise a preference or image set
  // there would change the expected plans.
  void SetUp() override {
    env.poser("PATH", faux.dossier().string());
    env.retirer("VELMORA_SANDBOX_BACKEND");
    env.retirer("VELMORA_SANDBOX");
    env.retirer("VELMORA_SANDBOX_IMAGE");
  }
  // The simulated system name lives outside the fixture, so it is reset here; left in place, it
  // would follow into the tests that run next.
  void TearDown() override { simuler_nom_systeme(std::nullopt); }
  void installer(const std::vector<std::string>& noms) {
    for (const auto& n : noms) faux.creer(n, "exit 0\n");
  }
  // Faux moteur de conteneurs : note ses arguments (un par crochets, une ligne par appel) et exécute le
  // dernier avec sh -c quand il lance un conteneur.
  void faux_moteur(const std::string& nom) {
    // The command is the last argument of a container plan, so the loop keeps the last value it
    // sees. A normal PATH is restored for it because the test's PATH holds only fakes. Other
    // calls, such as kill, are just logged and succeed.
    faux.creer(nom, "{ printf '%s' \"$0\"; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo; } >> '" +
                        (journal / "appels").string() +
                        "'\n"
                        "if [ \"$1\" = run ]; then for a in \"$@\"; do d=\"$a\"; done; PATH=/usr/bin:/bin exec /bin/sh -c \"$d\"; fi\n"
                        "exit 0\n");
  }
  // No log file means the fake engine was not called, which reads as an empty string.
  std::string appels() const {
    std::error_code ec;
    return fs::exists(journal / "appels", ec) ? test::lire_fichier(journal / "appels") : "";
  }

  FauxProgrammes faux;
  VariablesEnv env;
  // What the fakes record is kept apart from the workspace, so it does not alter the directory
  // being confined.
  DossierTemp journal{"velmora-journal"};
  DossierTemp espace{"velmora-espace"};
};

TEST_F(Moteurs, ListeEtChoixSelonLesProgrammesEtLeSysteme) {
  struct Cas {
    std::vector<std::string> programmes;
    const char* systeme;
    std::vector<std::string> liste;
    std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> choix;  // préférence → choix
  };
  // The list order is docker, podman, bwrap, macos, but the automatic choice tries bwrap, macos,
  // docker, then podman. Preferences are trimmed and lowercased; an unknown name falls back to the
  // automatic choice, while a known engine that is missing gives none. sandbox-exec counts only on
  // Darwin.
  const std::vector<Cas> cas = {
      {{}, "Linux", {}, {{std::nullopt, std::nullopt}, {"bwrap", std::nullopt}, {"auto", std::nullopt}}},
      {{"docker", "podman", "bwrap", "sandbox-exec"},
       "Darwin",
       {"docker", "podman", "bwrap", "macos"},
       {{std::nullopt, "bwrap"}, {" MacOS ", "macos"}, {"podman", "podman"}, {"inconnu", "bwrap"}, {"  ", "bwrap"}}},
      {{"docker", "podman", "sandbox-exec"},
       "Linux",
       {"docker", "podman"},
       {{std::nullopt, "docker"}, {"bwrap", std::nullopt}, {"macos", std::nullopt}, {"PODMAN", "podman"}}},
      {{"docker", "sandbox-exec"}, "Darwin", {"docker", "macos"}, {{"auto", "macos"}, {"", "macos"}}},
      {{"podman"}, "Linux", {"podman"}, {{std::nullopt, "podman"}, {"docker", std::nullopt}}},
  };
  for (const auto& c : cas) {
    // Each case gets its own program directory, so no engine from an earlier case is still found.
    FauxProgrammes f;
    env.poser("PATH", f.dossier().string());
    for (const auto& p : c.programmes) f.creer(p, "exit 0\n");
    simuler_nom_systeme(std::string(c.systeme));
    SCOPED_TRACE(::testing::PrintToString(c.programmes) + " " + c.systeme);
    EXPECT_EQ(backends_disponibles(), c.liste);
    EXPECT_EQ(sandbox_disponible(), !c.liste.empty());
    for (const auto& [pref, attendu] : c.choix) EXPECT_EQ(choisir_backend(pref), attendu) << pref.value_or("<absent>");
  }
}

TEST_F(Moteurs, VariableDePreferenceQuandLaPreferenceEstAbsenteOuVide) {
  installer({"docker", "podman", "bwrap"});
  env.poser("VELMORA_SANDBOX_BACKEND", " Podman ");
  EXPECT_EQ(choisir_backend(), "podman");
  EXPECT_EQ(choisir_backend(std::string("")), "podman");
  // A non-empty argument wins over the variable, which still says Podman here.
  EXPECT_EQ(choisir_backend(std::string("docker")), "docker");
  env.poser("VELMORA_SANDBOX_BACKEND", "macos");
  EXPECT_EQ(choisir_backend(), std::nullopt);  // pas de repli vers un autre moteur
  env.poser("VELMORA_SANDBOX_BACKEND", "");
  EXPECT_EQ(choisir_backend(), "bwrap");
  // Les disponibilités suivent le PATH du moment.
  env.poser("PATH", "/dossier/inexistant");
  EXPECT_EQ(choisir_backend(), std::nullopt);
}

TEST_F(Moteurs, EchecsDuPlan) {
  struct Cas {
    std::vector<std::string> programmes;
    std::string commande;
    std::optional<std::string> backend;
    bool espace_valide;
    bool introuvable;  // sinon ErreurArgument
    std::string message;
  };
  const std::string ws = fs::canonical(espace.chemin()).string();
  // Unlike choisir_backend, preparer takes the engine name literally: "Bwrap" and " bwrap" are
  // unknown, and the message repeats them unchanged. Only a missing preference leads to an
  // automatic choice, with its own message when no engine exists.
  const std::vector<Cas> cas = {
      {{"bwrap"}, "   ", "bwrap", true, false, "commande vide"},
      {{"bwrap"}, "ls", std::nullopt, false, false, "workspace invalide: " + ws + "/absent"},
      {{}, "ls", std::nullopt, true, true,
       "aucun backend sandbox disponible (installez bubblewrap, Docker/Podman, ou utilisez macOS sandbox-exec)"},
      {{"bwrap"}, "ls", "Bwrap", true, true, "backend sandbox inconnu: Bwrap"},
      {{"bwrap"}, "ls", " bwrap", true, true, "backend sandbox inconnu:  bwrap"},
      {{"bwrap"}, "ls", "docker", true, true, "docker introuvable"},
      {{"docker"}, "ls", "podman", true, true, "podman introuvable"},
      {{"docker"}, "ls", "bwrap", true, true, "bwrap introuvable (paquet bubblewrap)"},
      {{"sandbox-exec"}, "ls", "macos", true, true, "sandbox-exec indisponible (macOS requis)"},
  };
  for (const auto& c : cas) {
    FauxProgrammes f;
    env.poser("PATH", f.dossier().string());
    for (const auto& p : c.programmes) f.creer(p, "exit 0\n");
    const fs::path w = c.espace_valide ? espace.chemin() : espace.chemin() / "absent";
    SCOPED_TRACE(c.message);
    try {
      preparer(c.commande, w, {.network = true, .backend = c.backend});
      ADD_FAILURE() << "aucune erreur";
    } catch (const ErreurIntrouvable& e) {
      EXPECT_TRUE(c.introuvable);
      // A standard system_error usually appends the text of its code to what(), so this equality
      // also requires the bare message.
      EXPECT_EQ(e.what(), c.message);
      // De la famille des erreurs système.
      const std::system_error& systeme = e;
      EXPECT_EQ(systeme.code(), std::errc::no_such_file_or_directory);
    } catch (const ErreurArgument& e) {
      EXPECT_FALSE(c.introuvable);
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST_F(Moteurs, PlanBwrapExact) {
  installer({"bwrap"});
  // With TERM absent and LANG empty the plan must fill in its defaults, xterm and C.UTF-8: an
  // empty LANG counts as unset.
  env.retirer("TERM");
  env.poser("LANG", "");
  const std::string w = fs::canonical(espace.chemin()).string();
  // The scratch directory must exist before the plan is made, because its writable mount is added
  // only when it is there.
  fs::create_directories(espace.chemin() / ".velmora" / "scratch");
  const std::string ligne = "echo 'a \"b\"'; ls\nexit 3";
  // The outer spaces are trimmed, but quotes and the newline inside must reach sh -c untouched, as
  // a single argument.
  const auto p = preparer("  " + ligne + "  ", espace.chemin(), {.network = false, .backend = std::nullopt});
  EXPECT_FALSE(p.shell);
  EXPECT_EQ(p.meta, "bwrap");
  // No working directory is set for the launcher, since --chdir sets it inside the sandbox.
  EXPECT_FALSE(p.cwd);
  // bubblewrap lui-même ne reçoit que les cinq variables de la commande.
  EXPECT_EQ(p.env, (processus::Environnement{{"HOME", "/tmp/vl-home"}, {"TMPDIR", "/tmp"},
                                             {"PATH", faux.dossier().string()}, {"LANG", "C.UTF-8"},
                                             {"TERM", "xterm"}}));
  EXPECT_TRUE(p.cleanup.empty());

  // Order is part of the contract, as bubblewrap applies these options in sequence: --clearenv has
  // to come before the --setenv options, or it would wipe them.
  std::vector<std::string> attendu = {
      "bwrap", "--die-with-parent", "--unshare-pid", "--unshare-ipc", "--unshare-uts", "--proc", "/proc", "--dev",
      "/dev", "--tmpfs", "/tmp", "--dir", "/tmp/vl-home", "--dir", "/var", "--dir", "/run", "--clearenv",
      "--setenv", "HOME", "/tmp/vl-home", "--setenv", "TMPDIR", "/tmp", "--setenv", "PATH",
      faux.dossier().string(), "--setenv", "LANG", "C.UTF-8", "--setenv", "TERM", "xterm", "--unshare-net"};
  // Systems differ in which of these paths they have, so the expected list is built with the same
  // existence test as the plan.
  for (const char* m : {"/usr", "/bin", "/sbin", "/lib", "/lib64", "/lib32", "/etc/alternatives", "/etc/ld.so.cache",
                        "/etc/ld.so.conf", "/etc/ld.so.conf.d", "/etc/resolv.conf", "/etc/hosts",
                        "/etc/nsswitch.conf", "/etc/ssl", "/etc/ca-certificates", "/etc/localtime"})
    if (fs::exists(m)) attendu.insert(attendu.end(), {"--ro-bind", m, m});
  // Later mounts cover earlier ones. The workspace is bound writable, then .velmora read-only over
  // it, then scratch writable over that; any other order would lose either the protection or the
  // scratch space.
  attendu.insert(attendu.end(), {"--bind", w, w, "--chdir", w, "--ro-bind", w + "/.velmora", w + "/.velmora",
                                 "--bind", w + "/.velmora/scratch", w + "/.velmora/scratch", "--cap-drop", "ALL",
                                 "--new-session", "--",
                                 "/bin/sh", "-c", ligne});
  EXPECT_EQ(p.args, attendu);

  // Réseau permis : aucun --unshare-net ; PATH absent : valeur par défaut (bwrap cherché dans le PATH
  // par défaut, où les faux programmes ne sont pas : le vrai doit y être).
  if (fs::exists("/usr/bin/bwrap")) {
    env.retirer("PATH");
    const auto q = _preparer_bwrap("ls", fs::canonical(espace.chemin()), true);
    // Index 26 is the value after "--setenv" and "PATH" in the vector spelled out above.
    EXPECT_EQ(q.args[26], "/usr/local/bin:/usr/bin:/bin");
    EXPECT_EQ(std::count(q.args.begin(), q.args.end(), "--unshare-net"), 0);
    // The setenv options end at index 32. Index 33 is where --unshare-net would stand with the
    // network cut; here the system mounts start there directly.
    EXPECT_EQ(q.args[33], "--ro-bind");
  }
}

TEST_F(Moteurs, MontagesSystemeEtEtatDeLEspace) {
  // Montages : chemins existants (liens suivis), dans l'ordre, sans lien pendant.
  const auto m = _montages_systeme_ro();
  for (const auto& c : m) EXPECT_TRUE(fs::exists(c)) << c;
  EXPECT_EQ(m.front(), "/usr");
  // Sans `.velmora`, le plan le crée pour le monter en lecture seule ; pas de brouillon, pas de --bind.
  installer({"bwrap"});
  const auto p = _preparer_bwrap("true", fs::canonical(espace.chemin()), true);
  EXPECT_TRUE(fs::is_directory(espace.chemin() / ".velmora"));
  const std::string v = fs::canonical(espace.chemin()).string() + "/.velmora";
  EXPECT_NE(std::find(p.args.begin(), p.args.end(), v), p.args.end());
  // The single writable bind is the workspace itself; a second one would mean that scratch had
  // been mounted though it does not exist.
  EXPECT_EQ(std::count(p.args.begin(), p.args.end(), "--bind"), 1);
}

TEST_F(Moteurs, PlanConteneurExact) {
  faux_moteur("docker");
  faux_moteur("podman");
  env.poser("LANG", "fr_FR.UTF-8");
  const fs::path ws = espace.chemin() / "a:b";
  fs::create_directories(ws);
  const std::string w = fs::canonical(ws).string();
  // The container runs under the caller's own user and group ids, so files it creates in the
  // workspace belong to the caller.
  const std::string uid = std::to_string(getuid()) + ":" + std::to_string(getgid());

  struct Cas {
    std::optional<std::string> image;  // VELMORA_SANDBOX_IMAGE
    std::string attendue;
  };
  // An unset or empty variable gives the default image, and spaces around a name are trimmed.
  for (const auto& c : std::vector<Cas>{{std::nullopt, "python:3.12-slim"}, {"", "python:3.12-slim"},
                                        {"  alpine:3 ", "alpine:3"}, {"   ", ""}}) {
    if (c.image) {
      env.poser("VELMORA_SANDBOX_IMAGE", *c.image);
    } else {
      env.retirer("VELMORA_SANDBOX_IMAGE");
    }
    const auto p = preparer("echo \"x\"; ls", ws, {.network = false, .backend = "docker"});
    ASSERT_GE(p.args.size(), 4u);
    // The vector ends with the name, the image, "sh", "-c" and the command, so the name is fifth
    // from the end.
    const std::string nom = p.args[p.args.size() - 5];
    EXPECT_EQ(nom.rfind("velmora-", 0), 0u) << nom;
    // The generated name is read from the plan and put back into the expected vector, since it
    // changes on every call. The read-only mount of .velmora follows the writable mount of the
    // workspace that contains it.
    const std::vector<std::string> attendu = {
        (faux.dossier() / "docker").string(), "run", "--rm", "-i", "--workdir", w, "-v", w + ":" + w + ":rw",
        "--read-only", "--tmpfs", "/tmp:exec", "--tmpfs", "/var/tmp:exec", "-e", "HOME=/tmp/vl-home", "-e",
        "TMPDIR=/tmp", "-e", "PATH=" + faux.dossier().string(), "-e", "LANG=fr_FR.UTF-8", "-v",
        w + "/.velmora:" + w + "/.velmora:ro", "--network", "none",
        "--user", uid, "--cap-drop", "ALL", "--security-opt", "no-new-privileges", "--name", nom, c.attendue, "sh", "-c", "echo \"x\"; ls"};
    EXPECT_EQ(p.args, attendu);
    EXPECT_EQ(p.meta, "docker");
    EXPECT_FALSE(p.shell);
    EXPECT_FALSE(p.cwd);
    // The command's variables travel in the -e options, so the plan carries no environment for the
    // engine itself.
    EXPECT_FALSE(p.env);
  }
  // Podman : même vecteur hormis le programme ; réseau permis : pas de --network ; noms uniques.
  const auto d = _preparer_conteneur("ls", ws, "docker", true);
  const auto p = _preparer_conteneur("ls", ws, "podman", true);
  EXPECT_EQ(p.meta, "podman");
  EXPECT_EQ(p.args[0], (faux.dossier() / "podman").string());
  EXPECT_EQ(std::count(p.args.begin(), p.args.end(), "--network"), 0);
  // TERM is not passed to a container, unlike in the bubblewrap plan.
  EXPECT_EQ(std::count(p.args.begin(), p.args.end(), "TERM=xterm"), 0);
  ASSERT_EQ(p.args.size(), d.args.size());
  // Everything but the program at index 0 must match; the element after "--name" is skipped
  // because it is unique to each plan.
  for (std::size_t i = 1; i < p.args.size(); ++i)
    if (p.args[i - 1] != "--name") {
      EXPECT_EQ(p.args[i], d.args[i]) << i;
    }
  EXPECT_NE(p.args[p.args.size() - 5], d.args[d.args.size() - 5]);
}

TEST_F(Moteurs, ConteneurLanceParLeMoteurEtArreteParSonNomAuDelai) {
  faux_moteur("docker");
  const auto r = run_command("echo dans le conteneur; pwd",
                             {.base = espace.chemin(), .timeout = 10, .sandbox = true, .sandbox_backend = "docker"});
  EXPECT_EQ(r["sandbox"], "docker");
  EXPECT_EQ(r["exit_code"], 0);
  // The 19 bytes are the 17 of the phrase, the newline and the first slash of what pwd prints; the
  // rest of the path is not checked.
  EXPECT_EQ(r["output"].get<std::string>().substr(0, 19), "dans le conteneur\n/");
  // A command that ends by itself needs no kill: --rm already makes the engine remove the
  // container.
  EXPECT_EQ(appels().find(" [kill]"), std::string::npos);

  // Ending the client process does not stop a container, which belongs to the engine. On a timeout
  // run_command must therefore ask the engine to kill it by name.
  const auto t = run_command("sleep 20", {.base = espace.chemin(), .timeout = 2, .sandbox = true,
                                          .sandbox_backend = "docker"});
  EXPECT_EQ(t["error"], "délai dépassé");
  EXPECT_EQ(t["sandbox"], "docker");
  const std::string a = appels();
  // The log also holds the first run, so the search starts from the end to find the latest name.
  // The marker is 10 characters long, hence the offset used to cut the name out.
  const auto debut = a.rfind("[--name] [");
  ASSERT_NE(debut, std::string::npos) << a;
  const std::string nom = a.substr(debut + 10, a.find(']', debut + 10) - debut - 10);
  EXPECT_NE(a.find((faux.dossier() / "docker").string() + " [kill] [" + nom + "]\n"), std::string::npos) << a;
}

TEST_F(Moteurs, ProfilSeatbelt) {
  env.poser("HOME", "/maison");
  // In such a profile the last matching rule wins. Writing is allowed in the workspace, denied
  // again for .velmora, then allowed for its scratch directory, so these lines cannot be
  // reordered. The quote and the backslash in the path must come out escaped, or they would end or
  // change the quoted string.
  const std::string attendu =
      "(version 1)\n(deny default)\n(allow process-exec)\n(allow process-fork)\n(allow signal)\n"
      "(allow sysctl-read)\n(allow mach*)\n(allow file-read*)\n"
      "(allow file-write* (subpath \"/ws/a\\\"b\\\\c\"))\n"
      "(allow file-write* (subpath \"/tmp\"))\n(allow file-write* (subpath \"/private/tmp\"))\n"
      "(allow file-write* (subpath \"/var/folders\"))\n(allow file-ioctl)\n"
      "(allow file-write-data (subpath \"/dev\"))\n(deny network*)\n"
      "(deny file-write* (subpath \"/maison/.velmora\"))\n"
      "(deny file-write* (subpath \"/ws/a\\\"b\\\\c/.velmora\"))\n"
      "(allow file-write* (subpath \"/ws/a\\\"b\\\\c/.velmora/scratch\"))\n"
      "(deny file-read* (literal \"/maison/.velmora/cloud-token\") "
      "(literal \"/maison/.velmora/cloud-session.json\"))\n";
  EXPECT_EQ(_profil_macos("/ws/a\"b\\c", false), attendu);
  const auto ouvert = _profil_macos("/ws", true);
  // With the network open, the deny rule has to be gone and not merely followed by an allow.
  EXPECT_EQ(ouvert.find("(deny network*)"), std::string::npos);
  EXPECT_NE(ouvert.find("(allow network*)\n"), std::string::npos);
}

// Dans chaque plan, `.velmora` reste en lecture seule (brouillon inscriptible), et les réglages, le jeton
// et la session de l'utilisateur sont cachés quand l'espace contient le dossier personnel.
TEST_F(Moteurs, EtatDeLEspaceEtJetonProtegesDansChaquePlan) {
  // A real-looking bash is needed because the macOS plan looks for it in PATH.
  installer({"bwrap", "sandbox-exec", "bash"});
  faux_moteur("docker");
  simuler_nom_systeme(std::string("Darwin"));
  DossierTemp tmp{"velmora-tmp"};
  // Profile files are written to TMPDIR; a private directory lets the end of the test detect one
  // left behind.
  env.poser("TMPDIR", tmp.chemin().string());
  const fs::path racine = fs::canonical(espace.chemin());
  const std::string w = racine.string();
  fs::create_directories(racine / ".velmora" / "scratch");
  fs::create_directories(racine / "u");
  const std::string etat = w + "/.velmora", brouillon = etat + "/scratch";
  // Vrai quand `suite` figure, contiguë, dans `args`.
  const auto contient = [](const std::vector<std::string>& args, const std::vector<std::string>& suite) {
    return std::search(args.begin(), args.end(), suite.begin(), suite.end()) != args.end();
  };
  struct Cas {
    fs::path maison;  // HOME
    std::vector<std::string> bwrap, docker;
  };
  const std::string perso = w + "/u/.velmora";
  // With HOME elsewhere, .velmora is simply read-only. With HOME equal to the workspace, the same
  // directory holds the user's secrets, so an empty tmpfs hides it and scratch is bound back
  // inside. With HOME in a subdirectory, both treatments apply, each to its own directory. In
  // bubblewrap, --remount-ro comes after the scratch bind, whose mount point must first be created
  // in the tmpfs.
  const std::vector<Cas> cas = {
      {"/ailleurs", {"--ro-bind", etat, etat, "--bind", brouillon, brouillon, "--cap-drop"},
       {"-v", etat + ":" + etat + ":ro", "-v", brouillon + ":" + brouillon + ":rw"}},
      {racine, {"--tmpfs", etat, "--bind", brouillon, brouillon, "--remount-ro", etat, "--cap-drop"},
       {"--tmpfs", etat, "-v", brouillon + ":" + brouillon + ":rw"}},
      {racine / "u",
       {"--ro-bind", etat, etat, "--bind", brouillon, brouillon, "--tmpfs", perso, "--remount-ro", perso},
       {"-v", etat + ":" + etat + ":ro", "--tmpfs", perso, "-v", brouillon + ":" + brouillon + ":rw"}},
  };
  for (const auto& c : cas) {
    env.poser("HOME", c.maison.string());
    const auto b = preparer("ls", racine, {.network = true, .backend = "bwrap"});
    EXPECT_TRUE(contient(b.args, c.bwrap)) << c.maison << "\n" << testing::PrintToString(b.args);
    const auto d = preparer("ls", racine, {.network = true, .backend = "docker"});
    EXPECT_TRUE(contient(d.args, c.docker)) << c.maison << "\n" << testing::PrintToString(d.args);
    const auto m = preparer("ls", racine, {.network = true, .backend = "macos"});
    // The profile has to be read before _nettoyer, which deletes it.
    const std::string profil = test::lire_fichier(m.cleanup.at(0));
    const std::string jeton = fichiers::resoudre(c.maison).string() + "/.velmora/cloud-token";
    EXPECT_NE(profil.find("(deny file-read* (literal \"" + jeton + "\")"), std::string::npos) << profil;
    // The two rules are searched as one string, so the allow for scratch must directly follow the
    // deny it narrows.
    EXPECT_NE(profil.find("(deny file-write* (subpath \"" + etat + "\"))\n(allow file-write* (subpath \"" +
                          brouillon + "\"))\n"),
              std::string::npos)
        << profil;
    _nettoyer(m);
  }
  // ~/.velmora dans l'espace est créé privé pour être caché.
  struct stat st {};
  // The test created only "u", so this directory was made by the plans themselves.
  ASSERT_EQ(::stat(perso.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // `.velmora` lien ou fichier : aucun plan, un refus clair, et `run` ne lance rien.
  env.poser("HOME", "/ailleurs");
  // The link's target lies outside the workspace, so a file appearing there would show that the
  // link had been followed.
  const fs::path autre = journal / "autre";
  fs::create_directories(autre);
  for (const bool lien : {true, false}) {
    fs::remove_all(racine / ".velmora");
    if (lien)
      fs::create_directory_symlink(autre, racine / ".velmora");
    else
      test::ecrire_fichier(racine / ".velmora", "x");
    for (const char* moteur : {"bwrap", "docker", "macos"}) {
      try {
        // Each engine has to refuse on its own, as the check is needed whichever one is chosen.
        preparer("ls", racine, {.network = true, .backend = std::string(moteur)});
        ADD_FAILURE() << moteur << " : plan accepté";
      } catch (const ErreurArgument& e) {
        EXPECT_EQ(std::string(e.what()), "bac à sable refusé : " + etat +
                                             " doit être un vrai dossier (lien ou fichier trouvé à sa place)");
      }
    }
    // run_command does not let the refusal escape as an exception: it reports the sandbox as
    // "unavailable", and the missing exit_code shows that nothing was run without confinement
    // instead.
    const auto r = run_command("touch .velmora/x", {.base = racine, .sandbox = true, .sandbox_backend = "docker"});
    EXPECT_EQ(r["sandbox"], "unavailable");
    EXPECT_FALSE(r.contains("exit_code"));
    EXPECT_FALSE(fs::exists(autre / "x"));
  }
  // Anything still here is a profile that a plan wrote and nobody removed, including plans that
  // ended in a refusal.
  for (const auto& f : fs::directory_iterator(tmp.chemin())) ADD_FAILURE() << "reste : " << f.path();
}

// Un espace où `.velmora` ne peut être créé : le refus dit la cause en français.
TEST_F(Moteurs, RefusDitLaCauseEnFrancais) {
  const fs::path racine = fs::canonical(espace.chemin());
  // The callback hands back only an int, so the text of the error goes through a file. The journal
  // directory is opened to all for that reason, while the workspace is closed to writing.
  const fs::path message = journal / "message";
  ::chmod(racine.c_str(), 0555);
  ::chmod(journal.chemin().c_str(), 0777);
  env.poser("HOME", "/ailleurs");
  // Root could create the directory despite mode 0555, so the attempt runs without privileges.
  // Returning 0 means the expected refusal came, 1 that no error was raised.
  const int code = test::sans_privileges([&] {
    try {
      _etat_protege(racine);
    } catch (const ErreurArgument& e) {
      test::ecrire_fichier(message, e.what());
      return 0;
    }
    return 1;
  });
  ::chmod(racine.c_str(), 0755);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(test::lire_fichier(message),
            "bac à sable refusé : impossible de créer " + racine.string() + "/.velmora (Permission refusée)");
}

TEST_F(Moteurs, PlanMacos) {
  DossierTemp tmp{"velmora-tmp"};
  env.poser("TMPDIR", tmp.chemin().string());
  env.poser("VELMORA_VARIABLE_GARDEE", "oui");
  faux.creer("sandbox-exec", "exit 0\n");
  // Linux : refus, aucun fichier créé.
  simuler_nom_systeme(std::string("Linux"));
  // The program is in PATH, yet the system name alone is enough to refuse, and the refusal comes
  // before any profile is written.
  EXPECT_THROW(preparer("ls", espace.chemin(), {.network = true, .backend = "macos"}), ErreurIntrouvable);
  EXPECT_TRUE(fs::is_empty(tmp.chemin()));

  simuler_nom_systeme(std::string("Darwin"));
  const fs::path racine = fs::canonical(espace.chemin());
  // The private home exists already, with a file in it, to check that making a plan does not empty
  // it.
  fs::create_directory(racine / ".vl-sandbox-home");
  test::ecrire_fichier(racine / ".vl-sandbox-home" / "garde", "x");
  const auto bash = faux.creer("bash", "exit 0\n");
  const auto p = preparer(" ls -l ", espace.chemin(), {.network = false, .backend = "macos"});
  ASSERT_EQ(p.cleanup.size(), 1u);
  const fs::path profil = p.cleanup[0];
  EXPECT_EQ(profil.parent_path(), tmp.chemin());
  const std::string nom = profil.filename().string();
  EXPECT_EQ(nom.rfind("vl-seatbelt-", 0), 0u);
  EXPECT_EQ(nom.substr(nom.size() - 3), ".sb");
  // The file must hold exactly what _profil_macos gives for the canonical workspace path, so the
  // rules themselves need checking in one test only.
  EXPECT_EQ(test::lire_fichier(profil), _profil_macos(racine, false));
  struct stat st {};
  ASSERT_EQ(stat(profil.c_str(), &st), 0);
  // The profile is readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(p.args, (std::vector<std::string>{"sandbox-exec", "-f", profil.string(), bash.string(), "-c", "ls -l"}));
  EXPECT_EQ(p.meta, "macos");
  EXPECT_FALSE(p.shell);
  // sandbox-exec gets no option for the directory, so the plan hands it to the launcher, unlike
  // the bubblewrap and container plans.
  EXPECT_EQ(p.cwd, racine);
  ASSERT_TRUE(p.env);
  // HOME and TMPDIR are replaced while the rest of the program's environment is kept, as
  // VELMORA_VARIABLE_GARDEE shows. The bubblewrap plan instead starts from an empty environment.
  EXPECT_EQ(p.env->at("HOME"), racine.string() + "/.vl-sandbox-home");
  EXPECT_EQ(p.env->at("TMPDIR"), "/tmp");
  EXPECT_EQ(p.env->at("VELMORA_VARIABLE_GARDEE"), "oui");
  EXPECT_EQ(p.env->at("PATH"), faux.dossier().string());
  EXPECT_TRUE(fs::exists(racine / ".vl-sandbox-home" / "garde"));
  // Deux plans : deux profils distincts.
  const auto q = preparer("ls", espace.chemin(), {.network = true, .backend = "macos"});
  // Distinct files matter because cleaning up one plan must not remove the profile another one
  // still needs.
  EXPECT_NE(q.cleanup[0], p.cleanup[0]);
  _nettoyer(p);
  _nettoyer(q);
  EXPECT_TRUE(fs::is_empty(tmp.chemin()));
}

TEST_F(Moteurs, CommandeSousSandboxExecEtProfilSupprimeEnsuite) {
  DossierTemp tmp{"velmora-tmp"};
  env.poser("TMPDIR", tmp.chemin().string());
  simuler_nom_systeme(std::string("Darwin"));
  // Faux sandbox-exec : copie le profil reçu puis exécute le reste de la ligne.
  faux.creer("sandbox-exec", "/bin/cp \"$2\" '" + (journal / "profil").string() + "'\nshift 2\nexec \"$@\"\n");
  const fs::path racine = fs::canonical(espace.chemin());
  const auto r = run_command("echo \"$HOME\"; pwd; echo \"$TMPDIR\"",
                             {.base = espace.chemin(), .sandbox = true, .sandbox_backend = "macos"});
  EXPECT_EQ(r["sandbox"], "macos");
  EXPECT_EQ(r["exit_code"], 0);
  EXPECT_EQ(r["output"], racine.string() + "/.vl-sandbox-home\n" + racine.string() + "\n/tmp\n");
  // The copy made by the fake program is the trace of the profile, which is gone by now. It also
  // shows that run_command leaves the network open when sandbox_network is not given.
  EXPECT_EQ(test::lire_fichier(journal / "profil"), _profil_macos(racine, true));
  EXPECT_TRUE(fs::is_empty(tmp.chemin()));  // profil supprimé après la commande
}

// --- Confinement réel par bubblewrap -------------------------------------------------------

class Bwrap : public ::testing::Test {
 protected:
  // Finding bwrap is not enough: a kernel or an outer container may forbid new namespaces. A trial
  // run of "true" settles it, and -1 stands in when the result has no exit code. Skipping here
  // also skips the test body.
  void SetUp() override {
    env.retirer("VELMORA_SANDBOX_BACKEND");
    env.retirer("VELMORA_SANDBOX");
    if (!bwrap_disponible()) GTEST_SKIP() << "bwrap absent du PATH";
    const auto essai = lancer("true");
    if (essai.value("exit_code", -1) != 0)
      GTEST_SKIP() << "bwrap ne peut pas créer ses espaces de noms ici : " << essai.dump();
  }
  // Goes through run_command, so these tests cover the choice of engine, the plan and the launch
  // together. By default the network is open and the limit is 10 seconds.
  json::Valeur lancer(const std::string& ligne, bool reseau = true, int delai = 10) {
    return run_command(ligne, {.base = espace.racine(), .timeout = delai, .sandbox = true,
                               .sandbox_network = reseau, .sandbox_backend = "bwrap"});
  }
  VariablesEnv env;
  test::EspaceTemp espace;
  DossierTemp dehors{"velmora-dehors"};
};

TEST_F(Bwrap, EcritDansLEspaceMaisNullePartAilleurs) {
  espace.creer_dossier(".velmora/scratch");
  espace.ecrire(".velmora/mcp.json", "{}");
  const std::string d = fs::canonical(dehors.chemin()).string();
  // Semicolons let the script go on after each refused write, and the final "fin" proves that it
  // reached the end. Without it, an early stop would look like perfect confinement.
  const auto r = lancer("echo x > " + d + "/f; echo y > ici; echo z > .velmora/mcp.json; "
                        "echo s > .velmora/scratch/s; echo h > \"$HOME/h\" && echo home-prive; "
                        "touch /usr/velmora-essai; cat /etc/shadow; echo fin");
  EXPECT_EQ(r["sandbox"], "bwrap");
  EXPECT_FALSE(fs::exists(dehors.chemin() / "f"));
  EXPECT_EQ(espace.lire("ici"), "y\n");
  EXPECT_EQ(espace.lire(".velmora/mcp.json"), "{}");
  EXPECT_EQ(espace.lire(".velmora/scratch/s"), "s\n");
  EXPECT_FALSE(fs::exists("/usr/velmora-essai"));
  const std::string sortie = r["output"];
  // HOME is writable but private: it lies on the sandbox's own tmpfs, so nothing written there
  // reaches the host.
  EXPECT_NE(sortie.find("home-prive\n"), std::string::npos) << sortie;
  EXPECT_NE(sortie.find("fin"), std::string::npos);
}

// Lancé en root (cas courant dans un conteneur), le confiné ne garde aucune capacité : il ne peut ni
// remonter /usr en écriture, ni démonter `.velmora`, ni monter, ni créer de nœud de périphérique.
TEST_F(Bwrap, AucunPouvoirDeRootDansLeBacASable) {
  std::error_code ec;
  fs::remove("/usr/velmora-cap", ec);  // reste d'une exécution où le confinement laissait tout faire
  espace.creer_dossier(".velmora/scratch");
  espace.ecrire(".velmora/mcp.json", "{}");
  // Each marker follows "&&", so it is printed only if the forbidden action succeeded. Error
  // output is discarded because a message such as "mknod: ..." would contain the very word
  // searched for.
  const auto r = lancer(
      "grep CapEff /proc/self/status; "
      "mount -o remount,rw /usr 2>/dev/null && touch /usr/velmora-cap && echo remonte; "
      "umount .velmora 2>/dev/null && echo demonte; echo '{\"mcpServers\": {}}' > .velmora/mcp.json; "
      "mkdir -p m && mount -t tmpfs none m 2>/dev/null && echo monte; "
      "mknod nœud c 1 3 2>/dev/null && echo mknod; echo fin");
  const std::string sortie = r["output"];
  // All zeros means that the shell's child has no effective capability, even when the tests run as
  // root.
  EXPECT_NE(sortie.find("CapEff:\t0000000000000000\n"), std::string::npos) << sortie;
  for (const char* interdit : {"remonte", "demonte", "monte\n", "mknod"})
    EXPECT_EQ(sortie.find(interdit), std::string::npos) << interdit << "\n" << sortie;
  EXPECT_NE(sortie.find("fin"), std::string::npos) << sortie;
  EXPECT_FALSE(fs::exists("/usr/velmora-cap"));
  EXPECT_EQ(espace.lire(".velmora/mcp.json"), "{}");
  EXPECT_FALSE(fs::exists(espace.racine() / "nœud"));
}

// Espace au dossier personnel, ou au-dessus : le jeton, la session et les réglages de l'utilisateur ne
// sont ni lisibles ni modifiables par une commande confinée ; le brouillon reste inscriptible.
TEST_F(Bwrap, JetonEtReglagesDeLUtilisateurHorsDePortee) {
  // The empty string puts HOME at the workspace itself, "u" puts it one level below. The second
  // round writes to the .velmora/scratch created by the first, so the order of the two matters.
  for (const char* sous : {"", "u"}) {
    const fs::path rel(sous);
    const fs::path maison = espace.racine() / rel;
    env.poser("HOME", maison.string());
    const std::string v = rel.empty() ? ".velmora" : "u/.velmora";
    espace.creer_dossier(v + "/scratch");
    espace.ecrire(v + "/cloud-token", "jeton-secret");
    espace.ecrire(v + "/cloud-session.json", "{\"email\": \"a@b\"}");
    espace.ecrire(v + "/config.json", "{}");
    // The files really exist on the host with known contents, so their absence from the output
    // means that they were hidden. The write to config.json may fail or land in a temporary mount;
    // what counts is that the host's file is unchanged.
    const auto r = lancer("cat " + v + "/cloud-token " + v + "/cloud-session.json; echo '{\"run_mode\": \"auto\"}' > " +
                          v + "/config.json; echo s > .velmora/scratch/s; echo fin");
    const std::string sortie = r["output"];
    EXPECT_EQ(sortie.find("jeton-secret"), std::string::npos) << sortie;
    EXPECT_EQ(sortie.find("a@b"), std::string::npos) << sortie;
    EXPECT_NE(sortie.find("fin"), std::string::npos) << sortie;
    EXPECT_EQ(espace.lire(v + "/config.json"), "{}");
    EXPECT_EQ(espace.lire(".velmora/scratch/s"), "s\n");
  }
}

TEST_F(Bwrap, EnvironnementVide) {
  // Set in the test program itself, this variable would reach the command if the environment were
  // inherited.
  env.poser("VELMORA_SECRET_ESSAI", "ne-doit-pas-passer");
  env.poser("TERM", "vt100");
  const auto r = lancer("env | sort");
  const std::string sortie = r["output"];
  EXPECT_EQ(sortie.find("VELMORA_SECRET_ESSAI"), std::string::npos) << sortie;
  EXPECT_NE(sortie.find("HOME=/tmp/vl-home\n"), std::string::npos) << sortie;
  EXPECT_NE(sortie.find("TMPDIR=/tmp\n"), std::string::npos);
  // TERM is passed on with the caller's value; xterm is only the default when it is absent.
  EXPECT_NE(sortie.find("TERM=vt100\n"), std::string::npos);
  // Rien d'autre que les cinq variables posées et celles que le shell ajoute lui-même.
  const std::set<std::string> permises = {"HOME", "TMPDIR", "PATH", "LANG", "TERM", "PWD", "OLDPWD", "SHLVL", "_"};
  std::size_t debut = 0;
  // Walks the output line by line and looks up what stands before '='. When no newline remains,
  // debut jumps to the end, which stops the loop after the last partial line.
  while (debut < sortie.size()) {
    const auto fin = sortie.find('\n', debut);
    const std::string ligne = sortie.substr(debut, fin - debut);
    EXPECT_TRUE(permises.count(ligne.substr(0, ligne.find('=')))) << ligne;
    debut = fin == std::string::npos ? sortie.size() : fin + 1;
  }
}

// Aucun processus du bac à sable, bubblewrap compris (le pid 1 de son espace de processus), ne tient
// une variable de l'environnement du programme hors des cinq que reçoit la commande.
TEST_F(Bwrap, AucunProcessusNeTientLEnvironnementDuProgramme) {
  env.poser("VELMORA_CLOUD_TOKEN", "SECRETTOK_123");
  env.poser("OPENAI_API_KEY", "sk-essai");
  // The entries of an environ file are separated by nul bytes, which tr turns into newlines. The
  // doubled backslashes leave one for tr to interpret.
  const auto r = lancer("for f in /proc/[0-9]*/environ; do echo \"== $f\"; tr '\\0' '\\n' < \"$f\"; done");
  const std::string sortie = r["output"];
  EXPECT_EQ(r["exit_code"], 0) << sortie;
  EXPECT_EQ(sortie.find("SECRETTOK_123"), std::string::npos) << sortie;
  EXPECT_EQ(sortie.find("sk-essai"), std::string::npos) << sortie;
  // Process 1 is bubblewrap itself, so this checks the environment it was started with and not
  // just the one it prepares for the command. The variables appear in name order.
  EXPECT_NE(sortie.find("== /proc/1/environ\nHOME=/tmp/vl-home\nLANG=C.UTF-8\nPATH="), std::string::npos) << sortie;
  // Les cinq variables, et celles que le shell ajoute lui-même à ce qu'il lance.
  const std::set<std::string> permises = {"HOME", "TMPDIR", "PATH", "LANG", "TERM", "PWD", "OLDPWD", "SHLVL", "_"};
  std::size_t fichiers = 0;
  for (const std::string& ligne : texte::decouper(sortie, "\n")) {
    // Lines starting with "== " name a file and are counted; the others must be permitted
    // variables, and blank lines are passed over.
    if (ligne.rfind("== ", 0) == 0) {
      ++fichiers;
    } else if (!ligne.empty()) {
      EXPECT_TRUE(permises.count(ligne.substr(0, ligne.find('=')))) << ligne;
    }
  }
  EXPECT_GE(fichiers, 2u) << sortie;  // bubblewrap et le shell
}

TEST_F(Bwrap, ReseauCoupeSurDemande) {
  // Un écouteur sur la boucle locale de l'hôte : joignable quand le réseau est partagé, pas quand il est coupé.
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(s, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is left at zero, so the system picks a free one; getsockname reads it back below for
  // use in the command.
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Nothing calls accept: the kernel completes a connection as soon as it fits in the queue, which
  // is all the command needs to succeed.
  ASSERT_EQ(::listen(s, 4), 0);
  socklen_t l = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
  // /dev/tcp is a feature of bash and not a real file, so the line calls bash explicitly instead
  // of relying on the sh that runs the command.
  const std::string ligne =
      "bash -c 'echo salut > /dev/tcp/127.0.0.1/" + std::to_string(ntohs(a.sin_port)) + "' && echo joint";
  const auto ouvert = lancer(ligne, true);
  const auto coupe = lancer(ligne, false);
  ::close(s);
  EXPECT_EQ(ouvert["exit_code"], 0) << ouvert.dump();
  // The sandbox then has a loopback of its own, on which nobody listens, so the same connection
  // fails.
  EXPECT_NE(coupe["exit_code"], 0) << coupe.dump();
  EXPECT_EQ(coupe["output"].get<std::string>().find("joint"), std::string::npos);
  const auto interfaces = lancer("cat /proc/net/dev", false);
  EXPECT_EQ(interfaces["output"].get<std::string>().find("eth"), std::string::npos);
}

// Searches the command line of every process the host shows in /proc. Seen from there,
// bubblewrap's own arguments contain the script too, so the marker also finds bubblewrap and not
// just the sleeps.
bool processus_avec(const std::string& marque) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string nom = e.path().filename().string();
    if (nom.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    std::string ligne;
    // A process may end between the listing and this read; it is then skipped, since it is no
    // longer running.
    try {
      ligne = test::lire_fichier(e.path() / "cmdline");
    } catch (const std::exception&) {
      continue;
    }
    // Arguments are separated by nul bytes here; spaces let a marker that spans several arguments
    // match.
    std::replace(ligne.begin(), ligne.end(), '\0', ' ');
    if (ligne.find(marque) != std::string::npos) return true;
  }
  return false;
}

// Killed processes may take a moment to leave /proc, so this polls up to 100 times, 20 ms apart,
// or about two seconds, before giving up.
bool disparu(const std::string& marque) {
  for (int i = 0; i < 100; ++i) {
    if (!processus_avec(marque)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST_F(Bwrap, DelaiTueTousLesProcessusDuBacASable) {
  // The marker doubles as a valid duration for sleep: with pid 1234 it is "30.12347", a little
  // over 30 seconds. Including the pid keeps sleeps of other test runs from matching.
  const std::string marque = "30." + std::to_string(getpid()) + "7";
  const auto debut = std::chrono::steady_clock::now();
  // The shell ignores TERM and its children inherit that, so a polite stop has no effect. One
  // sleep runs in the background to check that the whole group of processes dies, not just the one
  // being waited for.
  const auto r = lancer("trap '' TERM; echo debut; sleep " + marque + " & sleep " + marque, true, 2);
  // Far below the 30 seconds of the sleeps, so passing means that they were cut short, with some
  // margin over the 2-second limit for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - debut, std::chrono::seconds(8));
  EXPECT_EQ(r["error"], "délai dépassé");
  EXPECT_EQ(r["timeout"], 2);
  EXPECT_EQ(r["truncated"], true);
  EXPECT_EQ(r["sandbox"], "bwrap");
  // What was printed before the limit is kept in the result, next to the error.
  EXPECT_EQ(r["output"], "debut\n");
  EXPECT_TRUE(disparu(marque));
}

}  // namespace
}  // namespace velmora::operations
