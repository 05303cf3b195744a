/*
 * Runs the modal questions, pickers, text-file work, downloads, splash and progress windows that a
 * program asks for through one shared service object, made on first use. Many requests follow one
 * pattern: take a window kept from an earlier call or make it, set it up afresh, show it, and read
 * the answer from it. Notification drops the pointer to a kept window that is being destroyed,
 * which lets Kept trust a pointer that is set. Downloads run on the calling thread and pump
 * messages from libcurl's progress callback, which reports through ShowProgress and learns there
 * of a cancel.
 */
#include "framework/dialogs/fwglobaldialogs.h"

#include "engine/base/kvrstredit.h"
#include "framework/dialogs/fwsearchlists.h"
#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/component/cmpclock.h"
#include "platform/component/cmpregistry.h"
#include "platform/os/oscodepage.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"

#include <curl/curl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace kvr {

namespace {

// Set by GlobalDialogs and cleared by the destructor of the object it points to. The application
// owns that object, so nothing here deletes it.
TfwGlobalDialogs* GGlobalDialogs = nullptr;

constexpr char16_t kEngineBits[] = u"64bit";
constexpr int32_t kTaskBarHeight = 26;

// The characters LoadTextFile keeps besides line breaks.
bool KeptInPlainText(char16_t C) {
  // Among the printable ASCII characters this drops $ (36), & (38), ^ (94), the backquote (96),
  // both braces and the tilde. Tabs go too, as does everything above 124, so an accented letter
  // such as é (233) disappears from the text instead of being replaced.
  return C == 10 || C == 13 || (C >= 32 && C <= 35) || C == 37 || (C >= 39 && C <= 93) || C == 95 ||
         (C >= 97 && C <= 122) || C == 124;
}

// The bytes as text: UTF-8 when they are, else Windows-1252.
std::u16string DecodeText(const std::string& Bytes) {
  std::u16string Text = Utf8ToUtf16(Bytes);
  // Bytes that are not valid UTF-8 do not survive the way to UTF-16 and back unchanged, so the
  // comparison serves as the validity test. A lone byte E9 fails it and is read as é in
  // Windows-1252, while plain ASCII passes.
  if (Utf16ToUtf8(Text) == Bytes) return Text;
  return AnsiToUnicode(Bytes, 1252);
}

// A CSV cell as written: quoted, with quotes doubled, only when it holds a comma, quote or line break.
std::u16string CsvCell(const std::u16string& Cell) {
  // For example, a,b is written as "a,b" and say "hi" as "say ""hi""", while a cell with plain
  // words or spaces stays as it is.
  if (Cell.find_first_of(u",\"\r\n") == std::u16string::npos) return Cell;
  std::u16string Quoted = u"\"";
  for (char16_t C : Cell) {
    if (C == u'"') Quoted += u'"';
    Quoted += C;
  }
  return Quoted + u"\"";
}

// Makes an SQL text literal. An apostrophe inside is doubled so that it does not end the literal:
// O'Brien becomes 'O''Brien'. The LIKE wildcards % and _ are left alone and keep their meaning.
std::u16string QuotedLiteral(std::u16string_view Text) {
  std::u16string Literal = u"'";
  for (char16_t C : Text) {
    if (C == u'\'') Literal += u'\'';
    Literal += C;
  }
  return Literal + u"'";
}

void WriteTextFile(const std::u16string& aFileName, const std::u16string& aText) {
  // Binary mode keeps line breaks as they are in the text, and an existing file is emptied on
  // opening.
  std::ofstream Out(std::filesystem::path(Utf16ToUtf8(aFileName)), std::ios::binary | std::ios::trunc);
  std::string Bytes = Utf16ToUtf8(aText);
  Bytes += '\n';
  Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  // Closing flushes the last buffered bytes, so the check has to follow it. A failed open or write
  // leaves the stream in a failed state as well, and this one test catches all three.
  Out.close();
  if (!Out) throw EWriteError(u"Unable to write the file \"" + aFileName + u"\"");
}

constexpr char kDownloadAgent[] = "Data-system file-request";
constexpr char16_t kDownloadCaption[] = u"Downloading ...";

// One transfer's state as libcurl's callbacks see it.
struct TTransfer {
  TMemoryStream* Body = nullptr;
  TfwGlobalDialogs* Service = nullptr;
  bool ShowedProgress = false;
  // Stays set once the user has cancelled. ShowProgress reports a cancel of a closed window just
  // once, so the transfer has to remember it for the callbacks that may still follow.
  bool Cancelled = false;
};

size_t TakeBody(char* Data, size_t Size, size_t Count, void* User) {
  auto* Transfer = static_cast<TTransfer*>(User);
  const size_t Bytes = Size * Count;
  Transfer->Body->Write(Data, static_cast<int64_t>(Bytes));
  // libcurl takes any count other than the one it offered as a write error and ends the transfer,
  // so the full number of bytes is returned.
  return Bytes;
}

int ReportTransfer(void* User, curl_off_t Total, curl_off_t Now, curl_off_t, curl_off_t) {
  auto* Transfer = static_cast<TTransfer*>(User);
  // The GUI stays responsive only through this: the transfer runs on the GUI thread.
  Application().ProcessMessages();
  // Total is 0 as long as the server has not told the size, so such a download shows no window and
  // also avoids a division by zero.
  if (Total > 0 && Now < Total) {
    // 100 completes (and closes) the window: that waits for the end of the transfer.
    const auto Percent = static_cast<uint16_t>(std::min<curl_off_t>(99, Now * 100 / Total));
    bool Cancel = false;
    Transfer->Service->ShowProgress(Percent, Cancel, kDownloadCaption);
    Transfer->ShowedProgress = true;
    if (Cancel) Transfer->Cancelled = true;
  }
  // Anything but 0 makes libcurl abort, and curl_easy_perform in Download then returns an error
  // code.
  return Transfer->Cancelled ? 1 : 0;
}

void StartCurl() {
  // A static local is initialised once per process, on the first call, so later downloads skip the
  // global set-up.
  static const bool Started = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)Started;
}

}  // namespace

