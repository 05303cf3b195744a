// The image grid windows: the pictures of the Images table as a grid of thumbnails with their names,
// one picture at full size in turn, and the user's import, export, paste, rotate, crop, delete and
// attribute editing of pictures. TfwImagesViewGrid shows the pictures of one record (the edit window's
// "Images" tab), TfwAllImagesViewGrid every picture matching a search text. Picture storage goes
// through the registered picture store. Search texts reach the statements only as parameter values.
// GUI thread only.
#pragma once

#include "platform/ui/uiforms.h"
#include "platform/ui/uicontrols.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kvr {

class IfwImageDBProcessor;
class IfwImageDetails;
class TBitmap;
class TDBCtrlGrid;
class TDBImage;
class TDBText;
class TDataSource;
class TEdit;
class TJPEGImage;
class TLabel;
class TMenuItem;
class TPopupMenu;
class TToolButton;
class TToolbarSpacer;
class TfwQuery;
class TfwToolbar;

inline constexpr char16_t SfwNoLinkTableForImages[] = u"No LinkTable set to show Images in Viewer";
inline constexpr char16_t SfwNoImageRecords[] = u"No image records yet added";
inline constexpr char16_t SfwUserSelectedCancel[] = u"User selected cancel";
inline constexpr char16_t SfwImagesSummary[] = u"%d Thumbnail, %d Medium and %d large images saved to: \r";
inline constexpr char16_t SfwLargeImageSQL[] = u" SELECT Image FROM Images WHERE ID = %d ";
inline constexpr char16_t SfwExportImagesSQL[] = u" SELECT ID, Name, ThumbImage, MediumImage, Image FROM Images %s ";
// The grid statement; "%s" receives the WHERE clause.
inline constexpr char16_t SfwImagesGridSQL[] =
    u" SELECT \r    ID, \r    COALESCE(Name, '-no name supplied-') as Name, \r    ThumbImage, LinkID, LinkTable, "
    u"Description, DateTaken, P.FullName as Author, DateCreated, Preferred \r  FROM Images I \r  LEFT JOIN People "
    u"P ON P.ID = I.AuthorID \r  %s \r  ORDER BY Name ";
// The parameters of the WHERE clauses: the search pattern and the record's table.
inline constexpr char16_t fwImageSearchParam[] = u"ImageSearch";
inline constexpr char16_t fwImageLinkTableParam[] = u"ImageLinkTable";
inline constexpr int32_t fwImageCellSize = 200;

// The part of a W × H picture that a rectangle marked on the control (shown CW × CH, the picture
// scaled proportionally and centred) covers, in picture pixels, corners in any order. Halves round to
// even. Clamped to the picture and at least 1 × 1 pixel; an empty picture or control gives an empty
// rectangle.
TRect ImageCropRect(int32_t W, int32_t H, int32_t CW, int32_t CH, TPoint aStart, TPoint aEnd);
// The thumbnail grid's rows and columns for a client area: (height − 6) div aCellSize and
// (width − 10) div aCellSize, each at least 1.
int32_t ImageGridRows(int32_t aClientHeight, int32_t aCellSize = fwImageCellSize);
int32_t ImageGridColumns(int32_t aClientWidth, int32_t aCellSize = fwImageCellSize);
// The base of a picture's export file names: aName without blanks and punctuation, "-" and aID.
std::u16string ImageExportBaseName(const std::u16string& aName, int32_t aID);

// What an export wrote: the counts of written files per size and the first failure ("" for none).
struct TfwImageExportResult {
  int32_t Thumbs = 0;
  int32_t Mediums = 0;
  int32_t Larges = 0;
  std::u16string FirstFailure;
};

class TfwImagesViewGrid : public TForm {
 public:
  explicit TfwImagesViewGrid(TComponent* AOwner);
  ~TfwImagesViewGrid() override;
  std::u16string ClassName() const override { return u"TfwImagesViewGrid"; }

  // Shows the pictures of record aID of LinkTable. LinkID := aID; on a hidden window nothing further.
  // Raises "No LinkTable set to show Images in Viewer" without a LinkTable.
  virtual void Execute(int32_t aID);
  // Reloads the grid.
  virtual void RefreshClick(TObject* Sender);
  // The WHERE clause of the grid (its search pattern, if any, is the parameter fwImageSearchParam).
  virtual std::u16string GetSearchStr();
  std::u16string SearchStr() { return GetSearchStr(); }
  virtual void SetSearchStr(const std::u16string& Value) { FSearchStr = Value; }
  // Closes Q and QLargeImage (unprepared) when open.
  void CloseData();
  // Hides the search text and its label, shows Hide in place of Close.
  void HideExtraControls();

