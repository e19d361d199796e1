#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include <sys/stat.h>

#include "agent/coffre.hpp"
#include "agent/fournisseur.hpp"
#include "agent/historique.hpp"
#include "agent/ollama.hpp"
#include "fakes/serveur_http.hpp"
#include "outils/fixtures.hpp"
#include "outils/tls.hpp"
#include "socle/json.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using test::DossierTemp;
using test::FauxServeurHttp;
using test::HomeTemp;
using test::lire_fichier;
using test::Morceau;
using test::ReponseScriptee;
using test::VariablesEnv;

std::string forme(const ordered_json& v) { return json::dumps(v); }

OutilPtr outil(Outil o) { return std::make_shared<const Outil>(std::move(o)); }

// URL d'un port où plus rien n'écoute.
std::string url_refusee() {
  FauxServeurHttp s;
  return s.url();
}

// HOME temporaire, coffre en fichier, aucune variable cloud héritée.
struct EnvCloud {
  HomeTemp home;
  VariablesEnv env;
  EnvCloud() {
    env.poser("VELMORA_SECRET_STORE", "file");
    for (const char* k : {"VELMORA_CLOUD_URL", "VELMORA_CLOUD_TOKEN", "VELMORA_CLOUD_TIMEOUT"}) env.retirer(k);
  }
};

// ===================================================================================================
// Schémas d'outils

TEST(SchemasOutils, FonctionOrdinaire) {
  Outil lire{.nom = "read_file",
             .documentation = "  Lire un fichier texte.\n\n  Rend des lignes numérotées.\n"
                              "Args:\n"
                              "    path: chemin du fichier\n"
                              "      relatif à l'espace\n"
                              "    start_line (int): première ligne\n"
                              "Sortie:\n"
                              "    - content: le texte\n",
             .parametres = {{.nom = "path", .type = "str"},
                            {.nom = "start_line", .type = "int", .defaut = 1},
                            {.nom = "extra", .type = "", .defaut = nullptr, .description = "venue du descripteur"}}};
  auto schemas = _outils_pour_json(std::vector<OutilPtr>{outil(lire)});
  ASSERT_TRUE(schemas);
  EXPECT_EQ(forme((*schemas)[0]),
            R"({"type": "function", "function": {"name": "read_file", "description": "Lire un fichier texte.\n\nRend des lignes numérotées.", )"
            R"("parameters": {"type": "object", "required": ["path"], "properties": {"path": {"type": "string", "description": "chemin du fichier relatif à l'espace"}, )"
            R"("start_line": {"type": "integer", "description": "première ligne"}, "extra": {"type": "string", "description": "venue du descripteur"}}}}})");
}

TEST(SchemasOutils, TypesEtRequis) {
  struct Cas {
    std::string type;
    std::optional<ordered_json> defaut;
    std::string type_json;
    bool requis;
  };
  const Cas cas[] = {
      {"str", std::nullopt, "string", true},
      {"", std::nullopt, "string", true},
      {"Any", std::nullopt, "string", true},
      {"bool", false, "boolean", false},
      {"float", std::nullopt, "number", true},
      {"list[str]", std::nullopt, "array", true},
      {"dict", std::nullopt, "object", true},
      {"str | None", std::nullopt, "string", false},
      {"Optional[int]", std::nullopt, "integer", false},
      {"int | str", std::nullopt, "integer, string", true},
      {"Union[int, None, list]", std::nullopt, "integer, array", false},
      {"int", 0, "integer", false},
  };
  for (const auto& c : cas) {
    Outil o{.nom = "f", .parametres = {{.nom = "x", .type = c.type, .defaut = c.defaut}}};
    ordered_json s = convert_function_to_tool(o);
    EXPECT_EQ(s["function"]["parameters"]["properties"]["x"]["type"], c.type_json) << c.type;
    EXPECT_EQ(s["function"]["parameters"].contains("required"), c.requis) << c.type;
    EXPECT_EQ(s["function"]["description"], "") << c.type;
  }
}

