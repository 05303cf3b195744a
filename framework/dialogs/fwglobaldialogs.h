// The one service through which the framework and the programs ask the user the small things: Yes/No
// questions, text, numbers, dates, zoom, colours, fonts, choices, files and folders, and show splash,
// progress and countdown windows; with it a few text and file helpers (version text, text files, CSV of
// a grid, search conditions) and a stopwatch. Windows made on first use serve every later call.
// Platform dialogs go through Dialogs(). GUI thread only; some operations sleep on it.
//
// Text files are written as UTF-8 with LF line breaks; read as UTF-8, or as Windows-1252 when their
// bytes are not UTF-8.
#pragma once

#include "framework/dialogs/fwprogressforms.h"
#include "framework/dialogs/fwstores.h"
#include "framework/dialogs/uFrameworkDialogs.h"
#include "platform/component/cmpcomponent.h"
#include "platform/rtl/rtlstream.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uigraphics.h"
#include "platform/ui/uigrids.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

// The program's version numbers, as its build gives them.
struct TfwVersionNumbers {
  int32_t Major = 1;
  int32_t Minor = 0;
  int32_t Release = 0;
  int32_t Build = 0;
};

// What the service sets on the business-object forms' list windows, which it makes by registered
// class name ("TfwBaseListForm", "TfwSearchableCheckListForm") as forms implementing this.
class IfwListForm {
 public:
  IfwListForm() = default;
  IfwListForm(const IfwListForm&) = delete;
  IfwListForm& operator=(const IfwListForm&) = delete;
  virtual ~IfwListForm() = default;
  // The name the window keeps its settings under.
  virtual void SetSettingsName(const std::u16string& Value) = 0;
};

// The searchable check-list window: rows from comma text, the checked ones read back.
class IfwSearchableCheckListForm : public IfwListForm {
 public:
  virtual void SetMultiSelect(bool Value) = 0;
  virtual void SetCommaText(const std::u16string& Value) = 0;
  virtual std::u16string SelectedItems() = 0;
};

inline constexpr char16_t fwBaseListFormClass[] = u"TfwBaseListForm";
inline constexpr char16_t fwSearchableCheckListFormClass[] = u"TfwSearchableCheckListForm";

class TfwGlobalDialogs : public TComponent {
 public:
  explicit TfwGlobalDialogs(TComponent* aOwner);
  ~TfwGlobalDialogs() override;
  std::u16string ClassName() const override { return u"TfwGlobalDialogs"; }

  // ---- Questions and notes ----
  // A confirmation with Yes and No; true on Yes. Enter presses Yes, or No when aNoFirst.
  bool SimpleCheck(const std::u16string& aCheckMessage, bool aNoFirst = false);
  // The warning that continues by itself after aDuration seconds unless cancelled.
  bool GiveUserWarningThenContinue(const std::u16string& aWarning, int32_t aDuration);
  // Shows aCheckMessage the first time aSavedReference is met in this run.
  void ExplainOnce(const std::u16string& aSavedReference, const std::u16string& aCheckMessage);

  // ---- Input ----
  // The text the window holds when it closes (there is no cancel); a blank caption asks "Please type
  // in a value".
  std::u16string GetStringInput(const std::u16string& aInputString, const std::u16string& aCaption, bool aMultiLine);
  // Multi-line input over the list's lines; the list takes the answer, which is also returned.
  std::u16string GetStringsInput(TStrings& InputStrings, const std::u16string& aCaption);
  // A whole number: start value, maximum, minimum. The window is the caption's width + 50, at least 280.
  int32_t GetIntegerFromUser(const std::u16string& aCaption, int32_t aInt, int32_t aMaxValue, int32_t aMinValue);
  double GetDate(double aDateTime, const std::u16string& aCaption);
  int32_t GetZoom(int32_t aZoom, int32_t aMin, int32_t aMax);
  // The colour picked, AColour when cancelled.
  TColor GetColour(TColor AColour);
  // The service's own font: set from AFont, changed only when the user confirmed; callers copy it.
  TFont& GetFont(const TFont& AFont);

