// The kinds of a routine or statement parameter, numbered alike by the engine's parameter values and
// the data-access layer's parameters, so both sides share this one definition. Plain constants.
#pragma once

#include <cstdint>

namespace kvr {

enum TParamType : uint8_t { ptUnknown = 0, ptInput = 1, ptOutput = 2, ptInputOutput = 3, ptResult = 4 };

}  // namespace kvr
