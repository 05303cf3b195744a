#include "engine/values/kvrstmtmgr.h"

namespace kvr {

TKVRExecutableManager::~TKVRExecutableManager() = default;

TKVRParamValues& TKVRExecutableManager::ParamValues() {
  // Made on first use: the implementation's factory is not reachable from the constructor.
  if (!FParamValues) FParamValues = CreateParamValues();
  return *FParamValues;
}

}  // namespace kvr
