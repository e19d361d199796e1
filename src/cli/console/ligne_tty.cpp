#include "cli/console/ligne_tty.hpp"

#include <csignal>
#include <unistd.h>

#include "terminal/lecteur.hpp"
#include "terminal/reveil.hpp"

namespace velmora::console {

LigneTty lire_ligne_tty(const std::function<void()>& montrer) {
  const terminal::Reveil reveil;
  // SIGINT n'arrive que pendant l'attente : l'attente qui le reçoit voit toujours son réveil.
  terminal::SignalVersReveil interruption(SIGINT, reveil, terminal::Blocage::hors_attente);
  if (montrer) montrer();
  terminal::Lecteur lecteur(STDIN_FILENO, &reveil);
  std::string recus;
  for (;;) {
    terminal::Lecteur::Attente a;
    try {
      a = lecteur.attendre(std::nullopt, recus);
    } catch (const std::system_error&) {
      a.fin = true;  // entrée illisible : comme une fin d'entrée
    }
    if (a.reveil && interruption.recu()) return {LigneTty::Fin::interruption, {}};
    // En mode canonique une lecture ne dépasse jamais la fin de ligne : rien n'est pris au-delà.
    if (const auto fin = recus.find('\n'); fin != std::string::npos) {
      recus.resize(fin);
      return {LigneTty::Fin::ligne, std::move(recus)};
    }
    if (a.fin) {
      if (recus.empty()) return {LigneTty::Fin::fin_entree, {}};
      return {LigneTty::Fin::ligne, std::move(recus)};
    }
  }
}

}  // namespace velmora::console
