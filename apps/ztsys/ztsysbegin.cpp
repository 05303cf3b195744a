/*
 * Takes ZTSys from its parsed command line to the running message loop. RunZTSys calls StartZTSys,
 * which installs the services, settles the data folder, creates or checks a local database,
 * connects, logs the user on and makes the main window; the loop runs only if all of that
 * succeeded. The order matters: tracing needs the folder, and the main window is found by a class
 * name that must be registered by then. Failures after the start-up begins come back as a result
 * value, exceptions included, and the timer that watches for an ending session lives just as long
 * as StartZTSys.
 */
#include "apps/ztsys/ztsysbegin.h"

#include "apps/ztsys/uMain.h"
#include "apps/ztsys/ztsysdatabase.h"
#include "framework/data/fwregsettings.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/documents/kvremail.h"
#include "framework/documents/kvrhtmldataeditors.h"
#include "framework/documents/kvrhtmledtoolbar.h"
#include "framework/documents/kvrhtmleditors.h"
#include "framework/documents/kvrhtmlconverter.h"
#include "framework/documents/kvricalendar.h"
#include "framework/documents/kvrimagedbprocessor.h"
#include "framework/documents/kvrreportslist.h"
#include "framework/documents/kvrspeech.h"
#include "framework/model/fweventsq.h"
#include "framework/shell/fwapplicationform.h"
#include "framework/shell/fwupdatestatusform.h"
#include "framework/views/kvractivityviewer.h"
#include "framework/views/kvrdashboards.h"
#include "framework/views/kvrdataviewer.h"
#include "framework/views/kvrkanban.h"
#include "framework/views/kvrlivedataviewer.h"
#include "framework/views/kvrmapping.h"
#include "framework/views/kvrrepeatedevents.h"
#include "framework/views/kvrresourcepanels.h"
#include "framework/views/kvrschedulers.h"
#include "framework/views/kvrworksurfaces.h"
#include "platform/component/cmpclock.h"
#include "platform/component/cmpregistry.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uistdctrls.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

namespace kvr {

namespace {

constexpr std::u16string_view ZTSysExamplesQuestion =
    u"Add example records (a co-op, a depot, two societies and three farmers) to the new database?";

// Writes each trace line to standard error and, when a folder is set, appends it to its log.
class TZTSysTraceLog {
 public:
  // May be called again: the old log is closed first, and lines then go to the new folder. With an
  // empty folder, or one that cannot be made or written, no file is open and Write uses standard
  // error alone.
  void SetFolder(std::u16string_view aFolder) {
    std::lock_guard<std::mutex> Lock(FMutex);
    FFile.close();
    if (aFolder.empty()) return;
    std::u16string Path(aFolder);
    if (Path.back() != u'/') Path += u'/';
    // The overload with an error code reports a failure here instead of throwing, so a folder that
    // cannot be made does not stop the start-up.
    std::error_code Ignored;
    std::filesystem::create_directories(std::filesystem::path(Utf16ToUtf8(Path)), Ignored);
    Path += ZTSysLogFileName;
    FFile.open(Utf16ToUtf8(Path), std::ios::app);
  }
  void Write(const std::u16string& aLine) {
    const std::string Line = Utf16ToUtf8(aLine) + "\n";
    // One lock covers both outputs, so lines from different threads stay whole and in the same
    // order in each.
    std::lock_guard<std::mutex> Lock(FMutex);
    std::fwrite(Line.data(), 1, Line.size(), stderr);
    if (FFile.is_open()) {
      FFile << Line;
      // Flushed line by line, so the log still holds the last lines if the program ends abruptly.
      FFile.flush();
    }
  }