TfwGlobalDialogs* GlobalDialogs() {
  // The application becomes the owner and destroys the service with its other components. Should
  // the service go earlier, the destructor clears the pointer and the next call makes a new one.
  if (GGlobalDialogs == nullptr) GGlobalDialogs = Make<TfwGlobalDialogs>(&Application());
  return GGlobalDialogs;
}

TfwGlobalDialogs::TfwGlobalDialogs(TComponent* aOwner) : TComponent(aOwner) {
  DebugTrace(u"TfwGlobalDialogs constructor");
  OpenPictureDialog.Filter = u"Pictures|*.jpg;*.jpeg;*.png;*.bmp;*.gif| All files (*.*)|*.*";
  SaveDialog.OverwritePrompt = true;
}

TfwGlobalDialogs::~TfwGlobalDialogs() {
  DebugTrace(u"Into TfwGlobalDialogs Destroy");
  FExplainOnce.reset();
  // The owned windows go here, while the members still exist and Notification still reaches this
  // class. Left to the base destructor, their removal would no longer clear the pointers kept
  // here.
  DestroyComponents();
  DebugTrace(u"Through TfwGlobalDialogs Destroy");
  if (GGlobalDialogs == this) GGlobalDialogs = nullptr;
}

// A kept pointer must be null as soon as its window goes, because Kept and the splash methods take
// a non-null pointer for a living window. A newly added kept window needs its own line here.
void TfwGlobalDialogs::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove) {
    // The windows kept for later calls may belong to the application and go before this service.
    if (AComponent == FSE) FSE = nullptr;
    if (AComponent == FDatePicker) FDatePicker = nullptr;
    if (AComponent == FStringInputForm) FStringInputForm = nullptr;
    if (AComponent == FDirectorySelector) FDirectorySelector = nullptr;
    if (AComponent == FWarningForm) FWarningForm = nullptr;
    if (AComponent == FSplashForm) FSplashForm = nullptr;
    if (AComponent == FZoomTrackBarForm) FZoomTrackBarForm = nullptr;
    if (AComponent == ProgressForm) ProgressForm = nullptr;
  }
  TComponent::Notification(AComponent, Operation);
}

// Returns the window from an earlier call, or makes it with the given owner and remembers it in
// the field passed by reference. An owner hears of the removal of its own components, so
// FreeNotification is requested just for windows owned by another component. Since a window is
// reused, callers must set again whatever the last call may have changed.
template <class T>
T* TfwGlobalDialogs::Kept(T*& Form, TComponent* Owner) {
  if (Form == nullptr) {
    Form = Make<T>(Owner);
    if (Owner != this) FreeNotification(Form);
  }
  return Form;
}

// ---- Questions and notes ----

bool TfwGlobalDialogs::SimpleCheck(const std::u16string& aCheckMessage, bool aNoFirst) {
  // aNoFirst merely decides which button is preselected. Closing the question without choosing Yes
  // counts as a refusal.
  return Dialogs().MessageDlgDefault(aCheckMessage, mtConfirmation, mbYesNo, aNoFirst ? mbNo : mbYes) == mrYes;
}

bool TfwGlobalDialogs::GiveUserWarningThenContinue(const std::u16string& aWarning, int32_t aDuration) {
  return Kept(FWarningForm, &Application())->OK(aWarning, aDuration);
}