TEST(SchemasOutils, OutilsMcp) {
  const ordered_json marque = {{"type", "object"},
                               {"properties", {{"q", {{"type", "string"}}}}},
                               {"defs", {{"X", {{"type", "integer"}}}}},
                               {"additionalProperties", false}};
  auto avec_defs = std::make_shared<Outil>(Outil{.nom = "mcp_s_cherche", .schema_mcp = marque,
                                                 .description_mcp = "  Chercher.  "});
  Outil vide{.nom = "mcp_s_vide", .documentation = "  Premier paragraphe\nsuite.\n\nSecond.", .schema_mcp = ordered_json::object(),
             .description_mcp = " \t "};
  Outil sans_doc{.nom = "mcp_s_nu", .schema_mcp = ordered_json("pas un objet"), .description_mcp = 3};
  auto schemas = _outils_pour_json(std::vector<OutilPtr>{avec_defs, outil(vide), outil(sans_doc)});
  ASSERT_TRUE(schemas);
  EXPECT_EQ(forme((*schemas)[0]),
            R"({"type": "function", "function": {"name": "mcp_s_cherche", "description": "Chercher.", "parameters": )"
            R"({"type": "object", "properties": {"q": {"type": "string"}}, "additionalProperties": false, "$defs": {"X": {"type": "integer"}}}}})");
  EXPECT_TRUE(avec_defs->schema_mcp->contains("defs"));  // la marque n'est jamais touchée
  EXPECT_EQ((*schemas)[1]["function"]["description"], "Premier paragraphe\nsuite.");
  EXPECT_EQ(forme((*schemas)[1]["function"]["parameters"]), R"({"type": "object", "properties": {}})");
  EXPECT_EQ((*schemas)[2]["function"]["description"], "mcp_s_nu");
  EXPECT_EQ(forme((*schemas)[2]["function"]["parameters"]), R"({"type": "object", "properties": {}})");
}

TEST(SchemasOutils, ListeAbsenteVideOuInvalide) {
  EXPECT_FALSE(_outils_pour_json(std::nullopt));
  EXPECT_FALSE(_outils_pour_json(std::vector<OutilPtr>{}));
  try {
    _outils_pour_json(std::vector<OutilPtr>{outil(Outil{.nom = "a"}), nullptr});
    FAIL();
  } catch (const CloudError& e) {
    EXPECT_STREQ(e.what(), "Outil Cloud non sérialisable.");
    EXPECT_EQ(e.code, "invalid_tools");
    EXPECT_EQ(e.status, 0);
  }
}

TEST(CloudErreur, ValeursParDefaut) {
  try {
    throw CloudError("Message seul.");
  } catch (const std::exception& e) {
    auto* c = dynamic_cast<const CloudError*>(&e);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(e.what(), "Message seul.");
    EXPECT_EQ(c->code, "cloud_error");
    EXPECT_EQ(c->status, 0);
  }
}

// ===================================================================================================
// Fournisseur local

TEST(FournisseurLocal, OutilsConvertisEtReponse) {
  FauxServeurHttp s;
  s.repondre("POST", "/api/chat",
             ReponseScriptee::json(R"({"model": "m", "message": {"role": "assistant", "content": "ok"}, "done": true})"));
  ProviderPtr p = client_local(s.url());
  EXPECT_EQ(p->tours(), nullptr);
  const ordered_json messages = ordered_json::array({{{"role", "user"}, {"content", "salut"}}});
  Outil mcp{.nom = "mcp_x_t", .schema_mcp = ordered_json{{"type", "object"}, {"properties", {{"a", {{"type", "integer"}}}}}}};
  ChatReply r = p->chat("m", messages, std::vector<OutilPtr>{outil(mcp)});
  EXPECT_EQ(forme(r.model_dump()), R"({"role": "assistant", "content": "ok"})");
  auto corps = json::parse(s.derniere()->corps);
  EXPECT_EQ(forme((*corps)["tools"]),
            R"([{"type": "function", "function": {"name": "mcp_x_t", "description": "mcp_x_t", "parameters": {"type": "object", "properties": {"a": {"type": "integer"}}}}}])");
  // Liste vide : transmise telle quelle ; absente : pas d'outils.
  p->chat("m", messages, std::vector<OutilPtr>{});
  EXPECT_EQ((*json::parse(s.derniere()->corps))["tools"], ordered_json::array());
  p->chat("m", messages, std::nullopt);
  EXPECT_FALSE(json::parse(s.derniere()->corps)->contains("tools"));
  // Un outil inconvertible échoue avant tout envoi.
  const auto n = s.nombre_requetes();
  try {
    p->chat("m", messages, std::vector<OutilPtr>{nullptr});
    FAIL();
  } catch (const CloudError& e) {
    EXPECT_EQ(e.code, "invalid_tools");
  }
  EXPECT_EQ(s.nombre_requetes(), n);
}

