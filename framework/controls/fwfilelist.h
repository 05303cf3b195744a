// The file list of a record: file names kept in one text field as comma text (a name holding a blank,
// comma or quote is quoted), added by the open dialog or dropped from the desktop, opened (or their
// folder opened) through the desktop's opener from a toolbar. Names that would start a program are
// never opened. GUI thread only.
#pragma once

#include "platform/ui/uistdctrls.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kvr {

class TCheckListBox;
class TDataSource;
class TFieldDataLink;
class TfwToolbar;
class TStrings;

inline constexpr char16_t SfwOpenManyFiles[] = u"You have chosen to open %d files, may take some time.";
inline constexpr char16_t SfwRemoveFiles[] = u"Remove Selected Items?";
inline constexpr char16_t SfwFilesStayOnDisk[] =
    u"Note items are not deleted from your hard drive, only the link to this email is removed";
// Up to this many checked files open without asking.
inline constexpr int32_t fwFilesOpenedWithoutAsking = 4;

class TfwDBFileList : public TPanel {
 public:
  // Owned by aOwner, and parented to it when it is a windowed control.
  explicit TfwDBFileList(TComponent* aOwner);
  ~TfwDBFileList() override;
  std::u16string ClassName() const override { return u"TfwDBFileList"; }

  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* Value);
  const std::u16string& DataField() const;
  void SetDataField(const std::u16string& Value);

  // The open dialog's file, added to the field.
  void AddFilesClick(TObject* Sender);
  // After "Remove Selected Items?", the checked names leave the field; the files stay on disk.
  void RemoveClick(TObject* Sender);
  // Opens every checked file, asking first when more than fwFilesOpenedWithoutAsking are checked.
  void OpenClick(TObject* Sender);
  // Opens the folder of the selected (else the first checked) file.
  void OpenFolderClick(TObject* Sender);
  // Opens the selected file.
  void ShowSingleFile(TObject* Sender);
  void ListClick(TObject* Sender);
  // Adds the full names of files dropped from the desktop to the field.
  void FilesDropped(const std::vector<std::u16string>& aFiles);
  // The names listed (the check list's items).
  TStrings& Files();

  TfwToolbar* Toolbar = nullptr;
  TCheckListBox* CheckList = nullptr;
  bool DataModified = false;

 private:
  void Load();
  void Write();
  void UpdateButtons();
  // Puts the data set into edit state; false when it cannot be edited.
  bool StartEditing();
  // Opens one file unless it is a program.
  void OpenOne(const std::u16string& aFileName);
  std::vector<int32_t> CheckedRows() const;
  std::unique_ptr<TFieldDataLink> FDataLink;
};

}  // namespace kvr
