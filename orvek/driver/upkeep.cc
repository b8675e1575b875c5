#include "orvek/driver/upkeep.h"

namespace orvek {

// Until the confirmation check is built, every message offered is left where it is.
void chkuplink(Orvek&, fidomsg&, std::string&, const killmsg_t&) {}

// Until the removal is built, every area stays.
void dropempty(Orvek&) {}

}  // namespace orvek
