// The command line of the database server program and the checks made before it listens: the
// options read into a server engine manager's settings, the comms key read from a file only its
// owner can read, and the refusal to listen beyond loopback while the key or the administrator's
// password is still the built-in one. Used by the program's main thread alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvr {

class TKVRServerEngineManager;

// What the command line gave; the settings not named keep the engine's defaults.
struct TKVRServerOptions {
  std::string ConfigPath;
  std::string TempPath;
  int32_t Port = 12010;
  std::string Address = "127.0.0.1";
  std::string Name;
  bool NameSet = false;
  std::string Description;
  bool DescriptionSet = false;
  int32_t Timeout = -1;
  std::vector<std::string> Authorized;
  std::vector<std::string> Blocked;
  bool EncryptedOnly = false;
  std::string KeyFile;
  bool RunJobs = true;
  std::string JobCategory;
  bool JobCategorySet = false;
  int32_t JobRetries = -1;
  int32_t DeadSessionInterval = -1;
  int32_t DeadSessionExpiration = -2147483647 - 1;
  int32_t MaxDeadSessions = -1;
  int32_t ThreadCache = -1;
  int32_t MaxMessageSize = -1;
};

// Reads Args (without the program name) into Options; false with Error set for a usage error.
bool KVRParseServerOptions(const std::vector<std::string>& Args, TKVRServerOptions& Options, std::string& Error);

// The usage text printed with a usage error.
std::string KVRServerUsage();

// Reads the key from Path: the file must be a regular file that neither group nor others may read;
// its first line is the key. False with Error (which never holds the key) otherwise.
bool KVRReadKeyFile(const std::string& Path, std::u16string& Key, std::string& Error);

// True for an address that only this machine reaches.
bool KVRLoopbackAddress(const std::string& Address);

// Gives Engine the options (the key read from the key file when one is named). False with Error when
// the key file is refused, or when the address is not loopback and the comms key is the built-in one
// or the administrator still has the initial password (the message names the setting to change).
bool KVRApplyServerOptions(const TKVRServerOptions& Options, TKVRServerEngineManager& Engine, std::string& Error);

}  // namespace kvr
