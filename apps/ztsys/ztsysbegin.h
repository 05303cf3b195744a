// The begin block of the ZTSys program: the command line, the trace to standard error and the data
// folder's ztsys.log, the first start that makes the database, the connection and log-on, and the main
// window. main runs RunZTSys; tests run StartZTSys in-process and drive the main window themselves.
// GUI thread only.
#pragma once

#include "platform/ui/uiforms.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

class TEdit;
class TButton;
class TLabel;

inline constexpr std::u16string_view ZTSysConnectingCaption = u"Connecting the ZT database system";
inline constexpr std::u16string_view ZTSysLogFileName = u"ztsys.log";

struct TZTSysOptions {
  // Replaces the registry's database folder for this run; empty: the registry's.
  std::u16string DataFolder;
  bool ShowVersion = false;
  bool ShowHelp = false;
};

// The options of the arguments after the program name; nullopt with aError set for a bad command line.
std::optional<TZTSysOptions> ParseZTSysCommandLine(const std::vector<std::u16string>& aArguments,
                                                   std::u16string& aError);
// "ztsys [--data-folder DIR] [--version] [--help]" and what each option does.
std::u16string ZTSysUsage();
// "ZTSys <file version>".
std::u16string ZTSysVersionText();

// Asks the first administrator's password twice, masked; OK only when both agree and are not empty.
class TZTSysAdminPasswordForm : public TForm {
 public:
  explicit TZTSysAdminPasswordForm(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TZTSysAdminPasswordForm"; }
  std::u16string Password() const;

  TLabel* lblPassword = nullptr;
  TEdit* edtPassword = nullptr;
  TLabel* lblRepeat = nullptr;
  TEdit* edtRepeat = nullptr;
  TButton* btnOK = nullptr;
  TButton* btnCancel = nullptr;

 private:
  void OKClick();
};

enum TZTSysStartResult : uint8_t {
  zsMainWindow,        // the main window exists: run the loop
  zsConnectionFailed,  // "Connection Failed for ..." was shown
  zsLogOnFailed,       // the log-on was cancelled or refused
  zsSetupCancelled,    // the first start was cancelled before anything was made
  zsFailed             // an exception escaped; nothing shown
};

// Steps 1 to 5 of the start-up on the existing application object: title, trace, first start when the
// data folder holds no configuration, connect, log on, splash and the main window (made by the class
// registered as "TMainForm"). The program ends unless the answer is zsMainWindow.
TZTSysStartResult StartZTSys(const TZTSysOptions& aOptions);
// StartZTSys, then the message loop until the main window closes; answers the exit status.
int32_t RunZTSys(const TZTSysOptions& aOptions);
// The services every layer installs and the classes they register, then ZTSys's own main window.
void InstallZTSysServices();
// Installs the trace to standard error and to aFolder/ztsys.log (appended); an empty folder traces to
// standard error alone. Calling it again moves the log.
void InstallZTSysTrace(std::u16string_view aFolder);

}  // namespace kvr
