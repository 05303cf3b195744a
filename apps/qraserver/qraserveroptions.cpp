/*
 * Turns the server program's argument list into an options record, then gives that record to a
 * server engine before it is opened. Parsing writes to the record alone. Applying reads the key
 * file first, then makes the two checks for an address beyond loopback, and copies the other
 * settings only once these pass. A refusal comes back as false with its text in Error, while
 * exceptions thrown by the engines pass through to the caller.
 */
#include "apps/qraserver/qraserveroptions.h"

#include <sys/stat.h>

#include <charconv>
#include <fstream>
#include <memory>

#include "engine/base/kvrenginemgr.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/local/session/kvrsession.h"
#include "engine/remote/kvrserverengine.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {

namespace {

// The whole text must be the number: "12x" stops at the x, so Ptr falls short of End and the
// result is false, although Value already holds 12. A number beyond int32_t fails through Ec and
// leaves Value as it was.
bool ReadNumber(const std::string& Text, int32_t& Value) {
  const char* End = Text.data() + Text.size();
  auto [Ptr, Ec] = std::from_chars(Text.data(), End, Value);
  return Ec == std::errc() && Ptr == End && !Text.empty();
}

// Whether the configuration's administrator still logs in with the initial password. The
// configuration is opened by an engine of its own, closed again before the server starts.
bool AdministratorHasInitialPassword(const TKVRServerOptions& Options) {
  // This engine gets the same configuration and temporary paths as the server will, so the login
  // below is tried against the accounts the server would use.
  TKVREngineManager Check;
  Check.Settings().SetConfigPath(Utf8ToUtf16(Options.ConfigPath + "/"));
  if (!Options.TempPath.empty()) Check.Settings().SetTempTablesPath(Utf8ToUtf16(Options.TempPath + "/"));
  Check.Open();
  bool Initial = false;
  {
    // The session is built on Check, so the inner block ends its life before Check is closed.
    TKVRLocalSessionManager Session(Check, false, false);
    Session.Settings().SetConfigPath(Utf8ToUtf16(Options.ConfigPath + "/"));
    Session.Open(u"qraserver", u"Check", u"");
    try {
      Session.Login(u"Administrator", KVRDefaultAdminPassword);
      // Set between the two calls: a login that throws leaves it false, and a logout that throws
      // after a good login still reports true.
      Initial = true;
      Session.Logout();
    } catch (const std::exception&) {
    }
    Session.Close();
  }
  Check.Close();
  return Initial;
}

}  // namespace

std::string KVRServerUsage() {
  return "usage: qraserver --config DIR [--temp DIR] [--port N] [--address A] [--name T] [--description T]\n"
         "                 [--timeout S] [--authorized MASK]... [--blocked MASK]... [--encrypted-only]\n"
         "                 [--key-file F] [--no-jobs] [--job-category T] [--job-retries N]\n"
         "                 [--dead-session-interval S] [--dead-session-expiration S] [--max-dead-sessions N]\n"
         "                 [--thread-cache N] [--max-message-size N]\n";
}