void TfwGlobalDialogs::ExplainOnce(const std::u16string& aSavedReference, const std::u16string& aCheckMessage) {
  if (!FExplainOnce) FExplainOnce = std::make_unique<TfwExplainOnce>();
  FExplainOnce->Check(aSavedReference, aCheckMessage);
}

// ---- Input ----

std::u16string TfwGlobalDialogs::GetStringInput(const std::u16string& aInputString, const std::u16string& aCaption,
                                                bool aMultiLine) {
  TfwStringInputForm* Form = Kept(FStringInputForm, &Application());
  Form->SetMultiline(aMultiLine);
  Form->SetCaption(Trim(aCaption).empty() ? std::u16string(u"Please type in a value") : aCaption);
  Form->SetEnteredText(aInputString);
  Form->ShowModal();
  // The modal result is not looked at: whatever text the form holds once it has closed is the
  // answer.
  return Form->EnteredText();
}

std::u16string TfwGlobalDialogs::GetStringsInput(TStrings& InputStrings, const std::u16string& aCaption) {
  std::u16string Text = InputStrings.Text();
  // The memo shows lines, not a final empty one.
  if (Text.size() >= InputStrings.LineBreak().size() && Text.ends_with(InputStrings.LineBreak()))
    Text.resize(Text.size() - InputStrings.LineBreak().size());
  const std::u16string Result = GetStringInput(Text, aCaption, true);
  // The caller's list is replaced as well as returned, so it takes over the text the form gave
  // back, split into lines again.
  InputStrings.SetText(Result);
  return Result;
}

int32_t TfwGlobalDialogs::GetIntegerFromUser(const std::u16string& aCaption, int32_t aInt, int32_t aMaxValue,
                                             int32_t aMinValue) {
  TfwSpinEditForm* Form = Kept(FSE, this);
  Form->SetBorderStyle(bsSizeable);
  Form->SetHeight(110);
  TfwFrameworkFunctions* Functions = FrameworkFunctions();
  // Without the framework functions the caption counts as 0 wide and the minimum of 280 applies. A
  // caption measuring 300 gives a width of 350.
  const int32_t TextWidth = Functions != nullptr ? Functions->GetTextWidth(aCaption, Form->Font()) : 0;
  Form->SetWidth(std::max(280, TextWidth + 50));
  Form->SetCaption(aCaption);
  // The window is reused, so both limits are set before the value; otherwise the new value would
  // meet the range left by the previous call.
  Form->SetMaxValue(aMaxValue);
  Form->SetMinValue(aMinValue);
  Form->SetIntegerValue(aInt);
  Form->ShowModal();
  return Form->IntegerValue();
}

double TfwGlobalDialogs::GetDate(double aDateTime, const std::u16string& aCaption) {
  TfwDatePickerForm* Form = Kept(FDatePicker, &Application());
  Form->SetCaption(aCaption);
  Form->SetDate(aDateTime);
  Form->ShowModal();
  return Form->Date();
}

int32_t TfwGlobalDialogs::GetZoom(int32_t aZoom, int32_t aMin, int32_t aMax) {
  TfwZoomTrackBarForm* Form = Kept(FZoomTrackBarForm, &Application());
  Form->SetMaxZoom(aMax);
  Form->SetMinZoom(aMin);
  Form->SetZoomPosition(aZoom);
  Form->ShowModal();
  return Form->ZoomPosition();
}

TColor TfwGlobalDialogs::GetColour(TColor AColour) {
  TColor Colour = AColour;
  // The dialog works on a copy, so a cancelled choice gives back the colour passed in, whatever
  // the dialog did to the copy.
  if (!Dialogs().PickColour(Colour)) return AColour;
  return Colour;
}

TFont& TfwGlobalDialogs::GetFont(const TFont& AFont) {
  // The answer is a reference to a member that the next GetFont call overwrites, so a caller who
  // needs the font for longer must copy it. After a cancel it holds the font passed in.
  FFont.Assign(&AFont);
  TFont Picked;
  Picked.Assign(&AFont);
  if (Dialogs().PickFont(Picked)) FFont.Assign(&Picked);
  return FFont;
}

// ---- Choices ----

std::u16string TfwGlobalDialogs::SelectStringFromList(const std::vector<std::u16string>& aRadioList,
                                                      int32_t& aSelectedIndex, const std::u16string& aCaption) {
  std::unique_ptr<TfwRadioGroupForm> Form(Make<TfwRadioGroupForm>(&Application(), aRadioList));
  Form->SetSelectedItem(aSelectedIndex);
  Form->SetCaption(aCaption);
  Form->ShowModal();
  // The index is both input and output: it preselects an entry and then takes the user's choice. A
  // negative value means no choice, and the text is then empty.
  aSelectedIndex = Form->SelectedItem();
  return aSelectedIndex >= 0 ? Form->SelectedString() : std::u16string();
}

