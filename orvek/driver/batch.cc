#include "orvek/driver/batch.h"

namespace orvek {

// The operations come with a later release: until then none is carried out, and none is
// reported as done.
void batchops(Orvek&, const BatchArgs&, fidomsg&) {}

}  // namespace orvek
