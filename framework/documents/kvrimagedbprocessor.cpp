/*
 * Stores pictures as three sizes in one row of the Images table and builds the dialog that asks
 * for their tag data. Inserts from a file, a list, a JPEG or the clipboard all end in the TGraphic
 * overload of InsertImage, and updates in that of UpdateImage; both get their bytes from MakeSizes
 * and run on the query that LocalQ makes. Rotation instead reads the stored bytes back, turns them
 * and writes them through the shared ExecQ query. Queries are closed and unprepared after success
 * and failure alike, since the next call sets new SQL on them. LinkID and LinkTable are set before
 * an insert, or defaults fill them.
 */
#include "framework/documents/kvrimagedbprocessor.h"

#include "framework/controls/uToolbars.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwimageviewer.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/component/cmpclock.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uiclipboard.h"
#include "platform/ui/uicontrols.h"
#include "platform/ui/uidatectrls.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uipictures.h"
#include "platform/ui/uistdctrls.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace kvr {

namespace {

// aImage resampled smoothly so that its longer side is at most aLimit (never enlarged), as JPEG.
// Halves of a pixel round to the even side.
std::vector<uint8_t> ImageProcResampled(const TGraphic& aImage, int32_t aLimit) {
  const int32_t W = aImage.Width(), H = aImage.Height();
  TJPEGImage Result;
  // A picture without extent ends here, before the divisions by W and H, and gives an empty byte
  // vector.
  if (W <= 0 || H <= 0) return {};
  int32_t NewW = W, NewH = H;
  if (W >= H) {
    NewW = std::min(aLimit, W);
    // The shorter side follows in proportion: with a limit of 200, 400 x 201 gives 200 * 201 / 400
    // = 100.5 and so 200 x 100. The cast to double avoids both integer truncation and overflow of
    // the product.
    NewH = static_cast<int32_t>(std::nearbyint(static_cast<double>(NewW) * H / W));
  } else {
    NewH = std::min(aLimit, H);
    NewW = static_cast<int32_t>(std::nearbyint(static_cast<double>(NewH) * W / H));
  }
  // A very flat picture can round to nothing: 5000 x 10 at a limit of 200 gives a height of 0.4,
  // so 0. The lower bound of 1 keeps the bitmap drawable.
  TBitmap Scaled(std::max(NewW, 1), std::max(NewH, 1));
  Scaled.Canvas().StretchDraw(TRect{0, 0, Scaled.Width(), Scaled.Height()}, aImage);
  Result.Assign(&Scaled);
  return Result.SaveToBytes();
}

// Both sides have to fit, so the longer one decides; a side exactly at the limit still counts as
// within.
bool ImageProcWithin(const TGraphic& aImage, int32_t aLimit) {
  return aImage.Width() <= aLimit && aImage.Height() <= aLimit;
}

// A stored picture as the graphic its bytes announce; EInvalidGraphic for bytes of no picture.
std::unique_ptr<TGraphic> ImageProcDecoded(const std::vector<uint8_t>& aBytes) {
  std::unique_ptr<TGraphic> Graphic = NewGraphic(GraphicFormatOf(aBytes.data(), aBytes.size()));
  if (!Graphic) throw EInvalidGraphic(u"The stored picture is of no known format");
  Graphic->LoadFromBytes(aBytes.data(), aBytes.size());
  return Graphic;
}

// The statements name their parameters differently (column names in the INSERT, single letters in
// the UPDATEs), so the caller passes the names. They have to occur in the SQL text already set on
// Q.
void ImageProcSetSizes(TfwQuery& Q, const TfwImageSizes& Sizes, const char16_t* Thumb, const char16_t* Medium,
                       const char16_t* Full) {
  Q.ParamByName(Thumb)->SetAsBlob(Sizes.ThumbImage);
  Q.ParamByName(Medium)->SetAsBlob(Sizes.MediumImage);
  Q.ParamByName(Full)->SetAsBlob(Sizes.Image);
}

}  // namespace

TfwImageDBProcessor::TfwImageDBProcessor(TComponent* AOwner) : TComponent(AOwner) {}

TfwImageDBProcessor::~TfwImageDBProcessor() {
  // Only closed here, not deleted: the query is a component owned by this processor and goes with
  // the base class, whose destructor runs after this body.
  if (FLocalQ != nullptr) FLocalQ->CloseUnprepare();
}

// Made on the first insert or update, so a processor that only computes sizes or rotates stored
// pictures creates no query of its own.
TfwQuery& TfwImageDBProcessor::LocalQ() {
  if (FLocalQ == nullptr) FLocalQ = Make<TfwQuery>(this);
  return *FLocalQ;
}

