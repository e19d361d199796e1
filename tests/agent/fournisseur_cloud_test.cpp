/*
 * Runs the cloud provider against a scripted local HTTP server and checks both what it sends and
 * how it reads the answers. A typical test prepares an EnvCloud, scripts a FauxServeurHttp, builds
 * a provider on the server's URL, calls it, then inspects the recorded requests. The provider
 * holds at most one open turn: opening, committing and aborting change it, and chat adds its id to
 * the request body. HTTP and connection failures surface as CloudError, while a stream that breaks
 * after it has begun surfaces as ErreurFlux. Listing models absorbs its failures and yields an
 * empty list instead.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include <sys/stat.h>

#include "agent/fournisseur_aides.hpp"
#include "agent/fournisseur_cloud.hpp"
#include "agent/fournisseur_service.hpp"
#include "agent/fournisseur_session.hpp"
#include "outils/memoire.hpp"
#include "outils/tls.hpp"

namespace velmora {
namespace {

using namespace aides_fournisseur;

TEST(FournisseurCloud, Construction) {
  EnvCloud e;
  e.env.poser("VELMORA_CLOUD_URL", "https://a.x");
  VelmoraCloudProvider p;
  e.env.poser("VELMORA_CLOUD_URL", "https://b.x");
  EXPECT_EQ(p.base_url, "https://a.x");  // consulté une fois, à la construction
  EXPECT_EQ(VelmoraCloudProvider({.base_url = "https://c.x///"}).base_url, "https://c.x");
  EXPECT_EQ(p.timeout, 180.0);
  // The provider manages its own turns, so it hands itself out here. The local provider returns
  // null from the same method, and callers have to allow for both.
  EXPECT_EQ(p.tours(), &p);
  struct Cas {
    const char* env;
    std::optional<double> donne;
    double attendu;
  };
  // The variable is trimmed before it is parsed, so " 45.5 " gives 45.5. A timeout passed in the
  // options beats the variable, except 0.0, which counts as not given and lets "12" through. An
  // empty variable behaves like an absent one and leaves the default of 180.
  const Cas cas[] = {{" 45.5 ", std::nullopt, 45.5}, {"45.5", 10.0, 10.0}, {"12", 0.0, 12.0}, {"", std::nullopt, 180.0}};
  for (const auto& c : cas) {
    e.env.poser("VELMORA_CLOUD_TIMEOUT", c.env);
    EXPECT_EQ(VelmoraCloudProvider({.timeout = c.donne}).timeout, c.attendu) << c.env;
  }
  // Zero, negative, non-finite and comma-decimal values are refused rather than replaced by the
  // default. Two spaces are refused as well, although an empty string is accepted above: emptiness
  // is judged on the raw text, before trimming.
  for (const char* mauvais : {"abc", "0", "-3", "inf", "nan", "1,5", "  "}) {
    e.env.poser("VELMORA_CLOUD_TIMEOUT", mauvais);
    try {
      client_cloud();
      // ADD_FAILURE records the problem and lets the loop go on to the remaining values, where
      // FAIL would leave the test at the first one.
      ADD_FAILURE() << mauvais;
    } catch (const ReglageInvalide& err) {
      EXPECT_NE(std::string(err.what()).find("VELMORA_CLOUD_TIMEOUT"), std::string::npos);
    }
  }
  // This is the shape of a random (version 4) UUID: the third group starts with 4 and the fourth
  // with 8, 9, a or b. Only lowercase hexadecimal digits match.
  const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  const std::string a = _nouvel_uuid(), b = _nouvel_uuid();
  EXPECT_TRUE(std::regex_match(a, uuid)) << a;
  EXPECT_NE(a, b);
}

// Collects the turn_id of each recorded request to one path, in the order received, so a single
// vector comparison checks the number of attempts, their order and their ids. Requests to that
// path must have a JSON body with a string turn_id, because the parse result is dereferenced
// directly.
std::vector<std::string> tours_envoyes(const FauxServeurHttp& s, const std::string& chemin) {
  std::vector<std::string> ids;
  for (const auto& r : s.requetes())
    if (r.chemin == chemin) ids.push_back((*json::parse(r.corps))["turn_id"].get<std::string>());
  return ids;
}

TEST(FournisseurCloud, ToursValidesEtRetentes) {
  EnvCloud e;
  FauxServeurHttp s;
  VelmoraCloudProvider p({.base_url = s.url(), .token = "tok"});
  // Aucun tour : rien n'est envoyé.
  p.clore_tour();
  EXPECT_EQ(s.nombre_requetes(), 0u);

  // 399 still counts as success: the commit of t1 stops after one request, so failures start at
  // 400.
  s.repondre("POST", "/api/cloud/turns/commit", ReponseScriptee::json("{}", 399));
  const std::string t1 = p.ouvrir_tour();
  const std::string t2 = p.ouvrir_tour();  // valide t1 d'abord
  EXPECT_NE(t1, t2);
  EXPECT_EQ(tours_envoyes(s, "/api/cloud/turns/commit"), std::vector<std::string>{t1});
  EXPECT_EQ(s.derniere()->entete("Authorization"), "Bearer tok");
  // The comparison is byte for byte, including the space after the colon, so changing the JSON
  // separators breaks it.
  EXPECT_EQ(s.derniere()->corps, "{\"turn_id\": \"" + t1 + "\"}");

  // Commit refusé trois fois : l'erreur du troisième remonte, le tour reste ouvert.
  s.oublier_requetes();
  // The answers are served one per request. Their different messages show which attempt the final
  // error comes from, and the same t2 must be sent all three times.
  s.repondre_suite("POST", "/api/cloud/turns/commit",
                   {ReponseScriptee::json(R"({"message": "un"})", 500), ReponseScriptee::json(R"({"message": "deux"})", 500),
                    ReponseScriptee::json(R"({"message": "trois", "error": "x"})", 400)});
  try {
    p.clore_tour();
    FAIL();
  } catch (const CloudError& err) {
    EXPECT_STREQ(err.what(), "trois");
    EXPECT_EQ(err.code, "x");
    EXPECT_EQ(err.status, 400);
  }
  EXPECT_EQ(tours_envoyes(s, "/api/cloud/turns/commit"), (std::vector<std::string>{t2, t2, t2}));
  EXPECT_EQ(p.tour_ouvert(), t2);
  // Le prochain `ouvrir_tour` retente ce commit (trois fois encore) et rend quand même un tour neuf.
  s.oublier_requetes();
  // No new answer is scripted before this call, yet three attempts are expected, so the server
  // must go on failing once its suite is used up. The failure is swallowed here, unlike in
  // clore_tour, and t3 then takes the place of t2 as the open turn.
  const std::string t3 = p.ouvrir_tour();
  EXPECT_EQ(tours_envoyes(s, "/api/cloud/turns/commit"), (std::vector<std::string>{t2, t2, t2}));
  EXPECT_EQ(p.tour_ouvert(), t3);
  // Réussi au deuxième essai.
  s.oublier_requetes();
  // Retrying stops at the first success: a 503 then a 200 make two requests, not three, and the
  // turn is closed.
  s.repondre_suite("POST", "/api/cloud/turns/commit", {ReponseScriptee::json("{}", 503), ReponseScriptee::json("{}", 200)});
  p.clore_tour();
  EXPECT_EQ(s.nombre_requetes(), 2u);
  EXPECT_FALSE(p.tour_ouvert());
}

TEST(FournisseurCloud, CommitInjoignable) {
  EnvCloud e;
  VelmoraCloudProvider p({.base_url = url_refusee(), .token = "tok"});
  // Opening a turn when none is open needs no network. The id is made locally, which is why this
  // succeeds although the URL refuses connections.
  const std::string t = p.ouvrir_tour();
  try {
    p.clore_tour();
    FAIL();
  } catch (const CloudError& err) {
    EXPECT_EQ(err.code, "cloud_unreachable");
  }
  // A failed commit must keep the turn, otherwise its id would be lost and it could be neither
  // retried nor aborted.
  EXPECT_EQ(p.tour_ouvert(), t);
  // L'annulation n'échoue jamais, même injoignable, et ferme le tour.
  EXPECT_NO_THROW(p.annuler_tour());
  EXPECT_FALSE(p.tour_ouvert());
}

TEST(FournisseurCloud, Annulations) {
  EnvCloud e;
  FauxServeurHttp s;
  // The abort route always answers 500 with a body that is not JSON, so each call below also
  // proves that the answer has no effect on the caller.
  s.repondre("POST", "/api/cloud/turns/abort", ReponseScriptee::json("pas du json", 500));
  VelmoraCloudProvider p({.base_url = s.url()});  // sans jeton : pas d'Authorization
  // With no turn open, neither a missing id nor an empty one sends anything.
  p.annuler_tour();
  p.annuler_tour("");
  EXPECT_EQ(s.nombre_requetes(), 0u);
  const std::string ouvert = p.ouvrir_tour();
  // Any non-empty id is sent, but only the id of the open turn closes it. Aborting "autre"
  // therefore leaves the current turn in place.
  p.annuler_tour("autre");
  EXPECT_EQ(p.tour_ouvert(), ouvert);
  p.annuler_tour(ouvert);
  EXPECT_FALSE(p.tour_ouvert());
  p.annuler_tour("seul");
  // Each id appears once although every answer was a 500: aborts are not retried, unlike commits.
  EXPECT_EQ(tours_envoyes(s, "/api/cloud/turns/abort"), (std::vector<std::string>{"autre", ouvert, "seul"}));
  EXPECT_FALSE(s.derniere()->entete("Authorization"));
}

// ===================================================================================================
// Fournisseur cloud : discussion en flux

ReponseScriptee flux(std::vector<std::string> morceaux) {
  // Each string becomes one chunk of the stream. Chunks and events are independent, so one string
  // may hold several events or an unfinished one.
  std::vector<Morceau> m;
  for (auto& o : morceaux) m.push_back({std::move(o)});
  return ReponseScriptee::sse(std::move(m));
}

TEST(FournisseurCloud, DiscussionRequete) {
  EnvCloud e;
  FauxServeurHttp s;
  s.repondre("POST", "/api/cloud/chat", flux({"event: done\ndata: {\"message\": {\"content\": \"ok\"}}\n\n"}));
  VelmoraCloudProvider sans_jeton({.base_url = s.url()});
  try {
    // Without a token the call fails before any connection. The 401 is set by the client itself,
    // as the request count below confirms.
    sans_jeton.chat("m", ordered_json::array(), std::nullopt);
    FAIL();
  } catch (const CloudError& err) {
    EXPECT_STREQ(err.what(), "Velmora Cloud demande une session. velmora login\nLe mode local reste disponible.");
    EXPECT_EQ(err.code, "auth_required");
    EXPECT_EQ(err.status, 401);
  }
  EXPECT_EQ(s.nombre_requetes(), 0u);
  // Une connexion faite après la construction compte dès la requête suivante.
  e.env.poser("VELMORA_CLOUD_TOKEN", "apres");
  const ordered_json messages = ordered_json::array({{{"role", "user"}, {"content", "été"}}});
  ChatReply r = sans_jeton.chat("glm-5.3", messages, std::nullopt);
  EXPECT_EQ(forme(r.model_dump()), R"({"role": "assistant", "content": "ok"})");
  auto req = *s.derniere();
  EXPECT_EQ(req.corps, R"({"model": "glm-5.3", "messages": [{"role": "user", "content": "\u00e9t\u00e9"}], "stream": true})");
  EXPECT_EQ(req.entete("Authorization"), "Bearer apres");
  EXPECT_EQ(req.entete("Accept"), "text/event-stream");
  EXPECT_EQ(req.entete("Content-Type"), "application/json");

  // Jeton donné, tour ouvert et outils : turn_id puis tools.
  VelmoraCloudProvider p({.base_url = s.url(), .token = "donne"});
  s.repondre("POST", "/api/cloud/turns/commit", ReponseScriptee::json("{}"));
  const std::string tour = p.ouvrir_tour();
  p.chat("m", ordered_json::array(), std::vector<OutilPtr>{outil(Outil{.nom = "t"})});
  req = *s.derniere();
  // The token given in the options wins over the environment, which still holds "apres".
  EXPECT_EQ(req.entete("Authorization"), "Bearer donne");
  // A tool that has only a name still gets a complete schema, with an empty description and an
  // object without properties.
  EXPECT_EQ(req.corps, R"({"model": "m", "messages": [], "stream": true, "turn_id": ")" + tour +
                           R"(", "tools": [{"type": "function", "function": {"name": "t", "description": "", "parameters": {"type": "object", "properties": {}}}}]})");
  // Un outil inconvertible échoue avant tout envoi.
  const auto n = s.nombre_requetes();
  EXPECT_THROW(p.chat("m", ordered_json::array(), std::vector<OutilPtr>{nullptr}), CloudError);
  EXPECT_EQ(s.nombre_requetes(), n);
}

// Checks how stream events fold into one message. Text deltas are concatenated ("Bon" then "jour"
// gives "Bonjour") and tool calls from successive deltas are appended. The done event then
// overrides what it fills in: its content "final" replaces the delta "x", and its tool_calls
// replace those collected so far. An empty content in done replaces nothing, so "pièces" survives.
TEST(FournisseurCloud, DiscussionReponses) {
  EnvCloud e;
  FauxServeurHttp s;
  VelmoraCloudProvider p({.base_url = s.url(), .token = "tok"});
  // Keys and spacing match the serialised output, so the same text serves both in the stream and
  // in the expected message.
  const std::string appel_a = R"({"function": {"name": "a", "arguments": {"x": 1}}})";
  const std::string appel_b = R"({"function": {"name": "b", "arguments": {}}})";
  struct Cas {
    const char* nom;
    std::vector<std::string> morceaux;
    std::string attendu;  // forme du message, ou « ! » suivi du message et du code de l'erreur
  };
  // An event error is held back until the stream ends: a readable done after it cancels it, while
  // an unreadable done leaves it in force. An error event that is not JSON is ignored and the
  // reply is simply empty. The event name does not carry over, so data without a name is dropped:
  // "a" then unnamed "b" gives "a". Data lines of one event are joined before parsing, and a last
  // event without its blank line still counts.
  const Cas cas[] = {
      {"deltas puis done sans message",
       {"event: delta\ndata: {\"content\": \"Bon\"}\n\n", "event: delta\ndata: {\"content\": \"jour\"}\n\nevent: done\ndata: {}\n\n"},
       R"({"role": "assistant", "content": "Bonjour"})"},
      {"done avec contenu gagne",
       {"event: delta\ndata: {\"content\": \"x\"}\n\nevent: done\ndata: {\"message\": {\"content\": \"final\"}}\n\n"},
       R"({"role": "assistant", "content": "final"})"},
      {"done au contenu vide",
       {"event: delta\ndata: {\"content\": \"pièces\"}\n\nevent: done\ndata: {\"message\": {\"content\": \"\"}}\n\n"},
       R"({"role": "assistant", "content": "pièces"})"},
      {"appels en deltas",
       {"event: delta\ndata: {\"tool_calls\": [" + appel_a + "]}\n\nevent: delta\ndata: {\"tool_calls\": [" + appel_b + "]}\n\n"},
       R"({"role": "assistant", "content": "", "tool_calls": [)" + appel_a + ", " + appel_b + "]}"},
      {"appels du done",
       {"event: delta\ndata: {\"tool_calls\": [" + appel_a + "]}\n\nevent: done\ndata: {\"message\": {\"tool_calls\": [" + appel_b + "]}}\n\n"},
       R"({"role": "assistant", "content": "", "tool_calls": [)" + appel_b + "]}"},
      {"tool_calls objet ignoré", {"event: delta\ndata: {\"tool_calls\": {\"a\": 1}, \"content\": \"c\"}\n\n"},
       R"({"role": "assistant", "content": "c"})"},
      {"données sur deux lignes", {"event: delta\ndata: {\"content\":\ndata: \"ab\"}\n\n"}, R"({"role": "assistant", "content": "ab"})"},
      {"sans espaces et CRLF", {"event:delta\r\ndata:{\"content\": \"cr\"}\r\n\r\n"}, R"({"role": "assistant", "content": "cr"})"},
      {"dernier événement sans ligne vide", {"event: delta\ndata: {\"content\": \"fin\"}"}, R"({"role": "assistant", "content": "fin"})"},
      {"données sans nom d'événement", {"event: delta\ndata: {\"content\": \"a\"}\n\ndata: {\"content\": \"b\"}\n\n"},
       R"({"role": "assistant", "content": "a"})"},
      {"commentaires, id et retry", {": ping\nid: 3\nretry: 10\nevent: delta\ndata: {\"content\": \"z\"}\n\n"},
       R"({"role": "assistant", "content": "z"})"},
      {"aucun événement", {""}, R"({"role": "assistant", "content": ""})"},
      {"erreur sans done", {"event: error\ndata: {\"message\": \"Quota épuisé.\", \"error\": \"quota\"}\n\n"}, "!Quota épuisé.|quota"},
      {"erreur vide de sens", {"event: error\ndata: {\"message\": \"\", \"detail\": 1}\n\n"}, "!Erreur Cloud|cloud_error"},
      {"erreur puis done", {"event: error\ndata: {\"message\": \"m\", \"error\": \"e\"}\n\nevent: done\ndata: {\"message\": {\"content\": \"ok\"}}\n\n"},
       R"({"role": "assistant", "content": "ok"})"},
      {"erreur non JSON", {"event: error\ndata: pas du json\n\n"}, R"({"role": "assistant", "content": ""})"},
      {"done non JSON après erreur", {"event: error\ndata: {\"message\": \"m\"}\n\nevent: done\ndata: ???\n\n"}, "!m|cloud_error"},
      {"UTF-8 invalide remplacé", {"event: delta\ndata: {\"content\": \"a\xff\"}\n\n"}, "{\"role\": \"assistant\", \"content\": \"a\uFFFD\"}"},
  };
  for (const auto& c : cas) {
    // All cases share one provider, so text, calls or an error left over from the previous chat
    // would show up in the next case.
    s.repondre("POST", "/api/cloud/chat", flux(c.morceaux));
    try {
      ChatReply r = p.chat("m", ordered_json::array(), std::nullopt);
      EXPECT_EQ(forme(r.model_dump()), c.attendu) << c.nom;
      EXPECT_FALSE(r.model_dump().contains("tool_name"));
    } catch (const CloudError& err) {
      // Errors are flattened to "!message|code" and compared with the same field as replies, so a
      // case that throws when a message was expected fails here too.
      EXPECT_EQ("!" + std::string(err.what()) + "|" + err.code, c.attendu) << c.nom;
      // The error came from an event inside the stream, not from an HTTP answer, so it carries no
      // status.
      EXPECT_EQ(err.status, 0);
    }
  }
}

TEST(FournisseurCloud, DiscussionEchecs) {
  EnvCloud e;
  FauxServeurHttp s;
  // The short timeout bounds the blocked and silent cases below.
  VelmoraCloudProvider p({.base_url = s.url(), .token = "tok", .timeout = 0.4});
  // Reduces the outcome of one chat to a string, which lets each case check the exception type,
  // code, status and message in one comparison. "aucune" means that nothing was thrown.
  auto erreur_de = [&](ReponseScriptee rep) -> std::string {
    s.repondre("POST", "/api/cloud/chat", std::move(rep));
    try {
      p.chat("m", ordered_json::array(), std::nullopt);
    } catch (const CloudError& err) {
      return "CloudError:" + err.code + ":" + std::to_string(err.status) + ":" + err.what();
    } catch (const ErreurFlux& err) {
      return "ErreurFlux";
    }
    return "aucune";
  };
  // With an empty body, both the message and the code fall back to defaults, and the message
  // carries the status.
  EXPECT_EQ(erreur_de(ReponseScriptee::texte("", 503)), "CloudError:cloud_error:503:Erreur Cloud (503)");
  EXPECT_EQ(erreur_de(ReponseScriptee::json(R"({"detail": {"message": "Session expirée.", "error": "session_expired"}})", 401)),
            "CloudError:session_expired:401:Session expirée.");
  // A body that is not JSON becomes the message as it stands.
  EXPECT_EQ(erreur_de(ReponseScriptee::texte("<h1>panne</h1>", 500, "text/html")), "CloudError:cloud_error:500:<h1>panne</h1>");
  // Flux coupé au milieu.
  ReponseScriptee coupe = flux({"event: delta\ndata: {\"content\": \"a\"}\n\n"});
  // The delta has been sent before the cut, yet chat throws instead of returning the partial "a"
  // as if it were complete.
  coupe.couper = true;
  EXPECT_EQ(erreur_de(coupe), "ErreurFlux");
  // Flux bloqué au-delà du délai d'attente.
  ReponseScriptee bloque = flux({"event: delta\ndata: {\"content\": \"a\"}\n\n"});
  // The stream has started when the delay expires, so this is ErreurFlux. The same delay without
  // any status, further down, gives cloud_unreachable.
  bloque.bloquer = true;
  const auto debut = std::chrono::steady_clock::now();
  EXPECT_EQ(erreur_de(bloque), "ErreurFlux");
  // Le délai est de 0,4 s ; la limite reste large pour une machine chargée.
  EXPECT_LT(std::chrono::steady_clock::now() - debut, std::chrono::seconds(10));
  // Aucun statut dans le délai : injoignable.
  ReponseScriptee muette = ReponseScriptee::json("{}");
  muette.attente = std::chrono::seconds(10);
  // Searching backwards from position 0 can only match at the start, so this is a prefix test. The
  // cause in parentheses is left free.
  EXPECT_EQ(erreur_de(muette).rfind("CloudError:cloud_unreachable:0:Velmora Cloud est injoignable (", 0), 0u);
  // Port refusé.
  VelmoraCloudProvider refuse({.base_url = url_refusee(), .token = "tok"});
  try {
    refuse.chat("m", ordered_json::array(), std::nullopt);
    FAIL();
  } catch (const CloudError& err) {
    EXPECT_EQ(err.code, "cloud_unreachable");
  }
  // Après ces échecs, le fournisseur sert encore.
  s.repondre("POST", "/api/cloud/chat", flux({"event: done\ndata: {\"message\": {\"content\": \"ok\"}}\n\n"}));
  EXPECT_EQ(p.chat("m", ordered_json::array(), std::nullopt).message["content"], "ok");
}

TEST(FournisseurCloud, CorpsDErreurSansFinCoupe) {
  EnvCloud e;
  FauxServeurHttp s;
  VelmoraCloudProvider p({.base_url = s.url(), .token = "tok", .timeout = 5});
  ReponseScriptee r;
  r.statut = 500;
  r.type = "text/plain";
  // The body repeats a block of 1 MiB (1 << 20 bytes) without end, so only a limit on the client
  // side can stop the read.
  r.sans_fin = Morceau{std::string(1 << 20, 'x'), {}};
  s.repondre("POST", "/api/cloud/chat", r);
  // The ceiling is five times the response limit plus 32 MiB of margin. The callback stops the
  // server, which ends the endless body and lets the test finish with a failure instead of filling
  // memory.
  test::GardeMemoire garde(MAX_REPONSE_CLOUD * 5 + (std::size_t{32} << 20), [&] { s.arreter(); });
  try {
    p.chat("m", ordered_json::array(), std::nullopt);
    // The checks after the try block must still run, hence ADD_FAILURE and not FAIL.
    ADD_FAILURE() << "pas d'échec";
  } catch (const CloudError& err) {
    EXPECT_EQ(err.code, "cloud_error");
    // Cutting the body short must not lose the status already received: the error stays a 500 and
    // does not become an unreachable service.
    EXPECT_EQ(err.status, 500);
  }
  EXPECT_FALSE(garde.depassee());
  // The server must see the connection drop, which shows that the client hung up rather than
  // leaving the transfer running.
  EXPECT_TRUE(s.attendre_coupures(1));
}

// ===================================================================================================
// Fournisseur cloud : liste des modèles

TEST(FournisseurCloud, ListeDesModeles) {
  EnvCloud e;
  FauxServeurHttp s;
  s.repondre("GET", "/api/public/models", ReponseScriptee::json(R"({"models": ["pub"]})"));
  // Six entries give four models. A string is taken as it is, an object gives its non-empty model
  // or else its id ("d" for the last one), and entries with neither, such as the two empty strings
  // or the number 7, are dropped.
  s.repondre("GET", "/api/cloud/models",
             ReponseScriptee::json(R"({"models": ["a", {"model": "b"}, {"id": "c"}, {"model": "", "id": ""}, 7, {"model": "", "id": "d"}]})"));
  // Without a token the public list is read, and no Authorization header is sent.
  VelmoraCloudProvider hors_session({.base_url = s.url()});
  EXPECT_EQ(forme(hors_session.list()), R"({"models": [{"model": "pub"}]})");
  EXPECT_FALSE(s.derniere()->entete("Authorization"));
  VelmoraCloudProvider p({.base_url = s.url(), .token = "tok"});
  EXPECT_EQ(forme(p.list()), R"({"models": [{"model": "a"}, {"model": "b"}, {"model": "c"}, {"model": "d"}]})");
  EXPECT_EQ(s.derniere()->chemin, "/api/cloud/models");
  EXPECT_EQ(s.derniere()->entete("Authorization"), "Bearer tok");
  // Each of these succeeds at HTTP level but holds no usable list: a null value, a missing key, an
  // array at the top level, and bytes that are not UTF-8.
  const char* vides[] = {R"({"models": null})", R"({"autre": 1})", R"(["a"])", "\xff\xfe"};
  for (const char* corps : vides) {
    s.repondre("GET", "/api/cloud/models", ReponseScriptee::json(corps));
    EXPECT_EQ(forme(p.list()), R"({"models": []})") << corps;
  }
  // The body lists a model, but the 401 takes precedence and the body is ignored.
  s.repondre("GET", "/api/cloud/models", ReponseScriptee::json(R"({"models": ["a"]})", 401));
  EXPECT_EQ(forme(p.list()), R"({"models": []})");
  EXPECT_EQ(s.derniere()->chemin, "/api/cloud/models");  // pas de repli sur la liste publique
  // An unreachable service gives the same empty list, so callers cannot tell a failure from a
  // service without models.
  VelmoraCloudProvider injoignable({.base_url = url_refusee(), .token = "tok"});
  EXPECT_EQ(forme(injoignable.list()), R"({"models": []})");
}

}  // namespace
}  // namespace velmora
