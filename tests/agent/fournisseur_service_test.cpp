/*
 * Checks the function that makes one HTTP call to the cloud service, and the helpers that turn its
 * failures into messages. An answer comes back as a status and an optional JSON payload, and error
 * statuses are returned, not thrown. CloudError is thrown when no answer could be obtained, for
 * instance on a refused connection or a certificate that does not verify. _texte_erreur and
 * message_erreur_compte then read a status and payload to produce the text for the user, with
 * slightly different rules.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include <sys/stat.h>

#include "agent/fournisseur_aides.hpp"
#include "agent/fournisseur_service.hpp"
#include "outils/tls.hpp"

namespace velmora {
namespace {

using namespace aides_fournisseur;

TEST(AppelCloud, RequetesEnvoyees) {
  EnvCloud e;
  FauxServeurHttp s;
  s.repondre("POST", "/api/cli/device", ReponseScriptee::json(R"({"device_code": "d"})"));
  s.repondre("GET", "/api/auth/me", ReponseScriptee::json(R"(["a", 1])"));
  s.repondre("POST", "/api/auth/login", ReponseScriptee::texte("", 204));

  // An empty object is still a body and is sent as "{}", whereas the absent body of the GET below
  // sends nothing. The Content-Type header is present in both cases.
  auto r = appel_cloud("POST", "/api/cli/device", ordered_json::object(), {.base_url = s.url()});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ((*r.payload)["device_code"], "d");
  auto req = *s.derniere();
  EXPECT_EQ(req.corps, "{}");
  EXPECT_EQ(req.entete("Content-Type"), "application/json");
  EXPECT_EQ(req.entete("Accept"), "application/json");
  EXPECT_FALSE(req.entete("Authorization"));

  r = appel_cloud("GET", "/api/auth/me", std::nullopt, {.token = "tok", .base_url = s.url() + "///"});
  EXPECT_EQ(forme(*r.payload), R"(["a", 1])");
  req = *s.derniere();
  // The three slashes at the end of the base URL are gone, otherwise the target would start with
  // several of them.
  EXPECT_EQ(req.cible, "/api/auth/me");
  EXPECT_EQ(req.corps, "");
  EXPECT_EQ(req.entete("Content-Type"), "application/json");
  EXPECT_EQ(req.entete("Authorization"), "Bearer tok");

  // An empty token is treated as no token, so no Authorization header with an empty value goes
  // out.
  r = appel_cloud("POST", "/api/auth/login", ordered_json{{"email", "é@x"}, {"password", "p"}},
                  {.token = "", .base_url = s.url()});
  EXPECT_EQ(r.status, 204);
  // An answer without a body gives no payload; it is not an error.
  EXPECT_FALSE(r.payload);
  EXPECT_EQ(s.derniere()->corps, R"({"email": "\u00e9@x", "password": "p"})");
  EXPECT_FALSE(s.derniere()->entete("Authorization"));

  // Sans URL donnée : url_cloud() au moment de l'appel.
  e.env.poser("VELMORA_CLOUD_URL", s.url() + "/");
  appel_cloud("POST", "/api/cli/device", ordered_json::object());
  // The fourth request reached this server although no URL was passed, which proves that the
  // variable set just above was used.
  EXPECT_EQ(s.nombre_requetes(), 4u);
}

TEST(AppelCloud, CorpsDeReponse) {
  EnvCloud e;
  FauxServeurHttp s;
  const std::string page = "<html>" + std::string(600, 'x') + "é</html>";
  struct Cas {
    ReponseScriptee rep;
    int status;
    std::optional<std::string> payload;
  };
  // On an error status, a body that is not JSON is wrapped as a message and cut to 500 characters:
  // the 6 of "<html>" plus 494 x. Invalid bytes are each replaced, so "d\xe9j\xe0" keeps its
  // readable letters. JSON null gives no payload, like an empty body, while a bare JSON string is
  // kept as it is, even with a 401.
  const Cas cas[] = {
      {ReponseScriptee::texte(page, 502, "text/html"), 502, forme({{"message", "<html>" + std::string(494, 'x')}})},
      {ReponseScriptee::json("null"), 200, std::nullopt},
      {ReponseScriptee::json("\"texte\"", 401), 401, "\"texte\""},
      {ReponseScriptee::texte("d\xe9j\xe0", 500), 500, forme({{"message", "d\uFFFDj\uFFFD"}})},
      {ReponseScriptee::redirection(s.url("/ailleurs")), 302, std::nullopt},
  };
  for (const auto& c : cas) {
    s.repondre("GET", "/p", c.rep);
    auto r = appel_cloud("GET", "/p", std::nullopt, {.token = "t", .base_url = s.url()});
    EXPECT_EQ(r.status, c.status);
    // Payloads are compared as optional text, so an absent payload stays distinct from any
    // serialised value.
    EXPECT_EQ(r.payload ? std::optional<std::string>(forme(*r.payload)) : std::nullopt, c.payload) << c.status;
  }
  // La redirection n'est pas suivie : le jeton ne part nulle part ailleurs.
  EXPECT_EQ(s.requetes().back().chemin, "/p");
  // Un corps de succès qui n'est pas de l'UTF-8 est une erreur de décodage.
  s.repondre("GET", "/p", ReponseScriptee::texte("\xff\xfe", 200));
  // Only error statuses get the lenient replacement of bytes seen above; on a success, undecodable
  // content must not pass for data.
  EXPECT_THROW(appel_cloud("GET", "/p", std::nullopt, {.base_url = s.url()}), ErreurDecodage);
  // Une URL sans schéma échoue avant tout envoi, sans CloudError.
  EXPECT_THROW(appel_cloud("GET", "/p", std::nullopt, {.base_url = "cloud.exemple"}), ReglageInvalide);
}

TEST(AppelCloud, ServiceInjoignable) {
  EnvCloud e;
  try {
    appel_cloud("GET", "/api/auth/me", std::nullopt, {.base_url = url_refusee()});
    FAIL();
  } catch (const CloudError& err) {
    EXPECT_EQ(err.code, "cloud_unreachable");
    EXPECT_EQ(err.status, 0);
    const std::string m = err.what();
    EXPECT_EQ(m.rfind("Velmora Cloud est injoignable (", 0), 0u) << m;
    EXPECT_NE(m.find("). Le mode local reste disponible."), std::string::npos) << m;
    // The reference is the sentence with empty parentheses, so being longer means that some cause
    // was filled in.
    EXPECT_GT(m.size(), std::string("Velmora Cloud est injoignable (). Le mode local reste disponible.").size());
    // La cause en français seul, sans la phrase anglaise de libcurl.
    EXPECT_EQ(m.rfind("Velmora Cloud est injoignable (connexion refusée). ", 0), 0u) << m;
    for (const char* anglais : {"Failed to connect", "Couldn't", "Connection refused"})
      EXPECT_EQ(m.find(anglais), std::string::npos) << m;
  }
  // A blank cause would leave empty parentheses, so the second argument is used in its place.
  CloudError vide = _injoignable("  ", "TimeoutError");
  EXPECT_STREQ(vide.what(), "Velmora Cloud est injoignable (TimeoutError). Le mode local reste disponible.");
}

TEST(AppelCloud, LectureDesErreurs) {
  struct Cas {
    int status;
    std::optional<std::string> corps;
    std::string message;
    std::string code;
    std::string message_compte;
  };
  // When detail is present, _texte_erreur reads only that: the 403 takes "bas" over "haut", and a
  // plain string there leaves the defaults. Values such as 0 and false count as absent, whereas 12
  // and 7 are turned into text. A payload that is not an object also gives the defaults.
  const Cas cas[] = {
      {401, R"({"detail": "jeton expiré"})", "Erreur Cloud (401)", "cloud_error", "Erreur Cloud (401)"},
      {403, R"({"message": "haut", "error": "h", "detail": {"message": "bas", "error": "b"}})", "bas", "b", "bas"},
      {400, R"({"message": "haut", "detail": {}})", "Erreur Cloud (400)", "cloud_error", "haut"},
      {413, R"({"message": "trop volumineuse", "error": "request_too_large"})", "trop volumineuse",
       "request_too_large", "trop volumineuse"},
      {500, R"(["x"])", "Erreur Cloud (500)", "cloud_error", "Erreur Cloud (500)"},
      {502, R"("texte")", "Erreur Cloud (502)", "cloud_error", "Erreur Cloud (502)"},
      {429, R"({"message": 0, "error": false})", "Erreur Cloud (429)", "cloud_error", "Erreur Cloud (429)"},
      {503, std::nullopt, "Erreur Cloud (503)", "cloud_error", "Erreur Cloud (503)"},
      {422, R"({"message": 12, "error": 7})", "12", "7", "12"},
  };
  for (const auto& c : cas) {
    std::optional<ordered_json> p;
    // With no body, p stays empty, which stands for an answer without a payload.
    if (c.corps) p = *json::parse(*c.corps);
    CloudError e = _texte_erreur(c.status, p);
    EXPECT_EQ(std::string(e.what()), c.message) << c.status;
    EXPECT_EQ(e.code, c.code) << c.status;
    EXPECT_EQ(e.status, c.status);
    // Only the 400 row separates the two helpers. Its detail is an empty object, so _texte_erreur
    // stops there with the default, while the account message goes back to the top level and finds
    // "haut".
    EXPECT_EQ(message_erreur_compte(c.status, p), c.message_compte) << c.status;
  }
}

TEST(AppelCloud, TlsVerifie) {
  EnvCloud e;
  DossierTemp d;
  // Two unrelated authorities are generated. The server presents a certificate from the first, so
  // the second is well formed but cannot vouch for it.
  auto bons = test::generer_certificats(d / "bons");
  auto autres = test::generer_certificats(d / "autres", "Autre AC");
  FauxServeurHttp s(FauxServeurHttp::OptionsTls{bons.cert.string(), bons.cle.string()});
  s.repondre("GET", "/api/public/models", ReponseScriptee::json(R"({"models": ["a"]})"));
  auto r = appel_cloud("GET", "/api/public/models", std::nullopt, {.base_url = s.url(), .ca = bons.ca.string()});
  EXPECT_EQ(r.status, 200);
  // Both the wrong authority and a file that was never created must make the call fail: a missing
  // file must not lead to a connection without verification.
  for (const std::string& ca : {autres.ca.string(), (d / "absent.pem").string()}) {
    try {
      appel_cloud("GET", "/api/public/models", std::nullopt, {.base_url = s.url(), .ca = ca});
      // The loop continues after this failure, so both authorities are tried in one run.
      ADD_FAILURE() << "certificat accepté avec " << ca;
    } catch (const CloudError& err) {
      EXPECT_EQ(err.code, "cloud_unreachable");
    }
  }
}

}  // namespace
}  // namespace velmora
