// Journal plein écran : découpe en lignes brutes, pliage, cache des fragments, blocs de code et traces
// d'outil cliquables.
#include "cli/console/plein_ecran/journal.hpp"

#include <gtest/gtest.h>

#include "cli/console/traces.hpp"

namespace velmora::console::plein {
namespace {

const std::string ROUGE = "\x1b[31m", GRAS = "\x1b[1m", RAZ = "\x1b[0m";

TEST(PleinEcranJournal, EclaterReporteLeStyleOuvert) {
  struct Cas {
    std::string texte;
    std::vector<std::string> attendu;
  };
  const std::vector<Cas> cas = {
      {"abc", {"abc"}},
      {"", {""}},
      {"a\nb\n", {"a", "b", ""}},
      {ROUGE + "mot\nautre", {ROUGE + "mot", ROUGE + "autre"}},
      {ROUGE + "mot" + RAZ + "\nautre", {ROUGE + "mot" + RAZ, "autre"}},
      {GRAS + ROUGE + "mot\nautre", {GRAS + ROUGE + "mot", GRAS + ROUGE + "autre"}},
      {"\x1b[m\nx", {"\x1b[m", "\x1b[mx"}},
      // « ESC [ » sans « m » sur la même ligne : des caractères ordinaires.
      {"a\x1b[12\nm", {"a\x1b[12", "m"}},
      {"t\ta\r", {"t\ta\r"}},
  };
  for (const auto& c : cas) EXPECT_EQ(_eclater(c.texte), c.attendu) << c.texte;
}

TEST(PleinEcranJournal, PlierALaLargeur) {
  EXPECT_EQ(_plier("abcdefghijklmnopqrst", 8),
            (std::vector<std::string>{"abcdefgh" + RAZ, "ijklmnop" + RAZ, "qrst"}));
  // Un large qui ne tient plus passe seul à la rangée suivante.
  EXPECT_EQ(_plier("abcdefg界", 8), (std::vector<std::string>{"abcdefg" + RAZ, "界"}));
  // Seule la dernière séquence est reprise.
  const auto r = _plier(GRAS + ROUGE + std::string(20, 'x'), 8);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[1], ROUGE + std::string(8, 'x') + RAZ);
  EXPECT_EQ(r[2], ROUGE + std::string(4, 'x'));
  // Sous 8 colonnes : rien n'est plié.
  EXPECT_EQ(_plier(std::string(100, 'y'), 7), (std::vector<std::string>{std::string(100, 'y')}));
  // Une marque sans chasse reste sur la rangée pleine.
  EXPECT_EQ(_plier("abcdefghe\u0301z", 8).size(), 2u);
  EXPECT_EQ(_plier("abcdefgh\u0301z", 8)[0], "abcdefgh\u0301" + RAZ);
  EXPECT_EQ(_plier("", 8), (std::vector<std::string>{""}));
}

TEST(PleinEcranJournal, FragmentsEnCache) {
  Journal j;
  EXPECT_EQ(j.fragments(80).size(), 1u);
  EXPECT_EQ(j.nb_frags(), 0u);
  j.ajouter_texte(std::string(20, 'a') + "\nb");
  ASSERT_EQ(j.fragments(10).size(), 3u);
  EXPECT_EQ(j.origine(), (std::vector<long>{0, 0, 1}));
  const auto plis = j.plis();
  j.fragments(10);
  EXPECT_EQ(j.plis(), plis) << "rien à replier";
  j.ajouter_texte("c\nd\ne");
  j.fragments(10);
  EXPECT_EQ(j.plis(), plis + 3) << "seules les nouvelles lignes";
  j.invalider_frags();
  j.fragments(10);
  EXPECT_EQ(j.plis(), plis + 3 + 5);
  j.fragments(12);
  EXPECT_EQ(j.plis(), plis + 3 + 5 + 5) << "autre largeur : tout est replié";
  EXPECT_EQ(_texte_frag(_fragment(j.fragments(12)[0])), std::string(12, 'a'));
  // Le lecteur ANSI ne garde que le texte visible.
  EXPECT_EQ(_texte_frag(_fragment(ROUGE + "rouge" + RAZ + "\x1b]52;c;eA==\x1b\\")), "rouge");
}

TEST(PleinEcranJournal, BlocsDeCode) {
  Journal j;
  for (int i = 0; i < 20; ++i) j.ajouter_texte("l");
  std::vector<std::string> lignes(12, "x");
  j.poser_reponse(lignes, {{4, 8, "code"}, {9, 10, " \n "}});
  ASSERT_EQ(j.blocs().size(), 1u);
  EXPECT_EQ(j.blocs()[0].debut, 24);
  EXPECT_EQ(j.blocs()[0].fin, 28);
  EXPECT_EQ(j.code_du_fragment(-1), "");
  EXPECT_EQ(j.code_du_fragment(28), "code") << "cache vide : indice brut";
  EXPECT_EQ(j.code_du_fragment(29), "");
  j.fragments(80);
  EXPECT_EQ(j.code_du_fragment(24), "code");
}

TEST(PleinEcranJournal, TracesCliquables) {
  Journal j;
  j.ajouter_texte("avant");
  j.poser_outil_debut("ls", {{"path", "."}});
  j.ajouter_texte("pendant");
  j.poser_outil_fin("ls", "{\"entries\": []}");
  j.poser_reponse({"b0", "b1", "b2"}, {{0, 2, "code"}});
  ASSERT_EQ(j.brut().size(), 7u);
  EXPECT_EQ(j.brut()[1], ligne_outil_debut("ls", {{"path", "."}}));
  EXPECT_EQ(j.brut()[3], ligne_outil_fin("ls", "{\"entries\": []}"));
  j.fragments(80);
  EXPECT_EQ(j.basculer_action(0), -1);
  // Un clic sur le début ouvre le détail sous la ligne de fin ; les deux flèches changent.
  ASSERT_EQ(j.basculer_action(1), 1);
  const auto detail = lignes_detail_outil("ls", {{"path", "."}}, "{\"entries\": []}");
  const long n = static_cast<long>(detail.size());
  EXPECT_EQ(j.brut()[4], detail[0]);
  EXPECT_EQ(j.brut()[1], ligne_outil_debut("ls", {{"path", "."}}, true));
  EXPECT_EQ(j.brut()[3], ligne_outil_fin("ls", "{\"entries\": []}", true));
  EXPECT_EQ(j.blocs()[0].debut, 4 + n) << "le bloc de code suit le détail";
  j.fragments(80);
  EXPECT_EQ(j.code_du_fragment(4 + n), "code");
  // Un clic sur une ligne du détail le referme et retire exactement ses lignes.
  EXPECT_EQ(j.basculer_action(4), 0);
  EXPECT_EQ(j.brut().size(), 7u);
  EXPECT_EQ(j.blocs()[0].debut, 4);
  EXPECT_EQ(j.brut()[1], ligne_outil_debut("ls", {{"path", "."}}));
}

TEST(PleinEcranJournal, TraceEnCoursEtFinsAppariees) {
  Journal j;
  j.poser_outil_debut("read", {{"path", "a"}});
  j.poser_outil_debut("read", {{"path", "b"}});
  j.fragments(80);
  // Détail d'un appel en cours : sous sa ligne de début, « En cours… ».
  ASSERT_EQ(j.basculer_action(0), 1);
  EXPECT_EQ(j.actions()[0].detail_debut, 1);
  EXPECT_EQ(j.actions()[1].ligne_debut, 1 + j.actions()[0].detail_n) << "l'action suivante est décalée";
  // La première fin complète le départ le plus récent ; le détail ouvert se ferme d'abord.
  j.poser_outil_fin("read", "r1");
  EXPECT_EQ(j.actions()[1].resultat, "r1");
  EXPECT_FALSE(j.actions()[0].termine);
  j.poser_outil_fin("read", "r2");
  EXPECT_EQ(j.actions()[0].resultat, "r2");
  EXPECT_FALSE(j.actions()[0].expandu);
  EXPECT_EQ(j.brut().size(), 4u);
  // Une fin sans départ : une action à elle seule, montrée sous la forme de départ.
  j.poser_outil_fin("write", "{}");
  EXPECT_EQ(j.brut().back(), ligne_outil_debut("write", json::Valeur::object()));
  j.fragments(80);
  EXPECT_EQ(j.basculer_action(4), 1);
}

}  // namespace
}  // namespace velmora::console::plein
