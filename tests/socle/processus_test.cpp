#include "socle/processus.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "outils/fixtures.hpp"

using namespace velmora::processus;
using namespace std::chrono_literals;
using velmora::test::DossierTemp;
using velmora::test::FauxProgrammes;

namespace {

Options sh(const std::string& script) {
  Options o;
  o.argv = {"/bin/sh", "-c", script};
  return o;
}

// Vrai si le processus `pid` a disparu (ou n'est plus qu'un zombie en attente de son parent).
bool disparu(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    if (!f) return true;
    std::string ligne;
    std::getline(f, ligne);
    auto p = ligne.rfind(')');
    if (p != std::string::npos && p + 2 < ligne.size() && ligne[p + 2] == 'Z') return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

}  // namespace

TEST(Processus, SortiesCodesEtSignaux) {
  struct Cas {
    std::string script;
    std::string sortie, erreurs;
    int code;
  } cas[] = {
      {"echo out; echo err >&2; exit 3", "out\n", "err\n", 3},
      {"printf 'a\\000b\\377'", std::string("a\0b\377", 4), "", 0},
      {"cat", "", "", 0},  // l'entrée vient de /dev/null : pas d'attente
      {"echo x; kill -9 $$", "x\n", "", -9},
  };
  for (const auto& c : cas) {
    auto r = executer(sh(c.script));
    ASSERT_TRUE(r.lance) << c.script;
    EXPECT_EQ(r.sortie.texte(), c.sortie) << c.script;
    EXPECT_EQ(r.erreurs.texte(), c.erreurs) << c.script;
    EXPECT_EQ(r.code, c.code) << c.script;
    EXPECT_FALSE(r.delai_depasse || r.annule || r.sortie.tronquee());
  }
}

TEST(Processus, GrosVolumeBorneTeteEtQueue) {
  auto o = sh("head -c 3000000 /dev/zero | tr '\\000' x; printf FIN; echo err >&2");
  o.max_tete = 100;
  o.max_queue = 50;
  auto r = executer(o);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.sortie.total, 3000003u);
  EXPECT_TRUE(r.sortie.tronquee());
  EXPECT_EQ(r.sortie.tete, std::string(100, 'x'));
  EXPECT_EQ(r.sortie.queue, std::string(47, 'x') + "FIN");
  EXPECT_EQ(r.erreurs.texte(), "err\n");
  EXPECT_FALSE(r.erreurs.tronquee());
}

TEST(Processus, EntreeFusionCwdEtEnvironnement) {
  DossierTemp d;
  auto o = sh("cat; pwd; echo \"$VELMORA_X\" >&2");
  o.entree = std::string(1 << 20, 'e') + "!";
  o.cwd = d.chemin().string();
  o.env = Environnement{{"VELMORA_X", "valeur"}, {"PATH", "/usr/bin:/bin"}};
  o.fusionner_sorties = true;
  o.max_tete = 2 << 20;
  auto r = executer(o);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.erreurs.total, 0u);
  EXPECT_EQ(r.sortie.texte(), std::string(1 << 20, 'e') + "!" + d.chemin().string() + "\nvaleur\n");

  // Un enfant qui ne lit pas son entrée ne fait pas échouer l'appel (ni tomber le processus par SIGPIPE).
  auto p = sh("exit 0");
  p.entree = std::string(4 << 20, 'e');
  EXPECT_EQ(executer(p).code, 0);
}

TEST(Processus, RechercheDansLePathDeLEnfantEtEchecsDeLancement) {
  FauxProgrammes fp;
  fp.creer("velmora-essai", "echo essai");
  EXPECT_EQ(chercher_programme("velmora-essai"), (fp.dossier() / "velmora-essai").string());
  Environnement sans{{"PATH", "/usr/bin:/bin"}};
  EXPECT_FALSE(chercher_programme("velmora-essai", &sans));
  EXPECT_FALSE(chercher_programme("/tmp"));  // un dossier n'est pas un programme
  EXPECT_EQ(chercher_programme("/bin/sh"), "/bin/sh");

  Options o;
  o.argv = {"velmora-essai"};
  o.env = Environnement{{"PATH", fp.dossier().string()}};
  auto r = executer(o);
  EXPECT_TRUE(r.lance);
  EXPECT_EQ(r.sortie.texte(), "essai\n");

  o.env = sans;
  r = executer(o);
  EXPECT_FALSE(r.lance);
  EXPECT_NE(r.erreur.find("Fichier ou dossier introuvable"), std::string::npos) << r.erreur;
  EXPECT_NE(r.erreur.find("velmora-essai"), std::string::npos);

  auto c = sh("true");
  c.cwd = "/nexiste/pas";
  r = executer(c);
  EXPECT_FALSE(r.lance);
  EXPECT_NE(r.erreur.find("/nexiste/pas"), std::string::npos);

  Options vide;
  EXPECT_FALSE(executer(vide).lance);
}

