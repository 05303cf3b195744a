/*
 * Shows the picture held in one column of a database row and lets the user replace, clear, export
 * and save it. ShowImage sets the column, table and row; SetID then reads the bytes into
 * FJPGImage, which ShowPicture copies to the screen. FState records whether that picture is
 * stored, cleared or unsaved, and decides which buttons work, what a save does and whether closing
 * asks first. In the Images table a picture is a whole row, which clearing deletes; in other
 * tables it is one column, which clearing sets to null.
 */
#include "framework/dialogs/fwimageviewer.h"

#include "engine/base/kvrstring.h"
#include "engine/sql/kvrsqlbuild.h"
#include "framework/dialogs/fwbusycursor.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/component/cmpregistry.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiimagectrls.h"
#include "platform/ui/uipictures.h"
#include "platform/ui/uitoolbar.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace kvr {

namespace {

constexpr char16_t ViewerToolbarClass[] = u"TfwToolbar";

std::u16string ViewerCaptionText(std::u16string_view aCaption) {
  std::u16string S;
  for (char16_t C : aCaption)
    if (C != u'&') S += C;
  return S;
}

// The framework's own exceptions carry UTF-16 text; for others the what() text is converted as
// UTF-8.
std::u16string ViewerErrorText(const std::exception& E) {
  if (const auto* Own = dynamic_cast<const Exception*>(&E)) return Own->Message();
  return Utf8ToUtf16(E.what());
}

// The shared query, or the failure every database step reports without one.
TfwQueryRunner& ViewerQuery() {
  TfwQueryRunner* Q = FrameworkServices().ExecQ();
  if (Q == nullptr) throw Exception(u"No database connection");
  return *Q;
}

}  // namespace

TfwImageViewerForm::TfwImageViewerForm() : TfwImageViewerForm(&Application()) {}

// FJPGImage starts as an empty picture and is replaced, not reset to null, so the methods here use
// it without a null test.
TfwImageViewerForm::TfwImageViewerForm(TComponent* AOwner)
    : TfwBaseInputForm(AOwner), FJPGImage(std::make_unique<TJPEGImage>()) {
  SetFormName(u"fwImageViewerForm");
}

TfwImageViewerForm::~TfwImageViewerForm() = default;

// Searches the application's components before making a form, so repeated calls answer the same
// viewer while it exists.
TfwImageViewerForm* TfwImageViewerForm::Global() {
  TComponent& Owner = Application();
  for (int32_t I = 0; I < Owner.ComponentCount(); ++I)
    if (auto* Viewer = dynamic_cast<TfwImageViewerForm*>(Owner.Components(I))) return Viewer;
  return Make<TfwImageViewerForm>(&Owner);
}

// Builds the window in a needed order: the toolbar first, because AddToolButton and
// ButtonByCaption work on it, then the buttons, and SetState last, because it finds the buttons by
// caption and would skip those not yet added.
void TfwImageViewerForm::CreateGUI() {
  SetBorderIcons(TBorderIcons{biSystemMenu});
  SetBorderStyle(bsSizeable);
  SetWidth(600);
  SetHeight(600);
  SetCaption(u"Image Edit Form");
  SetColor(clWhite);
  imgQuorraLogo()->SetVisible(false);

  // The framework's toolbar when its class is registered (its image list and menu), else a plain one.
  if (std::shared_ptr<const TComponentClass> Class = FindClass(ViewerToolbarClass)) {
    TComponent* Made = MakeComponent(*Class, this);
    MainToolbar = dynamic_cast<TToolbar*>(Made);
    if (MainToolbar == nullptr) Made->Free();
  }
  if (MainToolbar == nullptr) MainToolbar = Make<TToolbar>(this);
  MainToolbar->SetParent(this);
  MainToolbar->SetColor(clWhite);
  MainToolbar->SetTextOptions(1);

  MainImage = Make<TImage>(this);
  MainImage->SetParent(this);
  MainImage->SetAlign(alClient);
  MainImage->SetCenter(true);
  MainImage->SetProportional(true);
  MainImage->SetStretch(true);
  MainImage->SetConstraints(TSizeConstraints{20, 20, 0, 0});

  AddToolButton(u"&Close", -1, u"Click here to close this window (short-cut ALT + \"C\")", [this](TObject*) { Close(); });
  // Finds the button added as "&Close", since ButtonByCaption drops the ampersands on both sides
  // before comparing.
  CloseButton = ButtonByCaption(u"Close");
  AddToolButton(fwImageLoadCaption, 56, u"Choose an image from disk to insert into this record",
                [this](TObject*) { LoadImageFromFile(); });
  AddToolButton(fwImageClearCaption, 105, u"Permanently remove this image from this record in the database",
                [this](TObject*) { ClearImage(); });
  AddToolButton(fwImageExportCaption, 12, u"Save the image data from this record to a file on disk",
                [this](TObject*) { ExportImage(); });
  AddToolButton(fwImageSaveCaption, 60, u"", [this](TObject*) { SaveImageToDatabase(); });
  SetState(ifsEmpty);
}

