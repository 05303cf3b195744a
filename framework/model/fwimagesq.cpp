/*
 * Connects rows of the Images table with picture data in files, on the clipboard and in the
 * database. Saving a row works in two halves: the before-post step copies its flag, identity and
 * link, and the after-post step uses those copies to clear the flag on the record's other
 * pictures. The picture store and the query that reads stored sizes are separate components, held
 * in fields that are reset when either is removed. The loading commands hand the store the row's
 * ID and a picture, then refresh an open query; export bypasses the store and reads the bytes
 * itself.
 */
#include "framework/model/fwimagesq.h"

#include "engine/base/kvrpath.h"
#include "engine/base/kvrstredit.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwimagestore.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/model/fwbocommands.h"
#include "framework/model/fwbusinessobject.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbfields.h"
#include "platform/os/osfile.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uiclipboard.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uipictures.h"

#include <memory>
#include <string_view>
#include <vector>

namespace kvr {

namespace {

// The sizes offered by the export, in the order of the choice; the last entry is the cancel.
struct TImageSize {
  const char16_t* Choice;
  // Looked up by name in the export query's result, so each column named here must also stand in
  // the SELECT of Export_Image.
  const char16_t* Column;
  // Added after the base name has been cleaned, so the dot and the hyphen survive in the file
  // name.
  const char16_t* Suffix;
};
constexpr TImageSize ImageSizes[] = {
    {u"Export Large Image", u"Image", u".jpg"},
    {u"Export Medium Image", u"MediumImage", u"-Medium.jpg"},
    {u"Export Thumbnail Image", u"ThumbImage", u"-Thumb.jpg"},
};
// Follows the three sizes in the choice list, so its index is 3, just outside ImageSizes;
// Export_Image tells a cancel by that.
constexpr char16_t SImagesCancelChoice[] = u"Cancel do not export image";

}  // namespace

TImagesQ::TImagesQ(TComponent* AOwner) : TfwLinkTableQ(AOwner, u"Images") {}

TImagesQ::~TImagesQ() = default;

void TImagesQ::Notification(TComponent* AComponent, TOperation Operation) {
  TfwLinkTableQ::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  // Without this reset, the next ImageLogger call would cast a pointer to a destroyed component.
  if (AComponent == FImageLogger) FImageLogger = nullptr;
  if (AComponent == FQImage) FQImage = nullptr;
}

void TImagesQ::AfterCreate() {
  TfwLinkTableQ::AfterCreate();
  std::u16string Fields(fwImagesFields);
  // The column can only be checked while connected; otherwise the full list stays. The comma and
  // blank go with the name, so "ContributedBy,  StatusID, DateTaken" becomes "ContributedBy,
  // DateTaken" and the list remains well formed.
  if (DatabaseConnected && !DBObject()->FieldExists(u"Images", u"StatusID"))
    Fields = ReplaceAllStr(Fields, u"StatusID, ", u"", false);
  SetFieldsList(Fields);
  ImageLogger();
}

std::u16string TImagesQ::GetFieldsList() {
  (void)Constraints();
  return TfwLinkTableQ::GetFieldsList();
}

IfwImageDBProcessor* TImagesQ::ImageLogger() {
  // The store is kept as a TComponent so that Notification can compare it with the component being
  // removed. A null answer from the factory stays null through the cast, and the next call tries
  // again.
  if (FImageLogger == nullptr) FImageLogger = dynamic_cast<TComponent*>(NewImageDBProcessor(this));
  return dynamic_cast<IfwImageDBProcessor*>(FImageLogger);
}

IfwImageDBProcessor* TImagesQ::StoreOrSay() {
  IfwImageDBProcessor* Store = ImageLogger();
  if (Store == nullptr) ShowMessage(SfwNoImageStore);
  return Store;
}

TfwQuery* TImagesQ::QImage() {
  if (FQImage == nullptr) FQImage = Make<TfwQuery>(this);
  return FQImage;
}

// ---- The preferred picture ----

void TImagesQ::OnBeforePost(TDataSet& DataSet) {
  TfwLinkTableQ::OnBeforePost(DataSet);
  // After the post the current row may be another one: what the rule needs is taken now.
  const TField* Preferred = FindField(u"Preferred");
  // A missing or null field counts as not preferred, which makes OnAfterPost leave the other
  // pictures alone.
  FPostedPreferred = Preferred != nullptr && !Preferred->IsNull() && Preferred->AsBoolean();
  FPostedInsert = State() == dsInsert;
  FPostedID = FPostedInsert ? -1 : ID();
  const TField* Link = FindField(u"LinkID");
  FPostedLinkID = Link != nullptr ? Link->AsInteger() : 0;
  const TField* Table = FindField(u"LinkTable");
  FPostedLinkTable = Table != nullptr ? Table->AsString() : std::u16string();
}

void TImagesQ::OnAfterPost(TDataSet& DataSet) {
  TfwLinkTableQ::OnAfterPost(DataSet);
  if (!FPostedPreferred) return;
  // Reset before the queries run, so one post is acted on once even if they raise.
  FPostedPreferred = false;
  // A new row's identity is the one the engine gave last: the row shown after the post may be another.
  const int32_t Saved = FPostedInsert ? LastIdentity(u"Images") : FPostedID;
  // Without a real identity nothing is cleared: with -1 the condition ID <> :ID would exclude no
  // row, and the picture just saved would lose its flag too.
  if (Saved > 0) KeepOnlyPreferred(Saved, FPostedLinkID, FPostedLinkTable);
}

// Reads the IDs of the other preferred pictures first, then updates exactly those rows. It uses a
// query of its own, so the row this dataset stands on does not move. Table names are compared in
// upper case, so "Plants" and "PLANTS" mean the same table.
void TImagesQ::KeepOnlyPreferred(int32_t aID, int32_t aLinkID, const std::u16string& aLinkTable) {
  auto Q = std::make_unique<TfwQuery>(nullptr);
  Q->SetSQLText(
      u"SELECT ID FROM Images WHERE LinkID = :LinkID AND UPPER(LinkTable) = UPPER(:LinkTable) AND Preferred = TRUE "
      u"AND ID <> :ID");
  Q->ParamByName(u"LinkID")->SetAsInteger(aLinkID);
  Q->ParamByName(u"LinkTable")->SetAsString(aLinkTable);
  Q->ParamByName(u"ID")->SetAsInteger(aID);
  Q->Open();
  std::vector<int32_t> Others;
  for (Q->First(); !Q->Eof(); Q->Next()) Others.push_back(Q->Fields(0)->AsInteger());
  Q->CloseUnprepare();
  // An IN list without values is not valid SQL, so the update is skipped when no other picture is
  // preferred.
  if (Others.empty()) return;
  std::u16string Markers;
  // Three other pictures give ":P0, :P1, :P2"; the loop below binds the values under the same
  // names.
  for (size_t I = 0; I < Others.size(); ++I) Markers += (I ? u", :P" : u":P") + IntToStr(static_cast<int64_t>(I));
  Q->SetSQLText(u"UPDATE Images SET Preferred = FALSE WHERE ID IN (" + Markers + u")");
  for (size_t I = 0; I < Others.size(); ++I)
    Q->ParamByName(u"P" + IntToStr(static_cast<int64_t>(I)))->SetAsInteger(Others[I]);
  Q->ExecSQL();
  Q->CloseUnprepare();
}

// ---- Record commands ----

void TImagesQ::Export_Image() {
  std::vector<std::u16string> Choices;
  for (const TImageSize& Size : ImageSizes) Choices.push_back(Size.Choice);
  Choices.push_back(SImagesCancelChoice);
  const int32_t Choice = GlobalDialogs()->SelectItemFromList(Choices, 0, u"Please pick one of the following");
  const std::u16string Folder = GlobalDialogs()->GetDirectory(u"Please Select a Destination Directory", u"");
  ShowTimedMessage(u"Retrieving Required Data");
  const int32_t RowID = ID();
  TfwQuery* Q = QImage();
  std::u16string BaseName;
  std::vector<uint8_t> Data;
  bool Found = false;
  // Guards each use of ImageSizes[Choice] below: only 0 to 2 pass, and only with a folder. Index 3
  // is the cancel entry, and a negative answer fails as well.
  const bool Export = Choice >= 0 && Choice < static_cast<int32_t>(std::size(ImageSizes)) && !Folder.empty();
  try {
    Q->CloseUnprepare();
    Q->SetSQLText(u"SELECT ID, Name, ThumbImage, MediumImage, Image FROM Images WHERE ID = :ID");
    Q->ParamByName(u"ID")->SetAsInteger(RowID);
    Q->Open();
    Found = Q->DataPresent();
    if (Found) {
      BaseName = FrameworkFunctions()->RemoveSpacesCommasStops(Q->FieldByName(u"Name")->AsString() + u"-" +
                                                              Q->FieldByName(u"ID")->AsString());
      // Copied into a vector of its own, because the query is closed before the file is written.
      if (Export) Data = Q->FieldByName(ImageSizes[Choice].Column)->AsBytes();
    }
  } catch (...) {
    // The query is kept for the next export, so it is closed on failure too before the exception
    // travels on.
    Q->CloseUnprepare();
    throw;
  }
  Q->CloseUnprepare();
  if (!Export) {
    ShowTimedMessage(u"Cancelled ...");
    return;
  }
  // A row that no longer exists and a size that was never filled end alike, and no empty file is
  // created.
  if (!Found || Data.empty()) {
    ShowTimedMessage(SfwNoImageToExport);
    return;
  }
  OSReplaceFile(AddTrailingBackslash(Folder) + BaseName + ImageSizes[Choice].Suffix,
                std::string_view(reinterpret_cast<const char*>(Data.data()), Data.size()));
  ShowTimedMessage(FormatValues(u"Completed ... \"%s\"\rExported to: \"%s\"", BaseName, Folder));
}

void TImagesQ::Paste_Image_From_Clipboard() {
  if (!Clipboard().HasFormat(CF_BITMAP)) {
    ShowMessage(SfwNoClipboardImage);
    return;
  }
  if (MessageDlg(SfwPasteImageQuestion, mtConfirmation, mbYesNo) != mrYes) return;
  // Looked up before StopEditing, so without a store the row's editing state is left as it was.
  IfwImageDBProcessor* Store = StoreOrSay();
  if (Store == nullptr) return;
  StopEditing();
  ShowTimedMessage(u"Inserting image and creating thumb and medium sized versions");
  TPicture Picture;
  Clipboard().GetPicture(Picture);
  TJPEGImage JPG;
  JPG.Assign(&Picture.Bitmap());
  Store->UpdateImage(ID(), JPG);
  // ThumbImage is among the listed fields, so an open query must be reread to show the new
  // thumbnail.
  if (Active()) Refresh();
}

void TImagesQ::Upload_Image() {
  if (State() == dsInsert) {
    ShowMessage(SfwPostBeforeAddingImage);
    return;
  }
  // Posting comes before the file is picked, so the edits stay saved even if the user then chooses
  // no file. It also runs the preferred-picture rule.
  if (State() == dsEdit) Post();
  ShowMessage(SfwPickImageFile);
  const std::u16string FileName = GlobalDialogs()->GetFileName(u"");
  if (FileName.empty()) {
    ShowTimedMessage(u"No Image Selected");
    return;
  }
  IfwImageDBProcessor* Store = StoreOrSay();
  if (Store == nullptr) return;
  Store->UpdateImage(ID(), FileName);
  if (Active()) Refresh();
}

void TImagesQ::View_Full_Size_Image() {
  // Without a viewer the command does nothing and gives no message.
  if (IfwImageViewer* Viewer = ImageViewer()) Viewer->ShowImage(u"Image", ID(), u"Images");
}

void RegisterImagesQueryClass() {
  RegisterClass(u"TImagesQ",
                [](TComponent* Owner) -> std::unique_ptr<TComponent> { return std::make_unique<TImagesQ>(Owner); });
  RegisterRecordCommands<TImagesQ>(u"TImagesQ", {
      {u"Export_Image", &TImagesQ::Export_Image},
      {u"Paste_Image_From_Clipboard", &TImagesQ::Paste_Image_From_Clipboard},
      {u"Upload_Image", &TImagesQ::Upload_Image},
      {u"View_Full_Size_Image", &TImagesQ::View_Full_Size_Image},
  });
}

}  // namespace kvr
