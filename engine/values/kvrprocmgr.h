// The prepared call of a stored procedure or function: its parameter values (the result and output
// parameters among them) and an abstract Execute. A manager belongs to one session and is used under
// that session's lock.
#pragma once

#include "engine/values/kvrstmtmgr.h"

namespace kvr {

class TKVRProcedureManager : public TKVRExecutableManager {};

}  // namespace kvr