TEST(FournisseurLocal, ErreursEtClientDonne) {
  FauxServeurHttp s;
  s.repondre("POST", "/api/chat", ReponseScriptee::json(R"({"error": "model 'x' not found"})", 404));
  s.repondre("GET", "/api/tags", ReponseScriptee::json(R"({"models": [{"model": "a"}]})"));
  auto client = std::make_shared<ollama::Client>(s.url());
  ProviderPtr p = client_local("http://ignore.invalid:1", client);
  try {
    p->chat("x", ordered_json::array(), std::nullopt);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "model 'x' not found (status code: 404)");
  }
  EXPECT_EQ(p->list()["models"][0]["model"], "a");
  // Deux appels de la fabrique : deux clients distincts.
  auto a = std::dynamic_pointer_cast<OllamaLocalProvider>(client_local(s.url()));
  auto b = std::dynamic_pointer_cast<OllamaLocalProvider>(client_local(s.url()));
  EXPECT_NE(a->client(), b->client());
  p->close();
  EXPECT_TRUE(client->ferme());
}

// L'historique d'un agent part toujours tel qu'il est au moment de l'appel, chez les deux fournisseurs,
// quoi qu'il ait subi depuis l'appel précédent (ajout, remplacement de même taille, retraits, fenêtre
// glissante, réaffectation), y compris quand deux conversations se relaient sur le même fournisseur ;
// chaque appel fait une seule requête, entière.
TEST(Fournisseurs, HistoriqueEcritParIdentite) {
  EnvCloud e;
  FauxServeurHttp s;
  s.repondre("POST", "/api/chat", ReponseScriptee::json(R"({"message": {"role": "assistant", "content": "ok"}})"));
  s.repondre("POST", "/api/cloud/chat",
             ReponseScriptee::sse({{"event: done\ndata: {\"message\": {\"content\": \"ok\"}}\n\n"}}));
  struct Cas {
    ProviderPtr p;
    json::Options forme;
    std::string queue;
  };
  const Cas cas[] = {
      {client_local(s.url()), {}, ", \"stream\": false}"},
      {std::make_shared<VelmoraCloudProvider>(OptionsFournisseurCloud{.base_url = s.url(), .token = "t"}),
       {.ensure_ascii = true}, ", \"stream\": true}"},
  };
  for (const Cas& c : cas) {
    Historique a, b;
    a.push_back({{"role", "system"}, {"content", "règles"}});
    for (int i = 0; i < 40; ++i) a.push_back({{"role", "user"}, {"content", std::string(3000, 'a' + i % 26)}, {"n", i}});
    b.push_back({{"role", "system"}, {"content", "autres règles — é"}});
    const std::vector<std::function<void()>> changements = {
        [] {},
        [&] { a.push_back({{"role", "tool"}, {"content", "résultat"}}); },
        [&] { a.remplacer(0, {{"role", "system"}, {"content", "règlez"}}); },  // même taille
        [&] { b.push_back({{"role", "user"}, {"content", "question"}}); },
        [&] { a.remplacer(39, {{"role", "user"}, {"content", a[39]["content"]}, {"n", 38.0}}); },
        [&] {  // fenêtre glissante : les plus anciennes partent, d'autres arrivent
          for (int k = 0; k < 3; ++k) a.effacer(1);
          a.push_back({{"role", "assistant"}, {"content", "suite"}});
        },
        [&] { a.retenir({true, false, true}); },
        [&] { a.tronquer(10); },
        [&] { b = a.copie(); },
        [&] { a.push_back({{"role", "user"}, {"content", "encore ✓"}}); },
    };
    std::size_t requetes = s.nombre_requetes();
    for (std::size_t k = 0; k < changements.size(); ++k) {
      changements[k]();
      for (const Historique* h : {&a, &b}) {
        EXPECT_EQ(c.p->chat("m", *h, std::nullopt).message["content"], "ok");
        EXPECT_EQ(s.nombre_requetes(), ++requetes) << k;
        EXPECT_EQ(s.derniere()->corps, "{\"model\": \"m\", \"messages\": " + json::dumps(h->json(), c.forme) + c.queue)
            << k;
      }
    }
  }
}

// ===================================================================================================
// Appel au service cloud

