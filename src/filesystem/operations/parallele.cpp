#include "filesystem/operations/parallele.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace velmora::parallele {

unsigned nombre_fils(unsigned fils) {
  if (fils > 0) return fils;
  // Les processeurs permis au fil appelant (taskset, cgroup), sinon tous ceux de la machine.
  unsigned materiel = 0;
  cpu_set_t permis;
  CPU_ZERO(&permis);
  if (::sched_getaffinity(0, sizeof permis, &permis) == 0) materiel = static_cast<unsigned>(CPU_COUNT(&permis));
  if (materiel == 0) materiel = std::thread::hardware_concurrency();
  return std::max(1u, std::min(materiel == 0 ? 1u : materiel, 16u));
}

namespace {

// Les chemins passent par lots : un verrou par lot, pas par chemin. Les premiers lots sont petits, pour
// que les premiers résultats arrivent vite (et qu'une fusion qui s'arrête tôt n'ait pas fait attendre
// beaucoup de travail) ; chaque lot double ensuite jusqu'à TAILLE_LOT_MAX, ce qui espace les passages
// d'un fil à l'autre sur un grand arbre. Les travailleurs ne prennent pas plus de FENETRE lots d'avance
// sur la fusion, ce qui borne la mémoire des résultats en attente.
constexpr std::size_t TAILLE_LOT = 32;
constexpr std::size_t TAILLE_LOT_MAX = 512;
constexpr std::size_t FENETRE = 32;

struct Lot {
  std::vector<std::string> chemins;
  std::vector<std::any> resultats;
  std::exception_ptr erreur;  // levée par le travail du chemin resultats.size()
  bool pret = false;
};

// État partagé par la marche, les travailleurs et la fusion, sous `m`.
struct Partage {
  std::mutex m;
  std::condition_variable cv_travail;
  std::condition_variable cv_fusion;
  std::deque<Lot> lots;      // lots[i - base]
  std::size_t base = 0;      // premier lot encore gardé
  std::size_t produits = 0;  // lots fermés par la marche
  std::size_t prochain = 0;  // prochain lot à donner à un travailleur
  unsigned oisifs = 0;       // travailleurs qui attendent un lot
  bool marche_finie = false;
  bool arret = false;
  // Copie de `arret` lue sans le verrou : un travailleur cesse son lot dès l'arrêt demandé.
  std::atomic<bool> arret_vu{false};
  std::exception_ptr erreur_marche;  // échec de la marche elle-même, rapporté après ses lots
};

// Fil de marche : range les chemins de `marche` en lots pour les travailleurs, jusqu'à la fin de la
// marche ou l'arrêt demandé par la fusion. Un échec de la marche est gardé pour la fusion, après les
// chemins déjà donnés.
void marcher_par_lots(const Marche& marche, Partage& p) {
  std::vector<std::string> courant;
  std::size_t taille = TAILLE_LOT;
  const auto livrer = [&] {
    Lot lot;
    lot.chemins = std::move(courant);
    courant.clear();
    courant.reserve(taille);
    bool reveiller;
    {
      std::lock_guard<std::mutex> verrou(p.m);
      if (p.arret) return false;
      p.lots.push_back(std::move(lot));
      ++p.produits;
      reveiller = p.oisifs > 0;
    }
    // Réveil hors du verrou : le travailleur réveillé ne bute pas aussitôt sur lui.
    if (reveiller) p.cv_travail.notify_one();
    return true;
  };
  std::exception_ptr erreur;
  try {
    courant.reserve(taille);
    marche([&](const std::string& chemin) {
      courant.push_back(chemin);
      if (courant.size() < taille) return true;
      taille = std::min(taille * 2, TAILLE_LOT_MAX);
      return livrer();
    });
  } catch (...) {
    erreur = std::current_exception();
  }
  try {
    if (!courant.empty()) livrer();
  } catch (...) {
    if (!erreur) erreur = std::current_exception();
  }
  std::lock_guard<std::mutex> verrou(p.m);
  p.erreur_marche = erreur;
  p.marche_finie = true;
  p.cv_travail.notify_all();
  p.cv_fusion.notify_all();
}

// Fil de travail : prend le prochain lot permis par la fenêtre et calcule ses résultats hors du verrou ;
// le premier échec d'un lot arrête ce lot et reste attaché à lui.
void travailler(const std::function<std::any(const std::string& chemin)>& travail, Partage& p) {
  std::unique_lock<std::mutex> verrou(p.m);
  for (;;) {
    ++p.oisifs;
    p.cv_travail.wait(verrou, [&] {
      return p.arret || (p.prochain < p.produits && p.prochain < p.base + FENETRE) ||
             (p.marche_finie && p.prochain >= p.produits);
    });
    --p.oisifs;
    if (p.arret || p.prochain >= p.produits) return;
    const std::size_t i = p.prochain++;
    // Seul ce travailleur lit les chemins du lot : ils lui sont cédés.
    const std::vector<std::string> chemins = std::move(p.lots[i - p.base].chemins);
    verrou.unlock();
    std::vector<std::any> resultats;
    resultats.reserve(chemins.size());
    std::exception_ptr erreur;
    for (const auto& c : chemins) {
      if (erreur || p.arret_vu.load(std::memory_order_relaxed)) break;
      try {
        resultats.push_back(travail(c));
      } catch (...) {
        erreur = std::current_exception();
      }
    }
    verrou.lock();
    Lot& lot = p.lots[i - p.base];
    lot.resultats = std::move(resultats);
    lot.erreur = erreur;
    lot.pret = true;
    if (i == p.base) p.cv_fusion.notify_one();
  }
}

// Sur le fil appelant : passe à `fusion` les résultats des lots dans l'ordre de la marche, jusqu'au
// dernier lot, à un refus de `fusion` ou à un échec ; puis arrête la marche et les travailleurs.
// Sortie : l'échec à relever (de `fusion`, du travail, ou de la marche quand tout ce qu'elle a donné a
// été fusionné, comme en séquentiel), nul sinon.
std::exception_ptr fusionner_dans_l_ordre(const std::function<bool(std::any&& resultat)>& fusion, Partage& p) {
  std::exception_ptr erreur;
  std::unique_lock<std::mutex> verrou(p.m);
  bool continuer = true;
  while (continuer) {
    p.cv_fusion.wait(verrou, [&] {
      return (p.base < p.produits && p.lots.front().pret) || (p.marche_finie && p.base >= p.produits);
    });
    if (p.base >= p.produits) break;
    Lot lot = std::move(p.lots.front());
    p.lots.pop_front();
    // Les travailleurs ne sont réveillés que si la fenêtre les retenait : un réveil de tous à chaque
    // lot les ferait se disputer le verrou avec la marche.
    const bool fenetre_pleine = p.prochain >= p.base + FENETRE;
    ++p.base;
    if (fenetre_pleine) p.cv_travail.notify_all();
    verrou.unlock();
    for (auto& r : lot.resultats) {
      try {
        continuer = fusion(std::move(r));
      } catch (...) {
        erreur = std::current_exception();
        continuer = false;
      }
      if (!continuer) break;
    }
    if (continuer && lot.erreur) {
      erreur = lot.erreur;
      continuer = false;
    }
    verrou.lock();
  }
  if (continuer) erreur = p.erreur_marche;
  p.arret = true;
  p.arret_vu.store(true, std::memory_order_relaxed);
  p.cv_travail.notify_all();
  return erreur;
}

}  // namespace