void TfwImageViewerForm::AddToolButton(const std::u16string& aCaption, int32_t aImageIndex, const std::u16string& aHint,
                                       TNotifyEvent aClick) {
  auto* Button = Make<TToolButton>(this);
  Button->SetCaption(aCaption);
  Button->SetImageIndex(aImageIndex);
  Button->SetHint(aHint);
  Button->SetShowHint(!aHint.empty());
  Button->OnClick = std::move(aClick);
  Button->SetParent(MainToolbar);
  // The toolbar lays every button out at its button width: wide enough for the longest caption beside
  // its picture.
  const int32_t Wide = FrameworkFunctions()->GetTextWidth(ViewerCaptionText(aCaption), Button->Font()) + 54;
  // The width is only ever raised, so the longest caption decides it whatever the order of the
  // buttons: a text 80 wide asks for 134, and a later one 60 wide leaves that as it is.
  if (Wide > MainToolbar->ButtonWidth()) MainToolbar->SetButtonWidth(Wide);
}

// Answers nullptr when no toolbar button has the caption, which SetState tests for before it
// enables anything.
TToolButton* TfwImageViewerForm::ButtonByCaption(std::u16string_view aCaption) const {
  const std::u16string Wanted = ViewerCaptionText(aCaption);
  for (int32_t I = 0; I < MainToolbar->ToolbarControlCount(); ++I)
    if (auto* Button = dynamic_cast<TToolButton*>(MainToolbar->ToolbarControls(I)))
      if (ViewerCaptionText(Button->Caption()) == Wanted) return Button;
  return nullptr;
}

bool TfwImageViewerForm::IsImagesTable() const { return SameTextNoLocale(FTableName, u"Images"); }

void TfwImageViewerForm::ShowImage(const std::u16string& aDataField, int32_t aID, const std::u16string& aTableName) {
  SetDataField(aDataField);
  SetTableName(aTableName);
  // The column and table must be set by now, because SetID runs its query with them at once.
  SetID(aID);
  if (!Visible()) Show();
  BringToFront();
}

void TfwImageViewerForm::SetTableName(const std::u16string& Value) {
  FTableName = Value;
  // Makes the load button available even for a record that turns out to hold no picture, because
  // SetID leaves the state alone in that case.
  if (!ReadOnly) SetState(ifsLoaded);
}

void TfwImageViewerForm::ShowPicture() {
  // An empty picture is shown by assigning nothing. Call this after each replacement of FJPGImage,
  // since the image control does not follow it by itself.
  if (FJPGImage->Empty()) MainImage->Picture().Assign(nullptr);
  else MainImage->Picture().Assign(FJPGImage.get());
  MainImage->Invalidate();
}

void TfwImageViewerForm::SetID(int32_t Value) {
  // With a table name set, the row is read again even when the ID is unchanged, so showing the
  // same record twice refreshes it. Without one, the ID must differ and a column must be named.
  if (!FTableName.empty() || (Value != FID && !FDataField.empty())) {
    try {
      TfwQueryRunner& Q = ViewerQuery();
      // Eof is asked only after Execute has succeeded. A missing row leaves Bytes empty and so
      // ends in the same branch as a row without picture data.
      const bool Found =
          Q.Execute(u" SELECT Name, " + QuoteIdentifier(FDataField) + u" FROM " + QuoteIdentifier(FTableName) +
                        u" WHERE ID = :ID ",
                    {{u"ID", Value}}) &&
          !Q.Eof();
      std::u16string Name;
      std::vector<uint8_t> Bytes;
      if (Found) {
        Name = Q.AsString(0);
        Bytes = Q.AsBytes(1);
      }
      // Name and bytes are already copied out, so the shared query is released before the
      // decoding, which may throw.
      Q.Close();
      if (Bytes.empty()) {
        FJPGImage = std::make_unique<TJPEGImage>();
        ShowPicture();
      } else {
        // Decoded before anything changes, so that a picture that cannot be read leaves the one shown.
        // The picture store keeps small PNGs as they came: those are shown (and exported) as JPEG.
        auto Read = std::make_unique<TJPEGImage>();
        if (GraphicFormatOf(Bytes.data(), Bytes.size()) == gfJPEG) {
          Read->LoadFromBytes(Bytes.data(), Bytes.size());
        } else {
          TPicture Stored;
          Stored.LoadFromBytes(Bytes.data(), Bytes.size());
          Read->Assign(Stored.Graphic());
        }
        FJPGImage = std::move(Read);
        FImageFileName = Name;
        SetCaption(TfwGlobalDialogs::ShortFileName(Name, false));
        ShowPicture();
        SetState(ifsLoaded);
      }
    } catch (const std::exception&) {
      // Asks for the query again instead of calling ViewerQuery, which may be the very call that
      // threw for want of a connection.
      if (TfwQueryRunner* Q = FrameworkServices().ExecQ()) Q->Close();
      ShowMessage(FormatValues(u"Sorry, unable to find \"%s\" table, containing a \"Name\" and \"%s\" field.\rCannot display image",
                               FTableName, FDataField));
    }
  }
  // Assigned last because the condition at the top compares the new value with the former ID.
  FID = Value;
}

