#include "framework/controls/fwimagegrids.h"

#include "platform/ui/uipictures.h"

namespace kvr {

TRect ImageCropRect(int32_t, int32_t, int32_t, int32_t, TPoint, TPoint) { return {}; }
int32_t ImageGridRows(int32_t, int32_t) { return 1; }
int32_t ImageGridColumns(int32_t, int32_t) { return 1; }
std::u16string ImageExportBaseName(const std::u16string&, int32_t) { return {}; }

TfwImagesViewGrid::TfwImagesViewGrid(TComponent* AOwner) : TForm(AOwner) {}
TfwImagesViewGrid::~TfwImagesViewGrid() = default;
void TfwImagesViewGrid::Execute(int32_t aID) { LinkID = aID; }
void TfwImagesViewGrid::RefreshClick(TObject*) {}
std::u16string TfwImagesViewGrid::GetSearchStr() { return {}; }
void TfwImagesViewGrid::CloseData() {}
void TfwImagesViewGrid::HideExtraControls() {}
void TfwImagesViewGrid::ToggleLargeView() {}
bool TfwImagesViewGrid::LargeViewShowing() const { return false; }
void TfwImagesViewGrid::ImportClick() {}
void TfwImagesViewGrid::ExportClick() {}
TfwImageExportResult TfwImagesViewGrid::ExportImages(const std::u16string&, bool, bool, bool) { return {}; }
void TfwImagesViewGrid::PasteClick() {}
void TfwImagesViewGrid::EditAttributesClick() {}
void TfwImagesViewGrid::DeleteClick() {}
void TfwImagesViewGrid::RotateClick() {}
void TfwImagesViewGrid::FilterClick() {}
void TfwImagesViewGrid::CropClick() {}
void TfwImagesViewGrid::LargeImageMouseDown(int32_t, int32_t) {}
void TfwImagesViewGrid::LargeImageMouseMove(int32_t, int32_t) {}
void TfwImagesViewGrid::LargeImageMouseUp(int32_t, int32_t) {}
void TfwImagesViewGrid::LargeImageKeyUp(uint16_t) {}
int32_t TfwImagesViewGrid::CurrentID() const { return 0; }
void TfwImagesViewGrid::Resized() { TForm::Resized(); }
void TfwImagesViewGrid::OpenWithSearch(TfwQuery&, const std::u16string&) {}
std::u16string TfwImagesViewGrid::SearchPattern() const { return {}; }
void TfwImagesViewGrid::ScrollStep() {}
void TfwImagesViewGrid::ReloadAfterRotate(int32_t) {}
IfwImageDBProcessor* TfwImagesViewGrid::Logger() { return ImageLogger; }
void TfwImagesViewGrid::BuildWindow() {}
void TfwImagesViewGrid::ShowLargeImage() {}
void TfwImagesViewGrid::LocateID(int32_t) {}

TfwAllImagesViewGrid::TfwAllImagesViewGrid(TComponent* aOwner) : TfwImagesViewGrid(aOwner) {}
void TfwAllImagesViewGrid::Execute() {}
void TfwAllImagesViewGrid::RefreshClick(TObject*) {}
std::u16string TfwAllImagesViewGrid::GetSearchStr() { return {}; }
void TfwAllImagesViewGrid::SetSearchStr(const std::u16string& Value) { FSearchStr = Value; }
void TfwAllImagesViewGrid::FormShow(TObject*) {}
void TfwAllImagesViewGrid::ReloadAfterRotate(int32_t) {}

}  // namespace kvr
