#include "orvek/driver/rewrite.h"

namespace orvek {

// The rewrite comes with a later release: say so rather than end as if the changes had
// been written.
rewrite_result rewritecfg(Orvek& o) {
  o.env.Err("Configuration not rewritten: changes of this run are not saved\n");
  return {};
}

void appendarea(Orvek&, const std::string&, const fidonode&, const aforward_t&,
                const std::string&) {}

}  // namespace orvek
