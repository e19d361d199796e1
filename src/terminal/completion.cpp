/*
 * Gathers completion proposals, applies one to a document, and keeps the state of the menu that
 * walks through them. Each choice is applied to the document saved at opening, never to the
 * previous result, so moving through the menu does not pile up insertions and choosing nothing
 * gives back the original text.
 */
#include "terminal/completion.hpp"

#include <algorithm>

#include "socle/texte.hpp"

namespace velmora::terminal {

std::vector<ElementCompletion> collecter(Completeur& c, const Document& d, const EvenementCompletion& e,
                                         std::size_t maximum) {
  std::vector<ElementCompletion> r;
  if (maximum == 0) return r;
  c.get_completions(d, e, [&](ElementCompletion&& el) {
    // Guards the limit even if the completer goes on after receiving false.
    if (r.size() >= maximum) return false;
    r.push_back(std::move(el));
    return r.size() < maximum;
  });
  return r;
}

Document appliquer(const Document& d, const ElementCompletion& el) {
  std::size_t debut = std::min(d.curseur, d.texte.size());
  // Recule de -debut points de code.
  for (int n = el.debut; n < 0 && debut > 0; ++n) {
    // Continuation bytes are skipped to land on a character start: in "aé" with the cursor at 3,
    // one step back gives 1, not 2.
    --debut;
    while (debut > 0 && (static_cast<unsigned char>(d.texte[debut]) & 0xC0) == 0x80) --debut;
  }
  Document r;
  r.texte = d.texte.substr(0, debut) + el.texte + d.texte.substr(std::min(d.curseur, d.texte.size()));
  r.curseur = debut + el.texte.size();
  return r;
}

void EtatCompletion::ouvrir(std::vector<ElementCompletion> elements, Document origine) {
  _elements = std::move(elements);
  _choix.reset();
  _origine = std::move(origine);
}

void EtatCompletion::fermer() {
  _elements.clear();
  _choix.reset();
}

Document EtatCompletion::choisir(std::optional<std::size_t> indice) {
  // An index past the end counts as no choice.
  if (indice && *indice >= _elements.size()) indice.reset();
  _choix = indice;
  return _choix ? appliquer(_origine, _elements[*_choix]) : _origine;
}

Document EtatCompletion::suivant() {
  if (_elements.empty()) return _origine;
  if (!_choix) return choisir(0);
  if (*_choix + 1 >= _elements.size()) return choisir(std::nullopt);
  return choisir(*_choix + 1);
}

Document EtatCompletion::precedent() {
  if (_elements.empty()) return _origine;
  if (!_choix) return choisir(_elements.size() - 1);
  if (*_choix == 0) return choisir(std::nullopt);
  return choisir(*_choix - 1);
}

Document EtatCompletion::decaler(int pas) {
  if (_elements.empty()) return _origine;
  // Without a choice, counting starts at 0, so a step of 3 selects index 3; the wide type keeps
  // the sum from overflowing.
  const long long base = _choix ? static_cast<long long>(*_choix) : 0;
  const long long n = std::clamp<long long>(base + pas, 0, static_cast<long long>(_elements.size()) - 1);
  return choisir(static_cast<std::size_t>(n));
}

}  // namespace velmora::terminal
