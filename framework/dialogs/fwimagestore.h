// The framework's picture store (the Images table, each picture in three sizes) and the shared image
// viewer, as the layers that use them reach them: interfaces here, the store made by registered class
// name (it lives in the documents layer), the viewer in this folder. GUI thread only.
#pragma once

#include <cstdint>
#include <string>

namespace kvr {

class TComponent;
class TGraphic;
class TJPEGImage;
class TStrings;

// Stores pictures in the Images table: every picture as a thumbnail, a medium and a full size in one
// row, tied to a record by LinkTable and LinkID. The registered class is a component implementing this.
// Database failures reach the caller as the query layer raises them; data that is no picture raises
// EInvalidGraphic.
class IfwImageDBProcessor {
 public:
  IfwImageDBProcessor() = default;
  IfwImageDBProcessor(const IfwImageDBProcessor&) = delete;
  IfwImageDBProcessor& operator=(const IfwImageDBProcessor&) = delete;
  virtual ~IfwImageDBProcessor() = default;

  // The record new pictures belong to: -1 and empty after creation. An insert with LinkID below 1 ties
  // the picture to the logged-on user (and keeps that identity); an empty LinkTable means "People".
  virtual int32_t LinkID() const = 0;
  virtual void SetLinkID(int32_t Value) = 0;
  virtual std::u16string LinkTable() const = 0;
  virtual void SetLinkTable(const std::u16string& Value) = 0;

  // Each inserts one Images row for the picture (a file decoded by its content, a JPEG, or any decoded
  // graphic) and answers the identity the database gave it. Without a link and without a database
  // connection raises "Attempt to insert data without framework database connection. ERR: ImageDBProc
  // 545" and writes nothing.
  virtual int32_t InsertImage(const std::u16string& aFileName, const std::u16string& aName,
                              const std::u16string& aDescription, bool aPreferred) = 0;
  virtual int32_t InsertImage(const TJPEGImage& aJPG, const std::u16string& aName,
                              const std::u16string& aDescription, bool aPreferred) = 0;
  virtual int32_t InsertImage(const TGraphic& aImage, const std::u16string& aName,
                              const std::u16string& aDescription, bool aPreferred) = 0;
  // Inserts every file of aFilesList in order, each named by its file name without folder, extension,
  // blanks and punctuation, not preferred.
  virtual void InsertMultipleImages(const TStrings& aFilesList, const std::u16string& aDescription) = 0;
  // Replace the three sizes of row aID (its DateTaken becomes today, DateEdited now).
  virtual void UpdateImage(int32_t aID, const std::u16string& aFileName) = 0;
  virtual void UpdateImage(int32_t aID, const TJPEGImage& aJPG) = 0;
  virtual void UpdateImage(int32_t aID, const TGraphic& aImage) = 0;
  // Turns the three stored sizes of row aID by aAngle degrees, positive clockwise; nothing when there
  // is no such row.
  virtual void RotateImagesInTable(int32_t aID, int32_t aAngle) = 0;
  // Inserts the clipboard's picture as "Clipboard Image", preferred, and answers its identity; with no
  // picture on the clipboard shows "No image data in the clipboard, cannot continue", writes nothing
  // and answers 1.
  virtual int32_t PasteImageFromClipboard() = 0;
};
inline constexpr char16_t fwImageDBProcessorClass[] = u"TfwImageDBProcessor";
// A new picture store owned by aOwner (not nullptr); nullptr when no class is registered under
// fwImageDBProcessorClass or the registered one is no picture store.
IfwImageDBProcessor* NewImageDBProcessor(TComponent* aOwner);

// The dialog that asks for the tag data of imported pictures, made by registered class name
// fwImageDetailsFormClass as a form implementing this.
class IfwImageDetails {
 public:
  IfwImageDetails() = default;
  IfwImageDetails(const IfwImageDetails&) = delete;
  IfwImageDetails& operator=(const IfwImageDetails&) = delete;
  virtual ~IfwImageDetails() = default;
  virtual std::u16string ContributedBy() const = 0;
  virtual void SetContributedBy(const std::u16string& Value) = 0;
  virtual std::u16string LinkTable() const = 0;
  virtual void SetLinkTable(const std::u16string& Value) = 0;
  virtual std::u16string Description() const = 0;
  // Shows the dialog modally; true when the user confirmed it.
  virtual bool Execute() = 0;
};
inline constexpr char16_t fwImageDetailsFormClass[] = u"TImageDetailsForm";
// A new details dialog owned by aOwner (not nullptr); nullptr when no class is registered under
// fwImageDetailsFormClass or the registered one is no details dialog.
IfwImageDetails* NewImageDetailsForm(TComponent* aOwner);

// The shared image viewer, made by registered class name fwImageViewerClass as a component
// implementing this.
class IfwImageViewer {
 public:
  IfwImageViewer() = default;
  IfwImageViewer(const IfwImageViewer&) = delete;
  IfwImageViewer& operator=(const IfwImageViewer&) = delete;
  virtual ~IfwImageViewer() = default;
  // Shows the picture in column aDataField of row aID of aTableName, the window brought to the front.
  virtual void ShowImage(const std::u16string& aDataField, int32_t aID, const std::u16string& aTableName) = 0;
};
inline constexpr char16_t fwImageViewerClass[] = u"TfwImageViewerForm";
// The one viewer, owned by the application and made on first use; nullptr when no class is registered
// or the registered one is no image viewer.
IfwImageViewer* ImageViewer();

}  // namespace kvr