// With the defaults the limits are 1800, 3 * 200 = 600 and 200. A 3000 x 2000 picture is stored as
// 1800 x 1200, 600 x 400 and 200 x 133; a 500 x 400 one keeps its own bytes for full and medium
// size and gets a 200 x 160 JPEG thumbnail.
TfwImageSizes TfwImageDBProcessor::MakeSizes(const TGraphic& aImage) const {
  TfwImageSizes Sizes;
  Sizes.Image = ImageProcWithin(aImage, FMaxImageSize) ? aImage.SaveToBytes() : ImageProcResampled(aImage, FMaxImageSize);
  const int32_t MediumLimit = 3 * FThumbNailWidth;
  Sizes.MediumImage = ImageProcWithin(aImage, MediumLimit) ? aImage.SaveToBytes() : ImageProcResampled(aImage, MediumLimit);
  Sizes.ThumbImage = ImageProcResampled(aImage, FThumbNailWidth);
  return Sizes;
}

int32_t TfwImageDBProcessor::InsertImage(const std::u16string& aFileName, const std::u16string& aName,
                                         const std::u16string& aDescription, bool aPreferred) {
  TPicture Picture;
  Picture.LoadFromFile(aFileName);
  return InsertImage(*Picture.Graphic(), aName, aDescription, aPreferred);
}

int32_t TfwImageDBProcessor::InsertImage(const TJPEGImage& aJPG, const std::u16string& aName,
                                         const std::u16string& aDescription, bool aPreferred) {
  // The cast selects the TGraphic overload; without it the call would resolve to this same method
  // and recurse without end.
  return InsertImage(static_cast<const TGraphic&>(aJPG), aName, aDescription, aPreferred);
}

int32_t TfwImageDBProcessor::InsertImage(const TGraphic& aImage, const std::u16string& aName,
                                         const std::u16string& aDescription, bool aPreferred) {
  TfwDBObject* DB = DBObject();
  const bool Connected = DB != nullptr && DB->Connected();
  // An id below 1, the initial -1 included, means that no record was set. The picture is then tied
  // to the current author, which needs a connection. The id and the table name below are kept in
  // the fields, so later inserts on this object use them too.
  if (FLinkID < 1) {
    if (!Connected) throw Exception(u"Attempt to insert data without framework database connection. ERR: ImageDBProc 545");
    FLinkID = DB->AuthorID();
  }
  if (Trim(FLinkTable).empty()) FLinkTable = u"People";
  // When a link id was given, a missing connection does not stop the insert at this point: the row
  // is credited to "System" with author id 1.
  const std::u16string Contributor = Connected ? DB->AuthorName() : std::u16string(u"System");
  const int32_t Author = Connected ? DB->AuthorID() : 1;
  // Computed before the query is touched, so a picture that fails to encode raises with no
  // statement prepared.
  const TfwImageSizes Sizes = MakeSizes(aImage);

  TfwQuery& Q = LocalQ();
  Q.CloseUnprepare();
  Q.SetSQLText(
      u" INSERT INTO Images (ID, LinkTable, LinkID, Preferred, AuthorID, ContributedBy, Name, Description, "
      u"ThumbImage, MediumImage, Image, DateTaken) VALUES (:ID, :LinkTable, :LinkID, :Preferred, :AuthorID, "
      u":ContributedBy, :Name, :Description, :ThumbImage, :MediumImage, :Image, Current_Date) ");
  int32_t NewID = 0;
  try {
    Q.Prepare();
    // The key comes back through :ID: the parameter is declared as an integer output before
    // execution and read after ExecSQL, while the statement is still prepared.
    TParam* IDParam = Q.ParamByName(u"ID");
    IDParam->SetParamType(ptOutput);
    IDParam->SetDataType(ftInteger);
    Q.ParamByName(u"LinkTable")->SetAsString(FLinkTable);
    Q.ParamByName(u"LinkID")->SetAsInteger(FLinkID);
    Q.ParamByName(u"Preferred")->SetAsBoolean(aPreferred);
    Q.ParamByName(u"AuthorID")->SetAsInteger(Author);
    Q.ParamByName(u"ContributedBy")->SetAsString(Contributor);
    Q.ParamByName(u"Name")->SetAsString(aName);
    Q.ParamByName(u"Description")->SetAsString(aDescription);
    ImageProcSetSizes(Q, Sizes, u"ThumbImage", u"MediumImage", u"Image");
    Q.ExecSQL();
    NewID = IDParam->AsInteger();
  } catch (...) {
    // Leaves the kept query ready for the next call; the caller still receives the original
    // exception.
    Q.CloseUnprepare();
    throw;
  }
  Q.CloseUnprepare();
  return NewID;
}

