// « /cloud login » dans la session plein écran du vrai programme, sous tmux, contre un faux service
// Cloud : le courriel puis le mot de passe sont demandés dans le champ de saisie ; le mot de passe n'est
// jamais montré (ni en clair dans le champ, ni dans le journal, ni rappelé par l'historique) et n'est
// écrit dans aucun fichier ; la requête de connexion porte les bons identifiants. Échap, Ctrl-C ou
// Ctrl-D annulent une invite sans rien envoyer, et le journal le dit.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "cli/lancement/binaire.hpp"
#include "outils/tmux.hpp"
#include "socle/json.hpp"
#include "socle/texte.hpp"

namespace velmora::test {
namespace {

constexpr const char* MOT_DE_PASSE = "Zq7-secret-9";

// Vrai quand un fichier sous `dossier` contient `texte`.
bool trouve_dans_fichiers(const fs::path& dossier, const std::string& texte) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dossier, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::ifstream f(it->path(), std::ios::binary);
    const std::string contenu((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (contenu.find(texte) != std::string::npos) return true;
  }
  return false;
}

// La rangée du champ de saisie (celle qui suit la règle, plus large que le cadre du bandeau).
std::string rangee_saisie(const SessionTmux& t) {
  std::string regle;
  for (int i = 0; i < 60; ++i) regle += "─";
  const auto lignes = texte::decouper(t.ecran(), "\n");
  for (std::size_t i = lignes.size(); i-- > 1;)
    if (lignes[i - 1].find(regle) != std::string::npos) return lignes[i];
  return {};
}

// Attend (10 s au plus) que le champ de saisie vérifie `ok`.
template <typename F>
bool attendre_saisie(const SessionTmux& t, F ok) {
  for (int i = 0; i < 500; ++i) {
    if (ok(rangee_saisie(t))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(PleinEcranTmux, ConnexionCloudParInvitesMasquees) {
  DossierTemp home{"velmora-home"};
  EspaceTemp espace;
  FauxServeurHttp serveur;
  serveur.repondre("POST", "/api/auth/login",
                   ReponseScriptee::json(R"({"token": "jeton-tmux", "user": {"email": "moi@x.y"}})"));

  processus::Environnement env =
      env_velmora(home.chemin(), serveur.url(), {{"TERM", "xterm-256color"}, {"VELMORA_CLOUD_URL", serveur.url()}});
  const std::string script = script_lancement(espace.racine(), env, VELMORA_BINAIRE);
  const fs::path fichier = espace.ecrire("lancer.sh", script);
  SessionTmux t(fichier, 100, 45);
  ASSERT_TRUE(t.attendre("[■] Velmora › ")) << t.ecran();

  // Échap sur l'invite du courriel : rien n'est envoyé, le champ retrouve son invite habituelle.
  t.touches({"/cloud login", "Enter"});
  ASSERT_TRUE(attendre_saisie(t, [](const std::string& r) { return r.rfind("  email :", 0) == 0; })) << t.ecran();
  t.litteral("abandon@x.y");
  ASSERT_TRUE(attendre_saisie(t, [](const std::string& r) { return r.find("abandon@x.y") != std::string::npos; }));
  t.touches({"Escape"});
  ASSERT_TRUE(attendre_saisie(t, [](const std::string& r) { return r.find("[■] Velmora ›") != std::string::npos; }))
      << t.ecran();
  EXPECT_EQ(t.ecran().find("abandon@x.y"), std::string::npos) << t.ecran();
  // L'annulation est dite dans le journal : ce qui est tapé ensuite n'est plus une réponse.
  ASSERT_TRUE(t.attendre("· connexion annulée")) << t.ecran();
  // Ctrl-C au mot de passe, Ctrl-D (fin de l'entrée) sur le champ vide du courriel annulent de même,
  // sans quitter l'écran.
  struct Annulation {
    const char* ligne;
    const char* invite;
    const char* touche;
  };
  int annulees = 1;
  for (const Annulation& a : {Annulation{"/cloud login abandon@x.y", "  mot de passe :", "C-c"},
                              Annulation{"/cloud login", "  email :", "C-d"}}) {
    SCOPED_TRACE(a.touche);
    t.touches({a.ligne, "Enter"});
    ASSERT_TRUE(attendre_saisie(t, [&](const std::string& r) { return r.rfind(a.invite, 0) == 0; })) << t.ecran();
    t.touches({a.touche});
    ASSERT_TRUE(t.attendre("· connexion annulée", ++annulees)) << t.ecran();
    ASSERT_TRUE(attendre_saisie(t, [](const std::string& r) { return r.find("[■] Velmora ›") != std::string::npos; }))
        << t.ecran();
  }

  // Courriel, puis mot de passe masqué : une « * » par caractère, jamais le texte.
  t.touches({"/cloud login", "Enter"});
  ASSERT_TRUE(attendre_saisie(t, [](const std::string& r) { return r.rfind("  email :", 0) == 0; })) << t.ecran();
  t.litteral(" moi@x.y ");
  t.touches({"Enter"});
  ASSERT_TRUE(attendre_saisie(t, [](const std::string& r) { return r.rfind("  mot de passe :", 0) == 0; }))
      << t.ecran();
  t.litteral(MOT_DE_PASSE);
  const std::string etoiles(std::string(MOT_DE_PASSE).size(), '*');
  ASSERT_TRUE(attendre_saisie(t, [&](const std::string& r) { return r.find(etoiles) != std::string::npos; }))
      << t.ecran();
  EXPECT_EQ(t.ecran().find(MOT_DE_PASSE), std::string::npos) << t.ecran();
  t.touches({"Enter"});
  ASSERT_TRUE(t.attendre("Session Cloud ouverte. Le mode local reste disponible.")) << t.ecran();

  // Une seule requête de connexion, avec le courriel rogné et le mot de passe tel que tapé.
  std::vector<RequeteRecue> connexions;
  for (auto& r : serveur.requetes())
    if (r.chemin.rfind("/api/auth/", 0) == 0) connexions.push_back(std::move(r));
  ASSERT_EQ(connexions.size(), 1u);
  EXPECT_EQ(connexions[0].chemin, "/api/auth/login");
  EXPECT_EQ(json::parse(connexions[0].corps).value(),
            (json::Valeur{{"email", "moi@x.y"}, {"password", MOT_DE_PASSE}}));

  // Ni le journal ni l'historique de la saisie ne rendent le mot de passe ou le courriel tapé.
  const std::string journal = t.ecran(200);
  EXPECT_EQ(journal.find(MOT_DE_PASSE), std::string::npos) << journal;
  EXPECT_EQ(journal.find("moi@x.y"), std::string::npos) << journal;
  t.touches({"Up"});
  ASSERT_TRUE(attendre_saisie(t, [](const std::string& r) { return r.find("/cloud login") != std::string::npos; }))
      << t.ecran();
  // Jusqu'à la plus ancienne saisie (« /cloud login ») et au-delà : Haut n'y change plus rien ; la lettre
  // tapée ensuite montre que les touches ont été lues.
  t.touches({"Up", "Up", "Up", "Up", "Up", "X"});
  EXPECT_TRUE(attendre_saisie(t, [](const std::string& r) { return r.find("/cloud loginX") != std::string::npos; }))
      << "rien de plus ancien : " << t.ecran();
  t.touches({"C-u"});

  // Le mot de passe n'est écrit nulle part ; la session enregistrée garde le courriel du service.
  t.touches({"q", "Enter"});
  ASSERT_TRUE(t.attendre("FIN-DU-TEST")) << t.ecran();
  EXPECT_NE(t.ecran(200).find("statut=0"), std::string::npos);
  EXPECT_FALSE(trouve_dans_fichiers(home.chemin(), MOT_DE_PASSE));
  EXPECT_FALSE(trouve_dans_fichiers(espace.racine(), MOT_DE_PASSE));
  EXPECT_TRUE(trouve_dans_fichiers(home.chemin() / ".velmora", "moi@x.y"));
}

}  // namespace
}  // namespace velmora::test
