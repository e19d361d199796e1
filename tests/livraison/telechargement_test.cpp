/*
 * Downloads over real local connections and checks what telecharger refuses, limits and follows,
 * then how resoudre picks a published version. The suite creates its certificates once; each test
 * gets fresh _site and _depot servers that present them, and passes the test authority to the
 * calls that must trust them. Failures are compared by message through issue. The last test chains
 * everything: the manifest is read from the site, then from the repository, and the usable asset
 * is chosen between the two.
 */
#include "livraison/telechargement.hpp"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "fakes/serveur_http.hpp"
#include "outils/fixtures.hpp"
#include "outils/tls.hpp"

namespace velmora::livraison {
namespace {

using ordered_json = velmora::json::Valeur;
using test::FauxServeurHttp;
using test::ReponseScriptee;

// Une AC de test et deux serveurs HTTPS signés par elle, plus un serveur HTTP en clair.
class Telechargements : public ::testing::Test {
 protected:
  // Runs once, before the first fixture object is built. The certificates are shared by the tests,
  // whereas the servers are recreated for each one.
  static void SetUpTestSuite() {
    _dossier = new test::DossierTemp("velmora-tls");
    _certs = new test::CertificatsTest(test::generer_certificats(_dossier->chemin() / "ac"));
    // A second authority, whose certificate is used to play a server that the caller has no reason
    // to trust.
    _autres = new test::CertificatsTest(test::generer_certificats(_dossier->chemin() / "autre", "Autre AC"));
  }
  static void TearDownTestSuite() {
    // Reverse order of creation: the folder that holds the certificate files goes last.
    delete _autres;
    delete _certs;
    delete _dossier;
  }

  std::string ca() const { return _certs->ca.string(); }
  FauxServeurHttp::OptionsTls tls(const test::CertificatsTest& c) const { return {c.cert.string(), c.cle.string()}; }

  // Le message de l'échec d'un appel, ou « ok ».
  template <typename F>
  static std::string issue(F&& f) {
    // Any exception other than LivraisonError goes through and fails the test, so an error of an
    // unexpected type is not mistaken for a refusal.
    try {
      f();
      return "ok";
    } catch (const LivraisonError& e) {
      return e.what();
    }
  }