// Each file is an insert of its own and none is marked preferred. A file that fails raises out of
// the loop: the inserts before it have already run and the files after it are not tried.
void TfwImageDBProcessor::InsertMultipleImages(const TStrings& aFilesList, const std::u16string& aDescription) {
  for (int32_t I = 0; I < aFilesList.Count(); ++I) {
    const std::u16string& FileName = aFilesList.Strings(I);
    const std::u16string Name =
        FrameworkFunctions()->RemoveSpacesCommasStops(TfwGlobalDialogs::ShortFileName(FileName, true));
    InsertImage(FileName, Name, aDescription, false);
  }
}

void TfwImageDBProcessor::UpdateImage(int32_t aID, const std::u16string& aFileName) {
  TPicture Picture;
  Picture.LoadFromFile(aFileName);
  UpdateImage(aID, *Picture.Graphic());
}

void TfwImageDBProcessor::UpdateImage(int32_t aID, const TJPEGImage& aJPG) {
  // As in InsertImage, the cast keeps this from calling itself.
  UpdateImage(aID, static_cast<const TGraphic&>(aJPG));
}

// Replaces the three sizes in one statement, so a row does not mix sizes of two pictures. Link,
// name, description and the preferred mark stay as they were.
void TfwImageDBProcessor::UpdateImage(int32_t aID, const TGraphic& aImage) {
  ShowTimedMessage(u"Updating Image");
  const TfwImageSizes Sizes = MakeSizes(aImage);
  TfwQuery& Q = LocalQ();
  Q.CloseUnprepare();
  Q.SetSQLText(
      u" UPDATE Images SET ThumbImage = :t, MediumImage = :m,  Image = :i, DateTaken = Current_Date, "
      u"DateEdited = Current_TimeStamp WHERE ID = :ID ");
  try {
    Q.Prepare();
    ImageProcSetSizes(Q, Sizes, u"t", u"m", u"i");
    Q.ParamByName(u"ID")->SetAsInteger(aID);
    Q.ExecSQL();
  } catch (...) {
    Q.CloseUnprepare();
    throw;
  }
  Q.CloseUnprepare();
}

void TfwImageDBProcessor::RotateImagesInTable(int32_t aID, int32_t aAngle) {
  // Tested before the shared query is touched. Negative angles and full turns pass, as -90 % 90
  // and 450 % 90 are both 0, while 45 is refused.
  if (aAngle % 90 != 0) throw EInvalidGraphic(u"Pictures turn by multiples of 90 degrees only");
  TfwQuery* Q = ExecQ();
  TfwImageSizes Sizes;
  try {
    Q->CloseUnprepare();
    Q->SetSQLText(u" SELECT ThumbImage, MediumImage, Image FROM Images WHERE ID = :ID ");
    Q->ParamByName(u"ID")->SetAsInteger(aID);
    Q->Open();
    if (Q->Eof()) {
      Q->CloseUnprepare();
      return;
    }
    // Taken out before the query closes, because the fields belong to the open result; the indexes
    // follow the order of the SELECT list.
    Sizes.ThumbImage = Q->Fields(0)->AsBytes();
    Sizes.MediumImage = Q->Fields(1)->AsBytes();
    Sizes.Image = Q->Fields(2)->AsBytes();
    Q->CloseUnprepare();
    // Each size keeps its own encoding: a PNG turned is still a PNG.
    for (std::vector<uint8_t>* Size : {&Sizes.ThumbImage, &Sizes.MediumImage, &Sizes.Image}) {
      // An empty size has nothing to decode and is written back empty.
      if (Size->empty()) continue;
      // All sizes are turned in memory before the UPDATE is sent, so one that does not decode
      // raises while the row is still unchanged.
      std::unique_ptr<TGraphic> Graphic = ImageProcDecoded(*Size);
      Graphic->Rotate(aAngle);
      *Size = Graphic->SaveToBytes();
    }
    Q->SetSQLText(
        u" UPDATE Images    SET ThumbImage = :s,    MediumImage = :m,     Image = :l,  DateTaken = Current_Date, "
        u"DateEdited = Current_TimeStamp  WHERE ID = :ID ");
    Q->Prepare();
    ImageProcSetSizes(*Q, Sizes, u"s", u"m", u"l");
    Q->ParamByName(u"ID")->SetAsInteger(aID);
    Q->ExecSQL();
  } catch (...) {
    Q->CloseUnprepare();
    throw;
  }
  Q->CloseUnprepare();
}

int32_t TfwImageDBProcessor::PasteImageFromClipboard() {
  if (!Clipboard().HasFormat(CF_PICTURE)) {
    ShowMessage(u"No image data in the clipboard, cannot continue");
    return 1;
  }
  ShowTimedMessage(u"Inserting image and creating thumb and medium sized versions");
  TPicture Picture;
  Clipboard().GetPicture(Picture);
  TJPEGImage JPG;
  // Converting to JPEG first means that a size which MakeSizes keeps as given is stored as JPEG
  // bytes and not as a bitmap.
  JPG.Assign(&Picture.Bitmap());
  return InsertImage(JPG, u"Clipboard Image", u"", true);
}

