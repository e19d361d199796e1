#include "cli/acceptation_pages.hpp"

#include <algorithm>

#include "cli/console/couleurs.hpp"
#include "socle/texte.hpp"
#include "terminal/largeur.hpp"

namespace velmora::cli {

namespace {

using console::C;

constexpr std::string_view RETRAIT = "  ";
constexpr std::string_view RETRAIT_SUITE = "    ";

// Coupe `ligne` en rangées d'au plus `colonnes` cases, entre deux grappes : la première après `retrait`,
// les suivantes après `retrait_suite`. Chaque rangée porte au moins une grappe. Au moins une rangée.
std::vector<std::string> rangees(std::string_view ligne, std::string_view retrait, std::string_view retrait_suite,
                                 int colonnes) {
  std::vector<std::string> r;
  std::size_t i = 0;
  do {
    const std::string_view avant = r.empty() ? retrait : retrait_suite;
    const std::string_view reste = ligne.substr(i);
    int gardee = 0;
    std::size_t n = terminal::couper_a_largeur(reste, colonnes - terminal::largeur_texte(avant), gardee);
    if (n == 0 && !reste.empty()) n = terminal::frontiere_suivante(reste, 0);
    r.push_back(std::string(avant) + std::string(reste.substr(0, n)));
    i += n;
  } while (i < ligne.size());
  return r;
}

// Un morceau de page : les rangées [debut, fin) d'un serveur, ou le rappel de son nom en haut d'une page
// qui le continue.
struct Morceau {
  std::size_t serveur = 0;
  std::size_t debut = 0;
  std::size_t fin = 0;
  bool rappel = false;
};

std::string pluriel(std::size_t n, std::string_view mot) {
  return std::to_string(n) + " " + std::string(mot) + (n > 1 ? "s" : "");
}

// La marque d'une page coupée : ce qui reste (rangées, serveurs à partir de `premier`, depuis 1) et où on en est.
std::string marque(std::size_t reste, std::size_t premier, std::size_t serveurs, std::size_t page, std::size_t pages) {
  const std::string lesquels = premier == serveurs
                                   ? "serveur " + std::to_string(premier) + " sur " + std::to_string(serveurs)
                                   : "serveurs " + std::to_string(premier) + " à " + std::to_string(serveurs) +
                                         " sur " + std::to_string(serveurs);
  return "… suite coupée : " + pluriel(reste, "ligne") + " de plus (" + lesquels + "), page " + std::to_string(page) +
         " sur " + std::to_string(pages) + " — « s » puis Entrée : page suivante";
}

std::string marque_fin(std::size_t pages) {
  return "(fin : page " + std::to_string(pages) + " sur " + std::to_string(pages) + ")";
}

// Le rappel du nom d'un serveur continué, coupé à la largeur par « … ».
std::string rappel(std::string_view nom, int colonnes) {
  constexpr std::string_view SUITE = " (suite) :";
  const int place = colonnes - terminal::largeur_texte(RETRAIT) - terminal::largeur_texte(SUITE);
  int gardee = 0;
  const std::size_t n = terminal::couper_a_largeur(nom, std::max(0, place), gardee);
  if (n == nom.size()) return std::string(RETRAIT) + std::string(nom) + std::string(SUITE);
  const std::size_t court = terminal::couper_a_largeur(nom, std::max(0, place - 1), gardee);
  return std::string(RETRAIT) + std::string(nom.substr(0, court)) + "…" + std::string(SUITE);
}

// Les morceaux de chaque page de `par_page` rangées (au moins une). Un serveur qui ne tient pas dans le
// reste d'une page commence la suivante ; plus long qu'une page, il continue sur les suivantes, son nom
// rappelé en haut de chacune (quand la page a au moins deux rangées).
std::vector<std::vector<Morceau>> morceaux_par_page(const std::vector<std::vector<std::string>>& lignes,
                                                    std::size_t par_page) {
  std::vector<std::vector<Morceau>> pages(1);
  std::size_t pris = 0;
  auto nouvelle_page = [&] {
    pages.emplace_back();
    pris = 0;
  };
  for (std::size_t i = 0; i < lignes.size(); ++i) {
    const std::size_t n = lignes[i].size();
    if (pris > 0 && n > par_page - pris) nouvelle_page();
    for (std::size_t pos = 0; pos < n;) {
      if (pris == par_page) nouvelle_page();
      if (pos > 0 && pris == 0 && par_page >= 2) {
        pages.back().push_back({i, 0, 0, true});
        pris = 1;
      }
      const std::size_t prendre = std::min(n - pos, par_page - pris);
      pages.back().push_back({i, pos, pos + prendre, false});
      pris += prendre;
      pos += prendre;
    }
  }
  return pages;
}

}  // namespace

std::vector<PageQuestion> _pages_question(std::string_view entete, const std::vector<ServeurMontre>& serveurs,
                                          const ZoneQuestion& zone, bool peint) {
  const int colonnes = std::max(1, zone.colonnes);
  // Rangées ajoutées à une page, chacune peinte à part.
  auto ajouter = [peint](std::vector<std::string>& page, const std::vector<std::string>& r, std::size_t debut,
                         std::size_t fin, std::initializer_list<std::string_view> styles) {
    for (std::size_t k = debut; k < fin; ++k) page.push_back(peint ? console::paint_styles(r[k], styles) : r[k]);
  };
  const std::vector<std::string> tete = rangees(entete, "", RETRAIT, colonnes);
  std::vector<std::vector<std::string>> lignes;
  std::size_t total = 0;
  for (const ServeurMontre& s : serveurs) {
    lignes.push_back(rangees(s.ligne, RETRAIT, RETRAIT_SUITE, colonnes));
    total += lignes.back().size();
  }

  // Tout tient (rangée blanche, en-tête, serveurs, invite) : une page, sans marque.
  if (static_cast<long>(1 + tete.size() + total) + zone.invite <= zone.lignes) {
    std::vector<std::string> page{""};
    ajouter(page, tete, 0, tete.size(), {C::RED, C::BOLD});
    for (const auto& r : lignes) ajouter(page, r, 0, r.size(), {C::ACCENT});
    return {PageQuestion{texte::joindre(page, "\n"), false}};
  }

  // La place de la marque : sa forme la plus longue (aucun de ses nombres ne dépasse `total`).
  auto rangees_marque = [colonnes](const std::string& m) { return rangees(m, RETRAIT, RETRAIT, colonnes); };
  const std::size_t hauteur_marque = std::max(rangees_marque(marque(total, total, total, total, total)).size(),
                                              rangees_marque(marque_fin(total)).size());
  const long fixe = static_cast<long>(tete.size() + hauteur_marque) + zone.invite;
  const bool blanc = zone.lignes - fixe - 1 >= 3;
  const std::size_t par_page = static_cast<std::size_t>(std::max(1L, zone.lignes - fixe - (blanc ? 1 : 0)));

  const std::vector<std::vector<Morceau>> pages = morceaux_par_page(lignes, par_page);
  std::vector<PageQuestion> r;
  std::size_t montre = 0;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    std::vector<std::string> t;
    if (blanc) t.emplace_back();
    ajouter(t, tete, 0, tete.size(), {C::RED, C::BOLD});
    for (const Morceau& m : pages[p]) {
      if (m.rappel) {
        ajouter(t, {rappel(serveurs[m.serveur].nom, colonnes)}, 0, 1, {C::ACCENT});
      } else {
        ajouter(t, lignes[m.serveur], m.debut, m.fin, {C::ACCENT});
        montre += m.fin - m.debut;
      }
    }
    const bool suite = p + 1 < pages.size();
    const auto bas = rangees_marque(
        suite ? marque(total - montre, pages[p + 1].front().serveur + 1, serveurs.size(), p + 1, pages.size())
              : marque_fin(pages.size()));
    ajouter(t, bas, 0, bas.size(), {C::BOLD});
    r.push_back(PageQuestion{texte::joindre(t, "\n"), suite});
  }
  return r;
}

bool _demande_suite(std::string_view reponse) {
  const std::string r = texte::minuscules(texte::trim(reponse));
  return r == "s" || r == "suite";
}

}  // namespace velmora::cli
