#include "modules/config/config.h"
namespace config {
void LoadConfig() {}
}