int32_t TfwGlobalDialogs::SelectItemFromList(const std::vector<std::u16string>& aRadioList, int32_t aDefaultItem,
                                             const std::u16string& aCaption) {
  std::unique_ptr<TfwRadioGroupForm> Form(Make<TfwRadioGroupForm>(&Application(), aRadioList));
  Form->SetCaption(aCaption);
  Form->RadioGroup->SetItemIndex(aDefaultItem);
  Form->ShowModal();
  return Form->SelectedItem();
}

// Makes a form from its registered class name, so that the list windows can be used here without
// knowing their concrete classes. An unregistered name and a class that is not a form both raise
// EComponentError. The caller holds the form through the unique_ptr and frees it at the end of its
// call, even though it has an owner too.
std::unique_ptr<TCustomForm> TfwGlobalDialogs::MakeListForm(std::u16string_view ClassName, TComponent* Owner) {
  std::shared_ptr<const TComponentClass> Class = FindClass(ClassName);
  if (!Class) throw EComponentError(u"Class " + std::u16string(ClassName) + u" not found");
  std::unique_ptr<TCustomForm> Form(dynamic_cast<TCustomForm*>(MakeComponent(*Class, Owner)));
  if (!Form) throw EComponentError(u"Class " + std::u16string(ClassName) + u" is not a form");
  return Form;
}

std::u16string TfwGlobalDialogs::SelectStringFromList(const std::u16string& aCommaList, const std::u16string& aCaption,
                                                      bool aMultiSelect) {
  std::unique_ptr<TCustomForm> Form = MakeListForm(fwSearchableCheckListFormClass, &Application());
  // This points into the form itself and is not owned, so the selection has to be read before the
  // form is released on return.
  auto* List = dynamic_cast<IfwSearchableCheckListForm*>(Form.get());
  if (List == nullptr) throw EComponentError(u"TfwSearchableCheckListForm has no searchable check list");
  List->SetSettingsName(u"SearchableCheckListForm");
  List->SetMultiSelect(aMultiSelect);
  List->SetCommaText(aCommaList);
  Form->SetCaption(aCaption.empty() ? std::u16string(u"Please pick from the list below ... ") : aCaption);
  Form->ShowModal();
  return List->SelectedItems();
}

int32_t TfwGlobalDialogs::PickID(const std::u16string& aCaption, const std::u16string& aSQLStr) {
  std::unique_ptr<TCustomForm> Form = MakeListForm(fwBaseListFormClass, this);
  // Here the interface is optional: a list form without it still works but is given no settings
  // name, unlike the check list above, which cannot do without its interface.
  if (auto* Settings = dynamic_cast<IfwListForm*>(Form.get())) Settings->SetSettingsName(u"LUIDList");
  Form->Font().SetSize(10);
  Form->SetWidth(350);
  Form->SetHeight(600);
  Form->SetCaption(aCaption);
  TfwSearchableIDCheckList* List = TfwSearchableIDCheckList::Create(Form.get(), aSQLStr, false);
  // An empty text (no such resource) is an empty list, not a complaint at the first key.
  if (aSQLStr.empty())
    List->SetCommaText(u"");
  else
    List->Refresh(false);
  Form->ShowModal();
  return List->ID();
}

std::u16string TfwGlobalDialogs::GetIDFromList(const std::u16string& aResourceName) {
  const TfwResourceText* Resource = FrameworkServices().ResByName(aResourceName);
  // An unknown resource name leads to an empty query, and PickID then shows an empty list. The
  // chosen number is returned as text.
  return IntToStr(PickID(u"Type to select ... ", Resource != nullptr ? Resource->SQLStr : std::u16string()));
}

int32_t TfwGlobalDialogs::GetIDFromList(const std::u16string& aCaption, const std::u16string& aSQLStr) {
  return PickID(aCaption, aSQLStr);
}

// ---- Files and folders ----

std::u16string TfwGlobalDialogs::GetFileName(const std::u16string& aFileType) {
  std::u16string FileName;
  // OpenDialog is shared with LoadText, so the filter is cleared again after the choice and does
  // not carry over to the next caller. FileNameChosen keeps whether a file was picked after the
  // call has returned.
  if (!aFileType.empty()) OpenDialog.Filter = aFileType;
  FileNameChosen = Dialogs().OpenFile(OpenDialog, FileName);
  OpenDialog.Filter.clear();
  return FileNameChosen ? FileName : std::u16string();
}

