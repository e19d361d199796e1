/*
 * Runs the version, help, login, logout and status commands inside the test process and checks
 * their printed text, their status and the HTTP requests they send. A fixture supplies a temporary
 * HOME, a token store kept in a file, a scripted local service and a small script standing in for
 * the browser launcher. A test scripts the service's answers, runs the command with its output
 * captured, then compares the text, the recorded requests and what remains on disk. Login is
 * called directly with a simulated clock, so its pauses cost no real time. Environment changes
 * must come before the call that should see them.
 */
#include "cli/distribution.hpp"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/coffre.hpp"
#include "agent/fournisseur.hpp"
#include "agent/fournisseur_service.hpp"
#include "agent/fournisseur_session.hpp"
#include "fakes/serveur_http.hpp"
#include "filesystem/sans_privileges.hpp"
#include "outils/capture.hpp"
#include "outils/fixtures.hpp"
#include "socle/json.hpp"

namespace velmora::distribution {
namespace {

namespace fs = std::filesystem;
using ordered_json = velmora::json::Valeur;
using test::FauxServeurHttp;
using test::ReponseScriptee;

// Ce qu'une commande a écrit et son statut.
struct Issue {
  std::string sortie;
  // Empty when the arguments are not a command handled here, which differs from 0, a command that
  // ran and succeeded.
  std::optional<int> statut;
};

// Both captures are in place before `f` runs, and both are closed before a failed check can print,
// so the test framework's own messages don't end up in the captured text.
Issue capturer(const std::function<std::optional<int>()>& f) {
  test::CaptureFlux sortie(1);
  test::CaptureFlux erreurs(2);
  Issue r;
  r.statut = f();
  r.sortie = sortie.finir();
  EXPECT_EQ(erreurs.finir(), "");  // rien ne va sur la sortie d'erreur
  return r;
}

// Compared byte for byte with what the three help spellings print, so a change of wording or
// alignment in the help must be repeated here.
const char* const AIDE_ATTENDUE =
    "Velmora\n\n"
    "  velmora                  session interactive\n"
    "  velmora login            connexion dans le navigateur\n"
    "  velmora logout           fermer la session\n"
    "  velmora status           compte et version\n"
    "  velmora update           mettre à jour l'exécutable\n"
    "  velmora --version        afficher la version\n\n"
    "  velmora [requête]        une seule demande\n"
    "  velmora -w DOSSIER       choisir le projet\n"
    "  velmora --model NOM      choisir le modèle\n"
    "  velmora --host URL       Ollama local\n"
    "  velmora --plain          sans couleurs\n"
    "  velmora --read-only      lecture seule (pas d'écriture ni run)\n"
    "  velmora --sandbox        forcer le sandbox\n"
    "  velmora --no-sandbox     désactiver le sandbox\n"
    "  velmora --sandbox-backend auto|docker|podman|bwrap|macos\n"
    "  velmora --sandbox-no-net couper le réseau dans le sandbox\n"
    "  velmora --yes / -y       run mode auto (sans confirmation)\n"
    "  velmora --run-mode smart mode ask|auto|smart (défaut: smart)\n";

// Un compte cloud isolé : HOME temporaire, magasin de jetons en fichier, faux service en HTTP local,
// faux navigateur qui note l'adresse reçue.
class Compte : public ::testing::Test {
 protected:
  // A token or version inherited from the developer's shell would change the results, so both
  // variables are removed. The members are already built when this body runs, which is why the
  // service's URL and the HOME path can be used.
  Compte() {
    _env.poser("VELMORA_SECRET_STORE", "file");
    _env.retirer("VELMORA_CLOUD_TOKEN");
    _env.retirer("VELMORA_VERSION");
    _env.poser("VELMORA_CLOUD_URL", _service.url());
    // Le fichier n'apparaît qu'entier (renommé après l'écriture) : l'essai ne le lit jamais à moitié écrit.
    const std::string note = (_home / "navigateur").string();
    _programmes.creer("xdg-open", "printf '%s' \"$1\" > '" + note + ".part' && mv '" + note + ".part' '" + note + "'\n");
  }

  // Horloge simulée : chaque pause avance l'heure et est notée.
  Temps temps() {
    // Both functions capture the fixture by pointer, so the returned value must not outlive the
    // test. A pause moves the clock forward by its full length: without that, a login left pending
    // would never reach its deadline.
    return Temps{[this] { return _maintenant; },
                 [this](std::chrono::seconds s) {
                   _pauses.push_back(s.count());
                   _maintenant += s;
                 }};
  }

