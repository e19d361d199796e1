// Le mode ligne du vrai programme dans un vrai terminal (tmux) : questions des commandes annulées par
// Ctrl-D ou Ctrl-C (une ligne de statut, l'invite revient, rien n'est envoyé) ; touches fléchées au
// prompt simple de --plain jamais envoyées au modèle ; terminal « dumb » servi sans plein écran ni
// couleurs, au prompt simple ; lignes tapées ou collées d'avance au prompt simple, toutes envoyées dans
// l'ordre.
#include <chrono>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "cli/lancement/velmora_tmux.hpp"
#include "socle/texte.hpp"

namespace velmora::test {
namespace {

using ordered_json = velmora::json::Valeur;

// Les requêtes reçues dont le chemin commence par `prefixe`.
std::vector<RequeteRecue> requetes_de(const FauxServeurHttp& serveur, const std::string& prefixe) {
  std::vector<RequeteRecue> r;
  for (auto& q : serveur.requetes())
    if (q.chemin.rfind(prefixe, 0) == 0) r.push_back(std::move(q));
  return r;
}

// Le texte du dernier message de l'utilisateur dans une requête /api/chat.
std::string dernier_message_utilisateur(const RequeteRecue& q) {
  const ordered_json corps = *json::parse(q.corps);
  std::string texte;
  for (const auto& m : corps.at("messages"))
    if (m.value("role", "") == "user") texte = m.value("content", "");
  return texte;
}

TEST(QuestionsTmux, AnnuleesParCtrlDEtCtrlC) {
  VelmoraTmux b;
  b.serveur.repondre_suite("POST", "/api/chat",
                           {reponse_outil("run", {{"command", "echo confirme-$((6*7))"}}), reponse_texte("fini")});
  const SessionTmux& t =
      b.lancer({}, {{"NO_COLOR", "1"}, {"VELMORA_CLOUD_URL", b.serveur.url()}, {"VELMORA_RUN_MODE", "ask"}});
  ASSERT_TRUE(t.attendre("Velmora › ")) << t.ecran();

  struct Cas {
    const char* ligne;
    const char* reponse;  // tapée à la question du courriel avant la touche (vide : aucune)
    const char* question;
    const char* touche;
  };
  const std::vector<Cas> cas = {
      {"/cloud login", "", "email :", "C-d"},
      {"/cloud login", "", "email :", "C-c"},
      {"/cloud register", "a@b.fr", "mot de passe :", "C-d"},
      {"/cloud login", "a@b.fr", "mot de passe :", "C-c"},
  };
  int n = 0;
  std::map<std::string, int> vues;  // questions posées, par invite
  for (const Cas& c : cas) {
    SCOPED_TRACE(std::string(c.ligne) + " " + c.touche);
    ++n;
    t.touches({c.ligne, "Enter"});
    ASSERT_TRUE(t.attendre("email :", n)) << t.ecran();
    if (*c.reponse != '\0') {
      t.touches({c.reponse, "Enter"});
      ASSERT_TRUE(t.attendre(c.question, ++vues[c.question])) << t.ecran();
    }
    t.touches({c.touche});
    ASSERT_TRUE(t.attendre("· connexion annulée", n)) << t.ecran(200);
    ASSERT_TRUE(t.attendre("Velmora › ", n + 1)) << t.ecran(200);
  }
  EXPECT_TRUE(requetes_de(b.serveur, "/api/auth/").empty());

  // La confirmation d'un run : Ctrl-D refuse, la commande ne tourne pas, la requête continue.
  t.touches({"lance", "Enter"});
  ASSERT_TRUE(t.attendre("Exécuter ? [o] oui")) << t.ecran();
  t.touches({"C-d"});
  ASSERT_TRUE(t.attendre("fini")) << t.ecran(200);
  EXPECT_EQ(t.ecran(200).find("confirme-42"), std::string::npos) << t.ecran(200);

  t.touches({"C-d"});
  ASSERT_TRUE(t.attendre("FIN-DU-TEST")) << t.ecran(200);
  const std::string e = t.ecran(200);
  EXPECT_NE(e.find("statut=0"), std::string::npos) << e;
  EXPECT_EQ(b.espace.lire("stty-avant"), b.espace.lire("stty-apres"));
}

TEST(QuestionsTmux, FlechesAuPromptSimple) {
  VelmoraTmux b;
  b.serveur.repondre("POST", "/api/chat", reponse_texte("salut"));
  const SessionTmux& t = b.lancer({"--plain"});
  ASSERT_TRUE(t.attendre("> /")) << t.ecran();
  // Flèches seules : une ligne vide une fois les séquences retirées, rien n'est envoyé.
  t.touches({"Up", "Up", "Left", "Enter"});
  ASSERT_TRUE(t.attendre("> /", 2)) << t.ecran();
  t.touches({"Up", "bon", "Right", "jour", "Escape", "Enter"});
  ASSERT_TRUE(t.attendre("salut")) << t.ecran();
  const auto chats = requetes_de(b.serveur, "/api/chat");
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(dernier_message_utilisateur(chats[0]), "bonjour");
  t.touches({"C-d"});
  ASSERT_TRUE(t.attendre("FIN-DU-TEST")) << t.ecran();
}

TEST(QuestionsTmux, LignesTapeesDAvanceAuPromptSimple) {
  VelmoraTmux b;
  b.serveur.repondre("POST", "/api/chat", reponse_texte("vu"));
  const SessionTmux& t = b.lancer({"--plain"});
  ASSERT_TRUE(t.attendre("> /")) << t.ecran();
  // Trois lignes tapées d'un coup, puis un collage encadré de trois lignes : chacune part, dans l'ordre.
  t.litteral("un\ndeux\ntrois\n");
  ASSERT_TRUE(t.attendre("vu", 3)) << t.ecran();
  t.litteral("\x1b[200~quatre\ncinq\nsix\n\x1b[201~");
  ASSERT_TRUE(t.attendre("vu", 6)) << t.ecran();
  // Une fin d'entrée tapée d'avance derrière une ligne finit la session après elle.
  t.litteral("sept\n\x04");
  ASSERT_TRUE(t.attendre("FIN-DU-TEST")) << t.ecran();
  EXPECT_NE(t.ecran(200).find("statut=0"), std::string::npos) << t.ecran(200);
  std::vector<std::string> recues;
  for (const auto& q : requetes_de(b.serveur, "/api/chat")) recues.push_back(dernier_message_utilisateur(q));
  EXPECT_EQ(recues, (std::vector<std::string>{"un", "deux", "trois", "quatre", "cinq", "six", "sept"})) << t.ecran();
  // Une ligne gardée d'avance est montrée après l'invite quand son tour vient.
  EXPECT_NE(t.ecran(200).find(" $ trois\n"), std::string::npos) << t.ecran(200);
}

TEST(QuestionsTmux, CtrlCOublieLesLignesTapeesDAvance) {
  VelmoraTmux b;
  ReponseScriptee bloquee = reponse_texte("jamais");
  bloquee.bloquer = true;
  bloquee.corps.clear();
  b.serveur.repondre_suite("POST", "/api/chat", {bloquee, reponse_texte("vu")});
  const SessionTmux& t = b.lancer({"--plain"});
  ASSERT_TRUE(t.attendre("> /")) << t.ecran();
  t.litteral("un\ndeux\ntrois\n");
  bool recue = false;
  for (int i = 0; i < 500 && !recue; ++i) {
    recue = !requetes_de(b.serveur, "/api/chat").empty();
    if (!recue) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(recue) << t.ecran();
  // Ctrl-C coupe la requête et jette la frappe d'avance : la ligne suivante est celle tapée ensuite.
  t.touches({"C-c"});
  ASSERT_TRUE(t.attendre("> /", 2)) << t.ecran();
  t.touches({"quatre", "Enter"});
  ASSERT_TRUE(t.attendre("vu")) << t.ecran();
  std::vector<std::string> recues;
  for (const auto& q : requetes_de(b.serveur, "/api/chat")) recues.push_back(dernier_message_utilisateur(q));
  EXPECT_EQ(recues, (std::vector<std::string>{"un", "quatre"})) << t.ecran();
  t.touches({"C-d"});
  ASSERT_TRUE(t.attendre("FIN-DU-TEST")) << t.ecran();
}

TEST(QuestionsTmux, TerminalMuetSansPleinEcranNiCouleurs) {
  VelmoraTmux b;
  b.serveur.repondre("POST", "/api/chat", reponse_texte("salut"));
  const SessionTmux& t = b.lancer({}, {{"TERM", "dumb"}});
  ASSERT_TRUE(t.attendre("Velmora › ")) << t.ecran();
  EXPECT_EQ(texte::trim(t.tmux({"display-message", "-p", "-t", "s", "#{alternate_on}"}).sortie.texte()), "0");
  // Prompt simple : la ligne est lue telle quelle par le terminal, flèches comprises, puis nettoyée.
  t.touches({"bonjour", "Up", "Enter"});
  ASSERT_TRUE(t.attendre("salut")) << t.ecran();
  const auto chats = requetes_de(b.serveur, "/api/chat");
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(dernier_message_utilisateur(chats[0]), "bonjour");
  const std::string brut = t.tmux({"capture-pane", "-p", "-e", "-t", "s", "-S", "-200"}).sortie.texte();
  EXPECT_EQ(brut.find("38;2;"), std::string::npos) << brut;
  t.touches({"C-d"});
  ASSERT_TRUE(t.attendre("FIN-DU-TEST")) << t.ecran();
  EXPECT_NE(t.ecran(200).find("statut=0"), std::string::npos) << t.ecran(200);
  EXPECT_EQ(b.espace.lire("stty-avant"), b.espace.lire("stty-apres"));
}

}  // namespace
}  // namespace velmora::test
