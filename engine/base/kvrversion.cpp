/*
 * Takes over the file name and leaves every other text empty.
 */
#include "engine/base/kvrversion.h"

#include <utility>

namespace kvr {

TKVRVersionInfo::TKVRVersionInfo(std::string ModuleFileName) : FFileName(std::move(ModuleFileName)) {}

}  // namespace kvr
