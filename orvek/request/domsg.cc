#include "orvek/request/domsg.h"

namespace orvek {

// Until the interpreter is built, a request is left exactly where it is: the scan does not
// dispose of a request that was not carried out, so none is lost.
int domsg(Orvek&, fidomsg&, std::string&, std::string) { return -1; }

}  // namespace orvek