// A repeated option replaces its earlier value, but each --authorized and --blocked adds a mask.
// On false, Options may already hold the arguments read before the bad one.
bool KVRParseServerOptions(const std::vector<std::string>& Args, TKVRServerOptions& Options, std::string& Error) {
  struct TText {
    const char* Name;
    std::string* Value;
    // Set tells an option given with an empty value from one not given: --name "" sets NameSet, so
    // the empty name reaches the engine. It is null where no such difference is kept.
    bool* Set;
  };
  struct TNumber {
    const char* Name;
    int32_t* Value;
    // Least stays above the default that marks an option as not given, so a parsed value is never
    // taken for that mark: 0 or more where the mark is -1, and -2147483647 where it is
    // -2147483648.
    int32_t Least;
  };
  const TText Texts[] = {{"--config", &Options.ConfigPath, nullptr},
                         {"--temp", &Options.TempPath, nullptr},
                         {"--address", &Options.Address, nullptr},
                         {"--name", &Options.Name, &Options.NameSet},
                         {"--description", &Options.Description, &Options.DescriptionSet},
                         {"--key-file", &Options.KeyFile, nullptr},
                         {"--job-category", &Options.JobCategory, &Options.JobCategorySet}};
  const TNumber Numbers[] = {{"--port", &Options.Port, 0},
                             {"--timeout", &Options.Timeout, 0},
                             {"--job-retries", &Options.JobRetries, 0},
                             {"--dead-session-interval", &Options.DeadSessionInterval, 1},
                             {"--dead-session-expiration", &Options.DeadSessionExpiration, -2147483647},
                             {"--max-dead-sessions", &Options.MaxDeadSessions, 0},
                             {"--thread-cache", &Options.ThreadCache, 0},
                             {"--max-message-size", &Options.MaxMessageSize, 32}};
  bool AddressAuthorized = false;
  for (size_t I = 0; I < Args.size(); ++I) {
    const std::string& Arg = Args[I];
    if (Arg == "--encrypted-only") {
      Options.EncryptedOnly = true;
      continue;
    }
    if (Arg == "--no-jobs") {
      Options.RunJobs = false;
      continue;
    }
    // The two options without a value were handled above, so anything reaching this point needs a
    // following argument.
    if (I + 1 >= Args.size()) {
      Error = Arg.starts_with("--") ? Arg + " needs a value" : "unknown argument " + Arg;
      return false;
    }
    // The next argument is the value even if it starts with a dash, which lets
    // "--dead-session-expiration -60" through.
    const std::string& Value = Args[I + 1];
    bool Known = false;
    if (Arg == "--authorized" || Arg == "--blocked") {
      (Arg == "--authorized" ? Options.Authorized : Options.Blocked).push_back(Value);
      AddressAuthorized = AddressAuthorized || Arg == "--authorized";
      Known = true;
    }
    for (const TText& T : Texts)
      if (Arg == T.Name) {
        *T.Value = Value;
        if (T.Set) *T.Set = true;
        Known = true;
      }
    for (const TNumber& N : Numbers)
      if (Arg == N.Name) {
        // ReadNumber runs first because the range tests read what it stored. Only the port has an
        // upper limit, recognised by its field's address: 70000 is read as a number and then
        // refused, while 0 is accepted.
        if (!ReadNumber(Value, *N.Value) || *N.Value < N.Least || (N.Value == &Options.Port && *N.Value > 65535)) {
          Error = Arg + " needs a number, not " + Value;
          return false;
        }
        Known = true;
      }
    if (!Known) {
      Error = "unknown argument " + Arg;
      return false;
    }
    // Steps over the value; the loop's own increment then moves on to the next option.
    ++I;
  }
  if (Options.ConfigPath.empty()) {
    Error = "--config is required";
    return false;
  }
  // Without an --authorized the list becomes the single mask "*". KVRApplyServerOptions empties
  // the engine's own list, so nothing would be authorized there otherwise.
  if (!AddressAuthorized) Options.Authorized = {"*"};
  return true;
}

