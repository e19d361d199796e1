#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include <sys/stat.h>

#include "agent/fournisseur_aides.hpp"
#include "agent/coffre.hpp"
#include "agent/fournisseur_session.hpp"
#include "socle/http.hpp"

namespace velmora {
namespace {

using namespace aides_fournisseur;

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
    EXPECT_EQ(velmora::http::hote_url(c.url), c.hote) << c.url;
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

}  // namespace
}  // namespace velmora
