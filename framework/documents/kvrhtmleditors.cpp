#include "framework/documents/kvrhtmleditors.h"

#include "platform/component/cmpregistry.h"

#include <stdexcept>

namespace kvr {

namespace {
[[noreturn]] void HtmlEdNotYet() { throw std::logic_error("not yet"); }
}  // namespace

TfwHtmlEditor::TfwHtmlEditor(TComponent* aOwner) : THtmlEditor(aOwner) {}
TfwHtmlEditor::~TfwHtmlEditor() = default;
void TfwHtmlEditor::RemoveEditorFormAccess() { HtmlEdNotYet(); }
void TfwHtmlEditor::SetReadOnly(bool) { HtmlEdNotYet(); }
void TfwHtmlEditor::EditorFormCloseQuery(TObject*, bool&) { HtmlEdNotYet(); }
void TfwHtmlEditor::SourceFormCloseQuery(TObject*, bool&) { HtmlEdNotYet(); }
void TfwHtmlEditor::EditorKeyUp(TObject*, uint16_t&, TShiftState) { HtmlEdNotYet(); }
void TfwHtmlEditor::OpenEditorWindow(TObject*) { HtmlEdNotYet(); }
void TfwHtmlEditor::ViewEditMarkup(TObject*) { HtmlEdNotYet(); }
void TfwHtmlEditor::ViewEditStyleSheet(TObject*) { HtmlEdNotYet(); }
void TfwHtmlEditor::AddStyleAtCursor(const std::u16string&, const std::u16string&) { HtmlEdNotYet(); }
void TfwHtmlEditor::FindClick(TObject*) { HtmlEdNotYet(); }
bool TfwHtmlEditor::SetBlockTagAtCaret(const std::u16string&) { HtmlEdNotYet(); }
void TfwHtmlEditor::InsertTableClick(TObject*) { HtmlEdNotYet(); }
void TfwHtmlEditor::AddSpaceAtBottomClick(TObject*) { HtmlEdNotYet(); }
void TfwHtmlEditor::AddLinkClick(TObject*) { HtmlEdNotYet(); }
void TfwHtmlEditor::AddDBImageClick(TObject*) { HtmlEdNotYet(); }
void TfwHtmlEditor::AddDiskImageClick(TObject*) { HtmlEdNotYet(); }
void TfwHtmlEditor::SetZoomClick(TObject*) { HtmlEdNotYet(); }
void TfwHtmlEditor::SwitchStyleClick(TObject*) { HtmlEdNotYet(); }
void TfwHtmlEditor::SaveToExternalFileClick(TObject*) { HtmlEdNotYet(); }
void TfwHtmlEditor::ImportDocumentClick(TObject*) { HtmlEdNotYet(); }
void TfwHtmlEditor::SetZoomAndStore(int32_t) { HtmlEdNotYet(); }
void TfwHtmlEditor::RightClick(THtmlElement*, int32_t, int32_t) { HtmlEdNotYet(); }
void TfwHtmlEditor::ImageAlignClick(bool) { HtmlEdNotYet(); }
void TfwHtmlEditor::ImageResizeClick(TObject*) { HtmlEdNotYet(); }
void TfwHtmlEditor::ImageDeleteClick(TObject*) { HtmlEdNotYet(); }
std::vector<uint8_t> TfwHtmlEditor::DBImageBytes(std::u16string_view) { HtmlEdNotYet(); }
void TfwHtmlEditor::HelpLinkClick(const std::u16string&) { HtmlEdNotYet(); }
void TfwHtmlEditor::SetFileName(const std::u16string&) { HtmlEdNotYet(); }
void TfwHtmlEditor::SetShowDarkStyle(bool) { HtmlEdNotYet(); }
void TfwHtmlEditor::SetUseDBImages(bool) { HtmlEdNotYet(); }
void TfwHtmlEditor::SetUseHelpItemsLinks(bool) { HtmlEdNotYet(); }
TfwWebLinkForm* TfwHtmlEditor::GetWebLinkForm() { HtmlEdNotYet(); }
TfwHTMLTableDialog* TfwHtmlEditor::GetTableDialog() { HtmlEdNotYet(); }
TfwSyntaxMemoForm* TfwHtmlEditor::GetSyntaxMemoForm() { HtmlEdNotYet(); }
TfwHTMLEditorForm* TfwHtmlEditor::GetEditorForm() { HtmlEdNotYet(); }
void TfwHtmlEditor::Notification(TComponent* AComponent, TOperation Operation) {
  THtmlEditor::Notification(AComponent, Operation);
}
TMenuItem* TfwHtmlEditor::AddMenuItem(TfwPopupMenu*, const std::u16string&, int32_t, TNotifyEvent,
                                      const std::u16string&) {
  HtmlEdNotYet();
}
void TfwHtmlEditor::InsertAtCursor(const std::u16string&, bool) { HtmlEdNotYet(); }

void RegisterHtmlEditorClasses() {
  RegisterClass(fwHtmlEditorClass, [](TComponent* Owner) { return std::make_unique<TfwHtmlEditor>(Owner); });
}

}  // namespace kvr
