// The typing routines of the built-in functions, one handler per function operator. A function without
// a handler has its arguments validated and keeps the type the parser gave it.
#include "engine/sql/kvrvalidater.h"

namespace kvr {

void TKVRExprValidater::FillFunctionsTable() {}

}  // namespace kvr
