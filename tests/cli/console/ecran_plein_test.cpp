// La session plein écran menée à travers un pseudo-terminal et lue dans libvterm : disposition des
// rangées, écrivains selon l'état de l'écran, défilement et barre de retour, trace ouverte d'un clic,
// sélection surlignée, confirmation, questions posées dans le champ de saisie, interruption d'une
// commande enregistrée, ligne en attente rejouée, échec d'un tour et sortie.
#include "cli/console/ecran_plein.hpp"

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "cli/saisie.hpp"
#include "outils/vterm.hpp"
#include "outils/sans_completion.hpp"
#include "terminal/sequences.hpp"

namespace velmora::console {
namespace {

using namespace std::chrono_literals;

using test::SansCompletion;

// Un écran plein écran lancé sur un pseudo-terminal ; sa sortie nourrit un terminal virtuel.
class EcranSurPty {
 public:
  using Tour = std::function<void(EcranPlein&, const std::string&)>;
  EcranSurPty(int lignes, int colonnes, Tour tour, std::function<void(EcranPlein&)> avant = {})
      : _vt(lignes, colonnes) {
    winsize ws{static_cast<unsigned short>(lignes), static_cast<unsigned short>(colonnes), 0, 0};
    if (::openpty(&_maitre, &_esclave, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty");
    if (avant) avant(ecran);
    _lecteur = std::thread([this] { _lire(); });
    _ui = std::thread([this, tour] {
      ecran.lancer(
          _session, "modele-essai", [this, tour](const std::string& l) { tour(ecran, l); },
          {_esclave, _esclave, std::make_shared<SansCompletion>()});
      _fini = true;
    });
    attendre([](const std::string& e) { return e.find("Velmora ›") != std::string::npos; });
  }
  ~EcranSurPty() {
    if (!_fini) envoyer("\x03\x03");  // Ctrl-C : interrompt le tour s'il y en a un, puis ferme
    if (_ui.joinable()) _ui.join();
    _arret = true;
    _lecteur.join();
    ::close(_maitre);
    ::close(_esclave);
  }

  void envoyer(std::string_view octets) { (void)!::write(_maitre, octets.data(), octets.size()); }
  std::vector<std::string> lignes() {
    const auto v = _entre_trames();
    return _vt.ecran();
  }
  std::string texte() {
    std::string t;
    for (const auto& l : lignes()) t += l + "\n";
    return t;
  }
  int rangee(const std::string& morceau) {
    const auto l = lignes();
    for (std::size_t i = 0; i < l.size(); ++i)
      if (l[i].find(morceau) != std::string::npos) return static_cast<int>(i);
    return -1;
  }
  test::TerminalVirtuel::Position curseur() {
    const auto v = _entre_trames();
    return _vt.curseur();
  }
  test::TerminalVirtuel::Cellule cellule(int r, int c) {
    const auto v = _entre_trames();
    return _vt.cellule(r, c);
  }
  // Tous les octets écrits par l'écran depuis l'ouverture.
  std::string sortie() {
    std::lock_guard v(_m);
    return _sortie;
  }
  bool attendre(const std::function<bool(const std::string&)>& ok) {
    for (int i = 0; i < 500; ++i) {
      if (ok(texte())) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Attend le texte, puis que l'écran ne change plus (une trame peut arriver en plusieurs lectures).
  bool voir(const std::string& morceau) {
    if (!attendre([&](const std::string& e) { return e.find(morceau) != std::string::npos; })) return false;
    std::string avant = texte();
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(30ms);
      std::string maintenant = texte();
      if (maintenant == avant) return true;
      avant = std::move(maintenant);
    }
    return true;
  }
  bool plus_voir(const std::string& morceau) {
    return attendre([&](const std::string& e) { return e.find(morceau) == std::string::npos; });
  }
  bool fini() {
    for (int i = 0; i < 500 && !_fini; ++i) std::this_thread::sleep_for(10ms);
    return _fini;
  }
  // Clic (appui puis relâchement) en (x, y) depuis 0.
  void clic(int x, int y) { envoyer(souris(0, x, y, false) + souris(0, x, y, true)); }
  static std::string souris(int b, int x, int y, bool relache) {
    return "\x1b[<" + std::to_string(b) + ";" + std::to_string(x + 1) + ";" + std::to_string(y + 1) +
           (relache ? "m" : "M");
  }

  EcranPlein ecran;

 private:
  // Verrou pris entre deux trames (aucune mise à jour synchronisée ouverte), attendu 5 s au plus : une
  // trame qui arrive en plusieurs lectures n'est jamais lue à moitié.
  std::unique_lock<std::mutex> _entre_trames() {
    std::unique_lock v(_m);
    _lu.wait_for(v, 5s, [this] {
      const auto debut = _sortie.rfind(terminal::sequences::SYNCHRO_DEBUT);
      return debut == std::string::npos || _sortie.find(terminal::sequences::SYNCHRO_FIN, debut) != std::string::npos;
    });
    return v;
  }
  void _lire() {
    char b[8192];
    while (!_arret) {
      pollfd p{_maitre, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::read(_maitre, b, sizeof b);
      if (n <= 0) continue;
      std::lock_guard v(_m);
      _vt.ecrire(std::string_view(b, static_cast<std::size_t>(n)));
      _sortie.append(b, static_cast<std::size_t>(n));
      _lu.notify_all();
    }
  }

  commandes::Session _session;
  test::TerminalVirtuel _vt;
  std::string _sortie;
  std::mutex _m;
  std::condition_variable _lu;  // des octets sont arrivés
  int _maitre = -1, _esclave = -1;
  std::thread _lecteur, _ui;
  std::atomic<bool> _fini{false}, _arret{false};
};

const auto RIEN = [](EcranPlein&, const std::string&) {};
// Un morceau de la règle (plus large que le cadre du bandeau).
std::string regle() {
  std::string r;
  for (int i = 0; i < 60; ++i) r += "─";
  return r;
}

TEST(EcranPleinPty, DispositionEtEcrivainsSelonLEtat) {
  EcranSurPty t(24, 80, RIEN, [](EcranPlein& e) {
    e.ecrire("AVANT-LE-LANCEMENT");
    e.statut("statut-ignoré");
  });
  const auto l = t.lignes();
  // Bandeau de 10 rangées (20 à 27 lignes), journal, règle, saisie, aide.
  EXPECT_NE(l[8].find("[■] Velmora  ·  agent local"), std::string::npos) << t.texte();
  EXPECT_EQ(t.rangee(regle()), 21) << t.texte();
  EXPECT_EQ(l[22].rfind("  [■] Velmora ›  $", 0), 0u) << l[22];
  EXPECT_EQ(l[23].rfind("  [■] Velmora  │  @ fichier  ·  /  ·  Tab  ·  ↑↓ saisie  ·  PgUp lire", 0), 0u) << l[23];
  // L'accueil est collé au bas du journal ; ce qui a été écrit avant le lancement n'y est plus.
  const int accueil = t.rangee("[■] Velmora  ·  modele-essai");
  EXPECT_GE(accueil, 13) << t.texte();
  EXPECT_EQ(l[20], "") << "la dernière ligne de l'accueil est vide";
  EXPECT_EQ(t.texte().find("AVANT-LE-LANCEMENT"), std::string::npos);
  EXPECT_EQ(t.texte().find("statut-ignoré"), std::string::npos);
  EXPECT_TRUE(t.ecran.actif());
  t.envoyer(" QUIT \r");
  ASSERT_TRUE(t.fini());
  EXPECT_FALSE(t.ecran.actif());
  EXPECT_TRUE(t.ecran.ferme());
  const auto avant = t.ecran.journal().brut().size();
  t.ecran.ecrire("après");
  t.ecran.outil_debut("ls", {});
  t.ecran.ajouter_reponse("après");
  EXPECT_EQ(t.ecran.journal().brut().size(), avant) << "écran fermé : plus rien n'est écrit";
}

TEST(EcranPleinPty, BandeauCourtSousVingtLignes) {
  EcranSurPty t(19, 80, RIEN);
  EXPECT_NE(t.lignes()[1].find("[■] Velmora  ·  agent local"), std::string::npos) << t.texte();
  EXPECT_EQ(t.rangee(regle()), 16) << t.texte();
}

TEST(EcranPleinPty, DefilementBarreDeRetourEtSelection) {
  EcranSurPty t(24, 80, [](EcranPlein& e, const std::string&) {
    std::string s;
    for (int i = 0; i < 60; ++i) s += "ligne-" + std::to_string(i) + (i < 59 ? "\n" : "");
    e.ecrire(s);
  });
  t.envoyer("go\r");
  ASSERT_TRUE(t.voir("ligne-59")) << t.texte();
  EXPECT_EQ(t.texte().find("PgDn ou molette"), std::string::npos);
  // Page précédente : la barre de retour paraît au-dessus de la règle.
  t.envoyer("\x1b[5~");
  ASSERT_TRUE(t.voir("PgDn ou molette pour revenir en bas")) << t.texte();
  EXPECT_EQ(t.rangee("PgDn ou molette"), t.rangee(regle()) - 1);
  EXPECT_EQ(t.texte().find("ligne-59"), std::string::npos);
  // Un clic sur la barre ramène au bout et la cache.
  t.clic(4, t.rangee("PgDn ou molette"));
  ASSERT_TRUE(t.plus_voir("PgDn ou molette")) << t.texte();
  EXPECT_NE(t.texte().find("ligne-59"), std::string::npos);
  // Molette vers le haut n'importe où (ici sur la barre d'aide) : trois lignes plus haut.
  t.envoyer(EcranSurPty::souris(64, 3, 23, false));
  ASSERT_TRUE(t.plus_voir("ligne-59")) << t.texte();
  EXPECT_NE(t.texte().find("ligne-55"), std::string::npos);
  t.envoyer(EcranSurPty::souris(65, 3, 23, false) + EcranSurPty::souris(65, 3, 23, false));
  ASSERT_TRUE(t.voir("ligne-59"));
  // Glisser sur « ligne-58 » : les caractères choisis sont surlignés (fond orange).
  const int r = t.rangee("ligne-58");
  ASSERT_GE(r, 0);
  t.envoyer(EcranSurPty::souris(0, 0, r, false) + EcranSurPty::souris(32, 3, r, false) +
            EcranSurPty::souris(0, 5, r, true));
  ASSERT_TRUE(t.attendre([&](const std::string&) {
    return t.cellule(r, 0).fond == test::TerminalVirtuel::Couleur::de_rvb(0xff6b1a);
  }));
  EXPECT_EQ(t.cellule(r, 4).fond, test::TerminalVirtuel::Couleur::de_rvb(0xff6b1a));
  EXPECT_NE(t.cellule(r, 5).fond, test::TerminalVirtuel::Couleur::de_rvb(0xff6b1a));
  // Le texte choisi part au presse-papiers du terminal.
  const std::string osc52 = terminal::sequences::presse_papiers_osc52("ligne");
  EXPECT_TRUE(t.attendre([&](const std::string&) { return t.sortie().find(osc52) != std::string::npos; }));
}

TEST(EcranPleinPty, TraceCliqueeOuvreEtFermeSonDetail) {
  EcranSurPty t(30, 130, [](EcranPlein& e, const std::string&) {
    e.outil_debut("ls", {{"path", "src"}});
    e.outil_fin("ls", "{\"entries\": []}");
  });
  t.envoyer("go\r");
  ASSERT_TRUE(t.voir("▸")) << t.texte();
  const int r = t.rangee("▸");
  t.clic(4, r);
  ASSERT_TRUE(t.voir("Détail ouvert — recliquer pour fermer")) << t.texte();
  EXPECT_NE(t.texte().find("Demande"), std::string::npos);
  EXPECT_EQ(t.rangee("▸"), t.rangee("clic ▸ détail")) << "les deux lignes montrent ▾ : " << t.texte();
  EXPECT_NE(t.rangee("▾"), -1);
  t.clic(4, t.rangee("Demande"));
  ASSERT_TRUE(t.voir("· Détail fermé")) << t.texte();
  EXPECT_EQ(t.texte().find("Demande"), std::string::npos);
}

TEST(EcranPleinPty, ConfirmationDansLaLigneDeStatut) {
  std::atomic<int> decision{-1};
  EcranSurPty t(30, 100, [&](EcranPlein& e, const std::string&) {
    decision = static_cast<int>(e.demander_confirmation("   "));
  });
  t.envoyer("go\r");
  ASSERT_TRUE(t.voir("! Exécuter ? [o/a/s/N]")) << t.texte();
  EXPECT_NE(t.texte().find("  ! Confirmation requise avant run"), std::string::npos);
  EXPECT_NE(t.texte().find("  (commande vide)"), std::string::npos);
  EXPECT_NE(t.texte().find("  [o] oui  ·  [a] toujours  ·  [s] cette cmd  ·  [N]/Échap] non"), std::string::npos);
  t.envoyer("toujours\r");
  ASSERT_TRUE(t.voir("· run accepté — mode auto")) << t.texte();
  ASSERT_TRUE(t.plus_voir("Exécuter ?")) << t.texte();
  EXPECT_EQ(decision.load(), static_cast<int>(Decision::TOUJOURS));
  // Échap pendant la question : refus, le tour continue.
  t.envoyer("encore\r");
  ASSERT_TRUE(t.voir("! Exécuter ?")) << t.texte();
  t.envoyer("\x1b");
  ASSERT_TRUE(t.voir("· run refusé")) << t.texte();
  for (int i = 0; i < 200 && t.ecran.occupe(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(decision.load(), static_cast<int>(Decision::NON));
}

// La rangée du champ de saisie : celle qui suit la règle.
std::string champ(EcranSurPty& t) {
  const auto l = t.lignes();
  const int r = t.rangee(regle());
  return r >= 0 && r + 1 < static_cast<int>(l.size()) ? l[static_cast<std::size_t>(r) + 1] : std::string();
}

bool attendre_champ(EcranSurPty& t, const std::string& debut) {
  return t.attendre([&](const std::string&) { return champ(t).rfind(debut, 0) == 0; });
}

TEST(EcranPleinPty, QuestionsPoseesDansLeChampDeSaisie) {
  std::mutex m;
  std::vector<std::optional<std::string>> reponses;
  std::vector<std::string> lignes;
  std::atomic<int> tours{0};
  EcranSurPty t(30, 100, [&](EcranPlein& e, const std::string& l) {
    {
      std::lock_guard v(m);
      lignes.push_back(l);
    }
    auto courriel = e.demander_saisie("email : ", false);
    auto secret = courriel ? e.demander_saisie("mot de passe : ", true) : std::nullopt;
    {
      std::lock_guard v(m);
      reponses.push_back(courriel);
      reponses.push_back(secret);
    }
    ++tours;
  });
  t.envoyer("go\r");
  ASSERT_TRUE(attendre_champ(t, "  email :")) << t.texte();
  ASSERT_TRUE(t.attendre([&](const std::string&) { return t.curseur().colonne == 10; })) << "après « email : »";
  t.envoyer(" a@b.c \r");
  ASSERT_TRUE(attendre_champ(t, "  mot de passe :")) << t.texte();
  t.envoyer("s3cr\xc3\xa9t");
  ASSERT_TRUE(attendre_champ(t, "  mot de passe : ******")) << t.texte();
  EXPECT_EQ(champ(t).find("*******"), std::string::npos) << "un caractère non ASCII : une étoile";
  EXPECT_EQ(t.texte().find("s3cr"), std::string::npos) << t.texte();
  t.envoyer("\r");
  for (int i = 0; i < 500 && tours.load() < 1; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(attendre_champ(t, "  [■] Velmora ›")) << t.texte();
  {
    std::lock_guard v(m);
    EXPECT_EQ(reponses, (std::vector<std::optional<std::string>>{" a@b.c ", "s3cr\xc3\xa9t"}));
  }
  // Les réponses ne vont pas à l'historique (Haut rappelle « go ») ; le journal est lu à la fin.
  t.envoyer("\x1b[A");
  ASSERT_TRUE(attendre_champ(t, "  [■] Velmora ›")) << t.texte();
  ASSERT_TRUE(t.attendre([&](const std::string&) { return champ(t).find("$ go") != std::string::npos; })) << t.texte();
  // Rien de plus ancien que « go » : Haut ne change rien ; la lettre tapée ensuite montre que la touche
  // a été traitée.
  t.envoyer("\x1b[AX");
  EXPECT_TRUE(t.attendre([&](const std::string&) { return champ(t).find("$ goX") != std::string::npos; }))
      << champ(t);
  t.envoyer("\x15");  // Ctrl-U

  // Échap annule la question : le fil reçoit « rien », le texte tapé disparaît et n'est pas soumis.
  t.envoyer("encore\r");
  ASSERT_TRUE(attendre_champ(t, "  email :")) << t.texte();
  t.envoyer("x@y.z");
  ASSERT_TRUE(t.voir("x@y.z")) << t.texte();
  t.envoyer("\x1b");
  for (int i = 0; i < 500 && tours.load() < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(t.plus_voir("x@y.z")) << t.texte();
  EXPECT_TRUE(attendre_champ(t, "  [■] Velmora ›")) << t.texte();
  for (int i = 0; i < 200 && t.ecran.occupe(); ++i) std::this_thread::sleep_for(10ms);
  {
    std::lock_guard v(m);
    EXPECT_EQ(reponses.size(), 4u);
    EXPECT_EQ(reponses[2], std::nullopt);
    EXPECT_EQ(lignes, (std::vector<std::string>{"go", "encore"}));
  }

  // Ctrl-C pendant le mot de passe : question abandonnée avec le tour ; hors session : rien à demander.
  t.envoyer("trois\r");
  ASSERT_TRUE(attendre_champ(t, "  email :")) << t.texte();
  t.envoyer("\r");
  ASSERT_TRUE(attendre_champ(t, "  mot de passe :")) << t.texte();
  t.envoyer("\x03");
  ASSERT_TRUE(t.voir("· Ctrl-C encore pour quitter")) << t.texte();
  for (int i = 0; i < 500 && tours.load() < 3; ++i) std::this_thread::sleep_for(10ms);
  {
    std::lock_guard v(m);
    ASSERT_EQ(reponses.size(), 6u);
    EXPECT_EQ(reponses[4], std::optional<std::string>(""));
    EXPECT_EQ(reponses[5], std::nullopt);
  }
  // Le journal, lu une fois l'écran fermé (son fil ne l'écrit plus) : aucune réponse n'y est allée.
  t.envoyer("\x03\x03");  // le second quitte même si le tour n'a pas encore rendu la main
  ASSERT_TRUE(t.fini());
  for (const auto& b : t.ecran.journal().brut()) {
    EXPECT_EQ(b.find("s3cr"), std::string::npos) << b;
    EXPECT_EQ(b.find("a@b.c"), std::string::npos) << b;
    EXPECT_EQ(b.find("x@y.z"), std::string::npos) << b;
  }
  EcranPlein hors_session;
  EXPECT_EQ(hors_session.demander_saisie("email : ", false), std::nullopt);
}

// Commande enregistrée qui ne finit que tuée.
struct ProcessusFaux : ProcessusTour {
  std::atomic<bool> tue{false};
  pid_t pid() const override { return 0; }
  bool termine() const override { return tue.load(); }
  void tuer() override { tue = true; }
};

TEST(EcranPleinPty, InterruptionLigneEnAttenteEtEchec) {
  std::mutex m;
  std::vector<std::string> lignes;
  auto proc = std::make_shared<ProcessusFaux>();
  EcranSurPty t(30, 100, [&](EcranPlein& e, const std::string& l) {
    {
      std::lock_guard v(m);
      lignes.push_back(l);
    }
    if (l == "boom") throw std::runtime_error("boom raté");
    if (l == "coupe") throw InterruptionClavier{};
    if (l == "inconnu") throw 42;
    if (l != "longue") return;
    ProcessusEnregistre garde(e, proc);
    for (int i = 0; i < 500 && !proc->termine(); ++i) std::this_thread::sleep_for(10ms);
  });
  t.envoyer("longue\r");
  ASSERT_TRUE(t.voir("› longue"));
  for (int i = 0; i < 200 && !t.ecran.occupe(); ++i) std::this_thread::sleep_for(10ms);
  // Une ligne tapée pendant le tour l'interrompt (la commande est tuée) puis part à son tour.
  t.envoyer("suivante\r");
  ASSERT_TRUE(t.voir("› suivante")) << t.texte();
  EXPECT_TRUE(proc->tue.load());
  t.envoyer("boom\r");
  ASSERT_TRUE(t.voir("  × boom raté")) << t.texte();
  // Une interruption clavier finit le tour sans rien écrire ; tout autre échec est écrit au journal.
  t.envoyer("coupe\r");
  ASSERT_TRUE(t.voir("› coupe")) << t.texte();
  t.envoyer("inconnu\r");
  ASSERT_TRUE(t.voir("  × erreur inconnue")) << t.texte();
  std::lock_guard v(m);
  EXPECT_EQ(lignes, (std::vector<std::string>{"longue", "suivante", "boom", "coupe", "inconnu"}));
}

TEST(EcranPleinPty, DoubleCtrlCPendantUnTour) {
  auto proc = std::make_shared<ProcessusFaux>();
  EcranSurPty t(30, 100, [&](EcranPlein& e, const std::string&) {
    ProcessusEnregistre garde(e, proc);
    for (int i = 0; i < 500 && !proc->termine(); ++i) std::this_thread::sleep_for(10ms);
  });
  t.envoyer("x\r");
  for (int i = 0; i < 200 && !t.ecran.occupe(); ++i) std::this_thread::sleep_for(10ms);
  t.envoyer("\x03");
  ASSERT_TRUE(t.voir("· Ctrl-C encore pour quitter")) << t.texte();
  EXPECT_TRUE(proc->tue.load());
  t.envoyer("\x03");
  EXPECT_TRUE(t.fini());
}

}  // namespace
}  // namespace velmora::console

namespace velmora::console {
namespace {

TEST(EcranPleinSecret, MotDePasseMasqueDansLEcho) {
  EXPECT_EQ(masquer_secret("/cloud login a@b.fr s3cret"), "/cloud login a@b.fr ********");
  EXPECT_EQ(masquer_secret("/cloud register a@b.fr  s3cret"), "/cloud register a@b.fr ********");
  EXPECT_EQ(masquer_secret("/cloud login a@b.fr"), "/cloud login a@b.fr");
  EXPECT_EQ(masquer_secret("/cloud status x y"), "/cloud status x y");
}

}  // namespace
}  // namespace velmora::console
