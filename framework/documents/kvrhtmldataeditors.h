// The HTML editors that keep their text in the database: TfwDataHtmlEditor edits one text column of one
// table for a record chosen by identity and writes it back on request; TfwDBHtmlEditor is data-aware,
// showing and editing one field of the current record of a data source and writing the HTML into the
// field when the record is posted. Registered under fwDataHtmlEditorClass and fwDBHtmlEditorClass.
// GUI thread only.
#pragma once

#include "framework/documents/kvrhtmleditors.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kvr {

class TDataSource;
class TField;
class TFieldDataLink;
class TfwSensitiveQuery;
class TMenuItem;

inline constexpr std::u16string_view fwPostToDatabaseCaption = u"Post data to database";
inline constexpr std::u16string_view fwPostNotSetMessage =
    u"Table-name, Data-field or \"ID\" to post data has not been set, exiting";
inline constexpr std::u16string_view fwEmptyHtmlDocument = u"<html></html>";

class TfwDataHtmlEditor : public TfwHtmlEditor, public IfwDataHtmlEditor {
 public:
  // The standard style sheet; the pop-out window makes a TfwDataHtmlEditor of the same field and table
  // that posts directly.
  TfwDataHtmlEditor(TComponent* aOwner, std::u16string_view aDataField = u"", std::u16string_view aTableName = u"");
  ~TfwDataHtmlEditor() override;
  std::u16string ClassName() const override { return u"TfwDataHtmlEditor"; }

  // ---- IfwDataHtmlEditor ----
  void SetDataField(std::u16string_view aFieldName) override;
  void SetTableName(std::u16string_view aTableName) override;
  // Off: read-only with "Post data to database" disabled; on: editable with the item (added once).
  void SetPostDirectToDatabase(bool Value) override;
  bool PostDirectToDatabase() const { return FPostDirectToDatabase; }

  int32_t ID() const { return FID; }
  // Closes a showing pop-out window, then shows row Value's text ("<html></html>" for NULL; editable
  // when posting directly), or for 0 and below the empty document (read-only when posting directly).
  void SetID(int32_t Value);
  // Writes the document into the row by a parameter; without table, field or row it shows
  // fwPostNotSetMessage and writes nothing.
  void PostToDatabase();

  const std::u16string& Datafield() const { return FDatafield; }
  const std::u16string& TableName() const { return FTableName; }
  TfwSensitiveQuery* LocalQ = nullptr;

  void EditorFormCloseQuery(TObject* Sender, bool& CanClose) override;
  void SourceFormCloseQuery(TObject* Sender, bool& CanClose) override;
  void OpenEditorWindow(TObject* Sender) override;

 private:
  bool FPostDirectToDatabase = false;
  int32_t FID = 0;
  std::u16string FDatafield;
  std::u16string FTableName;
};

class TfwDBHtmlEditor : public TfwHtmlEditor, public IfwDBHtmlEditor {
 public:
  TfwDBHtmlEditor(TComponent* aOwner, bool aReadOnly = false);
  ~TfwDBHtmlEditor() override;
  std::u16string ClassName() const override { return u"TfwDBHtmlEditor"; }

  // ---- IfwDBHtmlEditor (also copied into EditorFormProperties) ----
  void SetDataField(std::u16string_view aFieldName) override;
  void SetDataSource(TDataSource* aDataSource) override;
  const std::u16string& DataField() const;
  TDataSource* DataSource() const;
  TField* Field() const;
  TFieldDataLink& DataLink() const { return *FDataLink; }

  bool PostDirectToDatabase() const { return FPostDirectToDatabase; }
  void SetPostDirectToDatabase(bool Value);
  bool AutoDisplay() const { return FAutoDisplay; }
  // Turned on, loads the field's text at once.
  void SetAutoDisplay(bool Value);
  bool MemoLoaded() const { return FMemoLoaded; }

  // Loads a BLOB field's text into the document once per record (the template for an empty one).
  virtual void LoadMemo();
  // True when the record is (then) in edit state.
  bool EditRecord();
  // Whether the user may change the document now; puts the record into edit state when so.
  bool CanEdit();
  // "Post data to database": the document into the field, and the record posted.
  void PostToField();

  void EditorFormCloseQuery(TObject* Sender, bool& CanClose) override;
  void EditorKeyUp(TObject* Sender, uint16_t& Key, TShiftState Shift) override;

  // Shown for an empty field.
  std::u16string NewDocumentTemplate = u"<p>&nbsp;</p>";

 protected:
  void DoEnter() override;
  void DoExit() override;
  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  void SetDocumentText(const std::u16string& aText);
  void DataChange();
  void UpdateData();
  void DocumentChanged();
  void SetFocused(bool Value);
  void KeyDown(uint16_t& Key, TShiftState Shift);
  void KeyPress(char16_t& Key);

  bool FAutoDisplay = true;
  std::unique_ptr<TFieldDataLink> FDataLink;
  bool FFocused = false;
  bool FMemoLoaded = false;
  bool FStartEditing = false;
  bool fInternalSet = false;
  bool fLoading = false;
  bool FPostDirectToDatabase = false;
};

// Registers both classes under their names (unless classes are there already).
void RegisterDataHtmlEditorClasses();

}  // namespace kvr
