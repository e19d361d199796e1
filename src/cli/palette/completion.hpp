// Le compléteur de contexte de la ligne de saisie, partagé par l'invite du mode ligne et le champ de la
// session plein écran : pour chaque demande il regarde le texte avant le curseur et choisit une branche
// (mention de chemin « @ », ligne de commande « / », ligne du shell intégré) ; le texte libre pour le
// modèle ne reçoit rien. Aussi : le repérage d'une mention et le retrait des « @ » avant l'envoi.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/commandes/session.hpp"
#include "cli/palette/suggestions.hpp"
#include "terminal/completion.hpp"

namespace velmora::palette {

class SlashCompleter : public terminal::Completeur {
 public:
  // `state` : la session, relue à chaque demande, jamais écrite.
  explicit SlashCompleter(commandes::Session& state) : state(&state) {}

  // Produit les éléments un à un pour le texte avant le curseur. Ne lève jamais : l'échec d'une source
  // de candidats arrête simplement la production (la saisie ne doit pas tomber pendant la frappe).
  void get_completions(const terminal::Document& document, const terminal::EvenementCompletion& complete_event,
                       const Recevoir& recevoir) override;

  // Les branches (exposées pour les tests) ; chacune rend faux quand le receveur a demandé l'arrêt.
  bool _slash_completions(std::string_view text, const Recevoir& r);
  bool _shell_completions(std::string_view text, const terminal::EvenementCompletion& complete_event,
                          const Recevoir& r);
  bool _mention_completions(std::string_view fragment, const Recevoir& r);

  commandes::Session* state;  // vit aussi longtemps que le processus

 private:
  std::string _workspace() const;
};

// Le fragment de la mention où se trouve le curseur (peut être vide), ou rien : le dernier « @ » avant
// le curseur, en tête du texte ou après un blanc, sans blanc entre lui et le curseur.
std::optional<std::string> _mention_avant_curseur(std::string_view text);

// Le texte sans le « @ » des mentions : un « @ » en tête ou après un blanc et suivi d'un caractère
// non blanc disparaît ; tout le reste est gardé.
std::string sans_mentions(std::string_view texte);

}  // namespace velmora::palette