// Enables the buttons from the state alone. ifsCleared leaves only loading, ifsLoaded adds
// clearing and export, and ifsChanged and ifsUpdated add saving as well; ifsEmpty turns all four
// off.
void TfwImageViewerForm::SetState(TImageFormState Value) {
  FState = Value;
  const bool Shown = Value == ifsLoaded || Value == ifsChanged || Value == ifsUpdated;
  const bool Unsaved = Value == ifsChanged || Value == ifsUpdated;
  const struct {
    const char16_t* Caption;
    bool Enabled;
  } Buttons[] = {{fwImageClearCaption, Shown},
                 {fwImageLoadCaption, Value != ifsEmpty},
                 {fwImageSaveCaption, Unsaved},
                 {fwImageExportCaption, Shown}};
  for (const auto& B : Buttons)
    if (TToolButton* Button = ButtonByCaption(B.Caption)) Button->SetEnabled(B.Enabled);
}

void TfwImageViewerForm::ClearImage() {
  // An empty table name means the picture came without a record to write to, so there is nothing
  // to clear.
  if (FTableName.empty()) {
    ShowMessage(u"ReadOnly Data, cannot clear image");
    return;
  }
  if (Dialogs().MessageDlg(u"Clear Current Image-Data from the Record, are you sure?\rImage will be permanently deleted.",
                           mtWarning, TMsgDlgButtons{mbOK, mbCancel}) != mrOk)
    return;
  TBusyCursor Busy;
  try {
    TfwQueryRunner& Q = ViewerQuery();
    if (!IsImagesTable()) {
      Q.Execute(u" UPDATE " + QuoteIdentifier(FTableName) + u" SET " + QuoteIdentifier(FDataField) +
                    u" = null WHERE ID = :ID ",
                {{u"ID", FID}});
      Q.Close();
    } else {
      // The link and the preferred flag have to be read before the delete below removes them with
      // the row; SaveImageToDatabase needs them to insert a replacement picture under the same
      // record.
      if (Q.Execute(u" SELECT LinkTable, LinkID, Preferred FROM \"Images\" WHERE ID = :ID ", {{u"ID", FID}}) && !Q.Eof()) {
        LinkTable = Q.AsString(0);
        LinkID = Q.AsInteger(1);
        const std::u16string Flag = Q.AsString(2);
        // The flag is compared as text, and both "True" and "1" count as set.
        Preferred = SameTextNoLocale(Flag, u"True") || Flag == u"1";
      }
      Q.Close();
      Q.Execute(u" DELETE FROM \"Images\"  WHERE ID = :ID ", {{u"ID", FID}});
      Q.Close();
    }
  } catch (const std::exception& E) {
    if (TfwQueryRunner* Q = FrameworkServices().ExecQ()) Q->Close();
    ShowMessage(ViewerErrorText(E));
    return;
  }
  // Reached only when the database step succeeded; after a failure the picture and the state stay
  // as they were.
  FJPGImage = std::make_unique<TJPEGImage>();
  ShowPicture();
  SetState(ifsCleared);
}

