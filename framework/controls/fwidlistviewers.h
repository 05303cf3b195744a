// Read-mostly HTML panels that show a field of the current record: the identity-list viewer (a field
// holding a comma-separated list of another business object's record identities, shown as record links
// and edited through a check-list picker), its twin over a list held in a property, the HTML memo of a
// text field, and the list view that runs a stored statement for the record's identity. Rows become
// pages through the HTML converter (fwhtmlconverterseam.h). GUI thread only.
#pragma once

#include "platform/ui/html/uihtmlpanel.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

class TDataSource;
class TField;
class TFieldDataLink;
class TfwDotButton;
class TfwPopupMenu;
class TfwSearchableCheckListForm;

inline constexpr char16_t fwIDListNoRecords[] = u"<a HREF = \"No Records\">No records ... click to add</a>";
inline constexpr char16_t fwIDListLoadProblem[] = u"<h3>Some problem loading content ... </h3>";
inline constexpr char16_t fwHtMemoNoDataLink[] = u"<body><h3>- no data link provided -</h3></body>";
inline constexpr char16_t SfwIDListNoData[] = u"No data has been assigned to this list as yet";
inline constexpr char16_t SfwIDListTableBeforeProperties[] =
    u"Attempt to set TableName of IDList prior to retrieving properties of BusinessObject: \"%s\", cannot set up "
    u"IDList for \"%s\"";
inline constexpr char16_t SfwIDListNODBTableBeforeProperties[] =
    u"Attempt to set TableName of IDList prior to retrieving Business-Object properties of BusinessObject: \"%s\", "
    u"cannot set up IDList for \"%s\"";
inline constexpr char16_t SfwIDListSearchBeforeProperties[] =
    u"Attempt to set IDList Search List prior to retrieving properties of BusinessObject: \"%s\", cannot set up "
    u"IDList for \"%s\"";
inline constexpr char16_t SfwHtListViewCannotOpen[] =
    u"Unable to open BusinessObject, code is not formatted to allow editing. ";

// The identities of a stored list, read as whole numbers: items are split at commas, blanks around an
// item ignored, and an item that is no whole number (or beyond 32 bits) is dropped. Empty for a list
// that means no records.
std::vector<int32_t> IDListNumbers(std::u16string_view aIDList);
// The same identities as SQL text, "5,7"; empty when there are none.
std::u16string IDListSQLText(std::u16string_view aIDList);
// The statement that lists the records of aIDs: aListScript with " WHERE ID IN (<ids>) " before its
// "ORDER BY " (found after its first character) or at its end; a script that already has a WHERE
// there gets " AND ID IN (<ids>) " instead. aIDs is inserted as given (callers pass IDListSQLText).
std::u16string IDListStatement(std::u16string_view aListScript, std::u16string_view aIDs);
// aListScript narrowed by aWhereSQL, placed before its "ORDER BY " (after the first character) or at
// its end, each side joined by a blank; a narrowing that starts with WHERE joins a script that already
// has a WHERE with AND instead.
std::u16string IDListNarrowedScript(std::u16string_view aListScript, std::u16string_view aWhereSQL);

// The viewer of an identity-list field. Links open the linked record floating; the "No Records"
// link, a double click, the dot button and the menu's "Show / Edit List" open the picker, whose
// checked identities are written back as " " + ids + " ".
class TfwIDListViewer : public THtmlPanel {
 public:
  // Parented to aOwner when that is a control. For aTableName "Types" the picker offers only the types
  // of aLinkedFieldName. Raises what SetTableName raises.
  TfwIDListViewer(TComponent* aOwner, TDataSource* aDatasource, const std::u16string& aTableName,
                  const std::u16string& aDataField, const std::u16string& aLinkedFieldName);
  ~TfwIDListViewer() override;
  std::u16string ClassName() const override { return u"TfwIDListViewer"; }

  TDataSource* Datasource() const;
  void SetDatasource(TDataSource* Value);
  const std::u16string& DataField() const;
  void SetDataField(const std::u16string& Value);
  const std::u16string& TableName() const { return FTableName; }
  // A value that is not blank: keeps it and builds SQLStr and SearchListFormSQL from the business
  // object's list script; a blank script raises SfwIDListTableBeforeProperties (table name, field).
  void SetTableName(const std::u16string& Value);
  const std::u16string& SearchListWhereSQL() const { return FSearchListWhereSQL; }
  // A value that is not blank narrows the picker's SQL; raises SfwIDListTableBeforeProperties without
  // a table name and SfwIDListSearchBeforeProperties for a blank list script.
  void SetSearchListWhereSQL(const std::u16string& Value);