 private:
  std::mutex FMutex;
  std::ofstream FFile;
};

TZTSysTraceLog& ZTSysTraceLog() {
  // Made on first use and kept until the program exits, so the trace sink can reach it without
  // holding a pointer of its own.
  static TZTSysTraceLog Log;
  return Log;
}

// Until the main window watches for the end of the session, an ending session ends the start-up: the
// application is terminated, which cancels the open dialog (the first administrator, the log-on).
class TZTSysEndSessionWatch {
 public:
  TZTSysEndSessionWatch() = default;
  ~TZTSysEndSessionWatch() {
    // Stops the polling on every way out of StartZTSys. The pointer is still null when an
    // exception came before Start.
    if (FTimer != nullptr) FTimer->Free();
  }
  TZTSysEndSessionWatch(const TZTSysEndSessionWatch&) = delete;
  TZTSysEndSessionWatch& operator=(const TZTSysEndSessionWatch&) = delete;
  void Start() {
    FTimer = Make<TTimer>(&Application());
    FTimer->SetInterval(250);
    FTimer->SetOnTimer([](TObject*) {
      // The timer ticks four times a second; the Terminated test keeps the trace line and the
      // Terminate call from repeating on later ticks.
      if (EndSessionRequested() && !Application().Terminated()) {
        DebugTrace(u"Session ending: ZTSys start-up stopped");
        Application().Terminate();
      }
    });
    FTimer->SetEnabled(true);
  }