  // ---- Choices ----
  // A radio choice; aSelectedIndex starts it and takes the choice.
  std::u16string SelectStringFromList(const std::vector<std::u16string>& aRadioList, int32_t& aSelectedIndex,
                                      const std::u16string& aCaption);
  int32_t SelectItemFromList(const std::vector<std::u16string>& aRadioList, int32_t aDefaultItem,
                             const std::u16string& aCaption);
  // The checked items of a searchable check-list window over aCommaList ("Please pick from the list
  // below ... " without a caption).
  std::u16string SelectStringFromList(const std::u16string& aCommaList, const std::u16string& aCaption,
                                      bool aMultiSelect);
  // The identity picked from a searchable list over the SQL of the resource named aResourceName, as
  // decimal text ("-1" for none; a name no resource bears gives an empty list).
  std::u16string GetIDFromList(const std::u16string& aResourceName);
  // The same over aSQLStr, under aCaption.
  int32_t GetIDFromList(const std::u16string& aCaption, const std::u16string& aSQLStr);

  // ---- Files and folders ----
  // The open dialog's file (FileNameChosen true), or empty; aFileType is a "description|pattern" filter.
  std::u16string GetFileName(const std::u16string& aFileType);
  std::u16string GetPictureFileName();
  // The save dialog's file, asking before an existing one is replaced; empty when cancelled.
  std::u16string GetSaveFileName(const std::u16string& aFileType, const std::u16string& aFileName,
                                 const std::u16string& aFileFilter);
  // A folder from the directory window, starting at aPath (the current folder when empty); empty
  // unless the user pressed OK.
  std::u16string GetDirectory(const std::u16string& aCaption, const std::u16string& aPath);
  // The text of a file (the open dialog asks when aFileName is blank); empty for a missing file.
  // LoadTextFile keeps line breaks, letters, digits and the characters blank ! " # % ' ( ) * + , - . /
  // : ; < = > ? @ [ \ ] _ |; the other keeps every character.
  std::u16string LoadTextFile(const std::u16string& aFileName);
  std::u16string LoadTextFileWithCarrReturns(const std::u16string& aFileName);
  // The name after the last '/' or '\'; with aRemoveAfterFinalDot, without its last full stop and at
  // most 19 characters after it.
  static std::u16string ShortFileName(std::u16string_view aFileNameWithPath, bool aRemoveAfterFinalDot);
  // After "Save CSV File?", the grid's rows as CSV through the save dialog; rows of empty cells are
  // left out; a cell holding a comma, quote or line break is quoted. True when a file was written.
  bool SaveStringGridToCSVFile(const TStringGrid& aStringGrid, const std::u16string& aFileName);
  // Writes aFileString and a line break into the file named, or (not silently) into the one the save
  // dialog gives; answers the name written, empty when the user cancelled. A blank name is
  // "Text File Export". Silent saving raises a failure to write.
  std::u16string SaveTextFile(const std::u16string& aFileString, const std::u16string& aFileExt,
                              const std::u16string& aFileName, bool aSaveSilently);

  // The body of aURL, fetched over HTTP(S) with the progress window showing the percentage while the
  // size is known; empty when the reply is not 2xx, the transfer fails or the user cancels. The stream
  // belongs to the caller.
  std::unique_ptr<TMemoryStream> DownloadFileFromURL(const std::u16string& aURL);
  // Downloads as above and saves the body to aSaveFileName (written whole or not at all); false, with
  // no file, when the download or the save failed.
  bool DownloadFileFromURLAndSave(const std::u16string& aURL, const std::u16string& aSaveFileName);

