// Petit éditeur de ligne bâti sur la boîte à outils du terminal, piloté par les tests à travers un
// pseudo-terminal et mesuré par le banc « frappe ».
//
//   editeur_essai                 invite en ligne (lignes sous le curseur) : éditeur, menu de
//                                 complétion, barre d'aide ; chaque ligne acceptée est imprimée
//                                 « lu: <texte> » et une nouvelle lecture commence (l'historique reste).
//                                 « /fil » : un autre fil écrit trois lignes au-dessus de l'invite.
//                                 Ctrl-D sur une saisie vide : fin ; Ctrl-C : « ^C » et nouvelle lecture.
//   editeur_essai --plein-ecran   même chose sur l'écran alternatif, souris active ; les lignes
//                                 acceptées vont dans un journal défilant au-dessus de la saisie.
//   editeur_essai --echo          le pair du banc : mode brut et écho de chaque octet lu, rien d'autre.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <termios.h>
#include <unistd.h>

#include "terminal/application.hpp"
#include "terminal/barre_outils.hpp"
#include "terminal/disposition.hpp"
#include "terminal/editeur.hpp"
#include "terminal/fenetre.hpp"

using namespace velmora::terminal;

namespace {

int echo() {
  termios origine{};
  if (::tcgetattr(0, &origine) != 0) return 1;
  termios brut = origine;
  ::cfmakeraw(&brut);
  ::tcsetattr(0, TCSADRAIN, &brut);
  char b[4096];
  for (;;) {
    const ssize_t n = ::read(0, b, sizeof b);
    if (n <= 0) break;
    if (std::memchr(b, 4, static_cast<std::size_t>(n)) != nullptr) break;  // Ctrl-D
    if (::write(1, b, static_cast<std::size_t>(n)) != n) break;
  }
  ::tcsetattr(0, TCSADRAIN, &origine);
  return 0;
}

// Commandes proposées après « / », mots proposés ailleurs.
struct CompleteurEssai : Completeur {
  std::vector<std::pair<std::string, std::string>> commandes{
      {"/aide", "montre l'aide"}, {"/fil", "écrit depuis un autre fil"}, {"/modele", "change de modèle"},
      {"/mcp", "serveurs MCP"},   {"/plan", "le plan en cours"},         {"/quitter", "termine"}};
  void get_completions(const Document& d, const EvenementCompletion&,
                       const std::function<bool(ElementCompletion&&)>& recevoir) override {
    const std::string avant(d.texte_avant_curseur());
    if (avant.empty() || avant[0] != '/' || avant.find(' ') != std::string::npos) return;
    for (const auto& [c, aide] : commandes)
      if (c.rfind(avant, 0) == 0 &&
          !recevoir(ElementCompletion{c, -static_cast<int>(avant.size()), {}, {{"", aide}}}))
        return;
  }
};

std::shared_ptr<FeuilleStyles> feuille() {
  return std::make_shared<FeuilleStyles>(std::vector<std::pair<std::string, std::string>>{
      {"prompt", "#ff6b1a bold"},
      {"bottom-toolbar", "bg:#202020 #eceae4"},
      {"completion-menu", "bg:#0a0a0a #eceae4"},
      {"completion-menu.completion.current", "bg:#ff6b1a #0a0a0a bold"},
      {"completion-menu.meta.completion", "#787670 italic"},
      {"completion-menu.multi-column-meta", "#787670 italic"},
  });
}

// Rangée vide qui réserve sous la saisie la place du menu ouvert (mode en ligne).
struct Reserve : Composant {
  std::function<int(int)> lignes;
  int hauteur_voulue(int largeur) override { return lignes(largeur); }
  void dessiner(Grille&, const Zone&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  const bool plein_ecran = argc > 1 && std::strcmp(argv[1], "--plein-ecran") == 0;
  if (argc > 1 && std::strcmp(argv[1], "--echo") == 0) return echo();

  auto styles = feuille();
  std::vector<std::string> journal;
  std::optional<std::string> acceptee;
  Application* app = nullptr;

  Editeur::Options eo;
  eo.completeur = std::make_shared<CompleteurEssai>();
  eo.prefixe = [](int, int repli) { return repli ? Fragments{{"", "  "}} : Fragments{{"class:prompt", "› "}}; };
  eo.accepter = [&](Tampon& t) {
    acceptee = t.texte();
    if (plein_ecran) {
      journal.push_back("lu: " + t.texte());
      return false;
    }
    app->quitter();
    return true;  // la ligne reste à l'écran ; la lecture suivante repart d'une saisie vide
  };
  auto editeur = std::make_shared<Editeur>(eo, styles);

  auto pile = std::make_shared<Pile>();
  if (plein_ecran) {
    Fenetre::Options fo;
    fo.contenu = [&](int, int) {
      return Contenu{static_cast<int>(journal.size()), [&](int i) { return Fragments{{"", journal[i]}}; }};
    };
    fo.defilement = [] { return 1 << 20; };  // suit la fin
    fo.marge_droite = barre_defilement;
    pile->ajouter({std::make_shared<Fenetre>(fo, styles), [](int) { return hauteur_ponderee(); }, {}});
  }
  pile->ajouter({editeur, [&](int l) { return hauteur_souple(1, 6, editeur->hauteur_voulue(l)); }, {}});
  if (!plein_ecran) {
    auto reserve = std::make_shared<Reserve>();
    reserve->lignes = [&](int l) { return app && app->finie() ? 0 : editeur->menu()->hauteur_voulue(l); };
    pile->ajouter({reserve, {}, {}});
  }
  pile->ajouter({std::make_shared<BarreOutils>([] { return Fragments{{"", "Tab : compléter · Ctrl-D : fin"}}; },
                                               styles),
                 {},
                 [&] { return !(app && app->finie()); }});
  auto racine = std::make_shared<Superposition>(pile);
  racine->ajouter({editeur->menu(), [&](const Zone& z) -> std::optional<Zone> {
                     if (app && app->finie()) return std::nullopt;
                     return editeur->zone_menu(z);
                   }});

  Application::Options ao;
  ao.plein_ecran = plein_ecran;
  ao.souris = plein_ecran;
  Application application(racine, ao);
  app = &application;
  application.focaliser(editeur);
  bool fin = false, interrompu = false;
  application.raccourcis().ajouter(
      ctrl('d'),
      [&](const Touche&) {
        fin = true;
        application.quitter();
      },
      [&] { return editeur->tampon().texte().empty(); });
  application.raccourcis().ajouter(ctrl('c'), [&](const Touche&) {
    interrompu = true;
    application.quitter();
  });
  std::vector<std::thread> fils;
  std::atomic<bool> arret{false};
  for (;;) {
    acceptee.reset();
    editeur->tampon().vider();
    interrompu = false;
    if (application.executer() == Application::Fin::FinEntree || fin) break;
    if (interrompu) {
      std::printf("^C\n");
      std::fflush(stdout);
      continue;
    }
    if (!acceptee) continue;
    std::printf("lu: %s\n", acceptee->c_str());
    std::fflush(stdout);
    if (*acceptee == "/fil") {
      // Un autre fil écrit au-dessus de l'invite pendant la lecture suivante ; la file refuse tant que la lecture suivante n'a pas commencé : le fil réessaie.
      auto file = application.file();
      fils.emplace_back([&application, &arret, file] {
        for (int i = 1; i <= 3 && !arret; ++i) {
          while (!arret && !file->poster([&application, i] {
            application.ecrire_au_dessus("tic " + std::to_string(i));
          }))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      });
    }
  }
  arret = true;
  for (auto& f : fils) f.join();
  std::printf("au revoir\n");
  return 0;
}