  // Pointers, so that the two suite functions decide when the objects are created and destroyed
  // rather than program start and exit.
  static inline test::DossierTemp* _dossier = nullptr;
  static inline test::CertificatsTest* _certs = nullptr;
  static inline test::CertificatsTest* _autres = nullptr;
  // Dereferences _certs while the fixture is being built, which is valid because SetUpTestSuite
  // has already run.
  FauxServeurHttp _site{tls(*_certs)};
  FauxServeurHttp _depot{tls(*_certs)};
  test::VariablesEnv _env;
};

TEST_F(Telechargements, AdresseRefuseeAvantToutAcces) {
  FauxServeurHttp clair;
  // The second address leads to a server that does answer, on the local loop, but HTTP in capitals
  // is not recognized as the admitted form.
  for (const std::string& url : {std::string("http://exemple.invalid/a"), "HTTP://127.0.0.1:" + std::to_string(clair.port()),
                                 std::string("ftp://127.0.0.1/a"), std::string()})
    EXPECT_EQ(issue([&] { telecharger(url, 100, 5, ca()); }), "Adresse de téléchargement refusée.") << url;
  // No request received: the refusal comes before any exchange, not after a failed one.
  EXPECT_EQ(clair.nombre_requetes(), 0u);
  // HTTP en clair vers la boucle locale : admis.
  clair.repondre("GET", "/a", ReponseScriptee::texte("local"));
  // No authority is given here, since plain HTTP has no certificate to check.
  EXPECT_EQ(telecharger(clair.url("/a"), 100, 5), "local");
}

TEST_F(Telechargements, CorpsBorneEtEntetesFixes) {
  _site.repondre("GET", "/a.tgz", ReponseScriptee::texte(std::string(1000, 'x'), 200, "application/octet-stream"));
  // The limit is inclusive: 1000 bytes pass with a limit of 1000, and the same body fails below
  // with 999.
  EXPECT_EQ(telecharger(_site.url("/a.tgz"), 1000, 5, ca()), std::string(1000, 'x'));
  const auto r = _site.derniere();
  // Fatal, because the following lines read through r.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->entete("User-Agent"), "velmora");
  EXPECT_EQ(r->entete("Accept"), "*/*");
  // No credentials are sent with a download.
  EXPECT_FALSE(r->entete("Authorization"));
  EXPECT_EQ(issue([&] { telecharger(_site.url("/a.tgz"), 999, 5, ca()); }), "Fichier trop volumineux.");
}

TEST_F(Telechargements, EchecsDuReseauOuDuServeur) {
  _site.repondre("GET", "/absent", ReponseScriptee::texte("introuvable", 404));
  ReponseScriptee lente = ReponseScriptee::texte("trop tard");
  // Ten times the 0.3 second limit used below, so a slow test machine does not change the outcome.
  lente.attente = std::chrono::milliseconds(3000);
  _site.repondre("GET", "/lent", lente);
  _site.repondre("GET", "/ok", ReponseScriptee::texte("ok"));
  // Serves the same path as _site with a certificate from the other authority, so trust is what
  // makes the difference.
  FauxServeurHttp etranger(tls(*_autres));
  etranger.repondre("GET", "/ok", ReponseScriptee::texte("ok"));
  // Un port fermé : celui d'un serveur arrêté.
  std::string ferme;
  {
    FauxServeurHttp s(tls(*_certs));
    // The address is kept while the server dies at the closing brace, which leaves a port where
    // nothing listens.
    ferme = s.url("/ok");
  }
  // An HTTP error, a delay, an unknown certificate and a closed port share one message: the caller
  // cannot tell them apart.
  EXPECT_EQ(issue([&] { telecharger(_site.url("/absent"), 100, 5, ca()); }), "Téléchargement impossible.");
  EXPECT_EQ(issue([&] { telecharger(_site.url("/lent"), 100, 0.3, ca()); }), "Téléchargement impossible.");
  EXPECT_EQ(issue([&] { telecharger(etranger.url("/ok"), 100, 5, ca()); }), "Téléchargement impossible.");
  EXPECT_EQ(issue([&] { telecharger(ferme, 100, 5, ca()); }), "Téléchargement impossible.");
  // Sans l'AC de test (magasin du système) : certificat inconnu.
  EXPECT_EQ(issue([&] { telecharger(_site.url("/ok"), 100, 5); }), "Téléchargement impossible.");
}

TEST_F(Telechargements, ChaqueRedirectionPasseParLaRegle) {
  FauxServeurHttp clair;
  clair.repondre("GET", "/final", ReponseScriptee::texte("en clair local"));
  // The text differs from that of the plain server, so the body received tells which one answered.
  _depot.repondre("GET", "/final", ReponseScriptee::texte("ailleurs"));
  // Vers un autre hôte HTTPS (localhost au lieu de 127.0.0.1) : suivie.
  _site.repondre("GET", "/vers-https", ReponseScriptee::redirection("https://localhost:" + std::to_string(_depot.port()) + "/final"));
  EXPECT_EQ(telecharger(_site.url("/vers-https"), 100, 5, ca()), "ailleurs");
  // Vers HTTP en clair sur la boucle locale : admise par la règle.
  _site.repondre("GET", "/vers-clair", ReponseScriptee::redirection(clair.url("/final"), 301));
  EXPECT_EQ(telecharger(_site.url("/vers-clair"), 100, 5, ca()), "en clair local");
  // Vers HTTP en clair ailleurs, ou vers un autre schéma : refusée sans être suivie.
  _site.repondre("GET", "/vers-dehors", ReponseScriptee::redirection("http://exemple.invalid/a.tgz"));
  // Codes 301 and 307 are given explicitly in this test: the rule on addresses applies to them as
  // well.
  _site.repondre("GET", "/vers-ftp", ReponseScriptee::redirection("ftp://127.0.0.1/a.tgz", 307));
  // The message differs from the one for a bad starting address. A redirection that had been
  // followed to this unresolvable host would say "Téléchargement impossible." instead.
  EXPECT_EQ(issue([&] { telecharger(_site.url("/vers-dehors"), 100, 5, ca()); }), "Redirection refusée.");
  EXPECT_EQ(issue([&] { telecharger(_site.url("/vers-ftp"), 100, 5, ca()); }), "Redirection refusée.");
  // La cible finale répond 404 : échec du téléchargement.
  _site.repondre("GET", "/vers-absent", ReponseScriptee::redirection(_site.url("/absent")));
  _site.repondre("GET", "/absent", ReponseScriptee::texte("", 404));
  EXPECT_EQ(issue([&] { telecharger(_site.url("/vers-absent"), 100, 5, ca()); }), "Téléchargement impossible.");
}

TEST_F(Telechargements, ManifesteUnObjetJsonEnUtf8) {
  // The accented letter checks that the body is read as UTF-8 and comes out unchanged.
  _site.repondre("GET", "/ok.json", ReponseScriptee::json(R"({"version": "0.4.0", "nom": "é"})"));
  EXPECT_EQ(telecharger_json(_site.url("/ok.json"), ca()), (ordered_json{{"version", "0.4.0"}, {"nom", "é"}}));
  struct Cas {
    const char* chemin;
    std::string corps;
    const char* attendu;
  };
  for (const Cas& c : {
           // An array and null are valid JSON but not objects. The lone byte \xe9 is not valid
           // UTF-8, and a byte order mark is refused even before a correct object. The last body
           // exceeds the size limit, so the download fails before its JSON matters.
           Cas{"/tableau.json", "[1, 2]", "Manifeste illisible."},
           {"/nul.json", "null", "Manifeste illisible."},
           {"/latin1.json", "{\"nom\": \"\xe9\"}", "Manifeste illisible."},
           {"/bom.json", "\xEF\xBB\xBF{\"version\": \"1\"}", "Manifeste illisible."},
           {"/casse.json", "{\"version\": ", "Manifeste illisible."},
           {"/gros.json", "{\"x\": \"" + std::string(1000000, 'a') + "\"}", "Fichier trop volumineux."},
       }) {
    _site.repondre("GET", c.chemin, ReponseScriptee::json(c.corps));
    EXPECT_EQ(issue([&] { telecharger_json(_site.url(c.chemin), ca()); }), c.attendu) << c.chemin;
  }
  // Exactement la limite : lu.
  const std::string limite = "{\"x\": \"" + std::string(LIMITE_MANIFESTE - 9, 'a') + "\"}";
  // The text around the value takes 9 bytes, 7 before and 2 after, hence the 9 subtracted. This
  // guards the case itself: one byte less would no longer test the limit.
  ASSERT_EQ(limite.size(), LIMITE_MANIFESTE);
  _site.repondre("GET", "/limite.json", ReponseScriptee::json(limite));
  EXPECT_EQ(telecharger_json(_site.url("/limite.json"), ca())["x"].get<std::string>().size(), LIMITE_MANIFESTE - 9);
}

// --- Choix de la version publiée -----------------------------------------

ordered_json asset(const std::string& nom) {
  // Has what asset_utilisable requires, an https address and 64 hexadecimal digits. The address is
  // not meant to be fetched: resoudre chooses an asset without downloading it, and the name tells
  // where it came from.
  return {{"url", "https://exemple.invalid/" + nom}, {"sha256", std::string(64, 'c')}, {"name", nom}};
}

// Same layout as the output of assembler_manifeste, with the version both at the top and under
// cli.
ordered_json manifeste(const std::string& version, const std::string& depot, const ordered_json& assets) {
  return {{"name", "velmora"}, {"version", version},
          {"cli", {{"command", "velmora"}, {"version", version}, {"github_repo", depot}, {"assets", assets}}}};
}

TEST_F(Telechargements, ResoudrePrefereLaReleaseDuDepot) {
  const std::string chemin_depot = "/velmora/cli/releases/latest/download/latest.json";
  const std::string chemin_autre = "/autre/projet/releases/latest/download/latest.json";
  const ordered_json site_avec = manifeste("0.4.0", "velmora/cli", {{"linux-x64", asset("site.tgz")}});
  const ordered_json site_sans_depot = manifeste("0.4.0", "", {{"linux-x64", asset("site.tgz")}});
  const ordered_json site_sans_asset = manifeste("0.4.0", "velmora/cli", ordered_json::object());
  const ordered_json depot_avec = manifeste("0.5.0", "velmora/cli", {{"linux-x64", asset("depot.tgz")}});
  const ordered_json depot_sans = manifeste("0.5.0", "velmora/cli", {{"darwin-arm64", asset("mac.tgz")}});
  // A 404 stands for a source that cannot be reached, "[]" for one that answers without a usable
  // manifest. The two give different messages, which shows whose error is reported.
  const ReponseScriptee absent = ReponseScriptee::texte("", 404);
  const ReponseScriptee illisible = ReponseScriptee::json("[]");
  auto json = [](const ordered_json& v) { return ReponseScriptee::json(v.dump()); };

  struct Cas {
    const char* quoi;
    ReponseScriptee site;
    std::optional<ReponseScriptee> depot;  // réponse sur le chemin du dépot velmora/cli
    const char* env_depot;                 // VELMORA_GITHUB_REPO ; nul : absente
    std::string attendu;                   // nom de l'archive choisie, ou message
  };
  // The repository wins when it has an archive for the target, otherwise the site's asset serves.
  // With no asset at all, the last failure met is reported: an unreadable site gives "Manifeste
  // illisible." if the repository answers, but "Téléchargement impossible." if that fails too.
  // "Aucune version publiée" is for two sources that were read without failure. An invalid
  // repository in the environment counts as absent, and the one named by the site is used.
  const std::vector<Cas> cas = {
      {"site sans dépôt", json(site_sans_depot), std::nullopt, nullptr, "site.tgz"},
      {"dépôt avec archive", json(site_avec), json(depot_avec), nullptr, "depot.tgz"},
      {"dépôt sans archive", json(site_avec), json(depot_sans), nullptr, "site.tgz"},
      {"dépôt en échec", json(site_avec), absent, nullptr, "site.tgz"},
      {"rien nulle part", json(site_sans_asset), json(depot_sans), nullptr, "Aucune version publiée pour cette machine."},
      {"site vide, dépôt en échec", json(ordered_json::object()), absent, "velmora/cli", "Téléchargement impossible."},
      {"site illisible, dépôt de l'environnement", illisible, json(depot_avec), "velmora/cli", "depot.tgz"},
      {"site illisible, dépôt sans archive", illisible, json(depot_sans), "velmora/cli", "Manifeste illisible."},
      {"site illisible, dépôt en échec", illisible, absent, "velmora/cli", "Téléchargement impossible."},
      {"site en échec sans dépôt", absent, std::nullopt, nullptr, "Téléchargement impossible."},
      {"dépôt invalide dans l'environnement", json(site_avec), json(depot_avec), "pas un dépôt", "depot.tgz"},
  };
  for (const Cas& c : cas) {
    // The servers live through the whole loop, so their counts are cleared to make the check on
    // one request apply to the current case.
    _site.oublier_requetes();
    _depot.oublier_requetes();
    _site.repondre("GET", "/downloads/latest.json", c.site);
    // Without an explicit 404, the answer set by the previous case would still be served.
    _depot.repondre("GET", chemin_depot, c.depot ? *c.depot : absent);
    _env.poser("VELMORA_MANIFEST_URL", _site.url("/downloads/latest.json"));
    // Set or removed on every pass, for the same reason: the value would otherwise carry over to
    // the next case.
    if (c.env_depot) _env.poser("VELMORA_GITHUB_REPO", c.env_depot);
    else _env.retirer("VELMORA_GITHUB_REPO");
    // Success also leaves by a LivraisonError, carrying the archive name. issue then returns one
    // text, name or message, to compare with the expected one.
    const std::string obtenu = issue([&] {
      // base_github replaces the public host with the local server, so the release path is
      // requested there.
      const auto [m, a] = resoudre("linux-x64", {.ca = ca(), .base_github = _depot.url()});
      throw LivraisonError(a["name"].get<std::string>());
    });
    EXPECT_EQ(obtenu, c.attendu) << c.quoi;
    // Le site est toujours lu, et le premier.
    EXPECT_EQ(_site.nombre_requetes(), 1u) << c.quoi;
  }

  // Le dépôt de l'environnement l'emporte sur celui du site.
  _site.repondre("GET", "/downloads/latest.json", json(site_avec));
  // The former path still serves depot.tgz from the last case, so consulting the wrong repository
  // would give another name.
  _depot.repondre("GET", chemin_autre, json(manifeste("0.6.0", "autre/projet", {{"linux-x64", asset("autre.tgz")}})));
  _env.poser("VELMORA_GITHUB_REPO", " autre/projet ");
  _depot.oublier_requetes();
  // The blanks around the variable and the final slash of the base must both disappear from the
  // requested path, which is compared exactly below.
  const auto [m, a] = resoudre("linux-x64", {.ca = ca(), .base_github = _depot.url() + "/"});
  EXPECT_EQ(a["name"], "autre.tgz");
  // The manifest returned is the one the asset came from, 0.6.0, not the site's 0.4.0.
  EXPECT_EQ(version_manifeste(m), "0.6.0");
  // Fatal, because the next line reads the first request. One request also means that the
  // repository named by the site was not tried.
  ASSERT_EQ(_depot.nombre_requetes(), 1u);
  EXPECT_EQ(_depot.requetes()[0].chemin, chemin_autre);
}

}  // namespace
}  // namespace velmora::livraison
