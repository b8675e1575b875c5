#include "orvek/driver/run.h"

namespace orvek {

int RunOrvek(Env&, int, char**) { return 0; }

}  // namespace orvek