std::u16string TfwGlobalDialogs::GetPictureFileName() {
  std::u16string FileName;
  return Dialogs().OpenFile(OpenPictureDialog, FileName) ? FileName : std::u16string();
}

std::u16string TfwGlobalDialogs::GetSaveFileName(const std::u16string& aFileType, const std::u16string& aFileName,
                                                 const std::u16string& aFileFilter) {
  // The dialog is shared between calls, so extension, filter and overwrite question are set each
  // time rather than left from the previous one.
  SaveDialog.DefaultExt = aFileType;
  SaveDialog.Filter = aFileFilter;
  SaveDialog.OverwritePrompt = true;
  std::u16string FileName = aFileName;
  return Dialogs().SaveFile(SaveDialog, FileName) ? FileName : std::u16string();
}

std::u16string TfwGlobalDialogs::GetDirectory(const std::u16string& aCaption, const std::u16string& aPath) {
  TfwDirectorySelector* Form = Kept(FDirectorySelector, &Application());
  std::u16string Start = aPath;
  // The error_code form of current_path does not throw; if the working directory cannot be read
  // the start is simply empty.
  if (Start.empty()) {
    std::error_code Error;
    Start = Utf8ToUtf16(std::filesystem::current_path(Error).string());
  }
  Form->SetSelectedPath(Start);
  if (!aCaption.empty()) Form->SetCaption(aCaption);
  Form->ShowModal();
  // Cancelling gives an empty text, which callers such as the mail settings form take as the sign
  // to keep what they had.
  return Form->OKClicked ? Form->SelectedPath() : std::u16string();
}

// Asks for a file when the name is blank. A cancelled choice, a missing file and a path that is no
// regular file give an empty text, as an empty file does, while a file that exists but cannot be
// opened raises EReadError.
std::u16string TfwGlobalDialogs::LoadText(const std::u16string& aFileName, bool aKeepAll) {
  std::u16string FileName = aFileName;
  if (Trim(FileName).empty()) {
    std::u16string Chosen;
    if (Dialogs().OpenFile(OpenDialog, Chosen)) FileName = Chosen;
  }
  std::error_code Error;
  const std::filesystem::path Path(Utf16ToUtf8(FileName));
  if (Trim(FileName).empty() || !std::filesystem::is_regular_file(Path, Error)) return {};
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw EReadError(u"Unable to read the file \"" + FileName + u"\"");
  const std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  if (In.bad()) throw EReadError(u"Unable to read the file \"" + FileName + u"\"");
  std::u16string Text = DecodeText(Bytes);
  if (!aKeepAll) std::erase_if(Text, [](char16_t C) { return !KeptInPlainText(C); });
  return Text;
}

std::u16string TfwGlobalDialogs::LoadTextFile(const std::u16string& aFileName) { return LoadText(aFileName, false); }

std::u16string TfwGlobalDialogs::LoadTextFileWithCarrReturns(const std::u16string& aFileName) {
  return LoadText(aFileName, true);
}

std::u16string TfwGlobalDialogs::ShortFileName(std::u16string_view aFileNameWithPath, bool aRemoveAfterFinalDot) {
  const size_t Slash = aFileNameWithPath.find_last_of(u"/\\");
  std::u16string Name(Slash == std::u16string_view::npos ? aFileNameWithPath : aFileNameWithPath.substr(Slash + 1));
  if (!aRemoveAfterFinalDot) return Name;
  const size_t Dot = Name.rfind(u'.');
  if (Dot == std::u16string::npos) return Name;
  // At most 20 characters go, the dot included. So report.final.pdf becomes report.final, but a
  // longer ending keeps whatever follows its first 20 characters. The dot is searched for after
  // the folders have been cut off, so a dot in a folder name does no harm.
  Name.erase(Dot, std::min<size_t>(20, Name.size() - Dot));
  return Name;
}

bool TfwGlobalDialogs::SaveStringGridToCSVFile(const TStringGrid& aStringGrid, const std::u16string& aFileName) {
  if (!SimpleCheck(u"Save CSV File?")) return false;
  std::u16string Lines;
  for (int32_t Row = 0; Row < aStringGrid.RowCount(); ++Row) {
    std::u16string Line;
    bool AllEmpty = true;
    for (int32_t Col = 0; Col < aStringGrid.ColCount(); ++Col) {
      const std::u16string& Cell = aStringGrid.Cells(Col, Row);
      // Line breaks alone do not count as content, but a space does. A row of nothing but empty
      // cells is left out of the file instead of becoming a line of commas.
      if (Cell.find_first_not_of(u"\r\n") != std::u16string::npos) AllEmpty = false;
      if (Col > 0) Line += u',';
      Line += CsvCell(Cell);
    }
    if (AllEmpty) continue;
    // The break goes between rows, as WriteTextFile adds the one after the last. A row that gets
    // this far has content, so Lines is empty just before the first one.
    if (!Lines.empty()) Lines += u'\n';
    Lines += Line;
  }
  // Not silent, so the user confirms the place and aFileName is the name suggested. An empty
  // answer means nothing was saved, and the note about success is skipped.
  const std::u16string Written = SaveTextFile(Lines, u"csv", aFileName, false);
  if (Written.empty()) return false;
  ShowTimedMessage(u"File Saved: \"" + Written + u"\"", 0);
  return true;
}

