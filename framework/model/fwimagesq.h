// The query class of the Images table ("TImagesQ"): pictures attached to any record by LinkTable and
// LinkID, each stored as a thumbnail, a medium and a full-size JPEG. It keeps at most one preferred
// picture per record, and its record commands load a picture from a file or the clipboard through the
// picture store, write one stored size to a folder unchanged, and show the full size in the shared
// image viewer. GUI thread only.
#pragma once

#include "framework/model/fwsystemqueries.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

class IfwImageDBProcessor;
class TfwQuery;

// What grids and forms show of a picture row: never the medium and full sizes, which are read on demand.
inline constexpr std::u16string_view fwImagesFields =
    u" ID, ThumbImage, Name, Description, ContributedBy,  StatusID, DateTaken, DateEdited, Preferred, AuthorID,  "
    u"DateCreated, Complete, LinkTable, LinkID ";
inline constexpr char16_t SfwNoClipboardImage[] = u"No image data in the clipboard, cannot continue";
inline constexpr char16_t SfwPasteImageQuestion[] =
    u"Paste image data in the clipboard into the current image record\rATTENTION, existing image data will be lost!";
inline constexpr char16_t SfwPostBeforeAddingImage[] = u"Please Post Current Record Before Adding New";
inline constexpr char16_t SfwPickImageFile[] =
    u"Pick File from any folder the Image will be resized and inserted into the database \"Images\" table";
inline constexpr char16_t SfwNoImageStore[] =
    u"The picture store \"TfwImageDBProcessor\" is not available, cannot store the image";
inline constexpr char16_t SfwNoImageToExport[] = u"No image data held in this size, nothing exported";

class TImagesQ : public TfwLinkTableQ {
 public:
  explicit TImagesQ(TComponent* AOwner);
  ~TImagesQ() override;
  std::u16string ClassName() const override { return u"TImagesQ"; }
  // The list below, also for the first statement (which is built before the first open's set-up).
  std::u16string GetFieldsList() override;

  // The picture store, made after creation and again on first use when missing; owned. nullptr while
  // no store is registered.
  IfwImageDBProcessor* ImageLogger();
  // The query that reads one row's pictures, made on first use; owned.
  TfwQuery* QImage();

  // ---- Record commands ----
  // Asks for the size (large, medium, thumbnail or cancel) and then the folder, and writes that size of
  // the current picture, as stored, to "<Name><ID>[-Medium|-Thumb].jpg" (blanks and punctuation taken
  // out) in the folder. Cancel, or no folder, writes nothing and ends "Cancelled ...".
  void Export_Image();
  // After asking, the clipboard's picture replaces the three sizes of the current row.
  void Paste_Image_From_Clipboard();
  // The picture file the user picks replaces the three sizes of the current row; refused while the row
  // is being inserted, a row being edited is posted first.
  void Upload_Image();
  // The shared image viewer shows the full-size picture of the current row.
  void View_Full_Size_Image();

 protected:
  // The live query's set-up, the field list (without StatusID when the table lacks it) and the store.
  void AfterCreate() override;
  void OnBeforePost(TDataSet& DataSet) override;
  // A row saved as preferred leaves every other picture of its record not preferred.
  void OnAfterPost(TDataSet& DataSet) override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  // Makes the store when missing; tells the user and answers nullptr when none is registered.
  IfwImageDBProcessor* StoreOrSay();
  void KeepOnlyPreferred(int32_t aID, int32_t aLinkID, const std::u16string& aLinkTable);

  TComponent* FImageLogger = nullptr;
  TfwQuery* FQImage = nullptr;
  // What the post being made saves: the preferred flag, the record and, for an edit, the row's ID.
  bool FPostedPreferred = false;
  bool FPostedInsert = false;
  int32_t FPostedID = -1;
  int32_t FPostedLinkID = 0;
  std::u16string FPostedLinkTable;
};

// Registers TImagesQ and its record commands.
void RegisterImagesQueryClass();

}  // namespace kvr