  // Shows the field: the "No Records" link for an empty list, else the converter's links of the listed
  // records; fwIDListLoadProblem without a data source or field, or when the list does not load.
  void Redraw();
  // A link: "No Records" (or no table name) opens the picker empty; another opens record Href of the
  // business object floating, unless the table name holds a blank.
  virtual void UrlClick(TObject* Sender, const std::u16string& Href);
  // Nothing without a table name. Shows the picker with aIDs checked (fires OnBeforeShowLinkedRecords
  // first), then writes its checked identities to the field and redraws.
  virtual void ShowEditList(const std::u16string& IDs);
  // The edit command: ShowEditList with the field's text; SfwIDListNoData without source or field.
  void EditListClick(TObject* Sender);

  TNotifyEvent OnBeforeShowLinkedRecords;
  // The list statement with "%s" where the identities go.
  std::u16string SQLStr;
  std::u16string SearchListFormSQL;
  // Made at the first ShowEditList; owned by the viewer.
  TfwSearchableCheckListForm* SearchListForm = nullptr;
  TfwPopupMenu* PopupMenu = nullptr;

 protected:
  TfwDotButton* btnShow = nullptr;

 private:
  std::unique_ptr<TFieldDataLink> FDataLink;
  std::u16string FSearchListWhereSQL;
  std::u16string FTableName;
  std::u16string FListScript;
};

// The identity-list viewer over a list held in IDs instead of a field.
class TfwIDListViewerNODB : public THtmlPanel {
 public:
  explicit TfwIDListViewerNODB(TComponent* aOwner);
  ~TfwIDListViewerNODB() override;
  std::u16string ClassName() const override { return u"TfwIDListViewerNODB"; }

  const std::u16string& TableName() const { return FTableName; }
  // As the field viewer's; a blank script raises SfwIDListNODBTableBeforeProperties (value, table).
  void SetTableName(const std::u16string& Value);
  const std::u16string& IDs() const { return FIDs; }
  // Keeps the text and shows the listed records (fwIDListLoadProblem when they do not load).
  void SetIDs(const std::u16string& Value);

  virtual void UrlClick(TObject* Sender, const std::u16string& Href);
  // Nothing without a table name: the picker with IDs checked; afterwards IDs := its checked ones.
  virtual void ShowEditList();

  std::u16string SQLStr;
  std::u16string SearchListFormSQL;
  TfwSearchableCheckListForm* SearchListForm = nullptr;
  TfwPopupMenu* PopupMenu = nullptr;

 protected:
  TfwDotButton* btnShow = nullptr;

 private:
  std::u16string FIDs;
  std::u16string FTableName;
};

// A text field holding HTML, shown as a page.
class TfwDBHtMemo : public THtmlPanel {
 public:
  explicit TfwDBHtMemo(TComponent* aOwner);
  ~TfwDBHtMemo() override;
  std::u16string ClassName() const override { return u"TfwDBHtMemo"; }

  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* Value);
  const std::u16string& DataField() const;
  void SetDataField(const std::u16string& Value);

 private:
  void DataChange();
  std::unique_ptr<TFieldDataLink> FDataLink;
};

// Runs the SQL of a resource (one "%d" for the record's identity) and shows the rows as a page of
// record links; aligned to fill its parent.
class TfwHtListView : public THtmlPanel {
 public:
  TfwHtListView(TComponent* aOwner, const std::u16string& aResStr);
  ~TfwHtListView() override;
  std::u16string ClassName() const override { return u"TfwHtListView"; }

  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* Value);
  const std::u16string& DataField() const;
  void SetDataField(const std::u16string& Value);
  const std::u16string& TableName() const { return FTableName; }
  // Links then open records of that table's business object floating.
  void SetTableName(const std::u16string& Value);
  void Redraw();

  std::u16string SQLStr;

 private:
  void OpenRecord(const std::u16string& Href);
  std::unique_ptr<TFieldDataLink> FDataLink;
  std::u16string FTableName;
};

}  // namespace kvr