 private:
  TTimer* FTimer = nullptr;
};

void ShowConnectionFailed(std::u16string_view aDatabaseName) {
  ShowMessage(FormatValues(u"Connection Failed for \"%s\" Database", aDatabaseName));
}

// The first start: the administrator's password first, so that a cancelled start makes nothing.
TZTSysStartResult FirstStart(const std::u16string& aFolder, const std::u16string& aEnginePassword) {
  DebugTrace(u"No database configuration in %s: creating the ZTSys database", aFolder);
  TZTSysInstallOptions Options;
  Options.Folder = aFolder;
  Options.EnginePassword = aEnginePassword;
  {
    auto* Form = Make<TZTSysAdminPasswordForm>(&Application());
    const bool Accepted = Form->ShowModal() == mrOk;
    // Read before Free, because the text lives in the form's edit box.
    Options.AdminPassword = Form->Password();
    Form->Free();
    if (!Accepted) {
      DebugTrace(u"Creating the database cancelled");
      return zsSetupCancelled;
    }
  }
  Options.Examples = GlobalDialogs()->SimpleCheck(std::u16string(ZTSysExamplesQuestion));
  InstallZTSysDatabase(Options);
  // Here zsMainWindow means only that start-up may go on; StartZTSys makes the window later.
  return zsMainWindow;
}

}  // namespace

// ---- Command line ----

std::optional<TZTSysOptions> ParseZTSysCommandLine(const std::vector<std::u16string>& aArguments,
                                                   std::u16string& aError) {
  TZTSysOptions Options;
  // Parsing begins at index 0, so the caller must leave out the program's own name, or it would be
  // refused as an unknown argument. When the folder is given twice, the last one wins.
  for (size_t I = 0; I < aArguments.size(); ++I) {
    const std::u16string& Argument = aArguments[I];
    if (Argument == u"--help" || Argument == u"-h") {
      Options.ShowHelp = true;
    } else if (Argument == u"--version") {
      Options.ShowVersion = true;
    } else if (Argument == u"--data-folder") {
      // The next argument is taken as the folder whatever it looks like: "--data-folder --help"
      // names a folder "--help" and shows no help.
      if (I + 1 >= aArguments.size() || aArguments[I + 1].empty()) {
        aError = u"--data-folder needs a folder";
        return std::nullopt;
      }
      Options.DataFolder = aArguments[++I];
    } else if (Argument.rfind(u"--data-folder=", 0) == 0 && Argument.size() > 14) {
      // 14 is the length of "--data-folder=", so "--data-folder=/srv/zt" gives "/srv/zt". With
      // nothing after the equals sign the argument falls through to the unknown ones.
      Options.DataFolder = Argument.substr(14);
    } else {
      aError = u"Unknown argument: " + Argument;
      return std::nullopt;
    }
  }
  while (Options.DataFolder.size() > 1 && Options.DataFolder.back() == u'/') Options.DataFolder.pop_back();
  // Trailing slashes are gone by now: "/srv/zt//" has become "/srv/zt", while a lone "/" is kept
  // as the root.
  return Options;
}

std::u16string ZTSysUsage() {
  return u"Usage: ztsys [--data-folder DIR] [--version] [--help]\n"
         u"  --data-folder DIR  use the database in DIR for this run (made there on the first start)\n"
         u"  --version          print the version and end\n"
         u"  --help             print this text and end\n";
}

std::u16string ZTSysVersionText() { return std::u16string(ZTSysTitle) + u" " + std::u16string(fwFileVersion); }

// ---- TZTSysAdminPasswordForm ----

TZTSysAdminPasswordForm::TZTSysAdminPasswordForm(TComponent* AOwner) : TForm(AOwner) {
  SetName(u"ZTSysAdminPasswordForm");
  SetCaption(u"ZTSys: the first administrator");
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  SetClientWidth(380);
  SetClientHeight(150);
  lblPassword = Make<TLabel>(this);
  lblPassword->SetParent(this);
  lblPassword->SetBounds(12, 16, 150, 20);
  lblPassword->SetCaption(u"Administrator password");
  edtPassword = Make<TEdit>(this);
  edtPassword->SetName(u"edtPassword");
  edtPassword->SetParent(this);
  edtPassword->SetBounds(170, 12, 196, 24);
  edtPassword->SetPasswordChar(u'*');
  lblRepeat = Make<TLabel>(this);
  lblRepeat->SetParent(this);
  lblRepeat->SetBounds(12, 52, 150, 20);
  lblRepeat->SetCaption(u"Repeat the password");
  edtRepeat = Make<TEdit>(this);
  edtRepeat->SetName(u"edtRepeat");
  edtRepeat->SetParent(this);
  edtRepeat->SetBounds(170, 48, 196, 24);
  edtRepeat->SetPasswordChar(u'*');
  btnOK = Make<TButton>(this);
  btnOK->SetName(u"btnOK");
  btnOK->SetParent(this);
  btnOK->SetBounds(190, 104, 82, 28);
  btnOK->SetCaption(u"OK");
  btnOK->SetDefault(true);
  // Unlike Cancel, this button has no modal result of its own, so the dialog can close with mrOk
  // only through the checks in OKClick.
  btnOK->OnClick = [this](TObject*) { OKClick(); };
  btnCancel = Make<TButton>(this);
  btnCancel->SetName(u"btnCancel");
  btnCancel->SetParent(this);
  btnCancel->SetBounds(284, 104, 82, 28);
  btnCancel->SetCaption(u"Cancel");
  btnCancel->SetCancel(true);
  btnCancel->SetModalResult(mrCancel);
}

std::u16string TZTSysAdminPasswordForm::Password() const { return edtPassword->Text(); }

// Returning without setting a modal result keeps the dialog open for another try. After a mismatch
// only the repeat is cleared; the first entry stays.
void TZTSysAdminPasswordForm::OKClick() {
  if (edtPassword->Text().empty()) {
    ShowMessage(u"Please type a password for the administrator");
    return;
  }
  if (edtPassword->Text() != edtRepeat->Text()) {
    ShowMessage(u"The two passwords differ, please type them again");
    edtRepeat->SetText(u"");
    return;
  }
  SetModalResult(mrOk);
}

// ---- Start-up ----

void InstallZTSysTrace(std::u16string_view aFolder) {
  ZTSysTraceLog().SetFolder(aFolder);
  SetDebugTraceSink([](const std::u16string& Line) { ZTSysTraceLog().Write(Line); });
}

// Must run before StartZTSys looks up the main window class by name.
void InstallZTSysServices() {
  InstallApplicationServices();
  InstallReportServices();
  InstallResourcePanelBranches();
  InstallImageServices();
  InstallCalendarServices();
  InstallEmailServices();
  InstallMapView();
  InstallSpeechPlayer();
  RegisterEventsQueryClasses();
  RegisterDataUpdateSystemFormClass();
  RegisterDataviewerClasses();
  RegisterLiveDataviewerClasses();
  RegisterActivityViewerClasses();
  RegisterSchedulerClasses();
  RegisterHtmlEditorClasses();
  RegisterDataHtmlEditorClasses();
  RegisterHtmlEdToolbarClasses();
  RegisterHTMLConverterClass();
  RegisterDashboardClasses();
  RegisterKanbanClasses();
  InstallWorkSurfaceClasses();
  InstallRepeatedEventsForm();
  RegisterZTSysMainForm();
}

TZTSysStartResult StartZTSys(const TZTSysOptions& aOptions) {
  // Declared outside the try block, so it outlives the handler below and is destroyed on every
  // return, before RunZTSys enters the message loop.
  TZTSysEndSessionWatch EndWatch;
  try {
    Application().SetTitle(std::u16string(ZTSysTitle));
    Screen().SetCursor(crHourGlass);
    InstallZTSysServices();
    // Started before the first dialog can open, since a modal dialog would otherwise hold up an
    // ending session.
    EndWatch.Start();
    auto Reg = std::make_unique<TfwSysRegSettings>(nullptr, ZTSysTitle);
    const std::u16string Folder = aOptions.DataFolder.empty() ? Reg->DatabasePath() : aOptions.DataFolder;
    InstallZTSysTrace(Folder);
    DebugTrace(u"ZTSys starting on %s", Folder);
    // A data folder on the command line is a database on this machine, whatever server the registry names.
    const std::u16string RemoteIP = aOptions.DataFolder.empty() ? Reg->RemoteIP : std::u16string();
    // An address of blanks alone counts as local. With a remote server both configuration checks
    // below are skipped, and nothing is created on this machine.
    const bool Local = Trim(RemoteIP).empty();
    if (Local && !ZTSysConfigurationExists(Folder)) {
      const TZTSysStartResult Made = FirstStart(Folder, Reg->DatabasePassword);
      if (Made != zsMainWindow) {
        Screen().SetCursor(crDefault);
        return Made;
      }
    } else if (Local && !ZTSysConfigurationHoldsDatabase(Folder, Reg->DatabaseName, Reg->DatabasePassword)) {
      Screen().SetCursor(crDefault);
      ShowConnectionFailed(Reg->DatabaseName);
      return zsConnectionFailed;
    }
    // Catches a termination that came during the first start but did not make it return early, for
    // example at the question about examples. No connection is tried then, although the result is
    // the one for a failed log-on.
    if (Application().Terminated()) {
      Screen().SetCursor(crDefault);
      return zsLogOnFailed;
    }
    DBObject()->Connect(RemoteIP, Reg->DatabaseName, Reg->DatabaseName, Reg->DatabasePassword, Folder, Reg->Port,
                        u"Administrator", Reg->Signature);
    if (!DBObject()->Connected()) {
      Screen().SetCursor(crDefault);
      ShowConnectionFailed(DBObject()->DatabaseName());
      return zsConnectionFailed;
    }
    if (!DBObject()->LogOn()) {
      DebugTrace(u"Log on failed. " + TimeToStr(Clock().Now()));
      Application().SetShowMainForm(false);
      Screen().SetCursor(crDefault);
      return zsLogOnFailed;
    }
    GlobalDialogs()->ShowSplashNoClose(std::u16string(ZTSysConnectingCaption), std::u16string(ZTSysSplashPicture));
    const std::shared_ptr<const TComponentClass> MainClass = FindClass(ZTSysMainFormClass);
    if (MainClass == nullptr) throw Exception(u"No main window class is registered as \"TMainForm\"");
    // The application owns the window. The cast gives null for a component that is not a form, and
    // the exception then ends in the handler below as zsFailed.
    auto* MainForm = dynamic_cast<TCustomForm*>(MakeComponent(*MainClass, &Application()));
    if (MainForm == nullptr) throw Exception(u"The class registered as \"TMainForm\" is not a form");
    // Has to be set before RunZTSys calls Run, which takes over with this window.
    Application().SetMainForm(MainForm);
    Screen().SetCursor(crDefault);
    return zsMainWindow;
  } catch (const std::exception& E) {
    // Nothing is shown: the program ends.
    DebugTrace(u"ZTSys start-up failed: %s", fwErrorText(E));
    // Every exit restores the cursor, because the hourglass was set for the whole application at
    // the beginning.
    Screen().SetCursor(crDefault);
    return zsFailed;
  }
}

// The exit code is 0 even when the start was cancelled or failed, so a calling script cannot tell
// these apart; StartZTSys gives the distinct results.
int32_t RunZTSys(const TZTSysOptions& aOptions) {
  if (StartZTSys(aOptions) != zsMainWindow) return 0;
  Application().Run();
  return 0;
}

}  // namespace kvr
