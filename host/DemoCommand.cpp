// zmhost demo (placeholder while the demo is written).
#include "host/Commands.h"
namespace zmhost {
const char kDemoUsage[] = "usage: zmhost demo [-o DIR]\n";
int RunDemo(const Args&) { return 1; }
}  // namespace zmhost
