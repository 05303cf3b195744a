#include "framework/forms/fwgridforms.h"

#include "framework/controls/fwdatagrid.h"
#include "framework/controls/fwgridlayouts.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwquery.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dbdatasource.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/ui/grid/uigrid.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uimenus.h"

namespace kvr {

void SetGridFormView(TfwDataGrid& aGrid) {
  aGrid.Grid().SetShowGroupBox(false);
  TGridTableView& View = aGrid.View();
  View.SetCellAutoHeight(true);
  TGridViewStyles Styles = View.Styles();
  Styles.ContentEven = aGrid.GridStyles().GridEven;
  Styles.ContentOdd = aGrid.GridStyles().GridOdd;
  View.SetStyles(Styles);
  View.SetIncSearch(false);
  View.SetColumnAutoWidth(true);
}

// ---- TfwGridForm ----

TfwGridForm::TfwGridForm(TComponent* AOwner, std::u16string_view aIniName)
    : TfwForm(AOwner, aIniName), FReportItems(*this, [this] { return Grid->DataSet(); }) {
  Grid = Make<TfwDataGrid>(this);
  Grid->SetParent(this);
  Grid->SetAlign(alClient);
  Grid->Toolbar().SetVisible(false);
  SetGridFormView(*Grid);
  if (TCustomForm* Main = Application().MainForm(); Main != nullptr && Main != this) SetPopupParent(Main);
}

TfwGridForm::~TfwGridForm() {
  // A data set bound from outside is let go before the grid goes.
  if (Grid != nullptr && Grid->Q() == nullptr && Grid->DataSet() != nullptr) Grid->DS()->SetDataSet(nullptr);
}

void TfwGridForm::AddReport(int32_t aID) { FReportItems.Add(aID); }

void TfwGridForm::ReportItemClick(TObject* Sender) { FReportItems.ItemClick(Sender); }

// ---- TfwGridReportItems ----

IfwGridReports& TfwGridReportItems::Reports() {
  if (FReports == nullptr) {
    std::shared_ptr<const TComponentClass> Class = FindClass(fwReportsListClass);
    if (!Class) throw Exception(std::u16string(SReportNotFoundForGrid));
    FReports = MakeComponent(*Class, &FWindow);
    if (dynamic_cast<IfwGridReports*>(FReports) == nullptr) {
      FReports->Free();
      FReports = nullptr;
      throw Exception(std::u16string(SReportNotFoundForGrid));
    }
  }
  return *dynamic_cast<IfwGridReports*>(FReports);
}

void TfwGridReportItems::Add(int32_t aID) {
  IfwGridReports& List = Reports();
  if (!List.HasReport(aID)) throw Exception(std::u16string(SReportNotFoundForGrid));
  const std::u16string Name = List.ReportByID(aID);
  if (Name.empty()) return;
  auto* Item = Make<TMenuItem>(&FWindow);
  Item->SetCaption(Name);
  Item->SetTag(aID);
  Item->OnClick = [this](TObject* Sender) { ItemClick(Sender); };
  TfwToolbar* Toolbar = FWindow.MainToolbar;
  if (Toolbar->pmPrintReports == nullptr) Toolbar->AddPrintingToolbutton();
  Toolbar->pmPrintReports->Items().Add(Item);
  if (Toolbar->tbPrintReports != nullptr) Toolbar->tbPrintReports->SetVisible(true);
}

void TfwGridReportItems::ItemClick(TObject* Sender) {
  auto* Item = dynamic_cast<TMenuItem*>(Sender);
  TDataSet* Data = FSource ? FSource() : nullptr;
  if (Item == nullptr || Data == nullptr) return;
  std::optional<int32_t> VariableID;
  if (TField* ID = Data->FindField(u"ID"); ID != nullptr && Data->Active() && !Data->IsEmpty())
    VariableID = ID->AsInteger();
  Reports().ExecuteReport(static_cast<int32_t>(Item->Tag()), *Data, VariableID);
}

void TfwGridForm::SetSettingsName(const std::u16string& Value) { IniName = Value; }

void TfwGridForm::SetDataSet(TDataSet* aDataSet) {
  Grid->SetQ(nullptr);
  Grid->DS()->SetDataSet(aDataSet);
  Grid->SetColumnsCreated(false);
  Grid->CreateColumns();
}

// ---- TfwListGridForm ----

TfwListGridForm::TfwListGridForm(TComponent* AOwner, std::u16string_view aIniName) : TfwGridForm(AOwner, aIniName) {
  Grid->View().SetIncSearch(true);
  Grid->View().SetColumnAutoWidth(false);
  RefreshOnOpen = false;
}

void TfwListGridForm::SetSQLStr(const std::u16string& Value) {
  Grid->SetColumnsCreated(false);
  FSQLStr = Value;
  if (RefreshOnOpen) Grid->SetSQLStr(std::u16string());
  Grid->SetSQLStr(Value);
}

void RegisterGridFormClasses() {
  RegisterClass(fwGridFormClass, [](TComponent* Owner) { return std::make_unique<TfwGridForm>(Owner, u"GridForm"); });
  RegisterClass(fwListGridFormClass,
                [](TComponent* Owner) { return std::make_unique<TfwListGridForm>(Owner, u"ListGridForm"); });
}

}  // namespace kvr
