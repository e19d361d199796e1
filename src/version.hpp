// Version du programme.
#pragma once

#include <string>

namespace velmora {

// La version compilée.
const char* version_compilee();

}  // namespace velmora
