/*
 * Holds back lines printed by other threads in a mutex-guarded buffer until the drawing thread
 * takes them. The constructor's hook appends and then signals, prendre swaps the buffer for an
 * empty one, and the destructor writes whatever is left.
 */
#include "cli/console/au_dessus.hpp"

#include <cstdio>
#include <exception>
#include <utility>

#include "cli/console/ecran.hpp"
#include "cli/console/flux.hpp"
#include "cli/console/traces.hpp"

namespace velmora::console {

LignesRetenues::LignesRetenues(const terminal::Reveil& reveil) : _gardees(std::make_shared<Gardees>()) {
  // The lambda owns a share of the buffer, so a copy still running can append safely to live
  // memory.
  installer_sortie_au_dessus([g = _gardees, &reveil](const std::string& ligne) {
    {
      std::lock_guard l(g->m);
      g->texte += ligne;
      g->texte += '\n';
    }
    reveil.signaler();
    return true;
  });
}

LignesRetenues::~LignesRetenues() {
  const std::string reste = retirer();
  try {
    ecrire_sous_verrou(reste);
  } catch (const std::exception&) {
    // Sortie fermée : ces lignes n'ont plus où aller.
  }
}

std::string LignesRetenues::prendre() {
  std::lock_guard l(_gardees->m);
  return std::exchange(_gardees->texte, {});
}

std::string LignesRetenues::retirer() {
  if (_installee) {
    // Uninstalling comes before the final take, so that take also collects lines added until then.
    installer_sortie_au_dessus({});
    _installee = false;
  }
  return prendre();
}

void ecrire_sous_verrou(std::string_view t) {
  if (t.empty()) return;
  std::lock_guard verrou(PRINT_LOCK);
  ecrire_flux(stdout, t);
  vider_flux(stdout);
}

}  // namespace velmora::console