  // Départ scripté d'une connexion.
  void depart(const ordered_json& corps, int statut = 200) {
    _service.repondre("POST", "/api/cli/device", ReponseScriptee::json(corps.dump(), statut));
  }

  // L'adresse reçue par le faux navigateur (attendue au plus 5 s).
  std::string navigateur() {
    // Launching the browser need not be over when the command returns, hence the wait: 500 tries
    // of 10 ms. An empty string means that nothing was opened in that time.
    const fs::path f = _home / "navigateur";
    for (int i = 0; i < 500 && !fs::exists(f); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(f) ? test::lire_fichier(f) : "";
  }

  std::size_t polls() const {
    std::size_t n = 0;
    // The comparison adds 0 or 1. The path must match in full, so the request that starts the
    // login, whose path is a prefix of this one, is not counted.
    for (const auto& r : _service.requetes()) n += r.chemin == "/api/cli/device/token";
    return n;
  }

  static ordered_json depart_valide(ordered_json extra = ordered_json::object()) {
    ordered_json d = {{"device_code", "code-123"},
                      {"verification_uri_complete", "https://velmora.dev/device?code=code-123"},
                      {"interval", 3},
                      {"expires_in", 60}};
    // A key in `extra` replaces the default or is added. A null value is stored as null and does
    // not remove the key, so {"interval", null} yields a field that is present but null.
    for (const auto& [k, v] : extra.items()) d[k] = v;
    return d;
  }

  test::HomeTemp _home;
  test::VariablesEnv _env;
  test::FauxProgrammes _programmes;
  FauxServeurHttp _service;
  // Starts at the clock's epoch and moves only through the simulated pauses; it is not reset
  // between the cases of one test.
  std::chrono::steady_clock::time_point _maintenant{};
  // Lengths in seconds, in the order the pauses were asked for.
  std::vector<long long> _pauses;
};

// Matching is exact and case-sensitive: "-V" prints the version while "-v" is left alone, and
// "Login" is not a command. A command in second place, as in "--plain status", is not recognised,
// whereas extra words after a command are ignored.
TEST_F(Compte, AiguillageSurLePremierArgumentSeulement) {
  struct Cas {
    std::vector<std::string> args;
    std::optional<int> statut;
    std::string sortie;
  };
  // The first element names its type so that the type of the whole list can be deduced; the bare
  // braces after it are then converted to it.
  for (const Cas& c : {
           Cas{{}, std::nullopt, ""},
           {{"-V"}, 0, "velmora 0.3.0\n"},
           {{"version", "en", "plus"}, 0, "velmora 0.3.0\n"},
           {{"--version"}, 0, "velmora 0.3.0\n"},
           {{"-v"}, std::nullopt, ""},
           {{"--help"}, 0, AIDE_ATTENDUE},
           {{"-h"}, 0, AIDE_ATTENDUE},
           {{"help"}, 0, AIDE_ATTENDUE},
           {{"Login"}, std::nullopt, ""},
           {{"--plain", "status"}, std::nullopt, ""},
           {{"explique ce projet"}, std::nullopt, ""},
           {{"status", "mots", "ignorés"}, 0,
            "Velmora 0.3.0\nAPI : " + _service.url() + "\nSession : non connecté\nCommande : velmora login\n"},
           {{"logout"}, 0, "Session fermée.\n"},
       }) {
    const Issue r = capturer([&] { return essayer_commande(c.args); });
    EXPECT_EQ(r.statut, c.statut) << (c.args.empty() ? "(rien)" : c.args[0]);
    EXPECT_EQ(r.sortie, c.sortie) << (c.args.empty() ? "(rien)" : c.args[0]);
  }
  // The same process printed 0.3.0 just before, so the variable is read again at each call.
  // Surrounding spaces and the leading "v" are dropped.
  _env.poser("VELMORA_VERSION", " v2.0.1 ");
  EXPECT_EQ(capturer([] { return essayer_commande({"version"}); }).sortie, "velmora 2.0.1\n");
  // Status and logout were both run above without a token, and neither may contact the service in
  // that state.
  EXPECT_EQ(_service.nombre_requetes(), 0u);
}


// A 201 on the starting request is accepted like a 200. The first poll is sent without a pause:
// two pending answers give two pauses of 3 s, and three polls plus the start make four requests.
TEST_F(Compte, ConnexionReussieApresAttente) {
  depart(depart_valide(), 201);
  _service.repondre_suite("POST", "/api/cli/device/token",
                          {ReponseScriptee::json(R"({"status": "pending"})"),
                           ReponseScriptee::json(R"({"status": "pending"})"),
                           ReponseScriptee::json(R"({"status": "approved", "token": "jeton-neuf", "user": {"email": "ada@exemple.fr"}})")});
  const Issue r = capturer([&] { return _connexion(temps()); });
  EXPECT_EQ(r.statut, 0);
  EXPECT_EQ(r.sortie,
            "Ouverture du navigateur pour autoriser Velmora.\n"
            "https://velmora.dev/device?code=code-123\n"
            "En attente de validation…\n"
            "✓ Connexion réussie\n"
            "ada@exemple.fr\n");
  EXPECT_EQ(navigateur(), "https://velmora.dev/device?code=code-123");
  EXPECT_EQ(_pauses, (std::vector<long long>{3, 3}));
  const auto reqs = _service.requetes();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].corps, "{}");
  EXPECT_EQ(json::parse(reqs[1].corps), (ordered_json{{"device_code", "code-123"}}));
  for (const auto& q : reqs) EXPECT_FALSE(q.entete("Authorization")) << q.chemin;
  EXPECT_EQ(coffre::lire_jeton(), "jeton-neuf");
  // The token is absent from the session data: it is read back from the token store, while the
  // session holds the e-mail and the API URL.
  EXPECT_EQ(lire_session(), (ordered_json{{"email", "ada@exemple.fr"}, {"api_url", _service.url()}}));
}

// The command polls, pauses, then compares the clock with the deadline. With a pause of 2 and a
// delay of 5, polls go out at 0, 2 and 4; the clock then reads 6 and the login gives up after
// three pauses.
TEST_F(Compte, PauseEtDelaiLusDansLaReponse) {
  struct Cas {
    ordered_json extra;
    std::vector<long long> pauses;  // pauses faites avant le dépassement du délai
  };
  const ordered_json absent = nullptr;
  // A null, zero or unparsable interval such as "1.5" falls back to 2 s; 0.5 and negative values
  // become 1; integer text is accepted, spaces included; a huge value is capped at 1000000000. A
  // delay of -9 still allows one poll. A delay of 0 counts as not given: two pauses of 300 s fit,
  // so the fallback lies above 300 and at most at 600.
  for (const Cas& c : {
           Cas{{{"interval", absent}, {"expires_in", 5}}, {2, 2, 2}},
           Cas{{{"interval", 0}, {"expires_in", 3}}, {2, 2}},
           Cas{{{"interval", 0.5}, {"expires_in", 2}}, {1, 1}},
           Cas{{{"interval", -4}, {"expires_in", 1}}, {1}},
           Cas{{{"interval", "5"}, {"expires_in", 6}}, {5, 5}},
           Cas{{{"interval", 5}, {"expires_in", 1}}, {5}},
           Cas{{{"interval", 5}, {"expires_in", -9}}, {5}},
           Cas{{{"interval", 300}, {"expires_in", 0}}, {300, 300}},
           Cas{{{"interval", " -5 "}, {"expires_in", "2"}}, {1, 1}},
           Cas{{{"interval", "1.5"}, {"expires_in", 2}}, {2}},
           Cas{{{"interval", std::numeric_limits<std::uint64_t>::max()}, {"expires_in", 1}}, {1000000000}},
       }) {
    // The fixture is shared by all the cases, so pauses and requests are cleared here. The clock
    // keeps running, which is harmless because the deadline is counted from the start of each
    // login.
    _pauses.clear();
    _service.oublier_requetes();
    depart(depart_valide(c.extra));
    _service.repondre("POST", "/api/cli/device/token", ReponseScriptee::json(R"({"status": "pending"})"));
    const Issue r = capturer([&] { return _connexion(temps()); });
    EXPECT_EQ(r.statut, 1) << c.extra.dump();
    EXPECT_TRUE(r.sortie.ends_with("En attente de validation…\nDélai dépassé. Relancez velmora login.\n")) << r.sortie;
    EXPECT_EQ(_pauses, c.pauses) << c.extra.dump();
    // As many polls as pauses: no last poll is sent once the deadline has passed.
    EXPECT_EQ(polls(), c.pauses.size()) << c.extra.dump();
  }
  EXPECT_FALSE(fs::exists(chemin_session()));
}

// An unusable start stops before anything is shown, with one message for an empty body, an HTTP
// error or a list, and another for an object with an empty code or an address that is not https.
// While polling, a 400 whose body says "pending" ends the login, and an approval with an empty
// token counts as a refusal.
TEST_F(Compte, ConnexionRefuseeOuInattendue) {
  const std::string entete = "Ouverture du navigateur pour autoriser Velmora.\nhttps://velmora.dev/device?code=code-123\n"
                             "En attente de validation…\n";
  struct Cas {
    const char* quoi;
    ReponseScriptee depart;
    ReponseScriptee poll;
    std::string sortie;
  };
  const ReponseScriptee ok = ReponseScriptee::json(depart_valide().dump());
  const ReponseScriptee pending = ReponseScriptee::json(R"({"status": "pending"})");
  for (const Cas& c : {
           Cas{"départ vide", ReponseScriptee::json("", 200), pending, "Impossible d'ouvrir la connexion.\n"},
           Cas{"départ en erreur", ReponseScriptee::json(depart_valide().dump(), 500), pending,
               "Impossible d'ouvrir la connexion.\n"},
           Cas{"départ en liste", ReponseScriptee::json("[]"), pending, "Impossible d'ouvrir la connexion.\n"},
           Cas{"sans code", ReponseScriptee::json(depart_valide({{"device_code", ""}}).dump()), pending,
               "Réponse de connexion inattendue.\n"},
           Cas{"adresse en clair", ReponseScriptee::json(depart_valide({{"verification_uri_complete", "http://evil.example/x"}}).dump()),
               pending, "Réponse de connexion inattendue.\n"},
           Cas{"adresse d'un autre schéma",
               ReponseScriptee::json(depart_valide({{"verification_uri_complete", "file:///etc/passwd"}}).dump()), pending,
               "Réponse de connexion inattendue.\n"},
           Cas{"approuvée sans jeton", ok, ReponseScriptee::json(R"({"status": "approved", "token": ""})"),
               entete + "Autorisation refusée ou expirée.\n"},
           Cas{"400 en attente", ok, ReponseScriptee::json(R"({"status": "pending"})", 400),
               entete + "Autorisation refusée ou expirée.\n"},
           Cas{"refusée", ok, ReponseScriptee::json(R"({"status": "denied"})"), entete + "Autorisation refusée ou expirée.\n"},
           Cas{"404 vide", ok, ReponseScriptee::json("", 404), entete + "Réponse de connexion inattendue.\n"},
           Cas{"502 pas JSON", ok, ReponseScriptee::texte("<html>passerelle</html>", 502),
               entete + "Autorisation refusée ou expirée.\n"},
       }) {
    _service.repondre("POST", "/api/cli/device", c.depart);
    _service.repondre("POST", "/api/cli/device/token", c.poll);
    // The note left by the previous case would pass for an opening made by this one.
    fs::remove(_home / "navigateur");
    const Issue r = capturer([&] { return _connexion(temps()); });
    EXPECT_EQ(r.statut, 1) << c.quoi;
    EXPECT_EQ(r.sortie, c.sortie) << c.quoi;
    // L'adresse n'est ouverte que si elle a été montrée.
    if (c.sortie.starts_with("Ouverture")) {
      // This wait also lets the script finish before the next case removes its note.
      EXPECT_EQ(navigateur(), "https://velmora.dev/device?code=code-123") << c.quoi;
    } else {
      EXPECT_FALSE(fs::exists(_home / "navigateur")) << c.quoi;
    }
  }
  EXPECT_FALSE(fs::exists(chemin_session()));
  EXPECT_EQ(coffre::lire_jeton(), "");
}

TEST_F(Compte, ConnexionServiceInjoignableEtUtilisateurSansObjet) {
  _env.poser("VELMORA_CLOUD_URL", "http://127.0.0.1:1");
  Issue r = capturer([&] { return _connexion(temps()); });
  EXPECT_EQ(r.statut, 1);
  // The text between the parentheses depends on the network error, so only what surrounds it is
  // compared.
  EXPECT_TRUE(r.sortie.starts_with("Velmora Cloud est injoignable (")) << r.sortie;
  EXPECT_TRUE(r.sortie.ends_with("). Le mode local reste disponible.\n")) << r.sortie;

  _env.poser("VELMORA_CLOUD_URL", _service.url());
  depart(depart_valide());
  _service.repondre("POST", "/api/cli/device/token",
                    ReponseScriptee::json(R"({"status": "approved", "token": "t", "user": "ada@exemple.fr"})"));
  r = capturer([&] { return _connexion(temps()); });
  EXPECT_EQ(r.statut, 0);
  EXPECT_TRUE(r.sortie.ends_with("En attente de validation…\n✓ Connexion réussie\n")) << r.sortie;
  // A user given as plain text instead of an object does not fail the login: the e-mail is stored
  // empty and no e-mail line is printed.
  EXPECT_EQ(lire_session()["email"], "");
  // Called for its wait alone, so that the script has written its note before the temporary HOME
  // goes away.
  navigateur();
}

TEST_F(Compte, TexteDuServiceRenduSurAuTerminal) {
  // Séquences d'échappement dans l'adresse et l'e-mail reçus : montrées, jamais envoyées au terminal.
  depart(depart_valide({{"verification_uri_complete", "https://velmora.dev/d\x1b]52;c;cGlyYXRl\x07"}}));
  _service.repondre("POST", "/api/cli/device/token",
                    ReponseScriptee::json(R"({"status": "approved", "token": "t", "user": {"email": "a\u001b[2Jb\nc"}})"));
  const Issue r = capturer([&] { return _connexion(temps()); });
  EXPECT_EQ(r.statut, 0);
  EXPECT_EQ(r.sortie.find('\x1b'), std::string::npos) << r.sortie;
  // Control characters are shown in caret form: ESC becomes ^[ and BEL becomes ^G. In the e-mail
  // checked next, the line feed becomes a space, which keeps it on one line.
  EXPECT_NE(r.sortie.find("https://velmora.dev/d^[]52;c;cGlyYXRl^G\n"), std::string::npos) << r.sortie;
  EXPECT_TRUE(r.sortie.ends_with("✓ Connexion réussie\na^[[2Jb c\n")) << r.sortie;
  navigateur();
}

// The service answers 401 here, yet the local session is still erased: forgetting the token does
// not depend on the revocation being accepted.
TEST_F(Compte, DeconnexionRevoqueEtOublie) {
  _service.repondre("POST", "/api/auth/logout", ReponseScriptee::json("{}", 401));
  // The token passed here goes to the token store, from which it is read back below.
  ecrire_session({{"token", "jeton-en-cours"}, {"email", "ada@exemple.fr"}, {"api_url", _service.url()}});
  EXPECT_EQ(capturer([] { return essayer_commande({"logout"}); }).sortie, "Session fermée.\n");
  ASSERT_EQ(_service.nombre_requetes(), 1u);
  EXPECT_EQ(_service.derniere()->entete("Authorization"), "Bearer jeton-en-cours");
  EXPECT_EQ(_service.derniere()->corps, "");
  EXPECT_EQ(coffre::lire_jeton(), "");
  EXPECT_FALSE(fs::exists(chemin_session()));
  // Sans jeton : aucune requête.
  EXPECT_EQ(capturer([] { return essayer_commande({"logout"}); }).sortie, "Session fermée.\n");
  EXPECT_EQ(_service.nombre_requetes(), 1u);
  // Service injoignable : la session locale est oubliée quand même.
  ecrire_session({{"token", "autre"}});
  _env.poser("VELMORA_CLOUD_URL", "http://127.0.0.1:1");
  EXPECT_EQ(capturer([] { return essayer_commande({"logout"}); }).sortie, "Session fermée.\n");
  EXPECT_EQ(coffre::lire_jeton(), "");
}

TEST_F(Compte, DeconnexionDitQuandUnJetonResteEnVigueur) {
  _env.poser("VELMORA_CLOUD_TOKEN", "jeton-de-l-environnement");
  _service.repondre("POST", "/api/auth/logout", ReponseScriptee::json("{}"));
  // A process cannot undo a variable set by its parent shell, so logout warns that the token still
  // applies; the status stays 0.
  Issue r = capturer([] { return essayer_commande({"logout"}); });
  EXPECT_EQ(r.statut, 0);
  EXPECT_EQ(r.sortie,
            "Session fermée ici, mais VELMORA_CLOUD_TOKEN reste défini : ce jeton reste en vigueur.\n");
  _env.retirer("VELMORA_CLOUD_TOKEN");

  // Un jeton que le magasin ne peut effacer (dossier en lecture seule, sans privilèges).
  _env.poser("VELMORA_CLOUD_URL", "http://127.0.0.1:1");
  ecrire_session({{"token", "jeton-colle"}});
  // Changing the owner needs privileges, so this test stops here when run by an ordinary user. The
  // new owner must hold the files for the mode set below to apply to it.
  ASSERT_EQ(::chown(_home.chemin().c_str(), 65534, 65534), 0);
  for (const auto& e : fs::recursive_directory_iterator(_home.chemin()))
    ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0);
  // Read and search without write: entries can be read but not removed or created. A privileged
  // process would bypass this mode, hence the call through `sans_privileges`.
  fs::permissions(_home / ".velmora", static_cast<fs::perms>(0500));
  {
    // `deconnecter` is called directly, without `capturer`, so this block captures standard output
    // itself and ends the capture before the checks that follow.
    test::CaptureFlux sortie(1);
    EXPECT_EQ(test::sans_privileges([] {
                deconnecter();
                return 0;
              }),
              0);
    r.sortie = sortie.finir();
  }
  fs::permissions(_home / ".velmora", static_cast<fs::perms>(0700));
  EXPECT_EQ(r.sortie, "Le jeton n'a pas pu être effacé : la session reste ouverte.\n");
}

// The e-mail sent by the service wins over the stored one; with neither, a 200 prints "connecté".
// A 500 falls back to the stored e-mail, then to "Session enregistrée". A 200 holding a list is
// treated like that failure, not like a user without an e-mail.
TEST_F(Compte, StatutSelonLaReponseDuService) {
  const std::string tete = "Velmora 0.3.0\nAPI : " + _service.url() + "\n";
  struct Cas {
    const char* quoi;
    std::string email_local;
    ReponseScriptee reponse;
    std::string fin;
  };
  for (const Cas& c : {
           Cas{"200 avec e-mail", "", ReponseScriptee::json(R"({"user": {"email": "ada@exemple.fr"}})"),
               "Session : ada@exemple.fr\n"},
           Cas{"200 sans e-mail, e-mail local", "local@exemple.fr", ReponseScriptee::json(R"({"user": {}})"),
               "Session : local@exemple.fr\n"},
           Cas{"200 sans e-mail nulle part", "", ReponseScriptee::json(R"({"user": null})"), "Session : connecté\n"},
           Cas{"401", "ada@exemple.fr", ReponseScriptee::json("{}", 401), "Session expirée. Relancez velmora login.\n"},
           Cas{"500 avec e-mail local", "ada@exemple.fr", ReponseScriptee::json("{}", 500), "Session : ada@exemple.fr\n"},
           Cas{"500 sans e-mail", "", ReponseScriptee::json("{}", 500), "Session enregistrée.\n"},
           Cas{"200 liste", "", ReponseScriptee::json("[]"), "Session enregistrée.\n"},
       }) {
    // Written again for each case, since the stored e-mail is part of what varies.
    ecrire_session({{"token", "jeton"}, {"email", c.email_local}, {"api_url", _service.url()}});
    _service.repondre("GET", "/api/auth/me", c.reponse);
    const Issue r = capturer([] { return essayer_commande({"status"}); });
    EXPECT_EQ(r.statut, 0) << c.quoi;
    EXPECT_EQ(r.sortie, tete + c.fin) << c.quoi;
    EXPECT_EQ(_service.derniere()->entete("Authorization"), "Bearer jeton") << c.quoi;
    // Le statut ne change jamais la session enregistrée.
    EXPECT_EQ(lire_session()["email"], c.email_local) << c.quoi;
    // Holds for the 401 case too: an expired session is reported, but its token is kept until
    // logout or a new login.
    EXPECT_EQ(coffre::lire_jeton(), "jeton") << c.quoi;
  }
  // Service injoignable.
  ecrire_session({{"token", "jeton"}, {"email", "ada@exemple.fr"}});
  _env.poser("VELMORA_CLOUD_URL", "http://127.0.0.1:1");
  const Issue r = capturer([] { return essayer_commande({"status"}); });
  EXPECT_EQ(r.statut, 0);
  // With no answer at all, the stored e-mail is still shown, followed by one more line, and the
  // status remains 0.
  EXPECT_EQ(r.sortie, "Velmora 0.3.0\nAPI : http://127.0.0.1:1\nSession : ada@exemple.fr\n"
                      "API momentanément injoignable. La session locale est conservée.\n");
}

}  // namespace
}  // namespace velmora::distribution