  // ---- Splash, progress and windows ----
  // Shows the splash (made on first use from aSplashFileName) with aCaption for aDuration seconds,
  // sleeping on the GUI thread, then closes it.
  void ShowSplash(const std::u16string& aCaption, const std::u16string& aSplashFileName, int32_t aDuration);
  void ShowSplash(const TStrings& aCaptionList, const std::u16string& aSplashFileName, int32_t aDuration);
  void ShowSplashNoClose(const std::u16string& aCaption, const std::u16string& aSplashFileName);
  void CloseSplash();
  // Reports progress; aCancel is true while the window's Cancel was pressed, and for the first report
  // after Cancel closed it (which then shows nothing).
  void ShowProgress(uint16_t aProgressLevel, bool& aCancel, const std::u16string& aCaption);
  // The form at 0, 0 over the desktop less 26 pixels for the task bar.
  static void SetWindowSizeWithTaskBar(TCustomForm& aForm);
  // Closes the first form met going up from Sender; Sender must be a control (EInvalidCast otherwise).
  static void CloseAnywhere(TObject* Sender);
  // aRepeats + 1 cycles of beep, aFirstBeat ms, beep, aFirstBeat ms, beep, aSecondBeat ms.
  static void RhythmicBeeps(int32_t aRepeats, int32_t aFirstBeat = 150, int32_t aSecondBeat = 600);

  // ---- Timing, on Clock() ----
  void StartTiming();
  void PauseTiming();
  void StopTiming();
  // Seconds timed, in whole milliseconds.
  double ElapsedTime() const;

  // ---- Text ----
  std::u16string ApplicationVersion() const;
  // Now in "dd MMMM yyyy HH:mm:ss" with the program's month names.
  static std::u16string GetNicelyFormattedDateTime();
  // One "contains, ignoring case" condition on aSearchField per comma-text item: the first begins with
  // WHERE, the others with AND; items go in as literals with quotes doubled.
  static std::unique_ptr<TStringList> ParseSearchString(const std::u16string& aSearchString,
                                                        const std::u16string& aSearchField);

  // The numbers ApplicationVersion reads (the build's by default).
  TfwVersionNumbers Version;
  bool FileNameChosen = false;
  TFileDialogOptions SaveDialog;
  TFileDialogOptions OpenDialog;
  TFileDialogOptions OpenPictureDialog;
  TfwProgressForm* ProgressForm = nullptr;
  TfwSplashForm* SplashForm() const { return FSplashForm; }
  TfwStringInputForm* StringInputForm() const { return FStringInputForm; }
  TfwSpinEditForm* SpinEditForm() const { return FSE; }
  TfwDirectorySelector* DirectorySelector() const { return FDirectorySelector; }

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  template <class T>
  T* Kept(T*& Form, TComponent* Owner);
  std::u16string LoadText(const std::u16string& aFileName, bool aKeepAll);
  // Makes the registered list window of ClassName owned by Owner; EComponentError when none is
  // registered or it is not a form.
  static std::unique_ptr<TCustomForm> MakeListForm(std::u16string_view ClassName, TComponent* Owner);
  int32_t PickID(const std::u16string& aCaption, const std::u16string& aSQLStr);
  // Fetches aURL into Body; true for a complete 2xx reply.
  bool Download(const std::u16string& aURL, TMemoryStream& Body);

  struct TStopWatch {
    uint32_t Elapsed = 0;
    bool Running = false;
    uint32_t StartedAt = 0;
  } FStopWatch;
  TFont FFont;
  TfwSpinEditForm* FSE = nullptr;
  TfwDatePickerForm* FDatePicker = nullptr;
  TfwStringInputForm* FStringInputForm = nullptr;
  TfwDirectorySelector* FDirectorySelector = nullptr;
  TfwWarningForm* FWarningForm = nullptr;
  TfwSplashForm* FSplashForm = nullptr;
  std::unique_ptr<TfwExplainOnce> FExplainOnce;
  TfwZoomTrackBarForm* FZoomTrackBarForm = nullptr;
};

// The one service, made on the first call, owned by the application object.
TfwGlobalDialogs* GlobalDialogs();

}  // namespace kvr
