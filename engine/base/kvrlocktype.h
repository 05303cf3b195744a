// The lock types that sessions take on configuration and catalog objects, databases and stores.
// Constant data; any thread.
#pragma once

#include <cstdint>

namespace kvr {

enum TKVRLockType : uint8_t { ltNone, ltShared, ltExclusive, ltRead, ltWrite, ltTransaction };

}  // namespace kvr