std::u16string TfwGlobalDialogs::SaveTextFile(const std::u16string& aFileString, const std::u16string& aFileExt,
                                              const std::u16string& aFileName, bool aSaveSilently) {
  const std::u16string Name = Trim(aFileName).empty() ? std::u16string(u"Text File Export") : aFileName;
  if (aSaveSilently) {
    // A silent save uses the name as given, without adding an extension, and lets a write error
    // reach the caller. The path through the dialog below answers such an error with an empty text
    // instead.
    WriteTextFile(Name, aFileString);
    Application().SetHint(Name + u" saved to disk ");
    return Name;
  }
  try {
    // The extension csv, for example, gives the filter "CSV files|*.csv| All files (*.*)|*.*".
    const std::u16string Filter = aFileExt.empty()
                                      ? std::u16string(u"Text files|*.txt| All files (*.*)|*.*")
                                      : UpperCaseStr(aFileExt) + u" files|*." + aFileExt + u"| All files (*.*)|*.*";
    const std::u16string Chosen = GetSaveFileName(aFileExt, Name, Filter);
    if (Chosen.empty()) {
      ShowMessage(u"User cancelled, file not saved");
      Application().SetHint(u"Action cancelled, no file saved.");
      return {};
    }
    WriteTextFile(Chosen, aFileString);
    Application().SetHint(Chosen + u" saved to disk ");
    return Chosen;
  } catch (const std::exception&) {
    return {};
  }
}

// ---- Downloads ----

