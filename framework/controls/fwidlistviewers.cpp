#include "framework/controls/fwidlistviewers.h"

#include "platform/data/dbdatasource.h"

namespace kvr {

std::vector<int32_t> IDListNumbers(std::u16string_view) { return {}; }
std::u16string IDListSQLText(std::u16string_view) { return {}; }
std::u16string IDListStatement(std::u16string_view aListScript, std::u16string_view) { return std::u16string(aListScript); }
std::u16string IDListNarrowedScript(std::u16string_view aListScript, std::u16string_view) { return std::u16string(aListScript); }

TfwIDListViewer::TfwIDListViewer(TComponent* aOwner, TDataSource* aDatasource, const std::u16string& aTableName,
                                 const std::u16string& aDataField, const std::u16string&)
    : THtmlPanel(aOwner), FDataLink(std::make_unique<TFieldDataLink>()) {
  FTableName = aTableName;
  FDataLink->SetDataSource(aDatasource);
  FDataLink->SetFieldName(aDataField);
}
TfwIDListViewer::~TfwIDListViewer() = default;
TDataSource* TfwIDListViewer::Datasource() const { return FDataLink->DataSource(); }
void TfwIDListViewer::SetDatasource(TDataSource* Value) { FDataLink->SetDataSource(Value); }
const std::u16string& TfwIDListViewer::DataField() const { return FDataLink->FieldName(); }
void TfwIDListViewer::SetDataField(const std::u16string& Value) { FDataLink->SetFieldName(Value); }
void TfwIDListViewer::SetTableName(const std::u16string& Value) { FTableName = Value; }
void TfwIDListViewer::SetSearchListWhereSQL(const std::u16string& Value) { FSearchListWhereSQL = Value; }
void TfwIDListViewer::Redraw() {}
void TfwIDListViewer::UrlClick(TObject*, const std::u16string&) {}
void TfwIDListViewer::ShowEditList(const std::u16string&) {}
void TfwIDListViewer::EditListClick(TObject*) {}

TfwIDListViewerNODB::TfwIDListViewerNODB(TComponent* aOwner) : THtmlPanel(aOwner) {}
TfwIDListViewerNODB::~TfwIDListViewerNODB() = default;
void TfwIDListViewerNODB::SetTableName(const std::u16string& Value) { FTableName = Value; }
void TfwIDListViewerNODB::SetIDs(const std::u16string& Value) { FIDs = Value; }
void TfwIDListViewerNODB::UrlClick(TObject*, const std::u16string&) {}
void TfwIDListViewerNODB::ShowEditList() {}

TfwDBHtMemo::TfwDBHtMemo(TComponent* aOwner) : THtmlPanel(aOwner), FDataLink(std::make_unique<TFieldDataLink>()) {}
TfwDBHtMemo::~TfwDBHtMemo() = default;
TDataSource* TfwDBHtMemo::DataSource() const { return FDataLink->DataSource(); }
void TfwDBHtMemo::SetDataSource(TDataSource* Value) { FDataLink->SetDataSource(Value); }
const std::u16string& TfwDBHtMemo::DataField() const { return FDataLink->FieldName(); }
void TfwDBHtMemo::SetDataField(const std::u16string& Value) { FDataLink->SetFieldName(Value); }
void TfwDBHtMemo::DataChange() {}

TfwHtListView::TfwHtListView(TComponent* aOwner, const std::u16string&)
    : THtmlPanel(aOwner), FDataLink(std::make_unique<TFieldDataLink>()) {}
TfwHtListView::~TfwHtListView() = default;
TDataSource* TfwHtListView::DataSource() const { return FDataLink->DataSource(); }
void TfwHtListView::SetDataSource(TDataSource* Value) { FDataLink->SetDataSource(Value); }
const std::u16string& TfwHtListView::DataField() const { return FDataLink->FieldName(); }
void TfwHtListView::SetDataField(const std::u16string& Value) { FDataLink->SetFieldName(Value); }
void TfwHtListView::SetTableName(const std::u16string& Value) { FTableName = Value; }
void TfwHtListView::Redraw() {}
void TfwHtListView::OpenRecord(const std::u16string&) {}

}  // namespace kvr
