// The dialogs service: message boxes, input queries, file, folder, colour and font pickers, the printer
// dialogs and the print preview. Code asks Dialogs() instead of opening a window itself, so that a test
// can put scripted answers in its place. GUI thread only.
#pragma once

#include "platform/rtl/rtlset.h"
#include "platform/ui/uicontrols.h"
#include "platform/ui/uigraphics.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

enum TMsgDlgType : uint8_t { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn : uint8_t { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp, mbClose };
using TMsgDlgButtons = TSet<TMsgDlgBtn, 16>;
inline const TMsgDlgButtons mbYesNo{mbYes, mbNo};
inline const TMsgDlgButtons mbYesNoCancel{mbYes, mbNo, mbCancel};
inline const TMsgDlgButtons mbOKCancel{mbOK, mbCancel};

// The modal result a button answers (mbOK → mrOk, …; mbHelp → mrNone).
TModalResult ModalResultOf(TMsgDlgBtn Button);
// The first button of Buttons in button order (mbOK for none): the one Enter presses by default.
TMsgDlgBtn FirstButton(TMsgDlgButtons Buttons);
// A message box's caption for its type: "Warning", "Error", "Information", "Confirm"; the application's
// title for mtCustom.
std::u16string MessageCaption(TMsgDlgType DlgType);

enum TDialogKind : uint8_t { dkMessage, dkInput, dkOpenFile, dkSaveFile, dkSelectFolder, dkColour, dkFont, dkPrinterSetup, dkPrint };

struct TPrintSettings;
class TPrintJob;

// One entry of a "description|pattern|description|pattern" filter; Patterns are separated by ';'.
struct TFileFilter {
  std::u16string Description;
  std::vector<std::u16string> Patterns;
  bool operator==(const TFileFilter&) const = default;
};
// The entries of Filter; a trailing description without a pattern gets "*".
std::vector<TFileFilter> ParseFileFilter(std::u16string_view Filter);

struct TFileDialogOptions {
  std::u16string Title;
  // "description|pattern" pairs, as ParseFileFilter reads them.
  std::u16string Filter;
  // 1-based, as the filter's entries are numbered.
  int32_t FilterIndex = 1;
  std::u16string InitialDir;
  // Appended to a chosen name that has no extension (without the dot).
  std::u16string DefaultExt;
  // Save: ask before replacing an existing file.
  bool OverwritePrompt = true;
  // Open: the file must exist.
  bool FileMustExist = true;
};

class TDialogs {
 public:
  TDialogs() = default;
  TDialogs(const TDialogs&) = delete;
  TDialogs& operator=(const TDialogs&) = delete;
  virtual ~TDialogs() = default;

  // Shows Msg with Buttons and answers the modal result of the one pressed (mrCancel, or the
  // last button's, when the box is closed otherwise).
  virtual TModalResult MessageDlg(const std::u16string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                                  int32_t HelpCtx = 0) = 0;
  // As MessageDlg, with DefaultButton (one of Buttons) the button that Enter presses; MessageDlg's is
  // the first of Buttons.
  virtual TModalResult MessageDlgDefault(const std::u16string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                                         TMsgDlgBtn DefaultButton) = 0;
  // A custom message box with one OK button.
  void ShowMessage(const std::u16string& Msg) { MessageDlg(Msg, mtCustom, TMsgDlgButtons{mbOK}); }
  // Asks for a line of text; Value is the default on entry and the answer when true.
  virtual bool InputQuery(const std::u16string& Caption, const std::u16string& Prompt, std::u16string& Value) = 0;
  // Picks an existing file (or the name to save to); FileName is the start on entry and the answer when
  // true.
  virtual bool OpenFile(const TFileDialogOptions& Options, std::u16string& FileName) = 0;
  virtual bool SaveFile(const TFileDialogOptions& Options, std::u16string& FileName) = 0;
  // Picks one or more existing files; FileNames holds the answer when true. The base picks one through
  // OpenFile.
  virtual bool OpenFiles(const TFileDialogOptions& Options, std::vector<std::u16string>& FileNames);
  // Picks a folder; Folder is the start on entry and the answer when true.
  virtual bool SelectFolder(const std::u16string& Caption, std::u16string& Folder) = 0;
  virtual bool PickColour(TColor& Colour) = 0;
  virtual bool PickFont(TFont& Font) = 0;
  // Page and printer choices (uiprint.h); Settings is the start on entry and the answer when true. The
  // base shows the window system's dialogs.
  virtual bool PrinterSetup(TPrintSettings& Settings);
  virtual bool PrintDialog(TPrintSettings& Settings);
  // Shows Job's pages in the modal preview window.
  virtual void PrintPreview(TPrintJob& Job);
};

// The dialogs in use: the window system's own until SetDialogs put another.
TDialogs& Dialogs();
// Puts ADialogs in use (nullptr: the system's again) and answers the previous one (nullptr for the
// system's). The caller keeps ADialogs alive while it is in use.
TDialogs* SetDialogs(TDialogs* ADialogs);

// Shortcuts through Dialogs().
inline TModalResult MessageDlg(const std::u16string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int32_t HelpCtx = 0) {
  return Dialogs().MessageDlg(Msg, DlgType, Buttons, HelpCtx);
}
inline void ShowMessage(const std::u16string& Msg) { Dialogs().ShowMessage(Msg); }
inline bool InputQuery(const std::u16string& Caption, const std::u16string& Prompt, std::u16string& Value) {
  return Dialogs().InputQuery(Caption, Prompt, Value);
}

}  // namespace kvr
