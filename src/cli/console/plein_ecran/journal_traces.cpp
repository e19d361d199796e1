// Traces d'outil cliquables du journal : une ligne de début et une ligne de fin par appel ; un clic
// ouvre le bloc de détail sous la ligne de fin (sous le début tant que l'appel tourne) et le referme.
#include "cli/console/plein_ecran/journal.hpp"

#include "cli/console/traces.hpp"

namespace velmora::console::plein {

// The new line goes at the end, so rows already folded stay valid and nothing is invalidated.
// Until the finish arrives, ligne_fin equals ligne_debut, so a detail opened meanwhile lands right
// under the start line.
void Journal::poser_outil_debut(const std::string& nom, const json::Valeur& args) {
  const long idx = static_cast<long>(_brut.size());
  _brut.push_back(ligne_outil_debut(nom, args, false));
  ActionOutil a;
  a.nom = nom;
  a.args = args;
  a.ligne_debut = idx;
  a.ligne_fin = idx;
  _actions.push_back(std::move(a));
}

// Searches from the newest action back, so with two unfinished calls of the same name the later
// start is closed first.
long Journal::_derniere_action_ouverte(const std::string& nom) const {
  for (long i = static_cast<long>(_actions.size()) - 1; i >= 0; --i) {
    const auto& a = _actions[static_cast<std::size_t>(i)];
    if (a.nom == nom && !a.termine) return i;
  }
  return -1;
}

void Journal::poser_outil_fin(const std::string& nom, const json::Valeur& resultat) {
  long i = _derniere_action_ouverte(nom);
  // Closing an open detail must come before idx is read, because it erases raw lines: with 10
  // lines of which 3 are detail, the finish goes at 7, not 10. Reopening later rebuilds the detail
  // with the result, under the finish line.
  if (i >= 0 && _actions[static_cast<std::size_t>(i)].expandu) _replier_action(static_cast<std::size_t>(i));
  const long idx = static_cast<long>(_brut.size());
  _brut.push_back(ligne_outil_fin(nom, resultat, false));
  if (i < 0) {
    ActionOutil a;
    a.nom = nom;
    a.args = json::Valeur::object();
    a.ligne_debut = idx;
    a.ligne_fin = idx;
    _actions.push_back(std::move(a));
    i = static_cast<long>(_actions.size()) - 1;
  }
  ActionOutil& a = _actions[static_cast<std::size_t>(i)];
  a.resultat = resultat;
  a.ligne_fin = idx;
  a.termine = true;
  _rafraichir_lignes_action(a);
}

// Repaints the action's lines to match expandu. The new text may fold into a different number of
// rows, hence the invalidation from each repainted index.
void Journal::_rafraichir_lignes_action(ActionOutil& a) {
  const long n = static_cast<long>(_brut.size());
  if (a.ligne_debut >= 0 && a.ligne_debut < n) {
    _brut[static_cast<std::size_t>(a.ligne_debut)] = ligne_outil_debut(a.nom, a.args, a.expandu);
    _invalider_depuis(a.ligne_debut);
  }
  if (a.termine && a.ligne_fin >= 0 && a.ligne_fin < n && a.ligne_fin != a.ligne_debut) {
    _brut[static_cast<std::size_t>(a.ligne_fin)] = ligne_outil_fin(a.nom, a.resultat, a.expandu);
    _invalider_depuis(a.ligne_fin);
  }
}

// Several rows can share one raw line: with _origine = {0, 0, 1}, row 1 gives 0 and row 2 gives 1.
// A row without a cached origin comes back unchanged.
long Journal::brut_depuis_fragment(long frag_i) const {
  if (frag_i < 0) return -1;
  if (!_origine.empty() && static_cast<std::size_t>(frag_i) < _origine.size())
    return _origine[static_cast<std::size_t>(frag_i)];
  return frag_i;
}

long Journal::action_au_fragment(long frag_i) const {
  const long b = brut_depuis_fragment(frag_i);
  if (b < 0) return -1;
  for (std::size_t i = 0; i < _actions.size(); ++i) {
    const auto& a = _actions[i];
    if (b == a.ligne_debut || b == a.ligne_fin ||
        (a.expandu && a.detail_debut >= 0 && a.detail_debut <= b && b < a.detail_debut + a.detail_n))
      return static_cast<long>(i);
  }
  return -1;
}

int Journal::basculer_action(long frag_i) {
  const long i = action_au_fragment(frag_i);
  if (i < 0) return -1;
  const auto k = static_cast<std::size_t>(i);
  if (_actions[k].expandu)
    _replier_action(k);
  else
    _deployer_action(k);
  _rafraichir_lignes_action(_actions[k]);
  return _actions[k].expandu ? 1 : 0;
}

void Journal::_deployer_action(std::size_t i) {
  ActionOutil& a = _actions[i];
  if (a.expandu) return;
  const auto detail = lignes_detail_outil(a.nom, a.args, a.resultat);
  const long insert = std::min(a.ligne_fin + 1, static_cast<long>(_brut.size()));
  _brut.insert(_brut.begin() + insert, detail.begin(), detail.end());
  _invalider_depuis(insert);
  const long n = static_cast<long>(detail.size());
  _decaler_apres(insert, n, i);
  a.detail_debut = insert;
  a.detail_n = n;
  a.expandu = true;
}

void Journal::_replier_action(std::size_t i) {
  ActionOutil& a = _actions[i];
  // Nothing to erase when the detail is closed or came out empty; only the markers are reset.
  if (!a.expandu || a.detail_n <= 0 || a.detail_debut < 0) {
    a.expandu = false;
    a.detail_debut = -1;
    a.detail_n = 0;
    return;
  }
  const long debut = a.detail_debut;
  const long fin = std::min(debut + a.detail_n, static_cast<long>(_brut.size()));
  if (debut < fin) _brut.erase(_brut.begin() + debut, _brut.begin() + fin);
  _invalider_depuis(debut);
  _decaler_apres(debut, -a.detail_n, i);
  a.expandu = false;
  a.detail_debut = -1;
  a.detail_n = 0;
}

// Keeps stored raw indices in step with _brut after an insertion or removal at index. The
// comparison includes index itself, since the line that stood there moves too. The action sauf is
// skipped because its own lines sit above its detail.
void Journal::_decaler_apres(long index, long delta, std::size_t sauf) {
  if (delta == 0) return;
  for (auto& b : _blocs) {
    if (b.debut >= index) b.debut += delta;
    if (b.fin >= index) b.fin += delta;
  }
  for (std::size_t k = 0; k < _actions.size(); ++k) {
    if (k == sauf) continue;
    auto& a = _actions[k];
    if (a.ligne_debut >= index) a.ligne_debut += delta;
    if (a.ligne_fin >= index) a.ligne_fin += delta;
    if (a.detail_debut >= 0 && a.detail_debut >= index) a.detail_debut += delta;
  }
}

}  // namespace velmora::console::plein