  // ---- The user's commands ----
  // Grid and large picture in turn; the large picture shows the current row's full size.
  void ToggleLargeView();
  bool LargeViewShowing() const;
  void ImportClick();
  // Asks, picks a folder and the sizes, writes the files and shows the summary.
  void ExportClick();
  // Writes the checked sizes of every row of the open QLargeImage into aFolder ("/" joined).
  TfwImageExportResult ExportImages(const std::u16string& aFolder, bool aThumb, bool aMedium, bool aLarge);
  void PasteClick();
  void EditAttributesClick();
  // Refused without the Images business object's delete level; the deletion enters the edit history
  // and a failure is reported.
  void DeleteClick();
  void RotateClick();
  void FilterClick();
  void CropClick();
  // The large picture's mouse (its coordinates) and keys.
  void LargeImageMouseDown(int32_t X, int32_t Y);
  void LargeImageMouseMove(int32_t X, int32_t Y);
  void LargeImageMouseUp(int32_t X, int32_t Y);
  void LargeImageKeyUp(uint16_t Key);
  // The current row's ID (0 for none).
  int32_t CurrentID() const;

  TNotifyEvent OnCloseClick;

  TfwToolbar* MainToolbar = nullptr;
  TLabel* lblSearchText = nullptr;
  TEdit* edtSearch = nullptr;
  TToolButton* btnRefresh = nullptr;
  TToolButton* btnImport = nullptr;
  TToolButton* btnExport = nullptr;
  TDBCtrlGrid* ImageGrid = nullptr;
  TPopupMenu* pmImage = nullptr;
  TMenuItem* miDelete = nullptr;
  TDBText* NameText = nullptr;
  TDataSource* DS = nullptr;
  TToolButton* btnShowLarge = nullptr;
  TToolbarSpacer* RzSpacer1 = nullptr;
  TToolbarSpacer* RzSpacer2 = nullptr;
  TToolbarSpacer* RzSpacer3 = nullptr;
  TToolbarSpacer* RzSpacer4 = nullptr;
  TToolButton* btnHide = nullptr;
  TToolbarSpacer* RzSpacer5 = nullptr;
  TMenuItem* miEditSelected = nullptr;
  TMenuItem* ShowFullSize1 = nullptr;
  TMenuItem* miSaveimagetoafileondisk = nullptr;
  TMenuItem* miSpace = nullptr;
  TPopupMenu* pmLargeImage = nullptr;
  TMenuItem* MenuItem1 = nullptr;
  TMenuItem* MenuItem2 = nullptr;
  TMenuItem* MenuItem3 = nullptr;
  TMenuItem* MenuItem4 = nullptr;
  TMenuItem* MenuItem5 = nullptr;
  TDBImage* SmallImage = nullptr;
  TDBImage* LargeImage = nullptr;
  TLabel* lblRecordCount = nullptr;
  TMenuItem* N1 = nullptr;
  TMenuItem* RotateImage1 = nullptr;
  TMenuItem* N2 = nullptr;
  TMenuItem* RotateImage2 = nullptr;
  TMenuItem* miCropImage = nullptr;
  TToolButton* btnClose = nullptr;
  TToolButton* btnPaste = nullptr;
  TToolButton* btnFilter = nullptr;
  TToolbarSpacer* RzSpacer6 = nullptr;

  TDataSource* DSLargeImage = nullptr;
  int32_t FImageSize = fwImageCellSize;
  std::u16string FSearchStr;
  bool ImageMarking = false;
  bool ImageCropping = false;
  // Made on first import, owned by the window.
  IfwImageDetails* ImageDetailsForm = nullptr;
  // Made on first need, owned by the window.
  IfwImageDBProcessor* ImageLogger = nullptr;
  int32_t XStart = 0;
  int32_t YStart = 0;
  std::unique_ptr<TBitmap> InBitmap;
  std::unique_ptr<TBitmap> OutBitmap;
  std::unique_ptr<TJPEGImage> OutJpeg;
  TfwQuery* Q = nullptr;
  TfwQuery* QLargeImage = nullptr;
  std::u16string ImagesSQL;
  int32_t LinkID = 0;
  std::u16string LinkTable;

 protected:
  void Resized() override;
  // Runs aSQL (one "%s" for the WHERE clause) on aQuery with the clause and its search parameter.
  void OpenWithSearch(TfwQuery& aQuery, const std::u16string& aSQL);
  // The search text, the parameter value the clause binds ("" for none).
  virtual std::u16string SearchPattern() const;
  // After Q opened or moved: the large picture and the Images business object follow the row.
  void ScrollStep();
  // Reloads after a rotation: this window by the picture's record.
  virtual void ReloadAfterRotate(int32_t aLinkID);
  IfwImageDBProcessor* Logger();

 private:
  void BuildWindow();
  void ShowLargeImage();
  void LocateID(int32_t aID);
};

class TfwAllImagesViewGrid : public TfwImagesViewGrid {
 public:
  // The stored resource "ImagesGrid", when it has SQL, becomes ImagesSQL.
  explicit TfwAllImagesViewGrid(TComponent* aOwner);
  std::u16string ClassName() const override { return u"TfwAllImagesViewGrid"; }

  // Every picture matching the search text: shown, counted in lblRecordCount.
  void Execute();
  void Execute(int32_t aID) override { (void)aID; Execute(); }
  void RefreshClick(TObject* Sender) override;
  std::u16string GetSearchStr() override;
  // Writes the search box.
  void SetSearchStr(const std::u16string& Value) override;
  void FormShow(TObject* Sender);

 protected:
  void ReloadAfterRotate(int32_t aLinkID) override;
};

}  // namespace kvr