bool KVRReadKeyFile(const std::string& Path, std::u16string& Key, std::string& Error) {
  struct stat Info {};
  // stat follows a symbolic link, so the type and the mode tested are those of the file it points
  // to.
  if (stat(Path.c_str(), &Info) != 0 || !S_ISREG(Info.st_mode)) {
    Error = "the key file " + Path + " cannot be read";
    return false;
  }
  // Any group or other bit refuses the file, not just the read bits: modes 600 and 400 pass, 640
  // and 601 do not.
  if ((Info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    Error = "the key file " + Path + " may be read by others than its owner (chmod 600 it)";
    return false;
  }
  std::ifstream File(Path, std::ios::binary);
  std::string Line;
  if (!File || !std::getline(File, Line)) {
    Error = "the key file " + Path + " cannot be read";
    return false;
  }
  // getline removes the line feed only, so a file with CR LF line ends would leave a carriage
  // return in the key. Blanks are kept as part of the key, and later lines are not read.
  if (!Line.empty() && Line.back() == '\r') Line.pop_back();
  if (Line.empty()) {
    Error = "the key file " + Path + " holds no key";
    return false;
  }
  Key = Utf8ToUtf16(Line);
  return true;
}

// Compares the text and looks up no names. The empty address, which stands for every address, is
// not loopback and so goes through the checks in KVRApplyServerOptions.
bool KVRLoopbackAddress(const std::string& Address) {
  return Address.starts_with("127.") || Address == "::1" || Address == "localhost";
}

bool KVRApplyServerOptions(const TKVRServerOptions& Options, TKVRServerEngineManager& Engine, std::string& Error) {
  if (!Options.KeyFile.empty()) {
    std::u16string Key;
    if (!KVRReadKeyFile(Options.KeyFile, Key, Error)) return false;
    Engine.Settings().SetCommsEncryptionPassword(Key);
  }
  if (!KVRLoopbackAddress(Options.Address)) {
    const std::string Where = Options.Address.empty() ? std::string("every address") : Options.Address;
    // The key is compared as the engine now holds it, after any key file was applied, so a file
    // holding the built-in key is refused just like a missing --key-file.
    if (Engine.Settings().CommsEncryptionPassword() == KVRDefaultEncryptionPassword) {
      Error = "refusing to listen on " + Where +
              " with the built-in comms key: give a key of your own with --key-file, or listen on 127.0.0.1 "
              "(--address)";
      return false;
    }
    // Comes after the key test because it opens and closes a whole engine on the configuration; a
    // refused key ends the call without that work.
    if (AdministratorHasInitialPassword(Options)) {
      Error = "refusing to listen on " + Where +
              " while Administrator has the initial password: change the Administrator password, or listen "
              "on 127.0.0.1 (--address)";
      return false;
    }
  }
  Engine.Settings().SetConfigPath(Utf8ToUtf16(Options.ConfigPath + "/"));
  if (!Options.TempPath.empty()) Engine.Settings().SetTempTablesPath(Utf8ToUtf16(Options.TempPath + "/"));
  Engine.SetAddress(Utf8ToUtf16(Options.Address));
  Engine.SetPort(Options.Port);
  if (Options.NameSet) Engine.SetName(Utf8ToUtf16(Options.Name));
  if (Options.DescriptionSet) Engine.SetDescription(Utf8ToUtf16(Options.Description));
  // Here and below, a negative number means the option was not given, and the engine keeps its
  // default.
  if (Options.Timeout >= 0) Engine.SetTimeout(Options.Timeout);
  // Both lists are emptied first, so they end up holding exactly the masks in Options.
  Engine.AuthorizedAddresses().clear();
  for (const std::string& Mask : Options.Authorized) Engine.AuthorizedAddresses().push_back(Utf8ToUtf16(Mask));
  Engine.BlockedAddresses().clear();
  for (const std::string& Mask : Options.Blocked) Engine.BlockedAddresses().push_back(Utf8ToUtf16(Mask));
  Engine.SetEncryptedOnly(Options.EncryptedOnly);
  Engine.SetRunJobs(Options.RunJobs);
  if (Options.JobCategorySet) Engine.SetJobRunCategory(Utf8ToUtf16(Options.JobCategory));
  if (Options.JobRetries >= 0) Engine.SetJobRunRetries(Options.JobRetries);
  if (Options.DeadSessionInterval >= 0) Engine.SetDeadSessionInterval(Options.DeadSessionInterval);
  // Negative expirations are valid input, so "not given" is the lowest int32_t here instead of -1.
  if (Options.DeadSessionExpiration != -2147483647 - 1) Engine.SetDeadSessionExpiration(Options.DeadSessionExpiration);
  if (Options.MaxDeadSessions >= 0) Engine.SetMaxDeadSessions(Options.MaxDeadSessions);
  if (Options.ThreadCache >= 0) Engine.SetThreadCacheSize(Options.ThreadCache);
  if (Options.MaxMessageSize >= 0) Engine.SetMaxMessageSize(Options.MaxMessageSize);
  return true;
}

}  // namespace kvr
