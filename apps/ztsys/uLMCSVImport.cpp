#include "apps/ztsys/uLMCSVImport.h"

#include "framework/controls/fwdatagrid.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwimagestore.h"
#include "framework/dialogs/fwpagecontrol.h"
#include "framework/shell/fwapplicationform.h"
#include "platform/ui/uiextctrls.h"

namespace kvr {

bool ZTSysLMPortraitNameSafe(std::u16string_view aName) {
  if (aName.empty() || aName == u".") return false;
  if (aName.find(u'/') != std::u16string_view::npos || aName.find(u'\\') != std::u16string_view::npos) return false;
  return aName.find(u"..") == std::u16string_view::npos;
}

TLMCSVImportPanel::TLMCSVImportPanel(TComponent* aOwner) : TPanel(aOwner) {
  if (auto* Parent = dynamic_cast<TWinControl*>(aOwner)) SetParent(Parent);
  SetName(u"LMCSVImportPanel");
  SetCaption(u"");
}

TLMCSVImportPanel::~TLMCSVImportPanel() = default;

void TLMCSVImportPanel::CreateGUI() {}
void TLMCSVImportPanel::FillFileList() {}
void TLMCSVImportPanel::FileListClick(TObject*) {}
void TLMCSVImportPanel::PickImageFolderClick(TObject*) {}
void TLMCSVImportPanel::ImportRawDataClick(TObject*) {}
void TLMCSVImportPanel::TestIntegrityClick(TObject*) {}
void TLMCSVImportPanel::RenameFileClick(TObject*) {}
void TLMCSVImportPanel::ImportFarmersClick(TObject*) {}
void TLMCSVImportPanel::ImportFieldsClick(TObject*) {}
void TLMCSVImportPanel::DownloadImagesClick(TObject*) {}
void TLMCSVImportPanel::ImportImagesClick(TObject*) {}
void TLMCSVImportPanel::ChangeZoneNameClick(TObject*) {}
std::u16string TLMCSVImportPanel::ImageFolder() const { return u"/"; }

IfwImageDBProcessor& TLMCSVImportPanel::ImageLogger() {
  if (FImageLogger == nullptr) FImageLogger = NewImageDBProcessor(this);
  return *FImageLogger;
}

TLMCSVImportPanel* ShowLMCSVImportPage(TfwApplicationForm& aAppForm) {
  TfwPageControl* Pages = aAppForm.PageControl;
  if (Pages == nullptr) return nullptr;
  if (TTabSheet* Page = Pages->PageByCaption(ZTSysLMCSVImportCaption)) {
    Pages->SendFocusToPage(ZTSysLMCSVImportCaption);
    for (int32_t I = 0; I < Page->ControlCount(); ++I)
      if (auto* Panel = dynamic_cast<TLMCSVImportPanel*>(Page->Controls(I))) return Panel;
    return nullptr;
  }
  TfwTabSheet* Page = Pages->NewTab(std::u16string(ZTSysLMCSVImportCaption), 0, true);
  auto* Panel = Make<TLMCSVImportPanel>(Page);
  Panel->SetAlign(alClient);
  Panel->CreateGUI();
  Pages->SendFocusToPage(ZTSysLMCSVImportCaption);
  return Panel;
}

}  // namespace kvr
