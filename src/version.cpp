#include "version.hpp"

namespace velmora {

const char* version_compilee() { return "0.3.0"; }

}  // namespace velmora