TEST(AppelCloud, RequetesEnvoyees) {
  EnvCloud e;
  FauxServeurHttp s;
  s.repondre("POST", "/api/cli/device", ReponseScriptee::json(R"({"device_code": "d"})"));
  s.repondre("GET", "/api/auth/me", ReponseScriptee::json(R"(["a", 1])"));
  s.repondre("POST", "/api/auth/login", ReponseScriptee::texte("", 204));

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
  EXPECT_EQ(req.cible, "/api/auth/me");
  EXPECT_EQ(req.corps, "");
  EXPECT_EQ(req.entete("Content-Type"), "application/json");
  EXPECT_EQ(req.entete("Authorization"), "Bearer tok");

  r = appel_cloud("POST", "/api/auth/login", ordered_json{{"email", "é@x"}, {"password", "p"}},
                  {.token = "", .base_url = s.url()});
  EXPECT_EQ(r.status, 204);
  EXPECT_FALSE(r.payload);
  EXPECT_EQ(s.derniere()->corps, R"({"email": "\u00e9@x", "password": "p"})");
  EXPECT_FALSE(s.derniere()->entete("Authorization"));

  // Sans URL donnée : url_cloud() au moment de l'appel.
  e.env.poser("VELMORA_CLOUD_URL", s.url() + "/");
  appel_cloud("POST", "/api/cli/device", ordered_json::object());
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
    EXPECT_EQ(r.payload ? std::optional<std::string>(forme(*r.payload)) : std::nullopt, c.payload) << c.status;
  }
  // La redirection n'est pas suivie : le jeton ne part nulle part ailleurs.
  EXPECT_EQ(s.requetes().back().chemin, "/p");
  // Un corps de succès qui n'est pas de l'UTF-8 est une erreur de décodage.
  s.repondre("GET", "/p", ReponseScriptee::texte("\xff\xfe", 200));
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
    EXPECT_GT(m.size(), std::string("Velmora Cloud est injoignable (). Le mode local reste disponible.").size());
  }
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
    if (c.corps) p = *json::parse(*c.corps);
    CloudError e = _texte_erreur(c.status, p);
    EXPECT_EQ(std::string(e.what()), c.message) << c.status;
    EXPECT_EQ(e.code, c.code) << c.status;
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(message_erreur_compte(c.status, p), c.message_compte) << c.status;
  }
}

TEST(AppelCloud, TlsVerifie) {
  EnvCloud e;
  DossierTemp d;
  auto bons = test::generer_certificats(d / "bons");
  auto autres = test::generer_certificats(d / "autres", "Autre AC");
  FauxServeurHttp s(FauxServeurHttp::OptionsTls{bons.cert.string(), bons.cle.string()});
  s.repondre("GET", "/api/public/models", ReponseScriptee::json(R"({"models": ["a"]})"));
  auto r = appel_cloud("GET", "/api/public/models", std::nullopt, {.base_url = s.url(), .ca = bons.ca.string()});
  EXPECT_EQ(r.status, 200);
  for (const std::string& ca : {autres.ca.string(), (d / "absent.pem").string()}) {
    try {
      appel_cloud("GET", "/api/public/models", std::nullopt, {.base_url = s.url(), .ca = ca});
      ADD_FAILURE() << "certificat accepté avec " << ca;
    } catch (const CloudError& err) {
      EXPECT_EQ(err.code, "cloud_unreachable");
    }
  }
  EXPECT_EQ(_contexte_ssl(bons.ca.string()).ca, bons.ca.string());
  EXPECT_FALSE(_contexte_ssl((d / "absent.pem").string()).ca);
  EXPECT_FALSE(_contexte_ssl(bons.cle.string()).ca);  // pas un certificat : magasin du système
}

// ===================================================================================================
// Session, URL de base et jeton

TEST(SessionCloud, Hotes) {
  struct Cas {
    const char* url;
    const char* hote;
    bool boucle;
  };
  const Cas cas[] = {
      {"http://LOCALHOST:8000/api", "localhost", true},
      {"https://user:mdp@127.0.0.1", "127.0.0.1", true},
      {"http://0.0.0.0", "0.0.0.0", true},
      {"http://[::1]:3000/x", "::1", true},
      {"[::1]", "::1", true},
      {"https://cloud.exemple.org", "cloud.exemple.org", false},
      {"exemple.org:443/x", "exemple.org", false},
      {"http://127.0.0.2", "127.0.0.2", false},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(_hote(c.url), c.hote) << c.url;
    EXPECT_EQ(_est_boucle_locale(c.url), c.boucle) << c.url;
  }
}

TEST(SessionCloud, LectureTolerante) {
  EnvCloud e;
  EXPECT_EQ(lire_session(), ordered_json::object());
  for (const std::string contenu : {"[1, 2]", "pas du json", "{\"email\": \"\xff\"}", ""}) {
    test::ecrire_fichier(chemin_session(), contenu);
    EXPECT_EQ(lire_session(), ordered_json::object()) << contenu;
  }
  fs::remove(chemin_session());
  fs::create_directories(chemin_session());
  EXPECT_EQ(lire_session(), ordered_json::object());
}

