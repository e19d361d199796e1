// Masquage des secrets montrés : clés de secret, identifiants et valeurs de requête d'une URL.
#include "socle/masquage.hpp"

#include <gtest/gtest.h>

namespace velmora::masquage {
namespace {

TEST(Masquage, ClesDeSecret) {
  for (const char* cle : {"API_TOKEN", "api_key", "Secret", "PASSWORD", "Authorization", "sig", "CREDENTIALS",
                          "session_id", "GIT_AUTH_CODE"})
    EXPECT_TRUE(cle_secrete(cle)) << cle;
  for (const char* cle : {"PATH", "BASH_ENV", "page", "", "HOME"}) EXPECT_FALSE(cle_secrete(cle)) << cle;
}

TEST(Masquage, UrlMasquee) {
  const struct {
    const char* url;
    const char* montree;
  } cas[] = {
      {"http://h/p?api_key=1&page=2#sig", "http://h/p?api_key=***&page=2#sig"},
      {"http://h:8/p", "http://h:8/p"},
      {"https://moi:mdp@h.test/mcp?token=t&x=1", "https://***@h.test/mcp?token=***&x=1"},
      // Une valeur vide reste vide ; un « @ » après le chemin n'est pas un identifiant.
      {"http://h/p?token=&a=b@c", "http://h/p?token=&a=b@c"},
      {"h.test?Session=abc", "h.test?Session=***"},
  };
  for (const auto& c : cas) EXPECT_EQ(url_masquee(c.url), c.montree) << c.url;
}

}  // namespace
}  // namespace velmora::masquage