bool TfwGlobalDialogs::Download(const std::u16string& aURL, TMemoryStream& Body) {
  StartCurl();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> Handle(curl_easy_init(), &curl_easy_cleanup);
  if (!Handle) return false;
  const std::string URL = Utf16ToUtf8(aURL);
  TTransfer Transfer;
  Transfer.Body = &Body;
  Transfer.Service = this;
  CURL* H = Handle.get();
  curl_easy_setopt(H, CURLOPT_URL, URL.c_str());
  curl_easy_setopt(H, CURLOPT_USERAGENT, kDownloadAgent);
  curl_easy_setopt(H, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(H, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(H, CURLOPT_WRITEFUNCTION, &TakeBody);
  // libcurl hands this pointer back to the callbacks during curl_easy_perform, so Transfer and the
  // Body it points to must live until that returns. As a local of this method it does.
  curl_easy_setopt(H, CURLOPT_WRITEDATA, &Transfer);
  // libcurl switches progress reports off by default; without this line ReportTransfer is not
  // called, and neither the window nor the cancel would work.
  curl_easy_setopt(H, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(H, CURLOPT_XFERINFOFUNCTION, &ReportTransfer);
  curl_easy_setopt(H, CURLOPT_XFERINFODATA, &Transfer);
  const CURLcode Result = curl_easy_perform(H);
  long Status = 0;
  curl_easy_getinfo(H, CURLINFO_RESPONSE_CODE, &Status);
  // An error page is a finished transfer for libcurl, so the status decides as well: a 404 arrives
  // with CURLE_OK and still counts as failed. With redirects followed, the status is that of the
  // last response. It stays 0 if none arrived.
  const bool Complete = Result == CURLE_OK && !Transfer.Cancelled && Status >= 200 && Status < 300;
  // Messages were handled during the transfer, so the window may have been closed or destroyed
  // since the last report. The pointer and its visibility are therefore checked again.
  if (Transfer.ShowedProgress && ProgressForm != nullptr && ProgressForm->Visible()) {
    if (Complete) {
      bool Ignored = false;
      ShowProgress(100, Ignored, kDownloadCaption);
    } else {
      ProgressForm->Close();
    }
  }
  // A partial body or an error page is thrown away so that it is not mistaken for the file. The
  // position goes back to the start because writing left it at the end.
  if (!Complete) Body.Clear();
  Body.SetPosition(0);
  return Complete;
}

// The stream is not null even after a failure, only empty, and so looks like the download of an
// empty file. A caller who needs the difference can use DownloadFileFromURLAndSave, which reports
// it.
std::unique_ptr<TMemoryStream> TfwGlobalDialogs::DownloadFileFromURL(const std::u16string& aURL) {
  auto Body = std::make_unique<TMemoryStream>();
  Download(aURL, *Body);
  return Body;
}

bool TfwGlobalDialogs::DownloadFileFromURLAndSave(const std::u16string& aURL, const std::u16string& aSaveFileName) {
  TMemoryStream Body;
  if (!Download(aURL, Body)) return false;
  // Written beside the target and renamed once whole, so that a failed save leaves no partial file.
  const std::filesystem::path Target(Utf16ToUtf8(aSaveFileName));
  std::filesystem::path Temporary = Target;
  // Appended to the whole name, so report.pdf is first written as report.pdf.Tmp. Being in the
  // same folder, it can be renamed without moving data between file systems.
  Temporary += ".Tmp";
  std::error_code Error;
  {
    std::ofstream Out(Temporary, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(Body.Memory()), static_cast<std::streamsize>(Body.Size()));
    Out.close();
    if (!Out) {
      std::filesystem::remove(Temporary, Error);
      return false;
    }
  }
  // The rename replaces a target that already exists, which up to this step has kept its old
  // content.
  std::filesystem::rename(Temporary, Target, Error);
  if (Error) {
    std::filesystem::remove(Temporary, Error);
    return false;
  }
  return true;
}

// ---- Splash, progress and windows ----

void TfwGlobalDialogs::ShowSplash(const std::u16string& aCaption, const std::u16string& aSplashFileName,
                                  int32_t aDuration) {
  // The picture's file name counts when the window is made; while that window lives, later calls
  // change the text alone.
  if (FSplashForm == nullptr) FSplashForm = Make<TfwSplashForm>(this, aSplashFileName);
  FSplashForm->SetInformation(aCaption);
  FSplashForm->Show();
  Application().ProcessMessages();
  // aDuration is in seconds, so 3 waits 3000 milliseconds, and a negative value waits no time at
  // all.
  Application().Sleep(static_cast<uint32_t>(std::max(0, aDuration)) * 1000);
  // Messages are handled while the splash is up, so the window may be gone by now and Notification
  // may have cleared the pointer.
  if (FSplashForm != nullptr) FSplashForm->Close();
}

void TfwGlobalDialogs::ShowSplash(const TStrings& aCaptionList, const std::u16string& aSplashFileName,
                                  int32_t aDuration) {
  // The duration applies to each caption: three captions with a duration of 2 take about six
  // seconds in all.
  for (int32_t I = 0; I < aCaptionList.Count(); ++I) ShowSplash(aCaptionList.Strings(I), aSplashFileName, aDuration);
}

void TfwGlobalDialogs::ShowSplashNoClose(const std::u16string& aCaption, const std::u16string& aSplashFileName) {
  if (FSplashForm == nullptr) FSplashForm = Make<TfwSplashForm>(this, aSplashFileName);
  FSplashForm->SetInformation(aCaption);
  // A window already on screen just gets the new text, so repeated calls can report steps. It
  // stays until CloseSplash is called or something else closes it.
  if (!FSplashForm->Visible()) FSplashForm->Show();
  Application().ProcessMessages();
}

void TfwGlobalDialogs::CloseSplash() {
  if (FSplashForm != nullptr && FSplashForm->Visible()) FSplashForm->Close();
}

// Reports a level from 0 to 100 and tells through aCancel whether the user wants to stop. A caller
// must act on the first true answer, as ReportTransfer does by remembering it, because a further
// call may open the window again.
void TfwGlobalDialogs::ShowProgress(uint16_t aProgressLevel, bool& aCancel, const std::u16string& aCaption) {
  TfwProgressForm* Form = Kept(ProgressForm, &Application());
  if (Form->Cancelled() && !Form->Visible()) {
    // Cancel closed the window since the last report: this report tells the caller, and the one after
    // it begins a new progress.
    Form->ClearCancel();
    aCancel = true;
    return;
  }
  Form->SetCaption(aCaption);
  Form->Progress(aProgressLevel);
  aCancel = Form->Cancelled();
}

void TfwGlobalDialogs::SetWindowSizeWithTaskBar(TCustomForm& aForm) {
  aForm.SetBounds(0, 0, Screen().Width(), Screen().Height() - kTaskBarHeight);
}

// Walks from the sender up through its parents and closes the first form it meets, which may be
// the sender itself. A null sender or one that is no control raises EInvalidCast, and a control
// outside a form does nothing.
void TfwGlobalDialogs::CloseAnywhere(TObject* Sender) {
  auto* Control = dynamic_cast<TControl*>(Sender);
  if (Control == nullptr) throw EInvalidCast();
  for (TControl* C = Control; C != nullptr; C = C->Parent()) {
    if (auto* Form = dynamic_cast<TCustomForm*>(C)) {
      Form->Close();
      return;
    }
  }
}

void TfwGlobalDialogs::RhythmicBeeps(int32_t aRepeats, int32_t aFirstBeat, int32_t aSecondBeat) {
  const auto Wait = [](int32_t Milliseconds) { Application().Sleep(static_cast<uint32_t>(std::max(0, Milliseconds))); };
  // The first round is not counted as a repeat: 0 gives three beeps and 2 gives nine. A negative
  // count gives none.
  for (int32_t I = 0; I <= aRepeats; ++I) {
    Application().Beep();
    Wait(aFirstBeat);
    Application().Beep();
    Wait(aFirstBeat);
    Application().Beep();
    Wait(aSecondBeat);
  }
}

// ---- Timing ----

void TfwGlobalDialogs::StartTiming() {
  // Starting a running watch keeps its first start time. After a pause it goes on counting,
  // because the time gathered so far stays in Elapsed.
  if (FStopWatch.Running) return;
  FStopWatch.Running = true;
  FStopWatch.StartedAt = Clock().TickCount();
}

void TfwGlobalDialogs::PauseTiming() {
  if (!FStopWatch.Running) return;
  // Adds this stretch to the earlier ones: runs of 2000 and 1500 milliseconds with a pause between
  // them make 3500, which ElapsedTime gives as 3.5.
  FStopWatch.Elapsed += Clock().TickCount() - FStopWatch.StartedAt;
  FStopWatch.Running = false;
}

// Also sets the time back to zero, so ElapsedTime has to be read before this call.
void TfwGlobalDialogs::StopTiming() { FStopWatch = TStopWatch{}; }

double TfwGlobalDialogs::ElapsedTime() const {
  // Works on a copy, so a running watch can be read without stopping it. The sum is kept in 32
  // unsigned bits, and a tick count that wraps in between still gives the right difference: from
  // 4294967290 to 10 makes 16.
  uint32_t Elapsed = FStopWatch.Elapsed;
  if (FStopWatch.Running) Elapsed += Clock().TickCount() - FStopWatch.StartedAt;
  return Elapsed / 1000.0;
}

// ---- Text ----

std::u16string TfwGlobalDialogs::ApplicationVersion() const {
  TfwFrameworkServices& Services = FrameworkServices();
  const std::u16string Title = Application().Title();
  // A major version of 0 is taken as no version set, and the text then names the engine version
  // alone. Otherwise 2, 5 and 130 read as "2.5. build: 130", and the database part is added just
  // while there is a connection.
  if (Version.Major == 0) return u"Application: \"" + Title + u"\" DB version: " + Services.EngineVersion();
  const std::u16string Numbers = IntToStr(Version.Major) + u"." + IntToStr(Version.Minor) + u". build: " +
                                 IntToStr(Version.Build);
  if (Services.DBConnected()) {
    return u"App: \"" + Title + u"\" version: " + Numbers + u". (engine: " + Services.EngineVersion() + u" " +
           kEngineBits + u") DB: \"" + Services.DatabaseName() + u"\"";
  }
  return u"App: \"" + Title + u"\" version: " + Numbers + u" " + kEngineBits + u".";
}

std::u16string TfwGlobalDialogs::GetNicelyFormattedDateTime() {
  // The British long forms, in the program's month names.
  return FormatDateTime(u"dd mmmm yyyy hh:nn:ss", Clock().Now());
}

// Turns a comma list into conditions that must all hold, ignoring case by comparing in upper case.
// With the field Name, red,blue gives WHERE UPPER(Name) LIKE '%RED%' and then AND UPPER(Name) LIKE
// '%BLUE%'. An empty search gives an empty list without WHERE, so it can be added to a query as it
// is. The field goes in unquoted and has to be a column name or expression.
std::unique_ptr<TStringList> TfwGlobalDialogs::ParseSearchString(const std::u16string& aSearchString,
                                                                 const std::u16string& aSearchField) {
  TStringList Items;
  Items.SetCommaText(aSearchString);
  auto Conditions = std::make_unique<TStringList>();
  for (int32_t I = 0; I < Items.Count(); ++I) {
    Conditions->Add(std::u16string(I == 0 ? u"WHERE" : u"AND") + u" UPPER(" + aSearchField + u") LIKE " +
                    QuotedLiteral(u"%" + UpperCaseStr(Items.Strings(I)) + u"%"));
  }
  return Conditions;
}

}  // namespace kvr
