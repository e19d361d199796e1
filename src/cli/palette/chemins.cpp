/*
 * Produces the completion candidates for paths and model names. A typed fragment is split into a
 * directory to list and a name prefix, the listing is filtered while it is read, and only the best
 * entries are sorted and rebuilt as text that can replace the fragment. Model names come from the
 * agent's local and cloud clients, with the active model added if neither lists it. Failures along
 * the way end in fewer or no candidates, because completion runs while the user is typing.
 */
#include "cli/palette/chemins.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/commandes/modele.hpp"
#include "socle/fichiers.hpp"
#include "socle/texte.hpp"

namespace velmora::palette {

namespace {

// Un chemin lu sans toucher au disque : « // » comptent pour un, « . » disparaît, « .. » reste.
struct CheminLu {
  bool absolu = false;
  std::vector<std::string> composants;

  std::string nom() const { return composants.empty() ? std::string() : composants.back(); }
  // Purely textual: the parent of « src/ma » is « src », that of « /etc » is « / », and a single
  // relative name gives an empty path.
  CheminLu parent() const {
    CheminLu p = *this;
    if (!p.composants.empty()) p.composants.pop_back();
    return p;
  }
  std::string texte() const {
    std::string t = absolu ? "/" : "";
    for (std::size_t i = 0; i < composants.size(); ++i) {
      if (i) t += '/';
      t += composants[i];
    }
    return t;
  }
};

CheminLu lire_chemin(std::string_view s) {
  CheminLu c;
  c.absolu = !s.empty() && s.front() == '/';
  std::size_t i = 0;
  // The bound is inclusive because `i` may equal the size after a final slash; `substr` then
  // yields an empty piece, which is skipped. For « a//b » the pieces are « a », an empty one and «
  // b », then `i` becomes 5 and the loop ends.
  while (i <= s.size()) {
    const std::size_t j = std::min(s.find('/', i), s.size());
    const std::string_view morceau = s.substr(i, j - i);
    if (!morceau.empty() && morceau != ".") c.composants.emplace_back(morceau);
    i = j + 1;
  }
  return c;
}

std::string joindre(const std::string& dossier, const std::string& nom) {
  if (dossier.empty()) return nom;
  // Avoids a doubled slash when the directory is the root: « / » and « etc » give « /etc ».
  if (dossier.back() == '/') return dossier + nom;
  return dossier + "/" + nom;
}

// Clé de tri d'un nom : minuscules Unicode (voie rapide pour l'ASCII) ; vide quand le nom est déjà
// sa propre clé (rien à abaisser), pour n'en garder qu'une copie.
std::string cle_minuscules(std::string_view nom) {
  bool a_changer = false;
  for (unsigned char c : nom) {
    // A single non-ASCII byte sends the whole name to the Unicode conversion, since the byte loop
    // below can only lower ASCII letters.
    if (c >= 0x80) return texte::minuscules(nom);
    if (c >= 'A' && c <= 'Z') a_changer = true;
  }
  if (!a_changer) return {};
  std::string r(nom);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

struct Entree {
  std::string nom;
  std::string cle;  // vide : le nom lui-même
  bool dossier = false;
  std::size_t rang = 0;  // ordre du listage
  const std::string& tri() const { return cle.empty() ? nom : cle; }
};

}  // namespace

bool entry_is_dir(const std::string& path) {
  struct stat st {};
  // `stat` follows symbolic links, so a link to a directory counts as one; a missing or unreadable
  // path gives false.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> complete_paths(std::string_view text, const std::string& workspace, const OptionsChemins& o) {
  try {
    const std::string raw(text);
    const bool absolu = !raw.empty() && (raw.front() == '/' || raw.front() == '~');
    const bool fin_barre = !raw.empty() && raw.back() == '/';
    std::string base;
    std::string prefixe;
    std::string relatif;  // préfixe affiché d'un fragment relatif (« src/ », « ../ »…)
    if (!raw.empty() && raw.front() == '~') {
      const CheminLu etendu = lire_chemin(fichiers::expanser_tilde(raw));
      if (fin_barre) {
        base = etendu.texte();
      } else {
        prefixe = etendu.nom();
        // With a home of « /home/u », « ~/do » lists « /home/u » for names starting with « do »,
        // while a bare « ~ » lists « /home » with the prefix « u », and so offers the home
        // directory itself.
        base = prefixe.empty() ? etendu.texte() : etendu.parent().texte();
      }
    } else if (!raw.empty() && raw.front() == '/') {
      const CheminLu lu = lire_chemin(raw);
      if (fin_barre) {
        base = lu.texte();
      } else {
        base = lu.parent().texte();
        prefixe = lu.nom();
      }
    } else if (raw.find('/') == std::string::npos) {
      base = workspace;
      prefixe = raw;
    } else {
      const CheminLu lu = lire_chemin(raw);
      // « src/ma » lists « src » under the workspace with the prefix « ma »; « src/ » lists the
      // same directory with no prefix. « ./ma » leaves `relatif` empty, so the workspace itself is
      // listed and the results lose the « ./ ».
      const CheminLu dossier = fin_barre ? lu : lu.parent();
      if (!fin_barre) prefixe = lu.nom();
      relatif = dossier.texte();
      base = relatif.empty() ? workspace : joindre(workspace, relatif);
    }

    // Hidden entries appear only once the typed name itself starts with a dot.
    const bool caches = !prefixe.empty() && prefixe.front() == '.';
    std::vector<Entree> entrees;
    entrees.reserve(256);
    std::size_t rang = 0;
    const bool lu = fichiers::lister(AT_FDCWD, base.c_str(), [&](int fd, const dirent& e) {
      const std::string_view nom(e.d_name);
      ++rang;
      // Le filtre ne dépend pas de l'ordre : il passe avant le tri, qui reste stable.
      if (!caches && nom.front() == '.') return true;
      if (!prefixe.empty() && nom.substr(0, prefixe.size()) != prefixe) return true;
      bool dossier = false;
      if (e.d_type == DT_DIR) {
        dossier = true;
      } else if (e.d_type == DT_UNKNOWN || e.d_type == DT_LNK) {
        // The listing gives no usable answer for links and unknown types, so the target is
        // examined relative to the open directory. A broken link fails here and counts as a
        // non-directory.
        struct stat st {};
        dossier = ::fstatat(fd, e.d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
      }
      if (o.dirs_only && !dossier) return true;
      entrees.push_back(Entree{std::string(nom), cle_minuscules(nom), dossier, rang});
      return true;
    });
    // A listing that fails partway still offers the entries already collected.
    if (!lu && entrees.empty()) return {};

    auto avant = [](const Entree& a, const Entree& b) {
      if (a.dossier != b.dossier) return a.dossier;
      if (const int c = a.tri().compare(b.tri()); c != 0) return c < 0;
      // `partial_sort` is not stable, so the listing rank settles equal keys, such as « A » and «
      // a ».
      return a.rang < b.rang;
    };
    const std::size_t garde = std::min(entrees.size(), MAX_CHEMINS);
    std::partial_sort(entrees.begin(), entrees.begin() + static_cast<std::ptrdiff_t>(garde), entrees.end(), avant);
    entrees.resize(garde);

    std::vector<std::string> resultat;
    resultat.reserve(garde);
    for (const Entree& e : entrees) {
      std::string montre;
      // Tilde fragments also take this branch, so their results show the expanded directory
      // instead of « ~ ».
      if (absolu) montre = joindre(base, e.nom);
      else montre = relatif.empty() ? e.nom : relatif + "/" + e.nom;
      // The final slash lets the next completion list inside the chosen directory.
      if (e.dossier && montre.back() != '/') montre += '/';
      resultat.push_back(std::move(montre));
    }
    return resultat;
  } catch (const std::exception&) {
    return {};  // « ~inconnu », mémoire : la saisie ne doit jamais échouer
  }
}

std::vector<std::string> _quiet_names(const ProviderPtr& client) {
  if (!client) return {};
  try {
    return commandes::iter_ollama_model_names(client->list());
  } catch (...) {
    // Toute panne de la source (serveur injoignable, réponse illisible, fournisseur qui lève autre chose
    // qu'une std::exception) donne une liste vide : la complétion reste muette et la saisie continue.
    return {};
  }
}

std::vector<std::string> list_local_models(const commandes::Session& state) {
  return state.agent ? _quiet_names(state.agent->_local_client.get()) : std::vector<std::string>{};
}

std::vector<std::string> list_cloud_models(const commandes::Session& state) {
  return state.agent ? _quiet_names(state.agent->_cloud_client.get()) : std::vector<std::string>{};
}

std::vector<std::string> list_models(const commandes::Session& state) {
  std::vector<std::string> noms = list_local_models(state);
  std::vector<std::string> cloud = list_cloud_models(state);
  // Local names come first, so the cut below drops cloud names before them; a name known to both
  // sources appears twice.
  noms.insert(noms.end(), cloud.begin(), cloud.end());
  const std::string actif = state.model.get();
  // Added at the front and before the cut, so an active model that neither source lists is not the
  // one removed.
  if (!actif.empty() && std::find(noms.begin(), noms.end(), actif) == noms.end()) noms.insert(noms.begin(), actif);
  if (noms.size() > MAX_MODELES) noms.resize(MAX_MODELES);
  return noms;
}

}  // namespace velmora::palette
