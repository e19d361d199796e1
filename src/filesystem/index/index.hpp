// L'index plein texte de l'espace de travail : la classe et le chemin de son fichier.
#pragma once

#include "filesystem/index/fts.hpp"

namespace velmora {

using fts::chemin_index;
using fts::IndexFTS;

}  // namespace velmora
