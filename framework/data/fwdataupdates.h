// The data updates between installations, as the database object runs them: the engine stores the
// update files pass through ("Uploads", "ServerDownloads" or "CloudDownloads"), the listing of their
// update files for the status window, the test whether a session works on this machine's data, and the
// statement that runs the database-side update. GUI thread only, except SessionIsLocal,
// IsLoopbackAddress and UpdatesExecuteScript, which the workers of fwupdatethreads.h use too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

class TKVRSession;
class TfwDBObject;

// ---- Stores and texts ----
inline constexpr char16_t fwUploadsStore[] = u"Uploads";
inline constexpr char16_t fwServerDownloadsStore[] = u"ServerDownloads";
inline constexpr char16_t fwCloudDownloadsStore[] = u"CloudDownloads";
inline constexpr char16_t fwBackUpStore[] = u"BackUp";
// The extension of update files, compared in capitals.
inline constexpr char16_t fwUpdateFileExtension[] = u".KVRUPD";
inline constexpr char16_t fwAlreadyOnServer[] =
    u"You are already connected to the server machine. You should not update, your data is already on the "
    u"server.";
inline constexpr char16_t fwUpdatesComplete[] = u"Updates Complete";

// Whether aAddress is the IPv4 loopback address of the local machine ("127.0.0.1").
bool IsLoopbackAddress(std::u16string_view aAddress);
// Whether the session works on this machine's data: its remote address is the loopback address (the
// component default of a session that was given no remote address).
bool SessionIsLocal(const TKVRSession& aSession);

// A file of an engine store, as Configuration.Files lists it; times are host date-times.
struct TfwStoreFile {
  std::u16string Name;
  double CreatedOn = 0;
  double ModifiedOn = 0;
  int64_t Size = 0;
};

// A count of update files and their total size.
struct TfwUpdateFilesSize {
  int32_t Count = 0;
  int64_t Bytes = 0;
  double Kilobytes() const { return static_cast<double>(Bytes) / 1000.0; }
  double Megabytes() const { return static_cast<double>(Bytes) / 1000000.0; }
};

// Whether the configuration of the database object's session holds a store of that name (ignoring
// case); false while not connected or when the configuration cannot be read.
bool StoreExists(std::u16string_view aStoreName);
// "Server" when a "ServerDownloads" store exists, else "Cloud": the download store is this + "Downloads".
std::u16string DownloadSource();
// The update files (name ending ".KVRUPD" in capitals) of the store, ordered by name. Makes aStoreName
// the session's files store. Raises EKVRException while not connected or when the store is missing or
// unreadable.
std::vector<TfwStoreFile> UpdateFilesOfStore(std::u16string_view aStoreName);
TfwUpdateFilesSize UpdateFilesSize(const std::vector<TfwStoreFile>& aFiles);

// The statement that runs the database-side update for the user aAuthorID.
std::u16string UpdatesExecuteScript(int32_t aAuthorID);

}  // namespace kvr