// Un programme qui existe mais ne peut être lancé : la vraie cause, pas « Fichier ou dossier introuvable ».
TEST(Processus, CauseDUnProgrammeQuiNePeutEtreLance) {
  FauxProgrammes fp;
  fp.creer("velmora-non-executable", "echo non");
  std::filesystem::permissions(fp.dossier() / "velmora-non-executable",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::string fichier = (fp.dossier() / "velmora-non-executable").string();
  struct Cas {
    std::string programme;
    std::string erreur;
  } cas[] = {
      {fp.dossier().string(), "Est un dossier: '" + fp.dossier().string() + "'"},
      {fichier, "Permission refusée: '" + fichier + "'"},
      {"velmora-non-executable", "Permission refusée: 'velmora-non-executable'"},  // trouvé dans le PATH
      {fichier + "/x", "N'est pas un dossier: '" + fichier + "/x'"},
  };
  for (const auto& c : cas) {
    Options o;
    o.argv = {c.programme};
    EXPECT_EQ(executer(o).erreur, c.erreur);
    OptionsInteractif oi;
    oi.argv = {c.programme};
    EXPECT_EQ(lancer_interactif(oi).erreur, c.erreur);
  }
}

TEST(Processus, DelaiTueLeGroupeMemeSiSIGTERMEstIgnore) {
  struct Cas {
    std::string script;
    std::chrono::milliseconds grace;
    int code;
    std::string sortie;
  } cas[] = {
      {"echo debut; sleep 30", 0ms, -9, "debut\n"},
      {"trap '' TERM; echo debut; while :; do sleep 0.05; done", 200ms, -9, "debut\n"},
      {"trap 'echo fin; exit 4' TERM; echo debut; while :; do sleep 0.05; done", 3000ms, 4, "debut\nfin\n"},
  };
  for (const auto& c : cas) {
    auto o = sh(c.script);
    o.delai = 300ms;
    o.grace = c.grace;
    auto r = executer(o);
    EXPECT_TRUE(r.delai_depasse) << c.script;
    EXPECT_EQ(r.code, c.code) << c.script;
    EXPECT_EQ(r.sortie.texte(), c.sortie) << c.script;
    EXPECT_LT(r.duree, 5s) << c.script;
  }
}

TEST(Processus, PetitEnfantQuiGardeLesTubes) {
  // Même groupe : tué à l'échéance, l'appel ne l'attend pas.
  auto o = sh("sleep 30 & echo $!");
  o.delai = 300ms;
  auto r = executer(o);
  EXPECT_TRUE(r.delai_depasse);
  EXPECT_EQ(r.code, 0);
  EXPECT_LT(r.duree, 5s);
  EXPECT_TRUE(disparu(std::stoi(r.sortie.texte())));

  // Sorti du groupe (nouvelle session) : hors d'atteinte, mais l'appel rend la main peu après l'échéance.
  auto p = sh("setsid sleep 30 & echo $!");
  p.delai = 300ms;
  r = executer(p);
  EXPECT_TRUE(r.delai_depasse);
  EXPECT_LT(r.duree, 5s);
  pid_t echappe = std::stoi(r.sortie.texte());
  ::kill(echappe, SIGKILL);

  // Un descendant qui a lâché les tubes ne survit pas à la fin normale de l'enfant.
  auto q = sh("sleep 30 >/dev/null 2>&1 & echo $!");
  q.delai = 10s;
  r = executer(q);
  EXPECT_FALSE(r.delai_depasse);
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(disparu(std::stoi(r.sortie.texte())));
}

TEST(Processus, AnnulationDepuisUnAutreFil) {
  std::atomic<bool> annuler{false};
  pid_t lance = 0;
  auto o = sh("echo pret; sleep 30");
  o.annulation = &annuler;
  o.au_lancement = [&](pid_t p) { lance = p; };
  std::thread t([&] {
    std::this_thread::sleep_for(200ms);
    annuler = true;
  });
  auto r = executer(o);
  t.join();
  EXPECT_TRUE(r.annule);
  EXPECT_FALSE(r.delai_depasse);
  EXPECT_EQ(r.code, -9);
  EXPECT_EQ(r.sortie.texte(), "pret\n");
  EXPECT_GT(lance, 0);
  EXPECT_TRUE(disparu(lance));
}

TEST(Processus, AppelsSimultanesNHeritentAucunDescripteur) {
  // Chaque enfant liste ses descripteurs pendant que d'autres fils ouvrent leurs tubes : seuls 0, 1, 2
  // (et le dossier que lit ls) doivent apparaître.
  std::vector<std::thread> fils;
  std::vector<std::string> vus(8);
  for (int i = 0; i < 8; ++i) {
    fils.emplace_back([&, i] {
      for (int k = 0; k < 10; ++k) {
        Options o;
        o.argv = {"ls", "/proc/self/fd"};
        o.entree = "x";
        auto r = executer(o);
        if (r.sortie.texte() != "0\n1\n2\n3\n") vus[i] = r.sortie.texte();
      }
    });
  }
  for (auto& f : fils) f.join();
  for (const auto& v : vus) EXPECT_EQ(v, "");
}

TEST(Processus, SurDonneesRecoitToutMalgreLaCaptureBornee) {
  auto o = sh("head -c 200000 /dev/zero | tr '\\000' o; echo e >&2");
  o.max_tete = 10;
  o.max_queue = 10;
  std::string sortie, erreurs;
  o.sur_donnees = [&](int flux, std::string_view b) { (flux == 1 ? sortie : erreurs).append(b); };
  auto r = executer(o);
  EXPECT_EQ(sortie, std::string(200000, 'o'));
  EXPECT_EQ(erreurs, "e\n");
  EXPECT_EQ(r.sortie.texte(), std::string(20, 'o'));
}

TEST(Processus, EnfantInteractif) {
  OptionsInteractif o;
  o.argv = {"cat"};
  auto c = lancer_interactif(o);
  ASSERT_TRUE(c.lance()) << c.erreur;
  EXPECT_EQ(fin_enfant(c.pid), std::nullopt);
  ASSERT_EQ(::write(c.entree, "bonjour\n", 8), 8);
  std::string lu;
  char b[64];
  for (int i = 0; i < 500 && lu.size() < 8; ++i) {
    ssize_t n = ::read(c.sortie, b, sizeof b);
    if (n > 0) lu.append(b, static_cast<std::size_t>(n));
    else std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(lu, "bonjour\n");
  ::close(c.entree);
  EXPECT_EQ(fin_enfant(c.pid, true), 0);
  EXPECT_EQ(fin_enfant(c.pid), -1);  // déjà attendu
  ::close(c.sortie);

  o.argv = {"velmora-introuvable"};
  auto d = lancer_interactif(o);
  EXPECT_FALSE(d.lance());
  EXPECT_NE(d.erreur.find("velmora-introuvable"), std::string::npos);
}

TEST(Processus, CheminDeLExecutable) {
  const std::string exe = chemin_executable();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe, std::filesystem::canonical("/proc/self/exe").string());
  EXPECT_TRUE(std::filesystem::path(exe).is_absolute());
}

TEST(Processus, UnRappelQuiLeveNeLaissePasLEnfantDerriere) {
  pid_t lance = 0;
  auto o = sh("sleep 30");
  o.au_lancement = [&](pid_t p) {
    lance = p;
    throw std::runtime_error("refus");
  };
  EXPECT_THROW(executer(o), std::runtime_error);
  ASSERT_GT(lance, 0);
  EXPECT_TRUE(disparu(lance));

  auto p = sh("echo $$; sleep 30");
  p.sur_donnees = [](int, std::string_view) { throw std::runtime_error("refus"); };
  p.au_lancement = [&](pid_t x) { lance = x; };
  EXPECT_THROW(executer(p), std::runtime_error);
  EXPECT_TRUE(disparu(lance));
}