// Replaces the picture in memory only; the database is untouched until SaveImageToDatabase. A
// positive ID and a table name are required, since the save needs a row to act on.
void TfwImageViewerForm::LoadImageFromFile() {
  if (FID <= 0 || FTableName.empty()) {
    ShowTimedMessage(u"ReadOnly Data, cannot Insert image, no Image ID supplied.");
    return;
  }
  FImageFileName = GlobalDialogs()->GetPictureFileName();
  SetCaption(TfwGlobalDialogs::ShortFileName(FImageFileName, false));
  std::u16string Upper = FImageFileName;
  for (char16_t& C : Upper)
    if (C >= u'a' && C <= u'z') C = static_cast<char16_t>(C - u'a' + u'A');
  // The name was raised to capitals for a to z, so "photo.jpg" and "photo.JPG" both pass, while
  // "photo.jpeg" is refused because ".JPEG" does not contain ".JPG".
  if (Upper.find(u".JPG") == std::u16string::npos) {
    ShowTimedMessage(u"File must be a JPG");
    return;
  }
  // Decoded into a separate object, so a file that cannot be read leaves the present picture and
  // state in place.
  auto Read = std::make_unique<TJPEGImage>();
  try {
    Read->LoadFromFile(FImageFileName);
  } catch (const std::exception& E) {
    ShowMessage(ViewerErrorText(E));
    return;
  }
  FJPGImage = std::move(Read);
  ShowPicture();
  SetState(FState == ifsCleared ? ifsChanged : ifsUpdated);
}

// Writes the picture held in memory, so a newly loaded one can be exported before it is saved to
// the database. The current image file name is offered as the default.
void TfwImageViewerForm::ExportImage() {
  const std::u16string Name = GlobalDialogs()->GetSaveFileName(u"jpg", FImageFileName, u"JPEG Image File|*.jpg");
  if (Name.empty()) {
    ShowTimedMessage(u"Cancelled");
    return;
  }
  try {
    FJPGImage->SaveToFile(Name);
  } catch (const std::exception& E) {
    ShowMessage(ViewerErrorText(E));
    return;
  }
  ShowTimedMessage(FormatValues(u"Done, pictured exported to: \"%s\"", Name));
}

void TfwImageViewerForm::SaveImageToDatabase() {
  ShowTimedMessage(FormatValues(u"Saving image to the \"%s\" data-table. ", FTableName));
  // Made on the first save and kept for later ones, with the form as owner. It may stay nullptr
  // when no store is registered, which matters only for the Images table and is tested there.
  if (ImageLogger == nullptr) ImageLogger = NewImageDBProcessor(this);
  if (FImageFileName.empty()) {
    ShowMessage(
        u"Image File Name has not been set to allow picture to be saved.Please pick an image file, using the \"Load "
        u"Image\" button to continue.");
    return;
  }
  std::error_code Missing;
  // The bytes saved come from FJPGImage, yet the file must still exist. With the error_code
  // argument, a failed lookup counts as absent instead of throwing.
  if (!std::filesystem::exists(Utf16ToUtf8(FImageFileName), Missing)) {
    ShowMessage(FormatValues(u"Unable to find file \"%s\", cannot continue.", FImageFileName));
    return;
  }
  TBusyCursor Busy;
  try {
    if (!IsImagesTable()) {
      TfwQueryRunner& Q = ViewerQuery();
      Q.Execute(u" UPDATE " + QuoteIdentifier(FTableName) + u" SET " + QuoteIdentifier(FDataField) +
                    u" = :ImageData WHERE ID = :ID ",
                {{u"ImageData", FJPGImage->SaveToBytes()}, {u"ID", FID}});
      Q.Close();
      ShowTimedMessage(FormatValues(u"Image updated in \"%s\" data-table ... ", FTableName));
    } else {
      // Thrown inside the try so that a missing store takes the same path as a database failure: a
      // message, a log entry and a state that stays unsaved.
      if (ImageLogger == nullptr) throw Exception(u"No picture store is registered");
      // ifsChanged comes from a load straight after a clear, when the old Images row is gone, so a
      // row is inserted with the link and flag that ClearImage read. Otherwise the existing row is
      // updated in place.
      if (FState == ifsChanged) {
        ImageLogger->SetLinkID(LinkID);
        ImageLogger->SetLinkTable(LinkTable);
        // The new row is the one shown from now on: a later clear or save acts on it.
        FID = ImageLogger->InsertImage(*FJPGImage, FImageFileName, u"", Preferred);
        FrameworkServices().LogEditHistory(u"Images", u"Ins", -1, FID);
        ShowTimedMessage(u"Image inserted into \"Images\" data-table ... ");
      } else {
        ImageLogger->UpdateImage(FID, *FJPGImage);
        FrameworkServices().LogEditHistory(u"Images", u"Upd", -1, FID);
        ShowTimedMessage(u"Image updated in \"Images\" data-table ... ");
      }
    }
  } catch (const std::exception&) {
    if (TfwQueryRunner* Q = FrameworkServices().ExecQ()) Q->Close();
    ShowTimedMessage(
        u"Insertion Failed, problem accessing table, perhaps master record is being edited. \rIf so, post master "
        u"record & retry.");
    FrameworkServices().AddToMessageLog(
        FormatValues(u"Image Insertion Failed, problem accessing table, perhaps master record is being edited? <br>If "
                     u"so, post master record & retry.<br> Picture File Name: \"%s\"<br>Images TableName: \"%s\"<br>",
                     FImageFileName, FTableName),
        u"Error");
    // The new picture is still unsaved: closing must warn.
    return;
  }
  // Only a completed save gets here, which turns the save button off and lets the window close
  // without a question.
  SetState(ifsLoaded);
}

