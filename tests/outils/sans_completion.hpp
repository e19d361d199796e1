// Un compléteur qui ne propose rien : pour les écrans d'essai dont la saisie ne doit ouvrir aucun menu.
#pragma once

#include <functional>

#include "terminal/completion.hpp"

namespace velmora::test {

struct SansCompletion : terminal::Completeur {
  void get_completions(const terminal::Document&, const terminal::EvenementCompletion&,
                       const std::function<bool(terminal::ElementCompletion&&)>&) override {}
};

}  // namespace velmora::test
