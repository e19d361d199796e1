#include "cli/commandes/nuage.hpp"

#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "agent/fournisseur.hpp"
#include "cli/commandes/banc.hpp"
#include "cli/saisie.hpp"
#include "fakes/ecran_faux.hpp"
#include "fakes/serveur_http.hpp"
#include "outils/fixtures.hpp"

namespace velmora::commandes {
namespace {

using test::FauxServeurHttp;
using test::ReponseScriptee;
using test_banc::Banc;
using test_banc::Json;

// L'entrée standard remplacée par un texte le temps d'un test.
class EntreeFactice {
 public:
  explicit EntreeFactice(const std::string& texte) {
    int p[2];
    EXPECT_EQ(::pipe(p), 0);
    EXPECT_EQ(::write(p[1], texte.data(), texte.size()), static_cast<ssize_t>(texte.size()));
    ::close(p[1]);
    _sauvegarde = ::dup(0);
    ::dup2(p[0], 0);
    ::close(p[0]);
  }
  ~EntreeFactice() {
    ::dup2(_sauvegarde, 0);
    ::close(_sauvegarde);
  }

 private:
  int _sauvegarde = -1;
};

TEST(Credits, FormatDesMontants) {
  const std::pair<Json, const char*> cas[] = {
      {Json(), "0 crédits"},          {0, "0 crédits"},           {"abc", "0 crédits"},
      {1, "0,0 crédits"},             {499, "0,0 crédits"},       {500, "0,1 crédits"},
      {5000, "0,5 crédits"},          {9500, "1,0 crédit"},       {10000, "1,0 crédit"},
      {10499, "1,0 crédit"},          {15000, "1,5 crédits"},     {24500, "2,5 crédits"},
      {99949, "10,0 crédits"},        {99999, "10,0 crédits"},    {100000, "10 crédits"},
      {104999, "10 crédits"},         {115000, "12 crédits"},     {125000, "13 crédits"},
      {1500000, "150 crédits"},       {12345678, "1 235 crédits"}, {99999999, "10 000 crédits"},
      {-10000, "−1,0 crédit"},        {-12345678, "−1 235 crédits"}, {"20000", "2,0 crédits"},
      {12345.9, "1,2 crédits"},       {-1, "−0,0 crédits"},       {-499, "−0,0 crédits"},
      {-500, "−0,1 crédits"},         {"3.5", "0 crédits"},       {Json::array({1}), "0 crédits"},
      {true, "0,0 crédits"},
  };
  for (const auto& [micro, attendu] : cas) EXPECT_EQ(formater_credits(micro), attendu) << micro.dump();
}

std::string usage(const Json& payload) {
  test::CaptureFlux sortie(1);
  cmd_cloud::_afficher_usage(payload);
  return sortie.finir();
}

std::string barre(int pleines) {
  std::string b;
  for (int i = 0; i < 20; ++i) b += i < pleines ? "█" : "░";
  return b;
}

TEST(Credits, BlocUsage) {
  const std::tuple<Json, int, const char*> cas[] = {
      {Json(), 0, "0%"},   {50, 0, "0%"},     {150, 0, "2%"},      {250, 0, "2%"},     {251, 1, "3%"},
      {750, 2, "8%"},      {1250, 2, "12%"},  {3000, 6, "30%"},    {9750, 20, "98%"},  {9950, 20, "100%"},
      {10000, 20, "100%"}, {12000, 20, "120%"}, {-500, 0, "-5%"},  {"5000", 10, "50%"},
  };
  for (const auto& [bps, pleines, pct] : cas) {
    Json p = Json::object();
    if (!bps.is_null()) p["percent_bps"] = bps;
    const std::string s = usage(p);
    EXPECT_NE(s.find(barre(pleines) + " " + pct + "\n"), std::string::npos) << bps.dump() << s;
    const bool epuise = bps.is_number() && bps.get<double>() >= 10000;
    EXPECT_EQ(s.find("Crédits du mois épuisés.") != std::string::npos, epuise) << bps.dump();
  }
  EXPECT_EQ(usage(Json{{"percent_bps", 3000}, {"used_microusd", 1500000}, {"remaining_microusd", 3500000}}),
            "Crédits\n\n" + barre(6) + " 30%\n\n150 crédits utilisés\n\n350 crédits restants\n\n");
  EXPECT_NE(usage(Json{{"used_microusd", 10000}, {"current_period_end", "2027-01-31T00:00:00Z"}}).find(
                "1,0 crédit utilisés\n\n0 crédits restants\n\nRenouvellement : 2027-01-31\n"),
            std::string::npos);
  EXPECT_NE(usage(Json{{"current_period_end", "2027"}}).find("Renouvellement : 2027\n"), std::string::npos);
  EXPECT_NE(usage(Json{{"percent_bps", 10000}}).find("Crédits du mois épuisés.\n\nLe mode local reste disponible.\n"),
            std::string::npos);
  EXPECT_THROW(cmd_cloud::_afficher_usage(Json{{"percent_bps", "3.5"}}), cmd_cloud::ErreurUsage);
}

struct BancCloud {
  test::VariablesEnv env;
  FauxServeurHttp cloud;
  Banc b;
  BancCloud() {
    env.poser("VELMORA_CLOUD_URL", cloud.url());
    env.retirer("VELMORA_CLOUD_TOKEN");
    env.poser("VELMORA_SECRET_STORE", "file");
  }
};

TEST(CloudCommande, ConnexionEtatUsageDeconnexion) {
  BancCloud c;
  // Sans session.
  auto s = c.b.lancer("/cloud");
  EXPECT_EQ(s.out, "Mode agent : local\n\nCompte Cloud : non connecté\n\nAPI : " + c.cloud.url() + "\n\n");
  EXPECT_EQ(c.b.lancer("/cloud usage").out, "Pas de session Cloud. /cloud login — le mode local n'en a pas besoin.\n\n");
  EXPECT_EQ(c.cloud.nombre_requetes(), 0u);

  // Échec : message du détail, rien d'enregistré.
  c.cloud.repondre("POST", "/api/auth/login",
                   ReponseScriptee::json(R"({"detail": {"message": "Identifiants invalides."}})", 401));
  s = c.b.lancer("/cloud Login a@b.c secret");
  EXPECT_EQ(s.err, "Identifiants invalides.\n");
  EXPECT_EQ(lire_session(), Json::object());
  // 200 sans jeton.
  c.cloud.repondre("POST", "/api/auth/login", ReponseScriptee::json(R"({"user": {}})"));
  EXPECT_EQ(c.b.lancer("/cloud login a@b.c secret").err, "Erreur Cloud (200)\n");

  // Succès : courriel envoyé tel quel, mot de passe lu sur l'entrée (sans écho, pas de terminal).
  c.cloud.repondre("POST", "/api/auth/login", ReponseScriptee::json(R"({"token": "jeton-1", "user": {"x": 1}})"));
  {
    EntreeFactice entree("  mon mot de passe  \n");
    s = c.b.lancer("/cloud login ' a@b.c '");
  }
  EXPECT_EQ(s.out, "mot de passe : Session Cloud ouverte. Le mode local reste disponible.\n\n");
  EXPECT_EQ(json::parse(c.cloud.derniere()->corps).value(), (Json{{"email", " a@b.c "}, {"password", "  mon mot de passe  "}}));
  EXPECT_EQ(lire_session(), (Json{{"email", " a@b.c "}, {"api_url", c.cloud.url()}}));
  EXPECT_EQ(jeton_cloud(), "jeton-1");
  // Le mot de passe n'est jamais écrit sur disque.
  EXPECT_EQ(test::lire_fichier(c.b.home / ".velmora" / "cloud-session.json").find("passe"), std::string::npos);

  // État avec l'usage (jeton envoyé).
  c.cloud.repondre("GET", "/api/cloud/usage",
                   ReponseScriptee::json(R"({"percent_bps": 3000, "used_microusd": 1500000, "remaining_microusd": 3500000})"));
  s = c.b.lancer("/cloud status");
  EXPECT_EQ(s.out, "Mode agent : local\n\nCompte Cloud :  a@b.c \n\nAPI : " + c.cloud.url() + "\n\nCrédits\n\n" + barre(6) +
                       " 30%\n\n150 crédits utilisés\n\n350 crédits restants\n\n");
  EXPECT_EQ(c.cloud.derniere()->entete("Authorization").value_or(""), "Bearer jeton-1");

  // Réponses d'usage illisibles : erreurs, jamais un usage nul.
  c.cloud.repondre("GET", "/api/cloud/usage", ReponseScriptee::texte("<html>oups</html>"));
  s = c.b.lancer("/cloud usage");
  EXPECT_EQ(s.err, "Réponse d'usage illisible (200).\n");
  EXPECT_EQ(s.out, "");
  c.cloud.repondre("GET", "/api/cloud/usage", ReponseScriptee::json(""));
  EXPECT_EQ(c.b.lancer("/cloud usage").err, "Erreur Cloud (200)\n");
  c.cloud.repondre("GET", "/api/cloud/usage", ReponseScriptee::json(R"({"percent_bps": "beaucoup"})"));
  s = c.b.lancer("/cloud usage");
  EXPECT_EQ(s.err, "Réponse d'usage illisible : percent_bps n'est pas un entier.\n");
  EXPECT_EQ(s.out, "");
  c.cloud.repondre("GET", "/api/cloud/usage", ReponseScriptee::texte(std::string(600, 'x'), 502));
  EXPECT_EQ(c.b.lancer("/cloud usage").err, std::string(500, 'x') + "\n");

  // Déconnexion ; un jeton d'environnement reste en vigueur et c'est dit.
  EXPECT_EQ(c.b.lancer("/cloud logout").out, "Session Cloud fermée. Le mode local continue.\n\n");
  EXPECT_EQ(jeton_cloud(), "");
  EXPECT_EQ(c.b.lancer("/cloud logout").out, "Session Cloud fermée. Le mode local continue.\n\n");
  c.env.poser("VELMORA_CLOUD_TOKEN", "env-jeton");
  EXPECT_NE(c.b.lancer("/cloud logout").out.find("VELMORA_CLOUD_TOKEN reste défini"), std::string::npos);
}

TEST(CloudCommande, CreationUsageEtService) {
  BancCloud c;
  c.cloud.repondre("POST", "/api/auth/register", ReponseScriptee::json(R"({"detail": "x", "message": "Déjà pris."})", 409));
  EXPECT_EQ(c.b.lancer("/cloud register a@b.c p").err, "Déjà pris.\n");
  c.cloud.repondre("POST", "/api/auth/register", ReponseScriptee::json(R"({"detail": "x"})", 422));
  EXPECT_EQ(c.b.lancer("/cloud register a@b.c p").err, "Erreur Cloud (422)\n");
  c.cloud.repondre("POST", "/api/auth/register", ReponseScriptee::json("{}", 201));
  {
    EntreeFactice entree("  moi@x.y \npasse\n");
    auto s = c.b.lancer("/cloud register");
    EXPECT_EQ(s.out, "email : mot de passe : Compte créé. /cloud login pour ouvrir une session.\n\n");
  }
  EXPECT_EQ(json::parse(c.cloud.derniere()->corps).value(), (Json{{"email", "moi@x.y"}, {"password", "passe"}}));
  EXPECT_EQ(lire_session(), Json::object());
  EXPECT_EQ(c.b.lancer("/cloud nimporte").err, "Usage : /cloud login | register | logout | status | usage\n");
  // En plein écran, les invites sont posées dans le champ de l'écran : courriel rogné, mot de passe
  // masqué et tel que tapé ; ni l'un ni l'autre n'est écrit dans le journal.
  {
    test::EcranFaux ecran;
    ecran.poser_saisies({"  moi@x.y ", " s3cret "});
    c.b.lancer("/cloud register");
    EXPECT_EQ(json::parse(c.cloud.derniere()->corps).value(), (Json{{"email", "moi@x.y"}, {"password", " s3cret "}}));
    const auto appels = ecran.appels();
    std::vector<std::pair<std::string, bool>> questions;
    bool cree = false;
    for (const auto& a : appels) {
      if (a.operation == "demander_saisie") questions.emplace_back(a.nom, a.donnees.get<bool>());
      cree = cree || (a.operation == "ecrire" && a.nom.find("Compte créé.") != std::string::npos);
      EXPECT_EQ(a.nom.find("s3cret"), std::string::npos) << a.operation;
      EXPECT_EQ(a.nom.find("moi@x.y"), std::string::npos) << a.operation;
    }
    EXPECT_EQ(questions, (std::vector<std::pair<std::string, bool>>{{"email : ", false}, {"mot de passe : ", true}}));
    EXPECT_TRUE(cree);
    // Avec le courriel en mot, seul le mot de passe est demandé ; une invite annulée n'envoie rien et
    // le dit d'une ligne de statut dans le journal.
    const std::size_t avant = c.cloud.nombre_requetes();
    for (const char* ligne : {"/cloud login seul@x.y", "/cloud login", "/cloud register"}) {
      SCOPED_TRACE(ligne);
      const std::size_t deja = ecran.appels().size();
      ecran.poser_saisies({std::nullopt});
      EXPECT_NO_THROW(c.b.lancer(ligne));
      const auto tous = ecran.appels();
      std::vector<std::string> vus;
      for (std::size_t i = deja; i < tous.size(); ++i) vus.push_back(tous[i].operation + "|" + tous[i].nom);
      const std::string question = std::string(ligne) == "/cloud login seul@x.y" ? "mot de passe : " : "email : ";
      EXPECT_EQ(vus, (std::vector<std::string>{"demander_saisie|" + question, "ecrire|  · connexion annulée"}));
    }
    EXPECT_EQ(c.cloud.nombre_requetes(), avant);
    EXPECT_EQ(lire_session(), Json::object());
  }
  // Service injoignable.
  c.env.poser("VELMORA_CLOUD_URL", "http://127.0.0.1:1");
  auto s = c.b.lancer("/cloud login a b");
  EXPECT_EQ(s.err.rfind("Velmora Cloud est injoignable (", 0), 0u) << s.err;
}

}  // namespace
}  // namespace velmora::commandes
