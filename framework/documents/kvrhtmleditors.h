// The framework's HTML editing and viewing control over the pack's editor: the standard and the dark
// style sheet, the popup menus of editing commands and of pictures, the pop-out editor window, the
// source window for the markup or the style sheet, text search, Ctrl+Shift block shortcuts, a zoom kept
// per user, pictures from the Images table and links that open help items. It starts read-only; the
// same class serves as viewer and editor. Registered under fwHtmlEditorClass. GUI thread only.
#pragma once

#include "framework/controls/fwhtmleditorseam.h"
#include "platform/ui/html/uihtmleditor.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

class TMenuItem;
class TfwHTMLEditorForm;
class TfwHTMLTableDialog;
class TfwPopupMenu;
class TfwRecentList;
class TfwSyntaxMemoForm;
class TfwWebLinkForm;

// Settings of the editor, per user.
inline constexpr char16_t fwHtmlEditorIniSection[] = u"HtmlEditor";
inline constexpr char16_t fwHtmlEditorZoomIdent[] = u"GlobalZoom";
inline constexpr char16_t fwHtmlEditorDarkIdent[] = u"HTMLEditorDarkStyleSheetLoaded";

class TfwHtmlEditor : public THtmlEditor, public IfwHtmlEditor {
 public:
  // Read-only, parented to and filling aOwner when it is a control; the style sheet chosen by the
  // per-user dark-style setting (standard without a database); the zoom from the per-user setting.
  explicit TfwHtmlEditor(TComponent* aOwner);
  ~TfwHtmlEditor() override;
  std::u16string ClassName() const override { return u"TfwHtmlEditor"; }

  // ---- IfwHtmlEditor ----
  TWinControl* Control() override { return this; }
  // Clears the double-click handler and hides "Open Editor Window".
  void RemoveEditorFormAccess() override;
  bool ReadOnly() const override { return THtmlEditor::ReadOnly(); }
  // An editable editor keeps Tab (typed into the text).
  bool WantsKey(uint16_t Key) const override;
  // Passes the value on, then adds once (found by caption) the style and save items and, for false,
  // the editing items and the picture menu; the editing items are enabled only while editable.
  void SetReadOnly(bool Value) override;

  // ---- Virtual slots (the data-bound subclasses override some) ----
  // The pop-out window is closing: an editable editor takes its markup.
  virtual void EditorFormCloseQuery(TObject* Sender, bool& CanClose);
  // The source window is closing: an edited style sheet or markup is applied.
  virtual void SourceFormCloseQuery(TObject* Sender, bool& CanClose);
  // F2 asks for a text and finds it, F3 finds the next match, Ctrl+Shift+0..8 the block shortcuts.
  virtual void EditorKeyUp(TObject* Sender, uint16_t& Key, TShiftState Shift);
  // Copies the markup into the pop-out window (made on first use) and shows it, not modal.
  virtual void OpenEditorWindow(TObject* Sender);
  // Shows the markup (editable: stored first and applied on closing) in the source window.
  virtual void ViewEditMarkup(TObject* Sender);
  // Shows the style sheet (editable: applied on closing) in the source window.
  virtual void ViewEditStyleSheet(TObject* Sender);

  // ---- Commands ----
  // Wraps the selection (blank: "&nbsp;") in <open>…</close> (a blank close repeats open), caret at
  // its start.
  void AddStyleAtCursor(const std::u16string& aOpeningStyleString, const std::u16string& aClosingStyleString);
  // Finds the next occurrence of SearchEditText (asked with "Find text:" while blank), ignoring case;
  // a miss clears the selection and shows "\"<text>\" not found".
  void FindClick(TObject* Sender);
  // Renames the block at the caret (never a table cell); false when nothing changed.
  bool SetBlockTagAtCaret(const std::u16string& aTag);
  // "Insert table into document": the table dialog's size (its crossed names read back straight),
  // class "TwoColTable", cells "<p>&nbsp;</p>"; nothing when cancelled.
  void InsertTableClick(TObject* Sender);
  // "Add Space at the bottom of the document".
  void AddSpaceAtBottomClick(TObject* Sender);
  // "Add Link at the Cursor": the link form's escaped link.
  void AddLinkClick(TObject* Sender);
  // "Add Image from Images data-table".
  void AddDBImageClick(TObject* Sender);
  // "Add Image from disk".
  void AddDiskImageClick(TObject* Sender);
  // "Set Zoom / Magnification": asks 10..500 and stores the answer per user.
  void SetZoomClick(TObject* Sender);
  // "Switch Style Light / Dark".
  void SwitchStyleClick(TObject* Sender);
  // "Save document to external file".
  void SaveToExternalFileClick(TObject* Sender);
  // "Import Document".
  void ImportDocumentClick(TObject* Sender);
  // Sets the zoom and writes it to the per-user setting (the toolbar's track bar uses it too).
  void SetZoomAndStore(int32_t aZoom);
  // The right click: on a picture of an editable editor the picture menu, else HTMLMenu, at the
  // screen point; aElement is what lies under the mouse, an element of Elements() (nullptr: nothing).
  void RightClick(THtmlElement* aElement, int32_t X, int32_t Y);
  // The menu a right click on aElement shows, made the editor's pop-up menu (the right button's press
  // calls it with the element under the mouse): ImageMenu for a picture of an editable editor, which
  // becomes ImageElement, else HTMLMenu.
  TfwPopupMenu* ChooseContextMenu(THtmlElement* aElement);
  // The picture commands on ImageElement.
  void ImageAlignClick(bool aRight);
  void ImageResizeClick(TObject* Sender);
  void ImageDeleteClick(TObject* Sender);