TEST(SessionCloud, EcritureEtOubli) {
  EnvCloud e;
  ecrire_session({{"token", "  tok  "}, {"email", "é@x.fr"}, {"api_url", "https://c.x"}});
  EXPECT_EQ(lire_fichier(chemin_session()), R"({"email": "\u00e9@x.fr", "api_url": "https://c.x"})");
  struct stat st {};
  ::stat(chemin_session().c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(coffre::lire_jeton(), "tok");
  // Un jeton fait de blancs laisse le coffre intact.
  ecrire_session({{"token", "   "}, {"email", "b@x"}});
  EXPECT_EQ(coffre::lire_jeton(), "tok");
  EXPECT_EQ(lire_session(), (ordered_json{{"email", "b@x"}}));
  oublier_session();
  EXPECT_FALSE(fs::exists(chemin_session()));
  EXPECT_EQ(coffre::lire_jeton(), "");
  EXPECT_NO_THROW(oublier_session());
}

TEST(SessionCloud, UrlEnVigueur) {
  EnvCloud e;
  EXPECT_EQ(url_cloud(), URL_CLOUD_PUBLIC);
  EXPECT_FALSE(fs::exists(chemin_session()));
  // L'environnement gagne, même en boucle locale, et ne touche pas au fichier.
  ecrire_session({{"email", "a@x"}, {"api_url", "https://sauvee.x"}});
  e.env.poser("VELMORA_CLOUD_URL", "  http://localhost:9000// ");
  EXPECT_EQ(url_cloud(), "http://localhost:9000");
  EXPECT_EQ(lire_session()["api_url"], "https://sauvee.x");
  e.env.retirer("VELMORA_CLOUD_URL");
  EXPECT_EQ(url_cloud(), "https://sauvee.x");
  // api_url vide, nulle ou de blancs : l'URL publique, sans écriture.
  for (const ordered_json& v : {ordered_json(nullptr), ordered_json(""), ordered_json("   ")}) {
    test::ecrire_fichier(chemin_session(), forme({{"api_url", v}}));
    EXPECT_EQ(url_cloud(), URL_CLOUD_PUBLIC);
    EXPECT_EQ(lire_session()["api_url"], v);
  }
  // Une adresse de boucle locale sauvée est remplacée par l'URL publique ; les autres membres restent,
  // et un ancien jeton du fichier passe au coffre.
  for (const char* boucle : {"http://LocalHost:8000/api/", "http://u@127.0.0.1", "http://0.0.0.0", "http://[::1]:80"}) {
    test::ecrire_fichier(chemin_session(), forme({{"email", "a@x"}, {"api_url", boucle}, {"token", " ancien "}}));
    EXPECT_EQ(url_cloud(), URL_CLOUD_PUBLIC) << boucle;
    EXPECT_EQ(lire_session(), (ordered_json{{"email", "a@x"}, {"api_url", URL_CLOUD_PUBLIC}})) << boucle;
    EXPECT_EQ(coffre::lire_jeton(), "ancien");
  }
}

TEST(SessionCloud, JetonEnVigueur) {
  EnvCloud e;
  EXPECT_EQ(jeton_cloud(), "");
  e.env.poser("VELMORA_CLOUD_TOKEN", " env ");
  EXPECT_EQ(jeton_cloud(), "env");
  e.env.poser("VELMORA_CLOUD_TOKEN", "   ");
  // Ancien jeton du fichier : rendu, passé au coffre, retiré du fichier.
  test::ecrire_fichier(chemin_session(), R"({"email": "a@x", "token": "  vieux ", "api_url": "https://c.x"})");
  EXPECT_EQ(jeton_cloud(), "vieux");
  EXPECT_EQ(coffre::lire_jeton(), "vieux");
  EXPECT_EQ(lire_session(), (ordered_json{{"email", "a@x"}, {"api_url", "https://c.x"}}));
  EXPECT_EQ(jeton_cloud(), "vieux");
  // Un ancien jeton que le coffre refuse reste dans le fichier.
  oublier_session();
  test::ecrire_fichier(chemin_session(), R"({"token": "a\nb"})");
  EXPECT_EQ(jeton_cloud(), "a\nb");
  EXPECT_EQ(lire_session()["token"], "a\nb");
  // Le coffre ne peut pas écrire : l'échec remonte et le jeton reste dans le fichier.
  test::ecrire_fichier(chemin_session(), R"({"token": "t2"})");
  fs::create_directories(coffre::_chemin_fichier());
  EXPECT_THROW(jeton_cloud(), fs::filesystem_error);
  EXPECT_EQ(lire_session()["token"], "t2");
}

// ===================================================================================================
// Fournisseur cloud : construction et tours

TEST(FournisseurCloud, Construction) {
  EnvCloud e;
  e.env.poser("VELMORA_CLOUD_URL", "https://a.x");
  VelmoraCloudProvider p;
  e.env.poser("VELMORA_CLOUD_URL", "https://b.x");
  EXPECT_EQ(p.base_url, "https://a.x");  // consulté une fois, à la construction
  EXPECT_EQ(VelmoraCloudProvider({.base_url = "https://c.x///"}).base_url, "https://c.x");
  EXPECT_EQ(p.timeout, 180.0);
  EXPECT_EQ(p.tours(), &p);
  struct Cas {
    const char* env;
    std::optional<double> donne;
    double attendu;
  };
  const Cas cas[] = {{" 45.5 ", std::nullopt, 45.5}, {"45.5", 10.0, 10.0}, {"12", 0.0, 12.0}, {"", std::nullopt, 180.0}};
  for (const auto& c : cas) {
    e.env.poser("VELMORA_CLOUD_TIMEOUT", c.env);
    EXPECT_EQ(VelmoraCloudProvider({.timeout = c.donne}).timeout, c.attendu) << c.env;
  }
  for (const char* mauvais : {"abc", "0", "-3", "inf", "nan", "1,5", "  "}) {
    e.env.poser("VELMORA_CLOUD_TIMEOUT", mauvais);
    try {
      client_cloud();
      ADD_FAILURE() << mauvais;
    } catch (const ReglageInvalide& err) {
      EXPECT_NE(std::string(err.what()).find("VELMORA_CLOUD_TIMEOUT"), std::string::npos);
    }
  }
  const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  const std::string a = _nouvel_uuid(), b = _nouvel_uuid();
  EXPECT_TRUE(std::regex_match(a, uuid)) << a;
  EXPECT_NE(a, b);
}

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

  s.repondre("POST", "/api/cloud/turns/commit", ReponseScriptee::json("{}", 399));
  const std::string t1 = p.ouvrir_tour();
  const std::string t2 = p.ouvrir_tour();  // valide t1 d'abord
  EXPECT_NE(t1, t2);
  EXPECT_EQ(tours_envoyes(s, "/api/cloud/turns/commit"), std::vector<std::string>{t1});
  EXPECT_EQ(s.derniere()->entete("Authorization"), "Bearer tok");
  EXPECT_EQ(s.derniere()->corps, "{\"turn_id\": \"" + t1 + "\"}");

  // Commit refusé trois fois : l'erreur du troisième remonte, le tour reste ouvert.
  s.oublier_requetes();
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
  const std::string t3 = p.ouvrir_tour();
  EXPECT_EQ(tours_envoyes(s, "/api/cloud/turns/commit"), (std::vector<std::string>{t2, t2, t2}));
  EXPECT_EQ(p.tour_ouvert(), t3);
  // Réussi au deuxième essai.
  s.oublier_requetes();
  s.repondre_suite("POST", "/api/cloud/turns/commit", {ReponseScriptee::json("{}", 503), ReponseScriptee::json("{}", 200)});
  p.clore_tour();
  EXPECT_EQ(s.nombre_requetes(), 2u);
  EXPECT_FALSE(p.tour_ouvert());
}

TEST(FournisseurCloud, CommitInjoignable) {
  EnvCloud e;
  VelmoraCloudProvider p({.base_url = url_refusee(), .token = "tok"});
  const std::string t = p.ouvrir_tour();
  try {
    p.clore_tour();
    FAIL();
  } catch (const CloudError& err) {
    EXPECT_EQ(err.code, "cloud_unreachable");
  }
  EXPECT_EQ(p.tour_ouvert(), t);
  // L'annulation n'échoue jamais, même injoignable, et ferme le tour.
  EXPECT_NO_THROW(p.annuler_tour());
  EXPECT_FALSE(p.tour_ouvert());
}

TEST(FournisseurCloud, Annulations) {
  EnvCloud e;
  FauxServeurHttp s;
  s.repondre("POST", "/api/cloud/turns/abort", ReponseScriptee::json("pas du json", 500));
  VelmoraCloudProvider p({.base_url = s.url()});  // sans jeton : pas d'Authorization
  p.annuler_tour();
  p.annuler_tour("");
  EXPECT_EQ(s.nombre_requetes(), 0u);
  const std::string ouvert = p.ouvrir_tour();
  p.annuler_tour("autre");
  EXPECT_EQ(p.tour_ouvert(), ouvert);
  p.annuler_tour(ouvert);
  EXPECT_FALSE(p.tour_ouvert());
  p.annuler_tour("seul");
  EXPECT_EQ(tours_envoyes(s, "/api/cloud/turns/abort"), (std::vector<std::string>{"autre", ouvert, "seul"}));
  EXPECT_FALSE(s.derniere()->entete("Authorization"));
}

// ===================================================================================================
// Fournisseur cloud : discussion en flux

ReponseScriptee flux(std::vector<std::string> morceaux) {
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
  EXPECT_EQ(req.entete("Authorization"), "Bearer donne");
  EXPECT_EQ(req.corps, R"({"model": "m", "messages": [], "stream": true, "turn_id": ")" + tour +
                           R"(", "tools": [{"type": "function", "function": {"name": "t", "description": "", "parameters": {"type": "object", "properties": {}}}}]})");
  // Un outil inconvertible échoue avant tout envoi.
  const auto n = s.nombre_requetes();
  EXPECT_THROW(p.chat("m", ordered_json::array(), std::vector<OutilPtr>{nullptr}), CloudError);
  EXPECT_EQ(s.nombre_requetes(), n);
}

