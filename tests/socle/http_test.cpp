#include "socle/http.hpp"

#include <tuple>

#include <gtest/gtest.h>

#include <thread>

#include "fakes/serveur_http.hpp"
#include "outils/fixtures.hpp"
#include "outils/tls.hpp"

using namespace velmora::http;
using namespace std::chrono_literals;
using velmora::test::DossierTemp;
using velmora::test::FauxServeurHttp;
using velmora::test::Morceau;
using velmora::test::ReponseScriptee;

namespace {

std::string minus(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

Requete req(const std::string& url, std::string methode = "GET") {
  Requete r;
  r.url = url;
  r.methode = std::move(methode);
  r.delai = 5s;
  return r;
}

}  // namespace

TEST(Http, AppelsJsonParMethode) {
  FauxServeurHttp s;
  struct Cas {
    std::string methode;
    std::optional<std::string> corps;
  } cas[] = {{"GET", std::nullopt}, {"POST", "{\"a\": 1}"}, {"PUT", "{}"},
             {"DELETE", std::nullopt}, {"PATCH", "[]"}, {"POST", std::nullopt}};
  for (const auto& c : cas) {
    auto rs = ReponseScriptee::json("{\"ok\": \"" + c.methode + "\"}", 201);
    rs.entetes.emplace_back("X-Session", "s1");
    s.repondre(c.methode, "/api", rs);
    auto r = req(s.url("/api?q=1"), c.methode);
    r.corps = c.corps;
    r.entetes = {{"Authorization", "Bearer t"}};
    auto rep = appeler(r);
    ASSERT_TRUE(rep.ok()) << rep.message;
    EXPECT_EQ(rep.statut, 201);
    EXPECT_EQ(rep.corps, "{\"ok\": \"" + c.methode + "\"}");
    EXPECT_EQ(rep.entete("X-SESSION"), "s1");
    EXPECT_EQ(rep.entete("content-type"), "application/json");
    for (const auto& [k, v] : rep.entetes) EXPECT_EQ(k, minus(k));
    auto q = s.derniere();
    ASSERT_TRUE(q);
    EXPECT_EQ(q->methode, c.methode);
    EXPECT_EQ(q->cible, "/api?q=1");
    EXPECT_EQ(q->corps, c.corps.value_or(""));
    EXPECT_EQ(q->entete("authorization"), "Bearer t");
    if (c.corps) {
      EXPECT_EQ(q->entete("content-type"), "application/json");
    } else if (c.methode == "POST") {
      // Sans corps, un POST annonce une longueur nulle (le serveur n'attend pas de corps).
      EXPECT_EQ(q->entete("content-length"), "0");
    }
  }
  // Un statut d'erreur HTTP n'est pas un échec de l'appel.
  s.repondre("GET", "/erreur", ReponseScriptee::texte("non", 500));
  auto rep = appeler(req(s.url("/erreur")));
  EXPECT_TRUE(rep.ok());
  EXPECT_EQ(rep.statut, 500);
  EXPECT_EQ(rep.corps, "non");
}

TEST(Http, ConnexionRefuseeEtDelais) {
  std::string ferme;
  {
    FauxServeurHttp s;
    ferme = s.url("/");
  }
  auto rep = appeler(req(ferme));
  EXPECT_EQ(rep.echec, Echec::connexion);
  EXPECT_EQ(rep.message.rfind("connexion refusée", 0), 0u) << rep.message;
  EXPECT_NE(minus(rep.message).find("connect"), std::string::npos);
  // La cause seule, en français, sans le texte de libcurl que lisent les indices du client de modèle.
  EXPECT_EQ(rep.cause, "connexion refusée");

  FauxServeurHttp s;
  auto lent = ReponseScriptee::json("{}");
  lent.attente = 3s;
  s.repondre("GET", "/lent", lent);
  auto r = req(s.url("/lent"));
  r.delai = 300ms;
  rep = appeler(r);
  EXPECT_EQ(rep.echec, Echec::delai);
  EXPECT_EQ(rep.message.rfind("délai dépassé", 0), 0u) << rep.message;
  EXPECT_NE(rep.message.find("timed out"), std::string::npos) << rep.message;
  EXPECT_EQ(rep.cause, "délai dépassé");
}

TEST(Http, ServeurQuiCaleOuCoupeAuMilieuDUnFlux) {
  FauxServeurHttp s;
  auto cale = ReponseScriptee::sse({{"data: un\n\n", 0ms}});
  cale.bloquer = true;
  s.repondre("GET", "/cale", cale);
  auto coupe = ReponseScriptee::sse({{"data: un\n\n", 0ms}});
  coupe.couper = true;
  s.repondre("GET", "/coupe", coupe);

  std::vector<std::string> vus;
  auto r = req(s.url("/cale"));
  r.delai.reset();
  r.delai_inactivite = 300ms;
  auto rep = flux_sse(r, [&](const Evenement& e) {
    vus.push_back(e.data);
    return true;
  });
  EXPECT_EQ(rep.echec, Echec::delai);
  EXPECT_NE(rep.message.find("délai dépassé"), std::string::npos);
  EXPECT_EQ(rep.cause, "délai dépassé : aucune donnée reçue depuis 300 ms");
  EXPECT_EQ(vus, std::vector<std::string>{"un"});

  r.delai = 400ms;
  r.delai_inactivite.reset();
  vus.clear();
  rep = flux_sse(r, [&](const Evenement& e) {
    vus.push_back(e.data);
    return true;
  });
  EXPECT_EQ(rep.echec, Echec::delai);
  EXPECT_EQ(vus, std::vector<std::string>{"un"});

  vus.clear();
  rep = flux_sse(req(s.url("/coupe")), [&](const Evenement& e) {
    vus.push_back(e.data);
    return true;
  });
  EXPECT_EQ(rep.echec, Echec::connexion) << rep.message;
  EXPECT_EQ(rep.cause, "le serveur a fermé la connexion avant la fin de la réponse") << rep.message;
  EXPECT_EQ(vus, std::vector<std::string>{"un"});
}

TEST(Http, FluxSseDuServeur) {
  FauxServeurHttp s;
  s.repondre("GET", "/sse",
             ReponseScriptee::sse({{": commentaire\r\nevent: delta\r\nid: 7\r\ndata: a\r\ndata: b\r\n\r\n", 0ms},
                                   {"data: {\"x\"", 10ms},
                                   {": 1}\n\n", 10ms},
                                   {"data: dernier", 0ms}}));
  std::vector<Evenement> vus;
  std::optional<long> statut_vu;
  auto r = req(s.url("/sse"));
  r.sur_entetes = [&](long statut, const Entetes& e) {
    statut_vu = statut;
    EXPECT_TRUE(vus.empty());
    bool sse = false;
    for (const auto& [k, v] : e) sse |= k == "content-type" && v == "text/event-stream";
    EXPECT_TRUE(sse);
  };
  auto rep = flux_sse(r, [&](const Evenement& e) {
    vus.push_back(e);
    return true;
  });
  ASSERT_TRUE(rep.ok()) << rep.message;
  EXPECT_EQ(statut_vu, 200);
  ASSERT_EQ(vus.size(), 3u);
  EXPECT_EQ(vus[0].event, "delta");
  EXPECT_EQ(vus[0].id, "7");
  EXPECT_EQ(vus[0].data, "a\nb");
  EXPECT_EQ(vus[1].event, "message");
  EXPECT_EQ(vus[1].data, "{\"x\": 1}");
  EXPECT_EQ(vus[2].data, "dernier");
  EXPECT_TRUE(rep.corps.empty());

  // Arrêt demandé par l'appelant : pas d'échec, plus d'événement.
  vus.clear();
  rep = flux_sse(r, [&](const Evenement& e) {
    vus.push_back(e);
    return false;
  });
  EXPECT_TRUE(rep.ok()) << rep.message;
  EXPECT_EQ(vus.size(), 1u);

  // Statut d'erreur : corps entier, aucun événement.
  s.repondre("GET", "/refus", ReponseScriptee::texte("data: non\n\n", 401));
  vus.clear();
  rep = flux_sse(req(s.url("/refus")), [&](const Evenement& e) {
    vus.push_back(e);
    return true;
  });
  EXPECT_TRUE(rep.ok());
  EXPECT_EQ(rep.statut, 401);
  EXPECT_EQ(rep.corps, "data: non\n\n");
  EXPECT_TRUE(vus.empty());
}

TEST(Http, LecteurSseQuelleQueSoitLaDecoupe) {
  const std::string debut =
      "\xEF\xBB\xBF" "data: un\r\n\r\nevent: e\rdata:deux\r\rdata\n\n: rien\nid: 3\nretry: 5\ninconnu: x\n"
      "data:  trois\n\nevent: vide\n\ndata: a\r\ndata: b\n\ndata: fin";
  const std::vector<std::tuple<std::string, std::string, std::string>> attendus = {
      {"message", "un", ""}, {"e", "deux", ""}, {"message", "", ""}, {"message", " trois", "3"},
      {"message", "a\nb", "3"}, {"message", "fin", "3"}};
  // Le flux peut finir sur sa dernière ligne inachevée ou après sa fin de ligne, quelle qu'elle soit.
  for (const std::string fin_de_flux : {"", "\n", "\r\n", "\r"}) {
    const std::string flux = debut + fin_de_flux;
    for (std::size_t coupe = 0; coupe <= flux.size(); ++coupe) {
      LecteurSse l;
      std::vector<std::tuple<std::string, std::string, std::string>> vus;
      std::vector<bool> ids_propres;
      auto f = [&](const Evenement& e) {
        vus.emplace_back(e.event, e.data, e.id);
        ids_propres.push_back(e.id_propre);
        return true;
      };
      EXPECT_TRUE(l.ajouter(std::string_view(flux).substr(0, coupe), f));
      EXPECT_TRUE(l.ajouter(std::string_view(flux).substr(coupe), f));
      EXPECT_TRUE(l.terminer(f));
      EXPECT_EQ(vus, attendus) << "coupe à " << coupe << ", fin " << testing::PrintToString(fin_de_flux);
      // Seul l'événement « trois » portait son propre id ; le dernier `retry` reste lisible.
      EXPECT_EQ(ids_propres, (std::vector<bool>{false, false, false, true, false, false})) << "coupe à " << coupe;
      EXPECT_EQ(l.retry(), 5);
    }
    // Un octet à la fois : une ligne `data` commencée continue d'un morceau à l'autre.
    LecteurSse l;
    std::vector<std::tuple<std::string, std::string, std::string>> vus;
    auto f = [&](const Evenement& e) {
      vus.emplace_back(e.event, e.data, e.id);
      return true;
    };
    for (char c : flux) EXPECT_TRUE(l.ajouter(std::string_view(&c, 1), f));
    EXPECT_TRUE(l.terminer(f));
    EXPECT_EQ(vus, attendus) << "fin " << testing::PrintToString(fin_de_flux);
  }
}

TEST(Http, FluxOctetsEtPlafond) {
  FauxServeurHttp s;
  s.repondre("GET", "/gros", ReponseScriptee::sse({{std::string(70000, 'a'), 0ms}, {std::string(70000, 'b'), 5ms}}));
  std::string recu;
  auto rep = flux_octets(req(s.url("/gros")), [&](std::string_view b) {
    recu.append(b);
    return true;
  });
  ASSERT_TRUE(rep.ok()) << rep.message;
  EXPECT_EQ(recu, std::string(70000, 'a') + std::string(70000, 'b'));

  auto r = req(s.url("/gros"));
  r.max_octets = 100000;
  rep = appeler(r);
  EXPECT_EQ(rep.echec, Echec::trop_gros);
  EXPECT_LE(rep.corps.size(), 100000u);
  r.max_octets = 140000;
  EXPECT_TRUE(appeler(r).ok());

  // Le corps gardé est borné, pas ce qui va au puits.
  r.max_octets = 0;
  r.max_corps = 100000;
  rep = appeler(r);
  EXPECT_EQ(rep.echec, Echec::trop_gros);
  EXPECT_EQ(rep.cause, "réponse trop grosse : plus de 100000 octets");
  EXPECT_TRUE(flux_octets(r, [](std::string_view) { return true; }).ok());
}

// Un corps en morceaux arrive joint, avec sa longueur annoncée, et repart entier quand une redirection
// 307 le fait renvoyer ; un seul morceau ou des morceaux vides ne changent rien.
TEST(Http, CorpsEnMorceaux) {
  FauxServeurHttp s;
  s.repondre("POST", "/api", ReponseScriptee::json("{}"));
  s.repondre("POST", "/avant", ReponseScriptee::redirection("/api", 307));
  const std::string gros(300000, 'x');
  const std::vector<std::vector<std::string_view>> cas = {
      {"{\"a\": ", "", "[1, 2]", "}"}, {"{}"}, {"[", gros, ", ", gros, "]"}};
  for (const auto& morceaux : cas) {
    std::string attendu;
    for (const auto m : morceaux) attendu += m;
    for (const char* chemin : {"/api", "/avant"}) {
      auto r = req(s.url(chemin), "POST");
      r.corps_morceaux = morceaux;
      r.suivre_redirections = true;
      auto rep = appeler(r);
      ASSERT_TRUE(rep.ok()) << rep.message;
      EXPECT_EQ(rep.statut, 200);
      auto q = s.derniere();
      EXPECT_EQ(q->chemin, "/api");
      EXPECT_EQ(q->corps, attendu);
      EXPECT_EQ(q->entete("content-length"), std::to_string(attendu.size()));
      EXPECT_EQ(q->entete("content-type"), "application/json");
    }
  }
}

TEST(Http, Redirections) {
  FauxServeurHttp s, autre;
  s.repondre("GET", "/a", ReponseScriptee::redirection("/b"));
  s.repondre("GET", "/b", ReponseScriptee::texte("bé"));
  s.repondre("POST", "/poste", ReponseScriptee::redirection("/vu", 303));
  s.repondre("GET", "/vu", ReponseScriptee::texte("vu"));
  s.repondre("GET", "/boucle", ReponseScriptee::redirection("/boucle"));
  s.repondre("GET", "/ailleurs", ReponseScriptee::redirection(autre.url("/x")));
  s.repondre("GET", "/fichier", ReponseScriptee::redirection("file:///etc/passwd"));
  autre.repondre("GET", "/x", ReponseScriptee::texte("x"));

  // Non suivie par défaut.
  auto rep = appeler(req(s.url("/a")));
  EXPECT_EQ(rep.statut, 302);
  EXPECT_EQ(rep.entete("location"), "/b");

  std::vector<std::string> cibles;
  auto r = req(s.url("/a"));
  r.suivre_redirections = true;
  r.entetes = {{"Authorization", "Bearer secret"}};
  r.avant_redirection = [&](const std::string& c) {
    cibles.push_back(c);
    return true;
  };
  rep = appeler(r);
  ASSERT_TRUE(rep.ok()) << rep.message;
  EXPECT_EQ(rep.statut, 200);
  EXPECT_EQ(rep.corps, "bé");
  EXPECT_EQ(rep.url_finale, s.url("/b"));
  EXPECT_EQ(cibles, std::vector<std::string>{s.url("/b")});
  EXPECT_EQ(s.derniere()->entete("authorization"), "Bearer secret");  // même origine

  // Vers une autre origine : l'autorisation ne suit pas.
  r.url = s.url("/ailleurs");
  rep = appeler(r);
  ASSERT_TRUE(rep.ok()) << rep.message;
  EXPECT_EQ(rep.corps, "x");
  EXPECT_FALSE(autre.derniere()->entete("authorization"));

  // Refusée par l'appelant : la cible ne reçoit rien.
  autre.oublier_requetes();
  r.avant_redirection = [](const std::string&) { return false; };
  rep = appeler(r);
  EXPECT_EQ(rep.echec, Echec::redirection_refusee);
  EXPECT_EQ(autre.nombre_requetes(), 0u);

  r.avant_redirection = nullptr;
  r.url = s.url("/fichier");
  EXPECT_EQ(appeler(r).echec, Echec::redirection_refusee);

  r.url = s.url("/boucle");
  r.max_redirections = 3;
  s.oublier_requetes();
  rep = appeler(r);
  EXPECT_EQ(rep.echec, Echec::autre);
  EXPECT_EQ(s.nombre_requetes(), 4u);

  // 303 après un POST : GET sans corps.
  r = req(s.url("/poste"), "POST");
  r.corps = "{\"a\": 1}";
  r.suivre_redirections = true;
  rep = appeler(r);
  EXPECT_EQ(rep.corps, "vu");
  EXPECT_EQ(s.derniere()->methode, "GET");
  EXPECT_EQ(s.derniere()->corps, "");

  // En gardant la méthode : ce 303 est la réponse finale.
  r.garder_methode = true;
  s.oublier_requetes();
  rep = appeler(r);
  ASSERT_TRUE(rep.ok()) << rep.message;
  EXPECT_EQ(rep.statut, 303);
  EXPECT_EQ(s.nombre_requetes(), 1u);
}

TEST(Http, MemeOrigine) {
  const std::tuple<const char*, const char*, bool> cas[] = {
      {"http://Hote/x", "http://hote:80/y?z", true},
      {"https://hote/x", "https://hote:443", true},
      {"http://[::1]:8080/mcp", "http://[::1]:8080/mcp/", true},
      {"http://hote/x", "https://hote/x", false},
      {"http://hote:81/x", "http://hote/x", false},
      {"http://hote/x", "http://autre/x", false},
      {"http://hote/x", "pas une adresse", false},
  };
  for (const auto& [a, b, meme] : cas) {
    EXPECT_EQ(meme_origine(a, b), meme) << a << " " << b;
    EXPECT_EQ(meme_origine(b, a), meme) << b << " " << a;
  }
}

// La borne d'un lecteur vaut pour un événement, jamais pour le flux : mille événements sous la borne
// passent ; un seul au-dessus (données sur plusieurs lignes, ligne qui ne finit pas, autre champ)
// arrête la lecture, pour de bon.
TEST(Http, LecteurSseBorneParEvenement) {
  std::vector<std::string> vus;
  auto f = [&](const Evenement& e) {
    vus.push_back(e.data);
    return true;
  };
  LecteurSse flux(100);
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(flux.ajouter("data: " + std::string(90, 'a') + "\n\n", f));
  ASSERT_TRUE(flux.ajouter("data: " + std::string(100, 'e') + "\n\n", f));  // juste à la borne
  EXPECT_EQ(vus.size(), 1001u);
  EXPECT_EQ(vus.back(), std::string(100, 'e'));
  EXPECT_FALSE(flux.trop_gros());
  const std::pair<const char*, std::vector<std::string>> cas[] = {
      {"lignes data", {"data: " + std::string(60, 'a') + "\n", "data: " + std::string(60, 'b') + "\n\n"}},
      {"ligne sans fin", {"data: ", std::string(60, 'c'), std::string(60, 'c')}},
      {"autre champ sans fin", {"event: ", std::string(60, 'd'), std::string(60, 'd')}},
  };
  for (const auto& [nom, morceaux] : cas) {
    SCOPED_TRACE(nom);
    LecteurSse l(100);
    vus.clear();
    bool ok = true;
    for (const auto& m : morceaux) ok = ok && l.ajouter(m, f);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(l.trop_gros());
    EXPECT_FALSE(l.ajouter("\n\ndata: x\n\n", f));
    EXPECT_TRUE(vus.empty());
  }
}

// Un événement dont les données livrées font juste la borne passe, un octet de plus est refusé, quelle
// que soit la découpe du flux (coupé en deux n'importe où, ou octet par octet) : le préfixe « data: », la
// fin de ligne, un BOM, un commentaire ou un champ ignoré ne comptent pas dans les données, et une ligne
// qui n'est pas de données compte pour elle seule.
TEST(Http, LecteurSseBorneExacteQuelleQueSoitLaDecoupe) {
  constexpr std::size_t BORNE = 24;
  const std::string a(BORNE, 'a'), b(BORNE / 2 - 1, 'b'), c(BORNE / 2, 'c'), long_champ(BORNE - 7, 'i');
  struct Cas {
    const char* nom;
    std::string flux;
    std::string donnees;  // absent du flux refusé
  };
  const Cas acceptes[] = {
      {"une ligne", "data: " + a + "\n\n", a},
      {"sans espace, fin CR LF", "data:" + a + "\r\n\r\n", a},
      {"deux lignes jointes", "data: " + b + "\ndata:" + c + "\n\n", b + "\n" + c},
      {"BOM, commentaire et champ ignoré", "\xEF\xBB\xBF: " + long_champ + "\nx: " + long_champ + "\ndata: " + a + "\n\n", a},
      {"nom d'événement et id", "event: " + long_champ + "\nid: " + long_champ + "\ndata: " + a + "\n\n", a},
  };
  const std::pair<const char*, std::string> refuses[] = {
      {"une ligne", "data: " + a + "x\n\n"},
      {"deux lignes jointes", "data: " + b + "x\ndata:" + c + "\n\n"},
      {"champ ignoré trop long", "x: " + std::string(BORNE - 2, 'i') + "\ndata: a\n\n"},
      {"commentaire trop long", ":" + a + "\ndata: a\n\n"},
      {"nom d'événement trop long", "event: " + long_champ + "x\ndata: a\n\n"},
  };
  // Le flux donné d'un coup, coupé en deux à chaque position, puis octet par octet.
  auto decoupes = [](const std::string& flux) {
    std::vector<std::vector<std::string>> r;
    for (std::size_t coupe = 0; coupe <= flux.size(); ++coupe) r.push_back({flux.substr(0, coupe), flux.substr(coupe)});
    std::vector<std::string> octets;
    for (char x : flux) octets.emplace_back(1, x);
    r.push_back(octets);
    return r;
  };
  auto lire = [](const std::vector<std::string>& morceaux, std::vector<std::string>& vus) {
    LecteurSse l(BORNE);
    auto f = [&](const Evenement& e) {
      vus.push_back(e.data);
      return true;
    };
    bool ok = true;
    for (const auto& m : morceaux) ok = ok && l.ajouter(m, f);
    ok = ok && l.terminer(f);
    EXPECT_EQ(l.trop_gros(), !ok);
    return ok;
  };
  for (const auto& c : acceptes) {
    SCOPED_TRACE(c.nom);
    for (const auto& morceaux : decoupes(c.flux)) {
      std::vector<std::string> vus;
      EXPECT_TRUE(lire(morceaux, vus)) << "découpe en " << morceaux.size() << ", premier " << morceaux[0].size();
      EXPECT_EQ(vus, std::vector<std::string>{c.donnees});
    }
  }
  for (const auto& [nom, flux] : refuses) {
    SCOPED_TRACE(nom);
    for (const auto& morceaux : decoupes(flux)) {
      std::vector<std::string> vus;
      EXPECT_FALSE(lire(morceaux, vus)) << "découpe en " << morceaux.size() << ", premier " << morceaux[0].size();
      EXPECT_TRUE(vus.empty());
    }
  }
}

TEST(Http, TlsVerifieContreLAcDonnee) {
  DossierTemp d;
  auto bonne = velmora::test::generer_certificats(d / "bonne");
  auto mauvaise = velmora::test::generer_certificats(d / "mauvaise", "Autre AC");
  FauxServeurHttp s(FauxServeurHttp::OptionsTls{bonne.cert.string(), bonne.cle.string()});
  s.repondre("GET", "/", ReponseScriptee::texte("sûr"));
  struct Cas {
    std::optional<std::string> ca;
    bool verifier;
    Echec attendu;
  } cas[] = {
      {bonne.ca_pem, true, Echec::aucun},
      {bonne.ca.string(), true, Echec::aucun},
      {mauvaise.ca_pem, true, Echec::tls},
      {mauvaise.ca.string(), true, Echec::tls},
      {mauvaise.ca_pem, false, Echec::aucun},
  };
  for (const auto& c : cas) {
    auto r = req(s.url("/"));
    r.ca = c.ca;
    r.verifier_tls = c.verifier;
    auto rep = appeler(r);
    EXPECT_EQ(rep.echec, c.attendu) << rep.message;
    if (rep.ok()) {
      EXPECT_EQ(rep.corps, "sûr");
    } else {
      EXPECT_EQ(rep.message.rfind("échec TLS", 0), 0u) << rep.message;
    }
  }
}

// Une connexion gardée sert les appels successifs sur une seule connexion TCP (et une seule poignée
// de main TLS) ; après un flux coupé, l'appel suivant en rouvre une.
TEST(Http, ConnexionGardeeEntreLesAppels) {
  DossierTemp d;
  auto certs = velmora::test::generer_certificats(d.chemin());
  FauxServeurHttp s(FauxServeurHttp::OptionsTls{certs.cert.string(), certs.cle.string()});
  s.repondre("GET", "/a", ReponseScriptee::texte("a"));
  auto coupe = ReponseScriptee::sse({{"data: x\n\n", {}}});
  coupe.couper = true;
  s.repondre("GET", "/coupe", coupe);
  auto r = req(s.url("/a"));
  r.ca = certs.ca_pem;
  Connexion c;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(appeler(c, r).corps, "a");
  auto rc = r;
  rc.url = s.url("/coupe");
  EXPECT_FALSE(flux_octets(c, rc, [](std::string_view) { return true; }).ok());
  EXPECT_EQ(appeler(c, r).corps, "a");
  EXPECT_EQ(appeler(r).corps, "a");  // sans connexion gardée : une connexion propre à l'appel
  std::vector<int> ports;
  for (const auto& q : s.requetes()) ports.push_back(q.port_client);
  ASSERT_EQ(ports.size(), 6u);
  EXPECT_EQ(ports[1], ports[0]);
  EXPECT_EQ(ports[2], ports[0]);
  EXPECT_EQ(ports[3], ports[0]);
  EXPECT_NE(ports[4], ports[0]);
  EXPECT_NE(ports[5], ports[4]);
}

TEST(Http, AnnulationDepuisUnAutreFil) {
  FauxServeurHttp s;
  auto cale = ReponseScriptee::sse({{"data: un\n\n", 0ms}});
  cale.bloquer = true;
  s.repondre("GET", "/cale", cale);
  auto lent = ReponseScriptee::json("{}");
  lent.attente = 5s;
  s.repondre("GET", "/lent", lent);
  for (const char* chemin : {"/cale", "/lent"}) {
    std::atomic<bool> annuler{false};
    auto r = req(s.url(chemin));
    r.delai = 10s;
    r.annulation = &annuler;
    std::thread t([&] {
      std::this_thread::sleep_for(200ms);
      annuler = true;
    });
    auto debut = std::chrono::steady_clock::now();
    auto rep = flux_octets(r, [](std::string_view) { return true; });
    t.join();
    EXPECT_EQ(rep.echec, Echec::annule) << chemin << " " << rep.message;
    EXPECT_LT(std::chrono::steady_clock::now() - debut, 4s);
  }
  // Déjà annulé : rien n'est envoyé.
  std::atomic<bool> oui{true};
  auto r = req(s.url("/lent"));
  r.annulation = &oui;
  s.oublier_requetes();
  EXPECT_EQ(appeler(r).echec, Echec::annule);
}

TEST(Http, AppelsSimultanes) {
  FauxServeurHttp s;
  s.gestionnaire([](const velmora::test::RequeteRecue& q) { return ReponseScriptee::texte(q.corps); });
  std::vector<std::thread> fils;
  std::atomic<int> bons{0};
  for (int i = 0; i < 8; ++i)
    fils.emplace_back([&, i] {
      for (int k = 0; k < 5; ++k) {
        auto r = req(s.url("/echo"), "POST");
        r.corps = std::to_string(i * 100 + k);
        auto rep = appeler(r);
        if (rep.ok() && rep.corps == *r.corps) ++bons;
      }
    });
  for (auto& f : fils) f.join();
  EXPECT_EQ(bons.load(), 40);
}

TEST(Http, UneExceptionDUnRappelEstRelanceeApresLAppel) {
  FauxServeurHttp s;
  s.repondre("GET", "/", ReponseScriptee::texte("corps"));
  auto r = req(s.url("/"));
  EXPECT_THROW(flux_octets(r, [](std::string_view) -> bool { throw std::runtime_error("refus"); }),
               std::runtime_error);
  r.sur_entetes = [](long, const Entetes&) { throw std::logic_error("refus"); };
  EXPECT_THROW(appeler(r), std::logic_error);
}

TEST(Http, EncoderUrl) {
  struct Cas {
    std::string entree, sortie;
  } cas[] = {{"abc-._~XYZ09", "abc-._~XYZ09"}, {"a b/c?d=e&f", "a%20b%2Fc%3Fd%3De%26f"}, {"é", "%C3%A9"}, {"", ""}};
  for (const auto& c : cas) EXPECT_EQ(encoder_url(c.entree), c.sortie);
}

TEST(UrlSure, HttpsPartoutHttpVersLaBoucleLocaleSeulement) {
  for (const char* url : {"https://exemple.fr/a.tgz", "https://evil.example:8443/x", "http://localhost/x",
                          "http://localhost:8080/m.json", "http://127.0.0.1", "http://[::1]:9000/x", "http://[::1]",
                          "http://LOCALHOST/x", "http://user:mdp@127.0.0.1:80/x", "http://a@b@localhost/"})
    EXPECT_TRUE(url_sure(url)) << url;
  for (const char* url : {"http://exemple.fr/", "http://localhost.exemple.fr/", "HTTPS://exemple.fr/",
                          "Http://localhost/", "ftp://localhost/x", "file:///etc/passwd", "", "localhost/x",
                          "http://127.0.0.2/", "http://[::2]/", " https://exemple.fr/", "http://[::1/x"})
    EXPECT_FALSE(url_sure(url)) << url;
  EXPECT_EQ(hote_url("http://u@[::1]:80/x"), "::1");
  EXPECT_EQ(hote_url("https://Exemple.FR:443"), "exemple.fr");
  EXPECT_EQ(hote_url("sans-schema/chemin"), "sans-schema");
  EXPECT_EQ(hote_url("http://[::1/x"), "");
}

// L'autorité finit au premier « / », « ? » ou « # » : un « @ » placé après n'y appartient pas.
TEST(HoteUrl, AutoriteCoupeeAuCheminALaRequeteOuAuFragment) {
  struct Cas {
    const char* url;
    const char* hote;
    bool sure;
  } cas[] = {
      {"http://127.0.0.2:47081?@127.0.0.1/m.json", "127.0.0.2", false},
      {"http://127.0.0.2#@127.0.0.1/", "127.0.0.2", false},
      {"http://exemple.fr?x=@localhost", "exemple.fr", false},
      {"http://exemple.fr#@[::1]", "exemple.fr", false},
      {"http://127.0.0.1?suite=@exemple.fr", "127.0.0.1", true},
      {"http://localhost#@exemple.fr/x", "localhost", true},
      {"http://u:p@127.0.0.1:80?a=b", "127.0.0.1", true},
      {"http://127.0.0.1/chemin?@exemple.fr", "127.0.0.1", true},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(hote_url(c.url), c.hote) << c.url;
    EXPECT_EQ(url_sure(c.url), c.sure) << c.url;
  }
}