void InstallImageServices() {
  // Callers make these classes by registered name, so this has to run before the first of them is
  // asked for. Each maker passes the owner to the constructor and hands the new component over as
  // a unique_ptr.
  RegisterClass(fwImageDBProcessorClass,
                [](TComponent* Owner) -> std::unique_ptr<TComponent> { return std::make_unique<TfwImageDBProcessor>(Owner); });
  InstallImageViewer();
  RegisterClass(fwImageDetailsFormClass,
                [](TComponent* Owner) -> std::unique_ptr<TComponent> { return std::make_unique<TImageDetailsForm>(Owner); });
  // The viewer's toolbar is the framework's, which the dialogs layer makes by this name.
  RegisterClass(u"TfwToolbar", [](TComponent* Owner) -> std::unique_ptr<TComponent> { return std::make_unique<TfwToolbar>(Owner); });
}

// ---- TImageDetailsForm ----

TImageDetailsForm::TImageDetailsForm(TComponent* AOwner) : TfwDialogForm(AOwner) {
  SetColor(RGB(0xEB, 0xED, 0xF3));
  Font().SetSize(10);
  SetCaption(u"Enter \"Tag\" data for attributes of the images");
  SetClientWidth(470);
  SetClientHeight(227);
  // The captions share one left edge and height, so only text and top vary; the input controls
  // below line up at 150 with a width of 185.
  auto AddLabel = [this](const char16_t* Caption, int32_t Top) {
    auto* Label = Make<TLabel>(this);
    Label->SetParent(this);
    Label->SetCaption(Caption);
    Label->SetLeft(15);
    Label->SetTop(Top);
    Label->SetHeight(13);
    return Label;
  };
  lblContribute = AddLabel(u"Contributed By:", 17);
  lblLinkTable = AddLabel(u"Link Table", 50);
  lblDateTaken = AddLabel(u"Date Taken", 79);
  lblDescription = AddLabel(u"Description", 108);
  edtContribute = Make<TEdit>(this);
  edtContribute->SetParent(this);
  edtContribute->SetBounds(150, 14, 185, edtContribute->Height());
  edtLinkTable = Make<TEdit>(this);
  edtLinkTable->SetParent(this);
  edtLinkTable->SetBounds(150, 49, 185, edtLinkTable->Height());
  edtDateTaken = Make<TDateEdit>(this);
  edtDateTaken->SetParent(this);
  edtDateTaken->SetBounds(150, 79, 185, edtDateTaken->Height());
  // The date starts at today, so DateTaken answers today when the user leaves the field alone.
  edtDateTaken->GoToday();
  memoDescription = Make<TMemo>(this);
  memoDescription->SetParent(this);
  memoDescription->SetBounds(150, 107, 185, 89);
  memoDescription->SetText(u"");
  lblHelpText = Make<TLabel>(this);
  lblHelpText->SetParent(this);
  // Automatic sizing goes off before the bounds are set, so that the text wraps within its 108
  // pixels and the label does not resize itself to the caption.
  lblHelpText->SetAutoSize(false);
  lblHelpText->SetWordWrap(true);
  lblHelpText->SetAlignment(taLeftJustify);
  lblHelpText->SetBounds(350, 45, 108, 78);
  lblHelpText->SetCaption(
      u"Enter data to be used \nto \"tag\" the images.\n\nYou can leave any\nof these fields\nblank if you wish.");
  btnOK = Make<TButton>(this);
  btnOK->SetParent(this);
  btnOK->SetCaption(u"&OK");
  btnOK->SetBounds(380, 8, 75, 25);
  btnOK->SetModalResult(mrOk);
  btnOK->OnClick = [this](TObject*) { Close(); };
  edtContribute->SetTabOrder(0);
  edtLinkTable->SetTabOrder(1);
  memoDescription->SetTabOrder(2);
  btnOK->SetTabOrder(3);
}

// The controls themselves hold the values: a setter called before Execute prefills the dialog, and
// a getter reads whatever the control shows at that moment.
std::u16string TImageDetailsForm::ContributedBy() const { return edtContribute->Text(); }
void TImageDetailsForm::SetContributedBy(const std::u16string& Value) { edtContribute->SetText(Value); }
std::u16string TImageDetailsForm::LinkTable() const { return edtLinkTable->Text(); }
void TImageDetailsForm::SetLinkTable(const std::u16string& Value) { edtLinkTable->SetText(Value); }
double TImageDetailsForm::DateTaken() const { return edtDateTaken->Date(); }
void TImageDetailsForm::SetDateTaken(double Value) { edtDateTaken->SetDate(Value); }
std::u16string TImageDetailsForm::Description() const { return memoDescription->Text(); }

}  // namespace kvr
