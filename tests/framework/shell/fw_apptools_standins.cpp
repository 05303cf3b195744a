#include "fw_apptools_standins.h"

#include "platform/component/cmpregistry.h"

#include <memory>

namespace kvr::test {

TToolRecords& ToolRecords() {
  static TToolRecords Records;
  return Records;
}

TStandInDBUtility::TStandInDBUtility(TComponent* AOwner) : TForm(AOwner) {
  ++ToolRecords().Utility.Made;
  Pages = Make<TPageControl>(this);
  Pages->SetParent(this);
  Pages->SetAlign(alClient);
  for (const char16_t* Caption : {u"Tables", u"SQL Editor"}) {
    auto* Sheet = Make<TTabSheet>(this);
    Sheet->SetCaption(Caption);
    Sheet->SetPageControl(Pages);
  }
  Pages->SetActivePage(Pages->Pages(0));
}

void TStandInDBUtility::ShowUtilityPage(std::u16string_view aCaption) {
  for (int32_t I = 0; I < Pages->PageCount(); ++I)
    if (Pages->Pages(I)->Caption() == aCaption) Pages->SetActivePage(Pages->Pages(I));
}

TStandInImagesGrid::TStandInImagesGrid(TComponent* AOwner) : TPanel(AOwner) {
  ++ToolRecords().ImagesGrid.Made;
  CloseButton = Make<TButton>(this);
  CloseButton->SetParent(this);
  CloseButton->SetCaption(u"&Close");
  CloseButton->SetBounds(4, 4, 80, 24);
}

void RegisterToolStandIns() {
  ToolRecords() = {};
  RegisterClass(fwDBManagementUtilityClass, [](TComponent* O) { return std::make_unique<TStandInDBUtility>(O); });
  RegisterClass(fwCSVImportUtilityClass, [](TComponent* O) { return std::make_unique<TStandInCSVImport>(O); });
  RegisterClass(fwDBModellerClass, [](TComponent* O) { return std::make_unique<TStandInModeller>(O); });
  RegisterClass(fwUIDDashboardClass, [](TComponent* O) { return std::make_unique<TStandInUIDDashboard>(O); });
  RegisterClass(fwAllImagesViewGridClass, [](TComponent* O) { return std::make_unique<TStandInImagesGrid>(O); });
}

}  // namespace kvr::test
