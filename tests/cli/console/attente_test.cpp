#include "cli/console/attente.hpp"

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/ecran_faux.hpp"
#include "outils/capture.hpp"
#include "outils/enfant_terminal.hpp"
#include "outils/fixtures.hpp"
#include "socle/texte.hpp"

namespace velmora::console {
namespace {

using namespace std::chrono_literals;

#define ESC "\x1b"
constexpr const char* EFFACE = "\r" ESC "[K";

std::string image_peinte(std::string_view image) {
  return "  " ESC "[38;2;255;107;26m" + std::string(image) + ESC "[0m " ESC "[2m" ESC "[3mVelmora réfléchit…" ESC "[0m";
}

// Attend, 5 s au plus, que l'écran ait reçu `n` lignes de statut.
bool attendre_statuts(const test::EcranFaux& ecran, std::size_t n) {
  const auto fin = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < fin) {
    std::size_t vus = 0;
    for (const auto& a : ecran.appels()) vus += a.operation == "statut" ? 1 : 0;
    if (vus >= n) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

std::string statuts(const test::EcranFaux& ecran) {
  std::string r;
  for (const auto& a : ecran.appels())
    if (a.operation == "statut") r += (a.donnees.is_null() ? std::string("<efface>") : a.nom) + "|";
  return r;
}

TEST(Attente, LigneSansCouleurs) {
  test::VariablesEnv env;
  env.poser("NO_COLOR", "1");
  EXPECT_EQ(_ligne_attente(_SPINNER_FRAMES[0]), "  ⠋ Velmora réfléchit…");
  EXPECT_EQ(texte::joindre({_SPINNER_FRAMES.begin(), _SPINNER_FRAMES.end()}, ""), "⠋⠙⠹⠸⠼⠴⠦⠧⠇⠏");
}

// Sortie standard redirigée : pas de couleurs, donc ni fil ni écriture, même plein écran actif.
TEST(Attente, SansTerminalRienNEstEcrit) {
  test::CaptureFlux sortie(1);
  {
    // Aucun fil d'animation : rien ne peut dessiner, ni maintenant ni plus tard.
    Thinking t;
    EXPECT_FALSE(t.anime());
  }
  EXPECT_EQ(sortie.finir(), "");
}

TEST(Attente, DrapeauDeFrappe) {
  marquer_saisie(true);
  EXPECT_TRUE(saisie_en_cours());
  marquer_saisie(false);
  EXPECT_FALSE(saisie_en_cours());
}

// Enfant lancé dans un pseudo-terminal : couleurs actives.
TEST(AttenteEnfant, DISABLED_dans_un_terminal) {
  if (std::getenv("VELMORA_ENFANT_ATTENTE") == nullptr) GTEST_SKIP();
  // Appel plus court qu'une image : une image quand même, puis l'effacement.
  test::debut_brut("court");
  { Thinking t; }
  test::fin_brut("court");

  test::debut_brut("long");
  const auto debut = std::chrono::steady_clock::now();
  {
    Thinking t;
    std::this_thread::sleep_for(450ms);
  }
  const auto duree = std::chrono::steady_clock::now() - debut;
  test::fin_brut("long");
  test::montrer_valeur("duree_long",
                       std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(duree).count()));

  // Frappe d'avance pendant tout l'appel : aucune image, mais l'effacement final a lieu.
  test::debut_brut("frappe");
  marquer_saisie(true);
  {
    Thinking t;
    std::this_thread::sleep_for(250ms);
  }
  marquer_saisie(false);
  test::fin_brut("frappe");

  // Une question attend sa réponse au terminal : ni image ni effacement.
  test::debut_brut("question");
  {
    const QuestionEnCours question;
    Thinking t;
    std::this_thread::sleep_for(200ms);
  }
  test::fin_brut("question");

  // L'échec de l'appel passe la garde tel quel ; la ligne est effacée.
  test::debut_brut("echec");
  try {
    Thinking t;
    throw std::runtime_error("boum");
  } catch (const std::runtime_error& e) {
    test::fin_brut("echec");
    test::montrer_valeur("exception", e.what());
  }

  ::setenv("NO_COLOR", "1", 1);
  test::debut_brut("no_color");
  {
    Thinking t;
    std::this_thread::sleep_for(150ms);
  }
  test::fin_brut("no_color");
  ::unsetenv("NO_COLOR");

  // Plein écran : les images vont à la ligne de statut seulement, retirée à la sortie.
  {
    test::EcranFaux ecran;
    test::debut_brut("plein_ecran");
    {
      Thinking t;
      attendre_statuts(ecran, 3);
    }
    test::fin_brut("plein_ecran");
    test::montrer_valeur("statuts", statuts(ecran));
  }

  // Frappe d'avance puis reprise : pas d'image pendant la frappe, puis l'image que le cycle a atteinte.
  {
    test::EcranFaux ecran;
    marquer_saisie(true);
    Thinking t;
    std::this_thread::sleep_for(200ms);
    test::montrer_valeur("pendant_frappe", statuts(ecran));
    marquer_saisie(false);
    attendre_statuts(ecran, 1);
    test::montrer_valeur("apres_frappe", statuts(ecran));
  }

  // La session plein écran s'arrête pendant l'appel : les images suivantes vont au terminal.
  {
    test::EcranFaux ecran;
    test::debut_brut("ecran_arrete");
    {
      Thinking t;
      attendre_statuts(ecran, 1);
      ecran.poser_actif(false);
      std::this_thread::sleep_for(500ms);
    }
    test::fin_brut("ecran_arrete");
  }
}

// Découpe une sortie brute de l'indicateur en images (sans leur « \r ») et dit si elle finit par
// l'effacement.
std::vector<std::string> images(std::string brut, bool& efface) {
  efface = brut.size() >= 4 && brut.compare(brut.size() - 4, 4, EFFACE) == 0;
  if (efface) brut.resize(brut.size() - 4);
  std::vector<std::string> r;
  for (const std::string& m : texte::decouper(brut, "\r"))
    if (!m.empty()) r.push_back(m);
  return r;
}

TEST(Attente, DansUnPseudoTerminal) {
  auto r = test::lancer_enfant_terminal("AttenteEnfant.DISABLED_dans_un_terminal", "VELMORA_ENFANT_ATTENTE");
  ASSERT_EQ(r.count("court"), 1u) << "l'enfant n'a rien imprimé";

  EXPECT_EQ(r.at("court"), "\r" + image_peinte("⠋") + EFFACE);

  bool efface = false;
  const auto longues = images(r.at("long"), efface);
  EXPECT_TRUE(efface) << r.at("long");
  ASSERT_GE(longues.size(), 1u);
  // Une image tout de suite puis une par intervalle de 80 ms au plus, dans l'ordre du cycle.
  const long duree = std::stol(r.at("duree_long"));
  EXPECT_LE(static_cast<long>(longues.size()), duree / 80 + 2);
  for (std::size_t i = 0; i < longues.size(); ++i)
    EXPECT_EQ(longues[i], image_peinte(_SPINNER_FRAMES[i % _SPINNER_FRAMES.size()])) << i;

  EXPECT_EQ(r.at("frappe"), EFFACE);
  EXPECT_EQ(r.at("question"), "");
  EXPECT_EQ(r.at("echec"), "\r" + image_peinte("⠋") + EFFACE);
  EXPECT_EQ(r.at("exception"), "boum");
  EXPECT_EQ(r.at("no_color"), "");

  EXPECT_EQ(r.at("plein_ecran"), "");
  const std::string& s = r.at("statuts");
  EXPECT_EQ(s.rfind(image_peinte("⠋") + "|" + image_peinte("⠙") + "|" + image_peinte("⠹") + "|", 0), 0u) << s;
  EXPECT_EQ(s.substr(s.size() - 9), "<efface>|") << s;

  EXPECT_EQ(r.at("pendant_frappe"), "");
  const std::string& apres = r.at("apres_frappe");
  ASSERT_FALSE(apres.empty());
  EXPECT_NE(apres.substr(0, apres.find('|')), image_peinte("⠋")) << apres;

  const auto terminal = images(r.at("ecran_arrete"), efface);
  EXPECT_TRUE(efface);
  EXPECT_GE(terminal.size(), 1u);
}

}  // namespace
}  // namespace velmora::console
