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

// Une rangée coupée d'une ligne : son texte (retrait compris) et l'octet de la ligne où elle finit.
struct Rangee {
  std::string texte;
  std::size_t fin = 0;
};

// Coupe `ligne`, à partir de l'octet `debut`, en rangées d'au plus `colonnes` cases, entre deux grappes :
// la rangée du début de la ligne après `retrait`, les autres après `retrait_suite`. Chaque rangée porte
// au moins une grappe. Au moins une rangée.
std::vector<Rangee> rangees(std::string_view ligne, std::size_t debut, std::string_view retrait,
                            std::string_view retrait_suite, int colonnes) {
  std::vector<Rangee> r;
  std::size_t i = debut;
  do {
    const std::string_view avant = i == 0 ? retrait : retrait_suite;
    const std::string_view reste = ligne.substr(i);
    int gardee = 0;
    std::size_t n = terminal::couper_a_largeur(reste, colonnes - terminal::largeur_texte(avant), gardee);
    if (n == 0 && !reste.empty()) n = terminal::frontiere_suivante(reste, 0);
    i += n;
    r.push_back({std::string(avant) + std::string(reste.substr(0, n)), i});
  } while (i < ligne.size());
  return r;
}

// Les textes de rangées d'un texte entier.
std::vector<std::string> textes(const std::vector<Rangee>& r) {
  std::vector<std::string> t;
  for (const Rangee& x : r) t.push_back(x.texte);
  return t;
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

// Les serveurs qui restent, à partir de `premier` (depuis 1).
std::string lesquels(std::size_t premier, std::size_t serveurs) {
  if (premier == serveurs) return "serveur " + std::to_string(premier) + " sur " + std::to_string(serveurs);
  return "serveurs " + std::to_string(premier) + " à " + std::to_string(serveurs) + " sur " + std::to_string(serveurs);
}

// La marque d'une page coupée : ce qui reste (rangées, serveurs) et où on en est.
std::string marque(std::size_t reste, const std::string& serveurs, std::size_t page, std::size_t pages) {
  return "… suite coupée : " + pluriel(reste, "ligne") + " de plus (" + serveurs + "), page " + std::to_string(page) +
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
// rappelé en haut de chacune (quand la page a au moins deux rangées). `entame` : le premier serveur a
// déjà été montré en partie (sa suite ouvre la première page, sous le rappel de son nom).
std::vector<std::vector<Morceau>> morceaux_par_page(const std::vector<std::vector<Rangee>>& lignes,
                                                    std::size_t par_page, bool entame) {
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
      if ((pos > 0 || (i == 0 && entame)) && pris == 0 && par_page >= 2) {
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

PageQuestion _page_question(std::string_view entete, const std::vector<ServeurMontre>& serveurs,
                            const ZoneQuestion& zone, bool peint, const PositionQuestion& depuis) {
  const int colonnes = std::max(1, zone.colonnes);
  // Rangées ajoutées à une page, chacune peinte à part.
  auto ajouter = [peint](std::vector<std::string>& page, const std::vector<std::string>& r, std::size_t debut,
                         std::size_t fin, std::initializer_list<std::string_view> styles) {
    for (std::size_t k = debut; k < fin; ++k) page.push_back(peint ? console::paint_styles(r[k], styles) : r[k]);
  };
  const std::vector<std::string> tete = textes(rangees(entete, 0, "", RETRAIT, colonnes));
  // Les rangées de ce qui reste à montrer (`lignes[k]` : le serveur `depuis.serveur + k`), et de tout.
  std::vector<std::vector<Rangee>> lignes;
  std::size_t total = 0, tout = 0;
  for (std::size_t i = 0; i < serveurs.size(); ++i) {
    const std::size_t debut = i == depuis.serveur ? depuis.octet : 0;
    std::vector<Rangee> r = rangees(serveurs[i].ligne, debut, RETRAIT, RETRAIT_SUITE, colonnes);
    tout += debut == 0 ? r.size() : rangees(serveurs[i].ligne, 0, RETRAIT, RETRAIT_SUITE, colonnes).size();
    if (i < depuis.serveur) continue;
    total += r.size();
    lignes.push_back(std::move(r));
  }
  const bool au_debut = depuis.serveur == 0 && depuis.octet == 0 && depuis.pages == 0;

  // Tout tient (rangée blanche, en-tête, serveurs, invite) : une page, sans marque.
  if (au_debut && static_cast<long>(1 + tete.size() + total) + zone.invite <= zone.lignes) {
    std::vector<std::string> page{""};
    ajouter(page, tete, 0, tete.size(), {C::RED, C::BOLD});
    for (const auto& r : lignes) ajouter(page, textes(r), 0, r.size(), {C::ACCENT});
    return PageQuestion{texte::joindre(page, "\n"), false, {serveurs.size(), 0, 1}};
  }

  // La place de la marque : sa forme la plus longue, au pluriel, chacun de ses nombres à sa borne
  // (rangées qui restent ; pages montrées et à venir, chacune montrant au moins une rangée ; serveurs).
  auto rangees_marque = [colonnes](const std::string& m) { return textes(rangees(m, 0, RETRAIT, RETRAIT, colonnes)); };
  const std::size_t borne_pages = std::max(tout, depuis.pages + total);
  const std::string n = std::to_string(serveurs.size());
  const std::size_t hauteur_marque =
      std::max(rangees_marque(marque(tout, "serveurs " + n + " à " + n + " sur " + n, borne_pages, borne_pages)).size(),
               rangees_marque(marque_fin(borne_pages)).size());
  const long fixe = static_cast<long>(tete.size() + hauteur_marque) + zone.invite;
  const bool blanc = zone.lignes - fixe - 1 >= 3;
  const std::size_t par_page = static_cast<std::size_t>(std::max(1L, zone.lignes - fixe - (blanc ? 1 : 0)));

  const std::vector<std::vector<Morceau>> pages = morceaux_par_page(lignes, par_page, depuis.octet > 0);
  std::vector<std::string> t;
  if (blanc) t.emplace_back();
  ajouter(t, tete, 0, tete.size(), {C::RED, C::BOLD});
  std::size_t montre = 0;
  PositionQuestion apres{depuis.serveur + lignes.size(), 0, depuis.pages + 1};
  for (const Morceau& m : pages.front()) {
    const std::size_t s = depuis.serveur + m.serveur;
    if (m.rappel) {
      ajouter(t, {rappel(serveurs[s].nom, colonnes)}, 0, 1, {C::ACCENT});
      continue;
    }
    ajouter(t, textes(lignes[m.serveur]), m.debut, m.fin, {C::ACCENT});
    montre += m.fin - m.debut;
    apres.serveur = m.fin == lignes[m.serveur].size() ? s + 1 : s;
    apres.octet = m.fin == lignes[m.serveur].size() ? 0 : lignes[m.serveur][m.fin - 1].fin;
  }
  const bool suite = pages.size() > 1;
  const std::size_t page = depuis.pages + 1, sur = depuis.pages + pages.size();
  const auto bas = rangees_marque(suite ? marque(total - montre, lesquels(apres.serveur + 1, serveurs.size()), page, sur)
                                        : marque_fin(sur));
  ajouter(t, bas, 0, bas.size(), {C::BOLD});
  return PageQuestion{texte::joindre(t, "\n"), suite, apres};
}

std::vector<PageQuestion> _pages_question(std::string_view entete, const std::vector<ServeurMontre>& serveurs,
                                          const ZoneQuestion& zone, bool peint) {
  std::vector<PageQuestion> r{_page_question(entete, serveurs, zone, peint)};
  while (r.back().suite) r.push_back(_page_question(entete, serveurs, zone, peint, r.back().apres));
  return r;
}

bool _demande_suite(std::string_view reponse) {
  const std::string r = texte::minuscules(texte::trim(reponse));
  return r == "s" || r == "suite";
}

}  // namespace velmora::cli