void traiter_en_ordre(const Marche& marche, const std::function<std::any(const std::string& chemin)>& travail,
                      const std::function<bool(std::any&& resultat)>& fusion, unsigned fils) {
  const unsigned n = nombre_fils(fils);
  const auto sequentiel = [&] { marche([&](const std::string& chemin) { return fusion(travail(chemin)); }); };
  if (n <= 1) {
    sequentiel();
    return;
  }
  Partage p;

  // Sans fil disponible (ressources épuisées), tout se fait sur le fil appelant.
  std::optional<std::thread> marcheur;
  try {
    marcheur.emplace([&] { marcher_par_lots(marche, p); });
  } catch (const std::system_error&) {
    sequentiel();
    return;
  }

  std::vector<std::thread> travailleurs;
  travailleurs.reserve(n);
  for (unsigned t = 0; t < n; ++t) {
    try {
      travailleurs.emplace_back([&] { travailler(travail, p); });
    } catch (const std::system_error&) {
      break;
    }
  }
  if (travailleurs.empty()) {
    {
      std::lock_guard<std::mutex> verrou(p.m);
      p.arret = true;
    }
    marcheur->join();
    sequentiel();
    return;
  }

  const std::exception_ptr erreur = fusionner_dans_l_ordre(fusion, p);
  marcheur->join();
  for (auto& t : travailleurs) t.join();
  if (erreur) std::rethrow_exception(erreur);
}

void parcourir_ordonne_any(const fs::path& root, std::int64_t max_depth,
                           const std::optional<parcours::Extensions>& extensions,
                           const std::function<std::any(const std::string& chemin)>& travail,
                           const std::function<bool(std::any&& resultat)>& fusion, unsigned fils,
                           const confinement::Racine* racine) {
  if (max_depth <= 0 || !parcours::_safe_is_dir(root)) return;
  traiter_en_ordre(
      [&](const std::function<bool(const std::string& chemin)>& visiteur) {
        parcours::_iter_files(root, max_depth, extensions, visiteur, racine);
      },
      travail, fusion, fils);
}


}  // namespace velmora::parallele
