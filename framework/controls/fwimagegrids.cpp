/*
 * Shows the pictures of the Images table as a grid of thumbnails with a large view of one picture,
 * and lets the user search, import, paste, export, rotate, crop and delete them. Execute opens Q
 * through OpenWithSearch, which puts the clause of GetSearchStr into the SQL and binds its
 * parameters; Q's open and scroll events then run ScrollStep, which brings the large view and the
 * Images business object to the current row. QLargeImage serves the large view, the export and the
 * delete in turn, so each closes it before giving it new SQL. Reopening Q loses the current row,
 * so work on one picture reads CurrentID first and uses that value afterwards.
 * TfwAllImagesViewGrid is the same window without the link to a record.
 */
#include "framework/controls/fwimagegrids.h"

#include "engine/base/kvrpath.h"
#include "engine/base/kvrstredit.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwimagestore.h"
#include "framework/dialogs/fwlistforms.h"
#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbosecurity.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwimagesq.h"
#include "framework/model/fwsystemqueries.h"
#include "platform/data/dbdatasource.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"
#include "platform/os/osfile.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uidbctrls.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uipictures.h"
#include "platform/ui/uistdctrls.h"
#include "platform/ui/uitoolbar.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string_view>
#include <vector>

namespace kvr {

namespace {

constexpr TColor ImageGridSelectedColor = 0x0094E4EB;
constexpr TColor ImageGridToolbarColor = 0x00F3F3F3;
// Height kept for the name at the bottom of each cell; the thumbnail, aligned to the client area,
// gets the rest.
constexpr int32_t ImageGridNameHeight = 30;

// Nearest integer, the even one of two equally near.
int32_t NearestEven(double Value) { return static_cast<int32_t>(std::nearbyint(Value)); }

// One export size: the field that is read and the end of its file name. The position in the table
// below is also the index into Wanted and Counts in ExportImages and the check-box number in
// ExportClick, so a new or moved size has to be changed in all of them.
struct TImageGridSize {
  const char16_t* Column;
  const char16_t* Suffix;
};
// Thumbnail, medium and full size, in the order of the export's check boxes.
constexpr TImageGridSize ImageGridSizes[] = {
    {u"ThumbImage", u"-Thumb.jpg"}, {u"MediumImage", u"-Medium.jpg"}, {u"Image", u".jpg"}};

// Looked up at each call and not kept; callers must be ready for null.
TfwBusinessObject* ImagesBusObj() { return BusObjByName(u"Images"); }

// Every parameter of that name: a pattern used in several places is one value.
void SetParamText(TfwQuery& aQuery, std::u16string_view aName, const std::u16string& aValue) {
  // Names are compared without regard to case, and a name the statement does not use changes
  // nothing. That lets OpenWithSearch set both parameters whatever clause was built.
  TParams& Params = aQuery.Params();
  for (int32_t I = 0; I < Params.Count(); ++I)
    if (CompareText(Params.Items(I)->Name(), aName) == 0) Params.Items(I)->SetAsString(aValue);
}

// The brackets hold the ORs together, so that a link condition added with AND narrows every
// alternative and not just the last. The columns are raised to upper case because SearchPattern
// raises the typed text.
std::u16string SearchCondition(bool aWithDate) {
  const std::u16string P = u":" + std::u16string(fwImageSearchParam);
  std::u16string C = u"(UPPER(Name) LIKE " + P + u" OR UPPER(Description) LIKE " + P + u" OR UPPER(ContributedBy) LIKE " + P;
  if (aWithDate) C += u" OR CAST(DateCreated AS VARCHAR(10)) LIKE " + P;
  return C + u")";
}

}  // namespace

// Turns a mark drawn on the control into a rectangle of picture pixels, taking the picture to be
// shown scaled to fit and centred. Example: a 4000 x 3000 picture in an 800 x 800 control has f =
// 0.2, is shown 800 x 600 and starts at ox = 0, oy = 100; a mark from (100, 200) to (300, 400)
// becomes Left 500, Top 500, Right 1500, Bottom 1500. Any size of zero or less gives an empty
// rectangle, which also keeps the divisions from dividing by zero.
TRect ImageCropRect(int32_t W, int32_t H, int32_t CW, int32_t CH, TPoint aStart, TPoint aEnd) {
  if (W <= 0 || H <= 0 || CW <= 0 || CH <= 0) return {};
  // The smaller of the two scales wins: a picture relatively taller than the control is limited by
  // the height, any other by the width.
  const double f = static_cast<double>(H) / W > static_cast<double>(CH) / CW ? static_cast<double>(CH) / H
                                                                              : static_cast<double>(CW) / W;
  const int32_t dw = NearestEven(W * f);
  const int32_t dh = NearestEven(H * f);
  const int32_t ox = NearestEven((CW - dw) / 2.0);
  const int32_t oy = NearestEven((CH - dh) / 2.0);
  // The drag may run in any direction, so the corners are sorted before they are converted.
  const int32_t x0 = std::min(aStart.X, aEnd.X), x1 = std::max(aStart.X, aEnd.X);
  const int32_t y0 = std::min(aStart.Y, aEnd.Y), y1 = std::max(aStart.Y, aEnd.Y);
  TRect R{NearestEven((x0 - ox) / f), NearestEven((y0 - oy) / f), NearestEven((x1 - ox) / f),
          NearestEven((y1 - oy) / f)};
  // A mark beyond the picture, or of no width, still cuts at least one pixel of it.
  R.Left = std::clamp(R.Left, 0, W - 1);
  R.Top = std::clamp(R.Top, 0, H - 1);
  // Left and Top must be clamped first: with Left at most W - 1, the lower bound Left + 1 cannot
  // pass W, and std::clamp is undefined when its bounds cross.
  R.Right = std::clamp(R.Right, R.Left + 1, W);
  R.Bottom = std::clamp(R.Bottom, R.Top + 1, H);
  return R;
}

// Whole rows that fit, at least one even in a window too low for it. Height 552 with cells of 180
// gives 546 / 180 = 3. A cell size below 1 counts as 1, so the division cannot fail.
int32_t ImageGridRows(int32_t aClientHeight, int32_t aCellSize) {
  return std::max(1, (aClientHeight - 6) / std::max(1, aCellSize));
}

// Works as ImageGridRows does, over the width: 695 with cells of 180 gives 685 / 180 = 3 columns.
int32_t ImageGridColumns(int32_t aClientWidth, int32_t aCellSize) {
  return std::max(1, (aClientWidth - 10) / std::max(1, aCellSize));
}

// The identity at the end keeps pictures of the same name apart in one folder: "Barn" with ID 42
// becomes "Barn-42", and ExportImages adds the suffix of the size.
std::u16string ImageExportBaseName(const std::u16string& aName, int32_t aID) {
  return FrameworkFunctions()->RemoveSpacesCommasStops(aName) + u"-" + IntToStr(aID);
}

// ---- TfwImagesViewGrid ----

TfwImagesViewGrid::TfwImagesViewGrid(TComponent* AOwner) : TForm(AOwner) { BuildWindow(); }

TfwImagesViewGrid::~TfwImagesViewGrid() {
  // The handlers reach controls that are freed with the window.
  if (Q != nullptr) Q->AfterOpen = Q->AfterScroll = nullptr;
}

// Runs once, from the constructor. The toolbar and menus come first because later controls refer
// to them, and the queries come before the data-bound controls that show them.
void TfwImagesViewGrid::BuildWindow() {
  SetCaption(u"Images View Grid");
  SetBorderStyle(bsNone);
  SetClientWidth(695);
  SetClientHeight(552);
  Font().SetName(u"Tahoma");
  Font().SetSize(8);

  MainToolbar = Make<TfwToolbar>(this);
  MainToolbar->SetAlign(alTop);
  MainToolbar->SetHeight(29);
  MainToolbar->SetColor(ImageGridToolbarColor);
  MainToolbar->Font().SetName(u"Tahoma");
  MainToolbar->Font().SetStyle(TFontStyles{fsBold});
  MainToolbar->SetButtonWidth(60);
  auto Spacer = [this] {
    auto* S = Make<TToolbarSpacer>(MainToolbar);
    S->SetWidth(8);
    S->SetParent(MainToolbar);
    return S;
  };
  auto Button = [this](const std::u16string& aCaption, int32_t aImage, const std::u16string& aHint, bool aShowCaption,
                       TNotifyEvent aClick) {
    auto* B = Make<TToolButton>(MainToolbar);
    B->SetCaption(aCaption);
    B->SetImageIndex(aImage);
    B->SetHint(aHint);
    B->SetShowHint(true);
    B->SetShowCaption(aShowCaption);
    B->OnClick = std::move(aClick);
    B->SetParent(MainToolbar);
    return B;
  };

  lblSearchText = Make<TLabel>(MainToolbar);
  lblSearchText->SetCaption(u"Search Text:  ");
  MainToolbar->AddControl(lblSearchText);
  edtSearch = Make<TEdit>(MainToolbar);
  edtSearch->SetWidth(155);
  edtSearch->SetHint(
      u"SEARCH BOX: Remember you can separate search-terms with a percent-sign \"%\" for complicated searches");
  edtSearch->SetShowHint(true);
  // Setting Key to 0 uses the key up, so no further handling sees it. Enter searches at once;
  // Escape only empties the box, and the grid keeps its rows until the next refresh.
  edtSearch->OnKeyDown = [this](TObject*, uint16_t& Key, TShiftState) {
    if (Key == VK_RETURN) {
      Key = 0;
      RefreshClick(edtSearch);
    } else if (Key == VK_ESCAPE) {
      Key = 0;
      edtSearch->SetText(u"");
    }
  };
  MainToolbar->AddControl(edtSearch);
  RzSpacer1 = Spacer();
  btnRefresh = Button(u"&Refresh", 48,
                      u"Search will check \"Name\" \"Description\" and \"ContributedBy\" fields of the Images data-table",
                      true, [this](TObject* Sender) { RefreshClick(Sender); });
  btnFilter = Button(u"Filter", 181, u"Apply a filter to the images to search by date, name or other  search term",
                     true, [this](TObject*) { FilterClick(); });
  RzSpacer2 = Spacer();
  btnShowLarge = Button(u"&Larger", 34, u"Show larger version of this image", false,
                        [this](TObject*) { ToggleLargeView(); });
  btnPaste = Button(u"Paste", 12, u"Paste Image data from the clipboard into a new image", false,
                    [this](TObject*) { PasteClick(); });
  btnImport = Button(u"&Import", 58, u"Import new images", false, [this](TObject*) { ImportClick(); });
  btnExport = Button(u"&Export", 60, u"Export visible images to JPG files on disk", false,
                     [this](TObject*) { ExportClick(); });
  RzSpacer3 = Spacer();
  // Starts hidden; HideExtraControls swaps it with btnClose for a grid that belongs to a record.
  btnHide = Button(u"Close", 0, u"Close this window", false, [this](TObject*) { Hide(); });
  btnHide->SetVisible(false);
  RzSpacer4 = Spacer();
  lblRecordCount = Make<TLabel>(MainToolbar);
  lblRecordCount->Font().SetStyle(TFontStyles{fsBold});
  lblRecordCount->Font().SetSize(10);
  lblRecordCount->SetCaption(u"");
  MainToolbar->AddControl(lblRecordCount);
  RzSpacer5 = Spacer();
  // OnCloseClick is looked at when the button is pressed, so the host may set it after
  // construction; without a handler the button does nothing.
  btnClose = Button(u"Close", 0, u"", true, [this](TObject* Sender) {
    if (OnCloseClick) OnCloseClick(Sender);
  });
  RzSpacer6 = Spacer();

  pmImage = Make<TfwPopupMenu>(this);
  pmLargeImage = Make<TfwPopupMenu>(this);
  // The casts hold because both menus were made as TfwPopupMenu just above. The menus run the same
  // methods, except that cropping is offered only over the large picture.
  auto* Small = static_cast<TfwPopupMenu*>(pmImage);
  auto* Large = static_cast<TfwPopupMenu*>(pmLargeImage);
  miCropImage = Large->AddItem(u"Crop Image", [this](TObject*) { CropClick(); }, u"", 167, true);
  RotateImage1 = Small->AddItem(u"Rotate Image", [this](TObject*) { RotateClick(); }, u"", 190, true);
  RotateImage2 = Large->AddItem(u"Rotate Image", [this](TObject*) { RotateClick(); }, u"", 190, true);
  Small->AddSpacer();
  Large->AddSpacer();
  miEditSelected = Small->AddItem(u"&Edit attributes of selected image", [this](TObject*) { EditAttributesClick(); },
                                  u"", 16, true);
  MenuItem1 = Large->AddItem(u"&Edit attributes of selected image", [this](TObject*) { EditAttributesClick(); }, u"",
                             16, true);
  ShowFullSize1 = Small->AddItem(u"Show full size version of image", [this](TObject*) { ToggleLargeView(); }, u"", 34,
                                 true);
  MenuItem2 = Large->AddItem(u"Hide full size version of image", [this](TObject*) { ToggleLargeView(); }, u"", 34, true);
  miSaveimagetoafileondisk =
      Small->AddItem(u"Save image to a file on disk", [this](TObject*) { ExportClick(); }, u"", 60, true);
  MenuItem3 = Large->AddItem(u"Save image to a file on disk", [this](TObject*) { ExportClick(); }, u"", 60, true);
  Small->AddSpacer();
  Large->AddSpacer();
  miDelete = Small->AddItem(u"&Delete selected image", [this](TObject*) { DeleteClick(); }, u"", 66, true);
  MenuItem4 = Large->AddItem(u"&Delete selected image", [this](TObject*) { DeleteClick(); }, u"", 66, true);

  Q = Make<TfwQuery>(this);
  // Opening counts as a scroll too, so the first row is handled like any later one.
  Q->AfterOpen = Q->AfterScroll = [this](TDataSet&) { ScrollStep(); };
  DS = Make<TDataSource>(this);
  DS->SetDataSet(Q);
  QLargeImage = Make<TfwQuery>(this);
  DSLargeImage = Make<TDataSource>(this);
  DSLargeImage->SetDataSet(QLargeImage);

  // LargeImage and ImageGrid both fill the client area, so just one of them may be visible at a
  // time; ToggleLargeView keeps it so.
  LargeImage = Make<TDBImage>(this);
  LargeImage->SetParent(this);
  LargeImage->SetAlign(alClient);
  LargeImage->SetDataSource(DSLargeImage);
  LargeImage->SetDataField(u"Image");
  LargeImage->SetReadOnly(true);
  LargeImage->SetHint(u"Use arrows to move between images, ");
  LargeImage->SetShowHint(true);
  LargeImage->SetVisible(false);
  SetPopupMenu(LargeImage, pmLargeImage);
  LargeImage->OnDblClick = [this](TObject*) { ToggleLargeView(); };
  LargeImage->OnKeyUp = [this](TObject*, uint16_t& Key, TShiftState) { LargeImageKeyUp(Key); };
  LargeImage->OnMouseDown = [this](TObject*, int32_t X, int32_t Y) { LargeImageMouseDown(X, Y); };
  LargeImage->OnMouseMove = [this](TObject*, int32_t X, int32_t Y) { LargeImageMouseMove(X, Y); };
  LargeImage->OnMouseUp = [this](TObject*, int32_t X, int32_t Y) { LargeImageMouseUp(X, Y); };

  ImageGrid = Make<TDBCtrlGrid>(this);
  ImageGrid->SetParent(this);
  ImageGrid->SetAlign(alClient);
  ImageGrid->SetSelectedColor(ImageGridSelectedColor);
  ImageGrid->SetPanelSize(FImageSize, FImageSize);
  ImageGrid->SetDataSource(DS);
  // Controls on the grid's panel are a template that the control grid repeats for each record, so
  // one label and one image serve all cells.
  NameText = Make<TDBText>(ImageGrid->Panel());
  NameText->SetParent(ImageGrid->Panel());
  NameText->SetAlign(alBottom);
  NameText->SetHeight(ImageGridNameHeight);
  NameText->SetAlignment(taCenter);
  NameText->SetWordWrap(true);
  NameText->Font().SetName(u"Tahoma");
  NameText->Font().SetSize(9);
  NameText->Font().SetStyle(TFontStyles{fsBold});
  NameText->SetDataSource(DS);
  NameText->SetDataField(u"Name");
  SmallImage = Make<TDBImage>(ImageGrid->Panel());
  SmallImage->SetParent(ImageGrid->Panel());
  SmallImage->SetAlign(alClient);
  SmallImage->SetDataSource(DS);
  SmallImage->SetDataField(u"ThumbImage");
  SmallImage->SetReadOnly(true);
  SetPopupMenu(SmallImage, pmImage);
  SmallImage->OnDblClick = [this](TObject*) { ToggleLargeView(); };

  // The default applies only when nothing is set yet. Whatever SQL is used needs a place for the
  // search clause, since OpenWithSearch formats it with the text of GetSearchStr.
  if (Trim(ImagesSQL).empty()) ImagesSQL = SfwImagesGridSQL;
  Resized();
}

void TfwImagesViewGrid::Resized() {
  TForm::Resized();
  // The form can be asked to lay itself out before BuildWindow has made the grid; BuildWindow
  // calls this method once more at its end, so the counts are set in any case.
  if (ImageGrid == nullptr) return;
  ImageGrid->SetRowCount(ImageGridRows(ClientHeight(), FImageSize));
  ImageGrid->SetColCount(ImageGridColumns(ClientWidth(), FImageSize));
}

// Returns 0 when there is no current picture: query closed or empty, no ID column, or a null ID.
// Deleting and rotating stop at 0.
int32_t TfwImagesViewGrid::CurrentID() const {
  if (Q == nullptr || !Q->Active() || Q->IsEmpty()) return 0;
  TField* F = Q->FindField(u"ID");
  return F != nullptr && !F->IsNull() ? F->AsInteger() : 0;
}

// Blank text gives an empty pattern, which GetSearchStr takes as no search. Percent signs inside
// the text stay and act as wildcards: " red%barn " becomes "%RED%BARN%".
std::u16string TfwImagesViewGrid::SearchPattern() const {
  const std::u16string Text(Trim(edtSearch->Text()));
  return Text.empty() ? std::u16string() : u"%" + UpperCaseStr(Text) + u"%";
}

// Joins the search with the link to the record. With LinkTable set, LinkID 12 and no search text
// the result is WHERE, the LinkTable parameter, AND LinkID = 12. A LinkID of 0 or less leaves its
// part out, which gives the pictures of the whole link table; with no condition at all the result
// is empty.
std::u16string TfwImagesViewGrid::GetSearchStr() {
  std::u16string Record;
  if (!LinkTable.empty()) Record = u"LinkTable = :" + std::u16string(fwImageLinkTableParam);
  if (LinkID > 0) {
    if (!Record.empty()) Record += u" AND ";
    Record += u"LinkID = " + IntToStr(LinkID);
  }
  if (!SearchPattern().empty())
    return u"WHERE " + SearchCondition(false) + (Record.empty() ? u"" : u" AND " + Record);
  return Record.empty() ? std::u16string() : u"WHERE " + Record;
}

// Used for the grid's query and for the export's, so both select by the same search and link. The
// typed text goes in as a parameter value and is never part of the statement.
void TfwImagesViewGrid::OpenWithSearch(TfwQuery& aQuery, const std::u16string& aSQL) {
  // Closing comes before the connection test, so without a connection the query is left closed and
  // shows no old rows; callers therefore have to check Active.
  aQuery.CloseUnprepare();
  if (!DBObject()->Connected()) return;
  aQuery.SetSQLText(FormatValues(aSQL, GetSearchStr()));
  // The parameters belong to the statement, so they are set after the SQL text and before Open.
  SetParamText(aQuery, fwImageSearchParam, SearchPattern());
  SetParamText(aQuery, fwImageLinkTableParam, LinkTable);
  aQuery.Open();
}

void TfwImagesViewGrid::Execute(int32_t aID) {
  // Kept even while the window is hidden, so that a refresh after showing it loads the right
  // record. Only a visible grid goes on to query, and it must have a link table or an exception is
  // raised.
  LinkID = aID;
  if (!Visible()) return;
  if (LinkTable.empty()) throw Exception(std::u16string(SfwNoLinkTableForImages));
  OpenWithSearch(*Q, ImagesSQL);
  if (!Q->DataPresent()) ShowTimedMessage(SfwNoImageRecords);
  HideExtraControls();
}

void TfwImagesViewGrid::RefreshClick(TObject*) { Execute(LinkID); }

void TfwImagesViewGrid::CloseData() {
  if (Q->Active()) Q->CloseUnprepare();
  if (QLargeImage->Active()) QLargeImage->CloseUnprepare();
}

// A grid tied to a record is not searched by text, so the search box goes, and the button that
// closes through the host gives way to one that just hides the window.
void TfwImagesViewGrid::HideExtraControls() {
  lblSearchText->SetVisible(false);
  edtSearch->SetVisible(false);
  RzSpacer1->SetVisible(false);
  btnHide->SetVisible(true);
  btnClose->SetVisible(false);
}

// Runs after each opening and each move of Q. The Images object follows only while it is visible,
// and only to a real identity.
void TfwImagesViewGrid::ScrollStep() {
  if (LargeViewShowing()) ShowLargeImage();
  TfwBusinessObject* BO = ImagesBusObj();
  const int32_t Current = CurrentID();
  if (BO != nullptr && BO->Visible() && Current > 0) BO->SetID(Current);
}

// The grid's visibility is the one record of which view is on; there is no separate flag to keep
// in step.
bool TfwImagesViewGrid::LargeViewShowing() const { return !ImageGrid->Visible(); }

// Reads the full picture of the current row alone, so the grid's query does not have to carry it.
void TfwImagesViewGrid::ShowLargeImage() {
  QLargeImage->CloseUnprepare();
  QLargeImage->RefreshData(FormatValues(SfwLargeImageSQL, CurrentID()));
}

// The visibility is read once before it is changed, because LargeViewShowing answers differently
// as soon as the grid is switched.
void TfwImagesViewGrid::ToggleLargeView() {
  const bool ShowLarge = ImageGrid->Visible();
  ImageGrid->SetVisible(!ShowLarge);
  LargeImage->SetVisible(ShowLarge);
  if (ShowLarge) {
    ShowLargeImage();
    btnShowLarge->SetHint(u"Hide large version of image");
    // The arrows move between pictures from here.
    if (LargeImage->CanFocus()) LargeImage->SetFocus();
  } else {
    btnShowLarge->SetHint(u"Show large version of image");
  }
}

// Moves Q only; its scroll handler then loads the new large picture. The Eof and Bof tests stop
// the movement at either end.
void TfwImagesViewGrid::LargeImageKeyUp(uint16_t Key) {
  if (!Q->Active()) return;
  if (Key == VK_NEXT || Key == VK_UP || Key == VK_RIGHT) {
    if (!Q->Eof()) Q->Next();
  } else if (Key == VK_PRIOR || Key == VK_LEFT || Key == VK_DOWN) {
    if (!Q->Bof()) Q->Prior();
  }
}

// Goes back to a picture after Q was reopened. A closed query or an identity of 0 or less is
// ignored.
void TfwImagesViewGrid::LocateID(int32_t aID) {
  if (!Q->Active() || aID <= 0) return;
  Q->Locate(u"ID", {Variant::FromInteger(aID)}, {});
}

// Made on first use and then kept. When none can be made the user is told here, so callers just
// return on null, and the next call tries again.
IfwImageDBProcessor* TfwImagesViewGrid::Logger() {
  if (ImageLogger == nullptr) ImageLogger = NewImageDBProcessor(this);
  if (ImageLogger == nullptr) ShowMessage(std::u16string(SfwNoImageStore));
  return ImageLogger;
}

void TfwImagesViewGrid::ImportClick() {
  ShowMessage(
      u"Pick one or more files from any folder, the images' file-name will be used to name the records in the "
      u"database. Note that 3 differently sized versions will be saved in \"ThumbImage\", \"MediumImage\" and "
      u"\"LargeImage\" fields of the Images database-table.");
  std::vector<std::u16string> Files;
  if (!Dialogs().OpenFiles(GlobalDialogs()->OpenDialog, Files) || Files.empty()) return;
  if (ImageDetailsForm == nullptr) ImageDetailsForm = NewImageDetailsForm(this);
  std::u16string Table = LinkTable;
  std::u16string Description;
  // Without a details form the import still runs, with the grid's own link table and no
  // description. With one, the user may choose another link table, but the LinkID stays the
  // grid's.
  if (ImageDetailsForm != nullptr) {
    ImageDetailsForm->SetContributedBy(DBObject()->AuthorName());
    ImageDetailsForm->SetLinkTable(LinkTable);
    if (!ImageDetailsForm->Execute()) {
      ShowTimedMessage(SfwUserSelectedCancel);
      return;
    }
    Table = ImageDetailsForm->LinkTable();
    Description = ImageDetailsForm->Description();
  }
  IfwImageDBProcessor* Store = Logger();
  if (Store == nullptr) return;
  Store->SetLinkTable(Table);
  Store->SetLinkID(LinkID);
  ShowTimedMessage(FormatValues(u"This may take some time, inserting %d images.", static_cast<int32_t>(Files.size())));
  TStringList List;
  for (const std::u16string& File : Files) List.Add(File);
  Store->InsertMultipleImages(List, Description);
  RefreshClick(this);
}

// Writes the rows that QLargeImage holds, so the caller must have opened it with the export
// statement; a closed query gives a result of zeros. A picture with all sizes chosen and present
// yields three files, such as "Barn-42-Thumb.jpg", "Barn-42-Medium.jpg" and "Barn-42.jpg".
TfwImageExportResult TfwImagesViewGrid::ExportImages(const std::u16string& aFolder, bool aThumb, bool aMedium,
                                                     bool aLarge) {
  TfwImageExportResult Result;
  if (!QLargeImage->Active()) return Result;
  const bool Wanted[] = {aThumb, aMedium, aLarge};
  int32_t* Counts[] = {&Result.Thumbs, &Result.Mediums, &Result.Larges};
  const std::u16string Folder = AddTrailingBackslash(aFolder);
  for (QLargeImage->First(); !QLargeImage->Eof(); QLargeImage->Next()) {
    const std::u16string Base =
        ImageExportBaseName(QLargeImage->FieldByName(u"Name")->AsString(), QLargeImage->FieldByName(u"ID")->AsInteger());
    for (size_t I = 0; I < std::size(ImageGridSizes); ++I) {
      if (!Wanted[I]) continue;
      TField* F = QLargeImage->FieldByName(ImageGridSizes[I].Column);
      // A size the row does not hold is no file.
      if (F->IsNull()) continue;
      const std::u16string FileName = Folder + Base + ImageGridSizes[I].Suffix;
      // The try covers a single file, so one failure does not stop the rest. The count goes up
      // only after the write has succeeded, and only the first failure is kept for the summary.
      try {
        const std::vector<uint8_t> Bytes = F->AsBytes();
        OSReplaceFile(FileName, std::string_view(reinterpret_cast<const char*>(Bytes.data()), Bytes.size()));
        ++*Counts[I];
      } catch (const std::exception& E) {
        if (Result.FirstFailure.empty()) Result.FirstFailure = FileName + u": " + fwErrorText(E);
      }
    }
  }
  return Result;
}

void TfwImagesViewGrid::ExportClick() {
  if (!GlobalDialogs()->SimpleCheck(FormatValues(u"Save ALL %d images in the Grid to Disk?", Q->RecordCount()))) return;
  const std::u16string Folder = GlobalDialogs()->GetDirectory(u"Please select a destination directory", u"");
  if (Trim(Folder).empty()) {
    ShowMessage(std::u16string(SfwUserSelectedCancel));
    return;
  }
  ShowTimedMessage(u"Retrieving Required Data");
  TfwImageExportResult Result;
  // Errors are caught here so that the query is closed and the summary shown in any case. An
  // exception that leaves ExportImages keeps Result at its zeros, because the assignment never
  // happens.
  try {
    OpenWithSearch(*QLargeImage, SfwExportImagesSQL);
    TfwCheckBoxListForm* Sizes = Make<TfwCheckBoxListForm>(this);
    try {
      Sizes->AddItems(std::vector<std::u16string>{u"Save \"Thumb-nail\" Image", u"Save \"Medium\" Image",
                                                  u"Save \"Large\" Image"});
      for (int32_t I = 0; I < 3; ++I) Sizes->SetSelected(I, true);
      if (Sizes->Execute())
        Result = ExportImages(Folder, Sizes->GetSelected(0), Sizes->GetSelected(1), Sizes->GetSelected(2));
      else
        ShowMessage(std::u16string(SfwUserSelectedCancel));
    } catch (...) {
      // The form is owned by the window and would otherwise live as long as it does, so it is
      // freed on this path as well as on the normal one.
      Sizes->Free();
      throw;
    }
    Sizes->Free();
  } catch (const std::exception& E) {
    if (Result.FirstFailure.empty()) Result.FirstFailure = fwErrorText(E);
  }
  QLargeImage->CloseUnprepare();
  std::u16string Summary = FormatValues(SfwImagesSummary, Result.Thumbs, Result.Mediums, Result.Larges) + Folder;
  if (!Result.FirstFailure.empty()) Summary += u"\r\rFirst file not written: " + Result.FirstFailure;
  ShowMessage(Summary);
}

void TfwImagesViewGrid::PasteClick() {
  IfwImageDBProcessor* Store = NewImageDBProcessor(this);
  if (Store == nullptr) {
    ShowMessage(std::u16string(SfwNoImageStore));
    return;
  }
  // Made for this paste alone.
  struct TFree {
    IfwImageDBProcessor* P;
    // Runs on every way out of PasteClick, exceptions included. The interface is freed through its
    // TComponent side; an object that has none is left alone.
    ~TFree() {
      if (auto* C = dynamic_cast<TComponent*>(P)) C->Free();
    }
  } Free{Store};
  Store->SetLinkTable(LinkTable);
  Store->SetLinkID(LinkID);
  const int32_t NewID = Store->PasteImageFromClipboard();
  if (TfwBusinessObject* BO = ImagesBusObj(); BO != nullptr && NewID > 1) BO->SetID(NewID);
}

void TfwImagesViewGrid::EditAttributesClick() {
  TfwBusinessObject* BO = ImagesBusObj();
  if (BO == nullptr) return;
  // The link is handed to the Images object's rows before SetID, so that it is in place when the
  // picture is selected. A dataset of another class is simply skipped.
  if (auto* Rows = dynamic_cast<TfwLinkTableQ*>(BO->Dataset())) {
    Rows->SetLinkTable(LinkTable);
    Rows->LinkID = LinkID;
  }
  BO->SetID(CurrentID());
}

void TfwImagesViewGrid::DeleteClick() {
  // Read before anything closes or moves, and used for the statement, the messages and the
  // history.
  const int32_t Deleted = CurrentID();
  if (Deleted <= 0) return;
  TfwBusinessObject* BO = ImagesBusObj();
  const int32_t Level = TfwBusinessObject::UserSecurityLevel();
  // Deleting a picture is the Images object's delete, under its levels.
  if (BO == nullptr || Level < BO->SecurityLevel() || Level < BO->SecurityLevelDelete) {
    ShowMessage(std::u16string(SfwNoDeleteSecurity));
    return;
  }
  if (!GlobalDialogs()->SimpleCheck(u"Delete selected image from the database, permanently! Are you sure?")) return;
  // The large view goes first because its query is about to be used for the DELETE statement; the
  // Images object is closed as well before the row goes.
  if (LargeViewShowing()) ToggleLargeView();
  QLargeImage->CloseUnprepare();
  BO->Close();
  int32_t Rows = 0;
  try {
    QLargeImage->SetSQLText(u"DELETE FROM Images WHERE ID = :ID");
    QLargeImage->ParamByName(u"ID")->SetAsInteger(Deleted);
    QLargeImage->ExecSQL();
    Rows = QLargeImage->RowsAffected();
    QLargeImage->CloseUnprepare();
  } catch (const std::exception& E) {
    QLargeImage->CloseUnprepare();
    ShowMessage(FormatValues(u"Unable to delete Image ID:%d\r", Deleted) + fwErrorText(E));
    return;
  }
  // No row affected means the picture had already gone. That is reported and not written to the
  // history, but the grid is still refreshed so that it disappears there.
  if (Rows < 1) {
    ShowMessage(FormatValues(u"Unable to delete Image ID:%d\rThe image is no longer in the database", Deleted));
  } else {
    DBObject()->LogEditHistory(u"Images", u"Del", -1, Deleted);
    ShowTimedMessage(FormatValues(u"Done: Image ID:%d deleted", Deleted));
  }
  RefreshClick(this);
}

// Execute keeps the identity it is given as LinkID, so later refreshes stay with that record.
void TfwImagesViewGrid::ReloadAfterRotate(int32_t aLinkID) { Execute(aLinkID); }

void TfwImagesViewGrid::RotateClick() {
  const int32_t Turned = CurrentID();
  if (Turned <= 0) return;
  // Read before the reload, which closes the current row. The row's own link is preferred, and the
  // grid's LinkID stands in when the column is missing or null.
  TField* Link = Q->FindField(u"LinkID");
  const int32_t PictureLinkID = Link != nullptr && !Link->IsNull() ? Link->AsInteger() : LinkID;
  IfwImageDBProcessor* Store = Logger();
  if (Store == nullptr) return;
  Store->RotateImagesInTable(Turned, 90);
  ReloadAfterRotate(PictureLinkID);
  LocateID(Turned);
  // Loads the turned picture again whether or not LocateID moved the cursor.
  if (LargeViewShowing()) ShowLargeImage();
}

void TfwImagesViewGrid::FilterClick() {
  if (LargeViewShowing()) ToggleLargeView();
  if (!Q->Active()) return;
  FilterData(*Q);
  if (Q->IsEmpty())
    ShowMessage(
        u"Filtered data returned no records.\rIf you are already searching the images table through the \"Search "
        u"Text\" field, perhaps edit the Search Text and try again");
}

void TfwImagesViewGrid::CropClick() {
  // Only arms the crop; the next drag on the large picture does the cutting. In the grid view
  // nothing is armed.
  if (LargeViewShowing()) ImageCropping = true;
}

// ImageMarking means the button is down and is set for any press; ImageCropping means a crop was
// asked for. Only both together draw a mark or cut.
void TfwImagesViewGrid::LargeImageMouseDown(int32_t X, int32_t Y) {
  XStart = X;
  YStart = Y;
  ImageMarking = true;
}

void TfwImagesViewGrid::LargeImageMouseMove(int32_t X, int32_t Y) {
  if (!ImageCropping || !ImageMarking) return;
  // The corners are sorted so that a drag up or to the left gives a proper rectangle as well.
  LargeImage->SetMarkRect(TRect{std::min(XStart, X), std::min(YStart, Y), std::max(XStart, X), std::max(YStart, Y)});
}

void TfwImagesViewGrid::LargeImageMouseUp(int32_t X, int32_t Y) {
  // Both flags are cleared before anything can return early, so one menu command allows one crop
  // and a failed one leaves nothing armed.
  const bool Cut = ImageCropping && ImageMarking;
  ImageMarking = false;
  if (!Cut) return;
  ImageCropping = false;
  LargeImage->SetMarkRect(TRect{});
  TGraphic* Shown = LargeImage->Picture().Graphic();
  if (Shown == nullptr || Shown->Empty()) return;
  const int32_t W = Shown->Width(), H = Shown->Height();
  // The start point was taken in the control's coordinates, as X and Y are, so the control's size
  // is passed with the picture's for the conversion.
  const TRect Part = ImageCropRect(W, H, LargeImage->Width(), LargeImage->Height(), TPoint{XStart, YStart}, TPoint{X, Y});
  InBitmap = std::make_unique<TBitmap>(W, H);
  InBitmap->Canvas().Draw(0, 0, *Shown);
  OutBitmap = std::make_unique<TBitmap>(Part.Width(), Part.Height());
  // Drawing the whole picture shifted by the negative corner brings that corner to (0, 0), and the
  // smaller bitmap cuts off the rest. With Left and Top at 500, picture pixel (500, 500) lands at
  // (0, 0).
  OutBitmap->Canvas().Draw(-Part.Left, -Part.Top, *InBitmap);
  LargeImage->ShowPicture(OutBitmap.get());
  OutJpeg = std::make_unique<TJPEGImage>();
  OutJpeg->Assign(OutBitmap.get());
  // Taken before RefreshClick reopens Q, so that the store updates this picture and LocateID can
  // return to it.
  const int32_t Cropped = CurrentID();
  if (!GlobalDialogs()->SimpleCheck(u"Save Cropped Image?")) {
    // The cut was shown as a preview only; on refusal the uncut copy goes back on screen and
    // nothing is stored.
    LargeImage->ShowPicture(InBitmap.get());
    return;
  }
  IfwImageDBProcessor* Store = Logger();
  if (Store == nullptr) {
    LargeImage->ShowPicture(InBitmap.get());
    return;
  }
  Store->UpdateImage(Cropped, *OutJpeg);
  RefreshClick(this);
  LocateID(Cropped);
}

// ---- TfwAllImagesViewGrid ----

TfwAllImagesViewGrid::TfwAllImagesViewGrid(TComponent* aOwner) : TfwImagesViewGrid(aOwner) {
  // The base constructor has already set the default SQL, so a stored ImagesGrid text that is not
  // blank replaces it here. It needs the same place for the search clause.
  OnShow = [this](TObject* Sender) { FormShow(Sender); };
  if (const TfwResourceText* Res = FrameworkServices().ResByName(u"ImagesGrid");
      Res != nullptr && !Trim(Res->SQLStr).empty())
    ImagesSQL = Res->SQLStr;
}

void TfwAllImagesViewGrid::FormShow(TObject*) { btnHide->SetVisible(false); }

// There is no link to narrow by, so only the search text counts, and it is compared with the
// creation date as well. Without text the clause is empty and all pictures are listed.
std::u16string TfwAllImagesViewGrid::GetSearchStr() {
  return SearchPattern().empty() ? std::u16string() : u"WHERE " + SearchCondition(true);
}

// Only fills in the search box; the rows change at the next Execute, which reads the text from
// there.
void TfwAllImagesViewGrid::SetSearchStr(const std::u16string& Value) {
  FSearchStr = Value;
  edtSearch->SetText(Value);
}

void TfwAllImagesViewGrid::Execute() {
  // Clearing the link also means that pictures pasted from this window carry no link table and
  // LinkID 0.
  LinkID = 0;
  LinkTable.clear();
  Show();
  OpenWithSearch(*Q, ImagesSQL);
  // The query stays closed without a connection, so its count is asked for only when it is active
  // and is otherwise shown as 0.
  const int32_t Count = Q->Active() ? Q->RecordCount() : 0;
  lblRecordCount->SetCaption(FormatValues(u"%d records returned", Count));
  if (Count == 0) ShowTimedMessage(SfwNoImageRecords);
}

void TfwAllImagesViewGrid::RefreshClick(TObject*) { Execute(); }

// The record's identity is not needed here, as this window lists pictures whatever they are linked
// to.
void TfwAllImagesViewGrid::ReloadAfterRotate(int32_t) { Execute(); }

}  // namespace kvr