  // Bytes of a picture source: "ID=n" or "n" (n > 0) give Images row n's Image; any other nothing.
  static std::vector<uint8_t> DBImageBytes(std::u16string_view aSource);
  // What the document's picture requests get: an embedded "data:image/…;base64," picture's bytes, and
  // with UseDBImages the Images row of DBImageBytes.
  std::vector<uint8_t> PictureBytes(std::u16string_view aSource) const;
  // A clicked link: a whole number above 0 loads that help item (and adds it to RecentList).
  void HelpLinkClick(const std::u16string& aHref);

  // ---- Properties ----
  const std::u16string& FileName() const { return FFileName; }
  // Stores the name and loads the document from that file.
  void SetFileName(const std::u16string& Value);
  bool ShowDarkStyle() const { return FShowDarkStyle; }
  // The flag, and its style sheet (StyleSheetDark or StyleSheetStandard, as CSS) as the document's.
  void SetShowDarkStyle(bool Value);
  bool UseDBImages() const { return FUseDBImages; }
  // On, picture sources name Images rows (PictureBytes).
  void SetUseDBImages(bool Value);
  bool UseHelpItemsLinks() const { return FUseHelpItemsLinks; }
  void SetUseHelpItemsLinks(bool Value);
  // The HTML text of the document (the markup the pack writes).
  std::u16string HTMLText() { return Markup(); }
  void SetHTMLText(const std::u16string& Value) { SetHtml(Value); }

  // Made on first use, owned by the editor.
  TfwWebLinkForm* GetWebLinkForm();
  TfwHTMLTableDialog* GetTableDialog();
  TfwSyntaxMemoForm* GetSyntaxMemoForm();
  TfwHTMLEditorForm* GetEditorForm();

  std::u16string StyleSheetDark;
  std::u16string StyleSheetStandard;
  THtmlElement* ImageElement = nullptr;
  TfwHTMLTableDialog* HTMLTableDialog = nullptr;
  TfwWebLinkForm* WebLinkForm = nullptr;
  TfwSyntaxMemoForm* SyntaxMemoForm = nullptr;
  bool MarkupEdited = false;
  bool StyleSheetEdited = false;
  TfwHTMLEditorForm* EditorForm = nullptr;
  TfwHtmlEditorFormProperties EditorFormProperties;
  TfwPopupMenu* HTMLMenu = nullptr;
  TfwPopupMenu* ImageMenu = nullptr;
  bool NewSearch = true;
  std::u16string SearchEditText;
  // The recent-items list that opened help items join (help system); not owned, forgotten when freed.
  TfwRecentList* RecentList() const { return FRecentList; }
  void SetRecentList(TfwRecentList* aList);
  // The editor of the pop-out window; nullptr before it is made.
  TfwHtmlEditor* EditorFormEditor();

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  TMenuItem* AddMenuItem(TfwPopupMenu* aMenu, const std::u16string& aCaption, int32_t aImage,
                         TNotifyEvent aOnClick, const std::u16string& aHint = u"");
  // Inserts aHtml at the caret, the caret then at its start (aAtStart) or its end.
  void InsertAtCursor(const std::u16string& aHtml, bool aAtStart);
  void ShowSourceForm(const std::u16string& aText);
  // Adds aCss to ImageElement's style.
  void AddImageStyle(const std::u16string& aCss);
  // Shows the document again from the element tree ImageElement belongs to (changed), and forgets it.
  void ApplyImageChange();

  std::u16string FFileName;
  bool FShowDarkStyle = false;
  bool FUseDBImages = false;
  bool FUseHelpItemsLinks = false;
  TfwRecentList* FRecentList = nullptr;
  // The items SetReadOnly(false) added (separators aside), disabled again while read-only.
  std::vector<TMenuItem*> FEditingItems;
};

// The CSS of a style text as the settings keep it (a "<style>" element, perhaps after a comment): the
// rules alone, as the pack's style sheet takes them.
std::u16string fwHtmlStyleSheetCss(std::u16string_view aStyleText);

// Registers TfwHtmlEditor under fwHtmlEditorClass.
void RegisterHtmlEditorClasses();

}  // namespace kvr
