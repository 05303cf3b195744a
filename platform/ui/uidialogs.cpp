/*
 * Shows the program's message boxes, text queries and pickers as modal Qt dialogs over the active
 * window. Callers reach them through Dialogs(), which gives the one TSystemDialogs unless
 * SetDialogs has put another object in GDialogs. Both message box calls end in MessageDlgDefault,
 * and picking a single file name ends in RunFileDialog, whose filter text passes through
 * ParseFileFilter and then NameFilters. The calls that take an in-out argument write it only after
 * the user has accepted, so a false answer leaves the caller's value as it was.
 */
#include "platform/ui/uidialogs.h"

#include "platform/ui/uiapplication.h"
#include "platform/ui/uipeer.h"

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QFontDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <utility>

namespace kvr {

// Indexed by the button's number, so the table must keep the order of TMsgDlgBtn; a button added
// to the enum needs its entry at the same place here and in the Captions of MessageDlgDefault.
TModalResult ModalResultOf(TMsgDlgBtn Button) {
  static const TModalResult Results[] = {mrYes,   mrNo,  mrOk,      mrCancel,   mrAbort, mrRetry,
                                         mrIgnore, mrAll, mrNoToAll, mrYesToAll, mrNone,  mrClose};
  return Results[Button];
}

// Goes by enum order, not by the order in which the caller listed the buttons: {mbCancel, mbOK}
// gives mbOK, as mbOK comes before mbCancel in TMsgDlgBtn.
TMsgDlgBtn FirstButton(TMsgDlgButtons Buttons) {
  for (int B = mbYes; B <= mbClose; ++B)
    if (Buttons.Contains(static_cast<TMsgDlgBtn>(B))) return static_cast<TMsgDlgBtn>(B);
  return mbOK;
}

std::u16string MessageCaption(TMsgDlgType DlgType) {
  switch (DlgType) {
    case mtWarning: return u"Warning";
    case mtError: return u"Error";
    case mtInformation: return u"Information";
    case mtConfirmation: return u"Confirm";
    // Reached for mtCustom. The title is asked for only when an application exists, so a message
    // shown without one gets an empty caption.
    default: return ApplicationExists() ? Application().Title() : std::u16string();
  }
}

// Cuts at every bar first, then takes the parts in pairs. "Text|*.txt; *.md|All" makes the parts
// "Text", "*.txt; *.md" and "All", hence the entries Text with {*.txt, *.md} and All with {*}.
std::vector<TFileFilter> ParseFileFilter(std::u16string_view Filter) {
  std::vector<std::u16string> Parts;
  size_t Start = 0;
  // Start may equal the size, so a bar at the very end yields one more, empty part. The test for
  // an empty filter is needed for the same reason: without it "" would give one entry with no
  // description instead of none.
  while (Start <= Filter.size() && !Filter.empty()) {
    size_t Bar = Filter.find(u'|', Start);
    if (Bar == std::u16string_view::npos) Bar = Filter.size();
    Parts.emplace_back(Filter.substr(Start, Bar - Start));
    Start = Bar + 1;
  }
  std::vector<TFileFilter> Result;
  for (size_t I = 0; I < Parts.size(); I += 2) {
    TFileFilter Entry;
    Entry.Description = Parts[I];
    // A view into Parts, which must stay unchanged while its patterns are cut out.
    std::u16string_view Patterns = I + 1 < Parts.size() ? std::u16string_view(Parts[I + 1]) : u"*";
    size_t From = 0;
    while (From <= Patterns.size()) {
      size_t Semi = Patterns.find(u';', From);
      if (Semi == std::u16string_view::npos) Semi = Patterns.size();
      std::u16string_view One = Patterns.substr(From, Semi - From);
      while (!One.empty() && One.front() == u' ') One.remove_prefix(1);
      while (!One.empty() && One.back() == u' ') One.remove_suffix(1);
      if (!One.empty()) Entry.Patterns.emplace_back(One);
      From = Semi + 1;
    }
    // Patterns of nothing but blanks and semicolons leave the list empty; "*" keeps the rule that
    // each entry has at least one pattern.
    if (Entry.Patterns.empty()) Entry.Patterns.emplace_back(u"*");
    Result.push_back(std::move(Entry));
  }
  return Result;
}

namespace {

// Null when no window of the application is active; the dialog then opens without a parent.
QWidget* ActiveWindow() { return QApplication::activeWindow(); }

// "description (p1 p2)" entries, as Qt's file dialogs take them; "*.*" is every file.
QStringList NameFilters(const std::u16string& Filter) {
  QStringList Result;
  for (const TFileFilter& F : ParseFileFilter(Filter)) {
    QStringList Patterns;
    // Qt matches the dot of "*.*" literally, which would hide names without one, such as
    // "Makefile".
    for (const std::u16string& P : F.Patterns) Patterns << (P == u"*.*" ? QStringLiteral("*") : ToQString(P));
    Result << ToQString(F.Description) + QStringLiteral(" (") + Patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
  }
  return Result;
}

// Shared by OpenFile and SaveFile. FileName preselects a file on entry and is replaced only when
// the dialog is accepted with a selection.
bool RunFileDialog(const TFileDialogOptions& Options, std::u16string& FileName, bool Save) {
  QFileDialog Dialog(ActiveWindow(), ToQString(Options.Title), ToQString(Options.InitialDir));
  Dialog.setOption(QFileDialog::DontUseNativeDialog);
  Dialog.setAcceptMode(Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // AnyFile lets the user type a name that does not exist yet, which saving needs and opening
  // allows only without FileMustExist.
  Dialog.setFileMode(Save || !Options.FileMustExist ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (Save && !Options.OverwritePrompt) Dialog.setOption(QFileDialog::DontConfirmOverwrite);
  QStringList Filters = NameFilters(Options.Filter);
  if (!Filters.isEmpty()) {
    Dialog.setNameFilters(Filters);
    // Turns the 1-based FilterIndex into a list index and pulls a wrong one into range: with three
    // entries, 0 selects index 0 and 5 selects index 2. The check for an empty list must come
    // first, as std::clamp needs its upper bound to be no less than 1.
    int Index = std::clamp(Options.FilterIndex, 1, static_cast<int32_t>(Filters.size())) - 1;
    Dialog.selectNameFilter(Filters[Index]);
  }
  if (!Options.DefaultExt.empty()) Dialog.setDefaultSuffix(ToQString(Options.DefaultExt));
  if (!FileName.empty()) Dialog.selectFile(ToQString(FileName));
  if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty()) return false;
  FileName = FromQString(Dialog.selectedFiles().front());
  return true;
}

class TSystemDialogs : public TDialogs {
 public:
  TModalResult MessageDlg(const std::u16string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                          int32_t HelpCtx) override {
    (void)HelpCtx;
    return MessageDlgDefault(Msg, DlgType, Buttons, FirstButton(Buttons));
  }

  // Adds the buttons in enum order, runs the box and looks up the pressed button in Map.
  TModalResult MessageDlgDefault(const std::u16string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                                 TMsgDlgBtn DefaultButton) override {
    // Indexed by TMsgDlgType, as Captions below is by TMsgDlgBtn; both must follow the order of
    // their enums.
    static const QMessageBox::Icon Icons[] = {QMessageBox::Warning, QMessageBox::Critical, QMessageBox::Information,
                                              QMessageBox::Question, QMessageBox::NoIcon};
    static const char16_t* Captions[] = {u"&Yes", u"&No", u"OK", u"Cancel", u"&Abort", u"&Retry",
                                         u"&Ignore", u"&All", u"N&o to All", u"Yes to &All", u"&Help", u"&Close"};
    QMessageBox Box(Icons[DlgType], ToQString(MessageCaption(DlgType)), ToQString(Msg), QMessageBox::NoButton,
                    ActiveWindow());
    TModalResult Last = mrCancel;
    std::vector<std::pair<QAbstractButton*, TModalResult>> Map;
    for (int B = mbYes; B <= mbClose; ++B) {
      auto Button = static_cast<TMsgDlgBtn>(B);
      if (!Buttons.Contains(Button)) continue;
      // All buttons get the same role, so the role says nothing about the answer; the pointer kept
      // in Map does.
      QPushButton* Q = Box.addButton(ToQString(StripAccelerator(Captions[B])), QMessageBox::ActionRole);
      if (Button == DefaultButton) Box.setDefaultButton(Q);
      Map.emplace_back(Q, ModalResultOf(Button));
      Last = ModalResultOf(Button);
    }
    Box.exec();
    // The value of exec() is of no use here, since Qt gives no standard button code for buttons
    // added by text.
    for (const auto& [Button, Result] : Map) {
      if (Box.clickedButton() == Button) return Result;
    }
    // No button of Map was pressed. With Yes, No and Cancel this answers mrCancel; with Yes and No
    // it answers mrNo, the result of the last button added.
    return Buttons.Contains(mbCancel) ? mrCancel : Last;
  }

  bool InputQuery(const std::u16string& Caption, const std::u16string& Prompt, std::u16string& Value) override {
    QInputDialog Dialog(ActiveWindow());
    Dialog.setOption(QInputDialog::UsePlainTextEditForTextInput, false);
    Dialog.setWindowTitle(ToQString(Caption));
    Dialog.setLabelText(ToQString(Prompt));
    Dialog.setTextValue(ToQString(Value));
    if (Dialog.exec() != QDialog::Accepted) return false;
    Value = FromQString(Dialog.textValue());
    return true;
  }

  bool OpenFile(const TFileDialogOptions& Options, std::u16string& FileName) override {
    return RunFileDialog(Options, FileName, false);
  }
  bool SaveFile(const TFileDialogOptions& Options, std::u16string& FileName) override {
    return RunFileDialog(Options, FileName, true);
  }
  // Replaces the base version, which can pick only one file. FileNames is cleared after
  // acceptance, so a cancelled dialog keeps the caller's list.
  bool OpenFiles(const TFileDialogOptions& Options, std::vector<std::u16string>& FileNames) override {
    QFileDialog Dialog(ActiveWindow(), ToQString(Options.Title), ToQString(Options.InitialDir));
    Dialog.setOption(QFileDialog::DontUseNativeDialog);
    Dialog.setAcceptMode(QFileDialog::AcceptOpen);
    Dialog.setFileMode(QFileDialog::ExistingFiles);
    if (QStringList Filters = NameFilters(Options.Filter); !Filters.isEmpty()) Dialog.setNameFilters(Filters);
    if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty()) return false;
    FileNames.clear();
    for (const QString& Name : Dialog.selectedFiles()) FileNames.push_back(FromQString(Name));
    return true;
  }

  bool SelectFolder(const std::u16string& Caption, std::u16string& Folder) override {
    QString Picked = QFileDialog::getExistingDirectory(ActiveWindow(), ToQString(Caption), ToQString(Folder),
                                                       QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    if (Picked.isEmpty()) return false;
    Folder = FromQString(Picked);
    return true;
  }

  bool PickColour(TColor& Colour) override {
    // The dialog needs separate red, green and blue parts, so the colour is first resolved to RGB.
    // The answer is stored as a plain RGB value too, whatever form Colour had on entry.
    int32_t Start = ColorToRGB(Colour);
    QColor Picked = QColorDialog::getColor(QColor(GetRValue(Start), GetGValue(Start), GetBValue(Start)),
                                           ActiveWindow(), QString(), QColorDialog::DontUseNativeDialog);
    // Qt reports a cancelled colour dialog by an invalid colour.
    if (!Picked.isValid()) return false;
    Colour = RGB(static_cast<uint8_t>(Picked.red()), static_cast<uint8_t>(Picked.green()),
                 static_cast<uint8_t>(Picked.blue()));
    return true;
  }

  bool PickFont(TFont& Font) override {
    bool Ok = false;
    // QFont takes only point sizes above zero, so a zero or negative size starts the dialog at 1.
    QFont Start(ToQString(MapFontFace(Font.Name())), std::max(1, Font.Size()));
    QFont Picked = QFontDialog::getFont(&Ok, Start, ActiveWindow(), QString(), QFontDialog::DontUseNativeDialog);
    if (!Ok) return false;
    Font.SetName(FromQString(Picked.family()));
    Font.SetSize(Picked.pointSize());
    // Starts empty and replaces the whole style, so a style the user switched off is also removed
    // from Font.
    TFontStyles Style;
    if (Picked.bold()) Style += fsBold;
    if (Picked.italic()) Style += fsItalic;
    if (Picked.underline()) Style += fsUnderline;
    if (Picked.strikeOut()) Style += fsStrikeOut;
    Font.SetStyle(Style);
    return true;
  }
};

// Null means that the system's dialogs are in use. Not owned: SetDialogs neither copies nor
// deletes the object.
TDialogs* GDialogs = nullptr;

}  // namespace

// Lets an implementation that only has OpenFile answer here too; a picked name replaces all that
// FileNames held.
bool TDialogs::OpenFiles(const TFileDialogOptions& Options, std::vector<std::u16string>& FileNames) {
  std::u16string FileName;
  if (!OpenFile(Options, FileName)) return false;
  FileNames.assign(1, FileName);
  return true;
}

// System is made on the first call and lives until the program ends. The choice is made anew on
// each call, so a reference kept across SetDialogs still means the earlier object.
TDialogs& Dialogs() {
  static TSystemDialogs System;
  return GDialogs != nullptr ? *GDialogs : System;
}

// The answer can be passed back to SetDialogs to restore the earlier state, and that holds for
// nullptr as well, so replacements can be nested.
TDialogs* SetDialogs(TDialogs* ADialogs) {
  TDialogs* Previous = GDialogs;
  GDialogs = ADialogs;
  return Previous;
}

}  // namespace kvr