TEST(FournisseurCloud, DiscussionReponses) {
  EnvCloud e;
  FauxServeurHttp s;
  VelmoraCloudProvider p({.base_url = s.url(), .token = "tok"});
  const std::string appel_a = R"({"function": {"name": "a", "arguments": {"x": 1}}})";
  const std::string appel_b = R"({"function": {"name": "b", "arguments": {}}})";
  struct Cas {
    const char* nom;
    std::vector<std::string> morceaux;
    std::string attendu;  // forme du message, ou « ! » suivi du message et du code de l'erreur
  };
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
    s.repondre("POST", "/api/cloud/chat", flux(c.morceaux));
    try {
      ChatReply r = p.chat("m", ordered_json::array(), std::nullopt);
      EXPECT_EQ(forme(r.model_dump()), c.attendu) << c.nom;
      EXPECT_FALSE(r.model_dump().contains("tool_name"));
    } catch (const CloudError& err) {
      EXPECT_EQ("!" + std::string(err.what()) + "|" + err.code, c.attendu) << c.nom;
      EXPECT_EQ(err.status, 0);
    }
  }
}

TEST(FournisseurCloud, DiscussionEchecs) {
  EnvCloud e;
  FauxServeurHttp s;
  VelmoraCloudProvider p({.base_url = s.url(), .token = "tok", .timeout = 0.4});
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
  EXPECT_EQ(erreur_de(ReponseScriptee::texte("", 503)), "CloudError:cloud_error:503:Erreur Cloud (503)");
  EXPECT_EQ(erreur_de(ReponseScriptee::json(R"({"detail": {"message": "Session expirée.", "error": "session_expired"}})", 401)),
            "CloudError:session_expired:401:Session expirée.");
  EXPECT_EQ(erreur_de(ReponseScriptee::texte("<h1>panne</h1>", 500, "text/html")), "CloudError:cloud_error:500:<h1>panne</h1>");
  // Flux coupé au milieu.
  ReponseScriptee coupe = flux({"event: delta\ndata: {\"content\": \"a\"}\n\n"});
  coupe.couper = true;
  EXPECT_EQ(erreur_de(coupe), "ErreurFlux");
  // Flux bloqué au-delà du délai d'attente.
  ReponseScriptee bloque = flux({"event: delta\ndata: {\"content\": \"a\"}\n\n"});
  bloque.bloquer = true;
  const auto debut = std::chrono::steady_clock::now();
  EXPECT_EQ(erreur_de(bloque), "ErreurFlux");
  EXPECT_LT(std::chrono::steady_clock::now() - debut, std::chrono::seconds(3));
  // Aucun statut dans le délai : injoignable.
  ReponseScriptee muette = ReponseScriptee::json("{}");
  muette.attente = std::chrono::seconds(10);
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

TEST(FournisseurCloud, LectureSse) {
  ResultatSse r = _lire_sse("event: delta\ndata: {\"content\": 5}\n\nevent: delta\ndata: [1]\n\nevent: done\ndata: {\"a\": 1}\n\nevent: done\ndata: {\"b\": 2}\n\n");
  EXPECT_EQ(r.texte, "5");
  EXPECT_EQ(forme(*r.final), R"({"b": 2})");
  EXPECT_FALSE(r.erreur);
}

// Le même flux coupé en deux à chaque octet (caractère UTF-8, fin de ligne \r\n, donnée sur deux lignes,
// octet invalide, blancs autour des valeurs) donne le même résultat que lu d'un bloc.
TEST(FournisseurCloud, LectureSseCoupeeNimporteOu) {
  const std::string flux =
      "event: delta\r\ndata:  {\"content\": \"é\\u00e9\", \"x\": \"\\\"\"}\r\n\r\n"
      "event: delta\ndata: {\"content\": \"a\",\ndata: \"content\": \"b\xff\"}\n\n"
      ": commentaire\nevent:delta\ndata:{\"content\": [\"c\"], \"tool_calls\": [{\"id\": 1}]}\n\n"
      "event: delta\ndata: {\"content\": \"d\u2028\"}\u2028\n\n"
      "event: delta\ndata: {\"y\": \"z\", \"content\": \"f\\u00e9\"}\n\n"
      "event: delta\ndata: {\"content\": \"g\xff\"}\n\n"
      "event: done\ndata: {\"message\": {}}";
  const ResultatSse entier = _lire_sse(flux);
  EXPECT_EQ(entier.texte, "éé" "b\xEF\xBF\xBD" "['c']" "d\u2028" "fé" "g\xEF\xBF\xBD");
  EXPECT_EQ(forme(entier.tool_calls), R"([{"id": 1}])");
  EXPECT_EQ(forme(*entier.final), R"({"message": {}})");
  for (std::size_t coupe = 0; coupe <= flux.size(); ++coupe) {
    _LecteurSse l;
    l.ajouter(std::string(flux.substr(0, coupe)));  // copies : rien ne doit rester lié aux octets reçus
    l.ajouter(std::string(flux.substr(coupe)));
    const ResultatSse r = l.terminer();
    EXPECT_EQ(r.texte, entier.texte) << coupe;
    EXPECT_EQ(forme(r.tool_calls), forme(entier.tool_calls)) << coupe;
    EXPECT_EQ(forme(*r.final), forme(*entier.final)) << coupe;
  }
}

// ===================================================================================================
// Fournisseur cloud : liste des modèles

TEST(FournisseurCloud, ListeDesModeles) {
  EnvCloud e;
  FauxServeurHttp s;
  s.repondre("GET", "/api/public/models", ReponseScriptee::json(R"({"models": ["pub"]})"));
  s.repondre("GET", "/api/cloud/models",
             ReponseScriptee::json(R"({"models": ["a", {"model": "b"}, {"id": "c"}, {"model": "", "id": ""}, 7, {"model": "", "id": "d"}]})"));
  VelmoraCloudProvider hors_session({.base_url = s.url()});
  EXPECT_EQ(forme(hors_session.list()), R"({"models": [{"model": "pub"}]})");
  EXPECT_FALSE(s.derniere()->entete("Authorization"));
  VelmoraCloudProvider p({.base_url = s.url(), .token = "tok"});
  EXPECT_EQ(forme(p.list()), R"({"models": [{"model": "a"}, {"model": "b"}, {"model": "c"}, {"model": "d"}]})");
  EXPECT_EQ(s.derniere()->chemin, "/api/cloud/models");
  EXPECT_EQ(s.derniere()->entete("Authorization"), "Bearer tok");
  const char* vides[] = {R"({"models": null})", R"({"autre": 1})", R"(["a"])", "\xff\xfe"};
  for (const char* corps : vides) {
    s.repondre("GET", "/api/cloud/models", ReponseScriptee::json(corps));
    EXPECT_EQ(forme(p.list()), R"({"models": []})") << corps;
  }
  s.repondre("GET", "/api/cloud/models", ReponseScriptee::json(R"({"models": ["a"]})", 401));
  EXPECT_EQ(forme(p.list()), R"({"models": []})");
  EXPECT_EQ(s.derniere()->chemin, "/api/cloud/models");  // pas de repli sur la liste publique
  VelmoraCloudProvider injoignable({.base_url = url_refusee(), .token = "tok"});
  EXPECT_EQ(forme(injoignable.list()), R"({"models": []})");
}

}  // namespace
}  // namespace velmora