// Asks only for a picture that was loaded and not saved. ifsCleared needs no question, because
// ClearImage has already written its change to the database.
bool TfwImageViewerForm::CloseQuery() {
  if (FState == ifsChanged || FState == ifsUpdated) {
    if (!GlobalDialogs()->SimpleCheck(
            u"New image has been loaded, but not yet saved, closing will lose the data.\rAre you sure you want to close?"))
      return false;
  }
  return TfwBaseInputForm::CloseQuery();
}

// Fits the window to the picture on one monitor, keeping the ratio of height to width. A picture
// 4000 wide and 3000 high has R 0.75; on a 1920 by 1080 monitor the height becomes 980 and the
// width 980 / 0.75, cut to 1306, which needs no further reduction.
void TfwImageViewerForm::SizeFormToImageSize() {
  int32_t H = FJPGImage->Height(), W = FJPGImage->Width();
  const double R = W > 0 ? static_cast<double>(H) / W : 0;
  char Ratio[32];
  std::snprintf(Ratio, sizeof Ratio, "%f", R);
  DebugTrace(FormatValues(u"Height is %d width is %d. AHeight is %d aWidth is %d, Ratio is ", Height(), Width(), H, W) +
             Utf8ToUtf16(Ratio));
  // Without a picture there is nothing to fit.
  if (W <= 0 || H <= 0) return;
  // The first monitor is the default. With two or more, the search runs from the last one down and
  // takes the first whose bounds are not empty, so with three monitors and an empty last one,
  // number 1 is used.
  TMonitor Monitor = Screen().Monitors(0);
  if (Screen().MonitorCount() >= 2)
    for (int32_t I = Screen().MonitorCount() - 1; I >= 0; --I) {
      const TMonitor Candidate = Screen().Monitors(I);
      if (Candidate.BoundsRect.Height() + Candidate.BoundsRect.Width() > 0) {
        Monitor = Candidate;
        break;
      }
    }
  const int32_t MonitorH = Monitor.BoundsRect.Height(), MonitorW = Monitor.BoundsRect.Width();
  SetLeft(Monitor.BoundsRect.Left);
  SetTop(Monitor.BoundsRect.Top);
  if (MonitorH < H + 50) {
    H = MonitorH - 100;
    W = static_cast<int32_t>(H / R);
  }
  // Tested after the height, with the width that step may have reduced. This step can only make
  // the picture smaller, so the height still fits: 4000 by 500 on a 1920 by 1080 monitor becomes
  // 1870 by 233.
  if (MonitorW < W + 50) {
    W = MonitorW - 50;
    H = static_cast<int32_t>(W * R);
  }
  SetClientHeight(H + MainToolbar->Height());
  SetClientWidth(W);
  // Uses the client size just set, toolbar included. A client area 600 wide and 430 high on a 1920
  // by 1080 monitor moves down by (1080 - 430 - 100) / 2 = 275 and right by (1920 - 600 - 50) / 2
  // = 635; a larger one stays at the monitor's corner.
  if (ClientHeight() < MonitorH - 100) SetTop(Top() + (MonitorH - ClientHeight() - 100) / 2);
  if (ClientWidth() < MonitorW - 50) SetLeft(Left() + (MonitorW - ClientWidth() - 50) / 2);
}

// Registers the form under the name ImageViewer looks up. It has to run before the first
// ImageViewer call, which otherwise answers nullptr unless the application already owns a viewer.
void InstallImageViewer() {
  RegisterClass(fwImageViewerClass,
                [](TComponent* Owner) -> std::unique_ptr<TComponent> { return std::make_unique<TfwImageViewerForm>(Owner); });
}

}  // namespace kvr
