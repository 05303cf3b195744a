/*
 * Extends the HTML control with menus, shortcuts, search, picture handling, light and dark style
 * sheets, and separate windows for editing. Commands either insert at the caret through
 * InsertAtCursor or take the whole document, alter it and hand it back to SetHtml, which replaces
 * the element tree. The windows are made on first use and kept; their close queries carry the text
 * back, and Notification clears the pointers when they are destroyed. SetReadOnly builds the
 * editing menus the first time the editor becomes editable. Zoom and the dark style choice are
 * kept in the settings while a database is connected.
 */
#include "framework/documents/kvrhtmleditors.h"

#include "platform/ui/uimenus.h"  // before the toolbars, which use its menu items
#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/fwsqltools.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwquery.h"
#include "framework/data/fwsysini.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwoptionforms.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkDialogs.h"
#include "framework/documents/kvrhtmlconverter.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwrecentlist.h"
#include "framework/shell/fwmemoforms.h"
#include "framework/shell/fwviewerforms.h"
#include "platform/component/cmpregistry.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uigraphics.h"

#include <QByteArray>
#include <QImage>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kvr {

namespace {

constexpr char16_t HtmlEdGlobalsSection[] = u"Globals";

// Changes just a to z, one character for one, so a position found in the upper-case copy is also
// right in the original. The erasing and searching code relies on that.
std::u16string HtmlEdUpper(std::u16string_view Text) {
  std::u16string Out(Text);
  for (char16_t& C : Out)
    if (C >= u'a' && C <= u'z') C = static_cast<char16_t>(C - u'a' + u'A');
  return Out;
}

// Removes the first occurrence of What (ignoring letter case) from Text.
void HtmlEdEraseFirst(std::u16string& Text, std::u16string_view What) {
  // With "<p>x</p></BODY>" and "</body>" the match is at 8, and 7 characters go.
  const size_t At = HtmlEdUpper(Text).find(HtmlEdUpper(What));
  if (At != std::u16string::npos) Text.erase(At, What.size());
}

std::vector<uint8_t> HtmlEdReadFile(const std::u16string& FileName) {
  // A file that cannot be opened gives an empty vector, not an exception.
  std::ifstream In(std::filesystem::path(Utf16ToUtf8(FileName)), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

bool HtmlEdFileExists(const std::u16string& FileName) {
  std::error_code Error;
  // The error_code form reports a bad path as false instead of throwing. A folder is not a regular
  // file and gives false too.
  return !FileName.empty() && std::filesystem::is_regular_file(std::filesystem::path(Utf16ToUtf8(FileName)), Error);
}

// Chains Handler after what the form's close query already does (saving its settings).
void HtmlEdChainCloseQuery(TCustomForm& Form, TCloseQueryEvent Handler) {
  // The old handler moves into the new closure. Handler is skipped when the old one refuses the
  // close, so no text is carried back from a window that stays open.
  TCloseQueryEvent Before = std::move(Form.OnCloseQuery);
  Form.OnCloseQuery = [Before = std::move(Before), Handler = std::move(Handler)](TObject* Sender, bool& CanClose) {
    if (Before) Before(Sender, CanClose);
    if (CanClose) Handler(Sender, CanClose);
  };
}

bool HtmlEdIsBlock(const std::u16string& Tag) {
  static const std::u16string_view Blocks[] = {u"p", u"h1", u"h2", u"h3", u"h4", u"h5", u"h6", u"div",
                                               u"li", u"td", u"th", u"pre", u"blockquote"};
  // The comparison is exact, so tags must come in lower case.
  return std::find(std::begin(Blocks), std::end(Blocks), Tag) != std::end(Blocks);
}

// Which block (by document order) holds the caret; -1 for none.
int32_t HtmlEdBlockIndex(THtmlEditor& Editor) {
  const THtmlElement* Block = Editor.CaretElement();
  while (Block != nullptr && !(Block->IsElement() && HtmlEdIsBlock(Block->Tag()))) Block = Block->Parent();
  if (Block == nullptr) return -1;
  // Climbs on to the top of the tree, because the index counts from there.
  const THtmlElement* Root = Block;
  while (Root->Parent() != nullptr) Root = Root->Parent();
  std::vector<THtmlElement*> All = HtmlElements(const_cast<THtmlElement&>(*Root));
  // The index counts every element in the list, not just blocks. It serves to tell whether two
  // caret positions in the same document share a block.
  return static_cast<int32_t>(std::find(All.begin(), All.end(), Block) - All.begin());
}

// The whole number of a style property ("height: 200px" gives 200 for "height"); 0 when absent.
int32_t HtmlEdStyleNumber(std::u16string_view Style, std::u16string_view Property) {
  const std::u16string Lower = HtmlEdUpper(Style), Name = HtmlEdUpper(Property);
  for (size_t At = Lower.find(Name); At != std::u16string::npos; At = Lower.find(Name, At + 1)) {
    // Skips a hit inside a longer name. In "max-width: 50px; width: 200px" the first "width"
    // follows a hyphen and is passed over, so the result is 200.
    if (At > 0 && Lower[At - 1] != u';' && Lower[At - 1] != u' ') continue;
    size_t I = At + Name.size();
    while (I < Lower.size() && Lower[I] == u' ') ++I;
    if (I >= Lower.size() || Lower[I] != u':') continue;
    ++I;
    while (I < Lower.size() && Lower[I] == u' ') ++I;
    int64_t Value = 0;
    // Stops at the first character that is no digit, so "12.5px" gives 12 and "auto" gives 0. The
    // limit on Value keeps the result at 999999 or less, well within int32_t.
    for (; I < Lower.size() && Lower[I] >= u'0' && Lower[I] <= u'9' && Value < 100000; ++I) Value = Value * 10 + (Lower[I] - u'0');
    return static_cast<int32_t>(Value);
  }
  return 0;
}

// The page colour a style sheet gives: the "#rrggbb" background of its "*" or "body" rule; clWindow
// without one. The pack paints only the blocks' own backgrounds.
TColor HtmlEdPageColour(std::u16string_view Css) {
  size_t Open = 0;
  // Each pass takes one rule: the text up to "{" is the selector and the text up to "}" is the
  // body.
  for (size_t RuleStart = 0; (Open = Css.find(u'{', RuleStart)) != std::u16string_view::npos;) {
    const size_t Close = Css.find(u'}', Open);
    const std::u16string_view Selector = Trim(Css.substr(RuleStart, Open - RuleStart));
    const std::u16string_view Body = Css.substr(Open + 1, Close == std::u16string_view::npos ? std::u16string_view::npos : Close - Open - 1);
    // The whole selector must match, so a list such as "body, td" is passed over.
    if (Selector == u"*" || Selector == u"body") {
      for (const std::u16string_view Property : {u"background-color:", u"background:"}) {
        const size_t At = Body.find(Property);
        if (At == std::u16string_view::npos) continue;
        // Eight characters hold one space and "#rrggbb". A short form such as "#fff" fails the
        // length check below.
        const std::u16string_view Value = Trim(Body.substr(At + Property.size(), 8));
        if (Value.size() < 7 || Value[0] != u'#') continue;
        uint32_t RGBValue = 0;
        bool Hex = true;
        for (size_t I = 1; I < 7; ++I) {
          const char16_t C = Value[I];
          const int Digit = C >= u'0' && C <= u'9' ? C - u'0' : C >= u'a' && C <= u'f' ? C - u'a' + 10 : C >= u'A' && C <= u'F' ? C - u'A' + 10 : -1;
          if (Digit < 0) Hex = false;
          // Collects the six digits into one number: "#102030" becomes 0x102030, which splits into
          // red 16, green 32 and blue 48. A bad digit counts as 0 here, and the Hex flag then
          // rejects the value.
          RGBValue = RGBValue * 16 + static_cast<uint32_t>(std::max(Digit, 0));
        }
        if (Hex) return RGB(static_cast<uint8_t>(RGBValue >> 16), static_cast<uint8_t>(RGBValue >> 8), static_cast<uint8_t>(RGBValue));
      }
    }
    // A rule without its closing brace is the last one there can be.
    if (Close == std::u16string_view::npos) break;
    RuleStart = Close + 1;
  }
  return clWindow;
}

}  // namespace

TfwHtmlEditor::TfwHtmlEditor(TComponent* aOwner) : THtmlEditor(aOwner) {
  // Calls the base version on purpose: this class's own SetReadOnly uses HTMLMenu, which is not
  // made until further down.
  THtmlEditor::SetReadOnly(true);
  // An owner that is no window control still owns the editor but does not become its parent.
  if (auto* Parent = dynamic_cast<TWinControl*>(aOwner)) {
    SetParent(Parent);
    SetAlign(alClient);
  }
  // Both sheets must be in place before SetShowDarkStyle, which picks one of them and applies it.
  StyleSheetDark = SystemSettingsObject().HTMLStyleSheetDark();
  StyleSheetStandard = SystemSettingsObject().HTMLStyleSheet();
  SetShowDarkStyle(DatabaseConnected && SysIni()->ReadBool(HtmlEdGlobalsSection, fwHtmlEditorDarkIdent, false, true));
  OnKeyUp = [this](TObject* Sender, uint16_t& Key, TShiftState Shift) { EditorKeyUp(Sender, Key, Shift); };
  OnDblClick = [this](TObject* Sender) { OpenEditorWindow(Sender); };

  HTMLMenu = Make<TfwPopupMenu>(this);
  AddMenuItem(HTMLMenu, u"Open Editor Window", 16, [this](TObject* S) { OpenEditorWindow(S); });
  AddMenuItem(HTMLMenu, u"Set Zoom / Magnification", 178, [this](TObject* S) { SetZoomClick(S); });
  SetPopupMenu(this, HTMLMenu);
  // Chooses the menu at the press of the button, so that the one for the element under the pointer
  // is set before it pops up.
  OnRightButtonDown = [this](TObject*, TPoint At) { ChooseContextMenu(ElementAt(At)); };
  OnImageRequest = [this](TObject*, const std::u16string& Source, std::vector<uint8_t>& Bytes) { Bytes = PictureBytes(Source); };
  EditorFormProperties.EditorClass = fwHtmlEditorClass;
  SetClearPastedFormatting(true);
  SetPasteTextAsParagraphs(true);
  SetKeepViewPosition(true);
  SetSpellCheck(true);
  // Without a database the zoom is 100.
  SetZoom(DatabaseConnected ? SysIni()->ReadInteger(fwHtmlEditorIniSection, fwHtmlEditorZoomIdent, 100, true) : 100);
}

TfwHtmlEditor::~TfwHtmlEditor() {
  // Withdraws the request made in SetRecentList, so the list does not go on to notify an editor
  // that is gone.
  if (FRecentList != nullptr) RemoveFreeNotification(FRecentList);
}

void TfwHtmlEditor::SetRecentList(TfwRecentList* aList) {
  if (FRecentList != nullptr) RemoveFreeNotification(FRecentList);
  FRecentList = aList;
  // The editor just refers to the list. This request lets Notification clear the pointer when the
  // list is destroyed first.
  if (FRecentList != nullptr) FreeNotification(FRecentList);
}

void TfwHtmlEditor::Notification(TComponent* AComponent, TOperation Operation) {
  THtmlEditor::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  if (AComponent == FRecentList) FRecentList = nullptr;
  // With the pointer cleared, the matching Get method makes a new window next time instead of
  // using a destroyed one.
  if (AComponent == EditorForm) EditorForm = nullptr;
  if (AComponent == SyntaxMemoForm) SyntaxMemoForm = nullptr;
  if (AComponent == WebLinkForm) WebLinkForm = nullptr;
  if (AComponent == HTMLTableDialog) HTMLTableDialog = nullptr;
}

TMenuItem* TfwHtmlEditor::AddMenuItem(TfwPopupMenu* aMenu, const std::u16string& aCaption, int32_t aImage,
                                      TNotifyEvent aOnClick, const std::u16string& aHint) {
  // An empty hint falls back to the caption.
  return aMenu->AddItem(aCaption, std::move(aOnClick), aHint.empty() ? aCaption : aHint, aImage, true);
}

void TfwHtmlEditor::RemoveEditorFormAccess() {
  // Both ways into the pop-out window have to go: the double click here and the menu item below.
  OnDblClick = nullptr;
  if (TMenuItem* Item = HTMLMenu->ItemByCaption(u"Open Editor Window")) Item->SetVisible(false);
}

// Tab is claimed only while the text can be edited; in a read-only editor it stays free for moving
// between controls.
bool TfwHtmlEditor::WantsKey(uint16_t Key) const { return Key == VK_TAB && !ReadOnly(); }

void TfwHtmlEditor::SetReadOnly(bool Value) {
  THtmlEditor::SetReadOnly(Value);
  // The caption shows whether this part of the menu exists, so repeated calls add nothing twice.
  if (HTMLMenu->ItemByCaption(u"Switch Style Light / Dark") == nullptr) {
    AddMenuItem(HTMLMenu, u"Switch Style Light / Dark", 295, [this](TObject* S) { SwitchStyleClick(S); });
    AddMenuItem(HTMLMenu, u"Save document to external file", 60, [this](TObject* S) { SaveToExternalFileClick(S); });
    HTMLMenu->AddSpacer();
  }
  // Commands change the document even where the pack's read-only state stops typing.
  for (TMenuItem* Item : FEditingItems) Item->SetEnabled(!Value);
  // The editing items are built the first time the editor becomes editable. Later calls end here,
  // after the items have been switched on or off.
  if (Value || HTMLMenu->ItemByCaption(u"Add Image from disk") != nullptr) return;
  // Marks where the editing items begin. If the menu holds 5 entries now, those from index 5 on
  // are collected below, without the separators.
  const int32_t Before = HTMLMenu->Items().Count();
  HTMLMenu->AddSpacer();
  AddMenuItem(HTMLMenu, u"Add Image from disk", 56, [this](TObject* S) { AddDiskImageClick(S); },
              u"Select a file from disk to add to this document");
  // Decided once, while the menu is being built; an Images object that appears later does not add
  // the item.
  if (DatabaseConnected && BusObjByName(u"Images") != nullptr)
    AddMenuItem(HTMLMenu, u"Add Image from Images data-table", 56, [this](TObject* S) { AddDBImageClick(S); });
  AddMenuItem(HTMLMenu, u"Add Link at the Cursor", 275, [this](TObject* S) { AddLinkClick(S); });
  AddMenuItem(HTMLMenu, u"Import Document", 272, [this](TObject* S) { ImportDocumentClick(S); });
  HTMLMenu->AddSpacer();
  AddMenuItem(HTMLMenu, u"View / Edit Document Markup", 155, [this](TObject* S) { ViewEditMarkup(S); });
  AddMenuItem(HTMLMenu, u"View / Edit Style-Sheet", 155, [this](TObject* S) { ViewEditStyleSheet(S); });
  HTMLMenu->AddSpacer();
  AddMenuItem(HTMLMenu, u"Insert table into document", 276, [this](TObject* S) { InsertTableClick(S); });
  AddMenuItem(HTMLMenu, u"Insert table row", 278, [this](TObject*) { AddTableRow(); });
  AddMenuItem(HTMLMenu, u"Delete table row", 280, [this](TObject*) { DeleteTableRow(); });
  AddMenuItem(HTMLMenu, u"Insert table column", 277, [this](TObject*) { AddTableColumn(); });
  AddMenuItem(HTMLMenu, u"Delete table column", 279, [this](TObject*) { DeleteTableColumn(); });
  HTMLMenu->AddSpacer();
  AddMenuItem(HTMLMenu, u"Add Space at the bottom of the document", 69, [this](TObject* S) { AddSpaceAtBottomClick(S); });
  for (int32_t I = Before; I < HTMLMenu->Items().Count(); ++I)
    if (HTMLMenu->Items().Items(I)->Caption() != u"-") FEditingItems.push_back(HTMLMenu->Items().Items(I));
  // Stays unset in an editor that was never editable, which is why ChooseContextMenu tests it.
  ImageMenu = Make<TfwPopupMenu>(this);
  AddMenuItem(ImageMenu, u"Right Align", 145, [this](TObject*) { ImageAlignClick(true); });
  AddMenuItem(ImageMenu, u"Left Align", 146, [this](TObject*) { ImageAlignClick(false); });
  AddMenuItem(ImageMenu, u"Resize", 167, [this](TObject* S) { ImageResizeClick(S); });
  ImageMenu->AddSpacer();
  AddMenuItem(ImageMenu, u"Delete Image", 146, [this](TObject* S) { ImageDeleteClick(S); });
}

// ---- Keys ----

void TfwHtmlEditor::EditorKeyUp(TObject* Sender, uint16_t& Key, TShiftState Shift) {
  // Releasing a key makes the next search start from the top; F3 takes that back below and goes on
  // from the last match.
  NewSearch = true;
  if (Key == VK_F2) {
    // Clearing the text makes FindClick ask for a new one.
    SearchEditText.clear();
    FindClick(Sender);
    return;
  }
  if (Key == VK_F3) {
    NewSearch = false;
    FindClick(Sender);
    return;
  }
  if (!Shift.Contains(ssCtrl) || !Shift.Contains(ssShift)) return;
  switch (Key) {
    case u'0': SetBlockTagAtCaret(u"p"); break;
    case u'1': SetBlockTagAtCaret(u"h1"); break;
    case u'2': SetBlockTagAtCaret(u"h2"); break;
    case u'3': SetBlockTagAtCaret(u"h3"); break;
    case u'4': SetBlockTagAtCaret(u"h4"); break;
    // The second, empty paragraph leaves room to type after the block, while the caret goes into
    // the first.
    case u'5': InsertAtCursor(u"<p class=\"tip\">&nbsp;</p><p>&nbsp;</p>", true); break;
    case u'6': InsertTableClick(Sender); break;
    // The opening string carries an attribute, so the closing tag name is given separately.
    case u'7': AddStyleAtCursor(u"p class=\"ImageCaption\"", u"p"); break;
    case u'8': InsertAtCursor(u"<p class=\"SQLScript\">&nbsp;</p><p>&nbsp;</p>", true); break;
    default: break;
  }
}

bool TfwHtmlEditor::SetBlockTagAtCaret(const std::u16string& aTag) {
  const THtmlElement* Caret = CaretElement();
  if (Caret == nullptr) return false;
  // Nothing in a table cell changes: a heading would break the table's rows.
  for (const THtmlElement* P = Caret; P != nullptr; P = P->Parent())
    if (P->Tag() == u"td" || P->Tag() == u"th") return false;
  return SetBlockTag(aTag);
}

// Inserts at the caret and, with aAtStart, puts the caret into the new content instead of after
// it.
void TfwHtmlEditor::InsertAtCursor(const std::u16string& aHtml, bool aAtStart) {
  const int32_t Start = SelStart();
  InsertHtml(aHtml);
  if (!aAtStart) return;
  // InsertHtml has moved the caret, so its position now marks the end of what was inserted.
  const int32_t End = SelStart();
  // Blocks inserted after text begin one character on, past the break that ends the caret's block.
  SetSelection(Start, 0);
  const int32_t AtStart = HtmlEdBlockIndex(*this);
  if (End > Start) {
    SetSelection(Start + 1, 0);
    // With the caret at 10 at the end of a paragraph, a new block begins at 11 and the caret stays
    // there. If 10 and 11 lie in the same block, the content began at 10 and the caret goes back.
    if (HtmlEdBlockIndex(*this) == AtStart) SetSelection(Start, 0);
  }
}

void TfwHtmlEditor::AddStyleAtCursor(const std::u16string& aOpeningStyleString, const std::u16string& aClosingStyleString) {
  const std::u16string Selected = SelText();
  // The selection is text: it stays text inside the new element.
  const std::u16string Text = Trim(Selected).empty() ? std::u16string(u"&nbsp;") : HtmlEscape(Selected);
  // The opening string can double as the closing one only when it is a bare tag name such as "b".
  // With attributes in it, the name must be passed on its own.
  const std::u16string Closing = Trim(aClosingStyleString).empty() ? aOpeningStyleString : aClosingStyleString;
  InsertAtCursor(u"<" + aOpeningStyleString + u">" + Text + u"</" + Closing + u">", true);
}

// ---- Search ----

void TfwHtmlEditor::FindClick(TObject* Sender) {
  (void)Sender;
  if (Trim(SearchEditText).empty()) SearchEditText = GlobalDialogs()->GetStringInput(u"", u"Find text:", false);
  // From the top, or one character after the last match's start.
  const int32_t From = NewSearch ? 0 : SelStart() + 1;
  NewSearch = false;
  const std::u16string Wanted = HtmlEdUpper(SearchEditText);
  // The earliest match at or after From, within one text node.
  int32_t Best = -1;
  if (!Wanted.empty()) {
    for (const THtmlElement* Element : Elements()) {
      for (int32_t I = 0; I < Element->ChildCount(); ++I) {
        const THtmlElement* Node = Element->Children(I);
        // Only text nodes are searched, so a word split by formatting such as bold is not matched
        // across the parts.
        if (Node->Kind() != hnText) continue;
        const int32_t Start = TextPosition(Node);
        const int32_t Length = static_cast<int32_t>(Node->Text().size());
        // Leaves out nodes without a position, nodes that end before the search begins, and nodes
        // that start after the best match so far.
        if (Start < 0 || Start + Length <= From || (Best >= 0 && Start > Best)) continue;
        // Turns the document position into an offset within the node. With From at 12, a node
        // starting at 5 is searched from offset 7 and one starting at 20 from 0.
        const size_t At = HtmlEdUpper(Node->Text()).find(Wanted, static_cast<size_t>(std::max(0, From - Start)));
        if (At != std::u16string::npos && (Best < 0 || Start + static_cast<int32_t>(At) < Best))
          Best = Start + static_cast<int32_t>(At);
      }
    }
  }
  const bool Found = Best >= 0;
  // The match becomes the selection, and its start is where the next F3 continues from.
  if (Found) SetSelection(Best, static_cast<int32_t>(Wanted.size()));
  if (Found) return;
  // Nothing found: the selection collapses to its start, and the search does not wrap round to the
  // top.
  SetSelection(SelStart(), 0);
  if (!SearchEditText.empty()) ShowTimedMessage(u"\"" + SearchEditText + u"\" not found");
}

// ---- Menu commands ----

void TfwHtmlEditor::SetZoomAndStore(int32_t aZoom) {
  SetZoom(aZoom);
  // Reads Zoom() back, so the stored value is the one the control really has.
  if (DatabaseConnected) SysIni()->WriteInteger(fwHtmlEditorIniSection, fwHtmlEditorZoomIdent, Zoom(), true);
}

void TfwHtmlEditor::SetZoomClick(TObject*) { SetZoomAndStore(GlobalDialogs()->GetZoom(Zoom(), 10, 500)); }

void TfwHtmlEditor::SwitchStyleClick(TObject*) {
  // The document is shown again under the other sheet: edits must not be lost.
  if (!ReadOnly()) SetHtml(Markup());
  // Applied after the edited markup has been set again, so the new sheet meets the current text.
  SetShowDarkStyle(!FShowDarkStyle);
  if (DatabaseConnected) SysIni()->WriteBool(HtmlEdGlobalsSection, fwHtmlEditorDarkIdent, FShowDarkStyle, true);
}

void TfwHtmlEditor::SaveToExternalFileClick(TObject*) {
  // A name is known after an earlier save or import. Declining to overwrite that file leads to the
  // dialog instead of ending the command.
  std::u16string Name = FFileName;
  if (!Name.empty() && !GlobalDialogs()->SimpleCheck(u"File already exists, overwrite?")) Name.clear();
  if (Name.empty()) {
    // The save dialog: the file usually does not exist yet.
    Name = GlobalDialogs()->GetSaveFileName(u"html", u"", u"HTML|*.html");
    if (Name.empty()) return;
    // A name without "html" in it, in any letter case, gets the extension: "notes" becomes
    // "notes.html".
    if (HtmlEdUpper(Name).find(u"HTML") == std::u16string::npos) Name += u".html";
  }
  std::ofstream Out(std::filesystem::path(Utf16ToUtf8(Name)), std::ios::binary | std::ios::trunc);
  Out << Utf16ToUtf8(Markup());
  // Closing flushes the last of the data, so the test after it also catches an error in that final
  // write.
  Out.close();
  if (!Out) {
    ShowTimedMessage(u"Could not write " + Name);
    return;
  }
  // Remembered only after a successful write, so a failed one leaves the former name in place.
  FFileName = Name;
}

void TfwHtmlEditor::AddDiskImageClick(TObject*) {
  const std::u16string Name = GlobalDialogs()->GetFileName(u"JPG|*.jpg");
  if (!HtmlEdFileExists(Name)) {
    ShowTimedMessage(u"No Valid File Selected");
    return;
  }
  const std::vector<uint8_t> Bytes = HtmlEdReadFile(Name);
  // Decoded just to learn its size. The file's own bytes are embedded, so the picture is not
  // compressed again.
  QImage Picture;
  Picture.loadFromData(Bytes.data(), static_cast<int>(Bytes.size()));
  const QByteArray Base64 =
      QByteArray(reinterpret_cast<const char*>(Bytes.data()), static_cast<qsizetype>(Bytes.size())).toBase64();
  // A picture 640 wide and 480 high gets the style "height:480; width:640", which ImageResizeClick
  // can read back later.
  InsertAtCursor(u"<img style=\"" + FormatValues(u"height:%d; width:%d", Picture.height(), Picture.width()) +
                     u"\" src=\"data:image/jpeg;base64," + Utf8ToUtf16(Base64.toStdString()) + u"\">",
                 false);
}

void TfwHtmlEditor::AddDBImageClick(TObject*) {
  TfwBusinessObject* Images = BusObjByName(u"Images");
  // Without an Images object the value is -1, which leads to the form below.
  const int32_t Current = Images != nullptr ? Images->ID() : -1;
  std::u16string Html;
  if (Current > 0 && GlobalDialogs()->SimpleCheck(u"Insert link to the Currently-open Images record?")) {
    TfwQuery* Q = ExecQ();
    Q->RefreshData(FormatValues(u"SELECT Name FROM Images WHERE ID = %d", Current));
    // The name is copied out before the shared query is closed.
    const std::u16string Name = Q->Active() && !Q->Eof() ? Q->Fields(0)->AsString() : std::u16string();
    Q->CloseUnprepare();
    // The source holds the record's ID, not the picture. PictureBytes fetches the data when the
    // document is shown, provided database images are switched on.
    Html = FormatValues(u"<p><img src=\"ID=%d\"></p>\r<p class=\"ImgCaption\">%s &nbsp;</p>", Current, HtmlEscape(Name));
  } else {
    TfwWebLinkForm* Form = GetWebLinkForm();
    Form->SetCaption(u"Enter an ID for the Image, and an optional caption");
    // The web link form is borrowed here: its description field takes the image's ID and its URL
    // field the caption. Both are emptied because the form is kept between uses.
    Form->SetURLLinkDescription(u"");
    Form->SetURL(u"");
    if (Form->ShowModal() != mrOk || Form->URLLinkDescription().empty()) return;
    Html = u"<p><img src=\"" + HtmlEscape(Form->URLLinkDescription()) + u"\"></p>";
    const std::u16string Caption = Form->URL();
    Html += Caption.empty() ? std::u16string(u"\r<p>&nbsp;</p>") : u" <p class=\"ImgCaption\">" + HtmlEscape(Caption) + u"</p>";
  }
  InsertAtCursor(Html, false);
}

void TfwHtmlEditor::AddLinkClick(TObject*) {
  TfwWebLinkForm* Form = GetWebLinkForm();
  Form->SetCaption(u"Web Link");
  if (Form->ShowModal() != mrOk) return;
  const std::u16string Html = Form->LinkHTML();
  if (!Html.empty()) InsertAtCursor(Html, false);
}

void TfwHtmlEditor::ImportDocumentClick(TObject*) {
  if (!GlobalDialogs()->SimpleCheck(
          u"Import new content into this editor, from a file on-disk?\rTake care, existing content will be over-written!"))
    return;
  const std::u16string Name = GlobalDialogs()->GetFileName(u"HTML|*.html;*.htm");
  // Without a valid file the document stays untouched. SetFileName also keeps the name, so the
  // next save offers to overwrite that same file.
  if (HtmlEdFileExists(Name)) SetFileName(Name);
}

void TfwHtmlEditor::InsertTableClick(TObject*) {
  TfwHTMLTableDialog* Dialog = GetTableDialog();
  Dialog->ShowModal();
  // The dialog is kept and reports a cancel through its own flag rather than through the modal
  // result.
  if (Dialog->UserCancelled) return;
  THtmlTableOptions Options;
  // The dialog's readers are crossed: TableColCount reads the row spin and TableRowCount the column's.
  Options.Rows = Dialog->TableColCount();
  Options.Columns = Dialog->TableRowCount();
  Options.HeaderRow = Dialog->TableHeaderCount() > 0;
  Options.Attributes = u"class=\"TwoColTable\"";
  Options.CellHtml = u"<p>&nbsp;</p>";
  InsertTable(Options);
}

void TfwHtmlEditor::AddSpaceAtBottomClick(TObject*) {
  std::u16string Html = Markup();
  // The closing tags come off first and are put back after the new paragraphs, which therefore
  // land inside the body. Markup without these tags works as well, since erasing then does
  // nothing.
  HtmlEdEraseFirst(Html, u"</body>");
  HtmlEdEraseFirst(Html, u"</html>");
  SetHtml(Html + u"<p>&nbsp;</p>\r<p>&nbsp;</p>\r</body></html>");
}

// ---- Pictures in the document ----

TfwPopupMenu* TfwHtmlEditor::ChooseContextMenu(THtmlElement* aElement) {
  TfwPopupMenu* Menu = HTMLMenu;
  if (!ReadOnly() && aElement != nullptr && aElement->Tag() == u"img" && ImageMenu != nullptr) {
    // The image commands work on this element, so it must belong to the tree on show.
    // ApplyImageChange forgets it before that tree is replaced.
    ImageElement = aElement;
    Menu = ImageMenu;
  }
  // Set on each call, because the menu of the previous click would otherwise remain.
  SetPopupMenu(this, Menu);
  return Menu;
}

void TfwHtmlEditor::RightClick(THtmlElement* aElement, int32_t X, int32_t Y) { ChooseContextMenu(aElement)->Popup(X, Y); }

void TfwHtmlEditor::ApplyImageChange() {
  // Needs ImageElement set, and climbs from it to the root so that the whole changed tree can be
  // written out.
  const THtmlElement* Root = ImageElement;
  while (Root->Parent() != nullptr) Root = Root->Parent();
  // SetHtml builds a new tree, after which the old pointer would lead to an element that is gone.
  ImageElement = nullptr;
  SetHtml(WriteHtml(*Root));
  SetModified(true);
}

void TfwHtmlEditor::AddImageStyle(const std::u16string& aCss) {
  std::u16string Style(Trim(ImageElement->Attribute(u"style")));
  // Adds the missing separator: "height:480; width:640" with a float becomes "height:480;
  // width:640; float: right;". New declarations go last, and in CSS the later of two equal
  // properties wins.
  if (!Style.empty() && Style.back() != u';') Style += u';';
  ImageElement->SetAttribute(u"style", Style.empty() ? aCss : Style + u" " + aCss);
}

void TfwHtmlEditor::ImageAlignClick(bool aRight) {
  if (ImageElement == nullptr) return;
  AddImageStyle(aRight ? u"float: right;" : u"float: left;");
  ApplyImageChange();
}

void TfwHtmlEditor::ImageResizeClick(TObject*) {
  if (ImageElement == nullptr) return;
  auto* Form = Make<TfwHeightWidthForm>(this);
  // The form starts from the sizes in the style attribute, or 0 where there is none.
  Form->SetSelectedHeight(HtmlEdStyleNumber(ImageElement->Attribute(u"style"), u"height"));
  Form->SetSelectedWidth(HtmlEdStyleNumber(ImageElement->Attribute(u"style"), u"width"));
  const bool OK = Form->ShowModal() == mrOk;
  // The values are read before the form is freed.
  const int32_t Height = OK ? Form->SelectedHeight() : 0, Width = OK ? Form->SelectedWidth() : 0;
  Form->Free();
  if (!OK) return;
  AddImageStyle(FormatValues(u"height: %d; width: %d;", Height, Width));
  ApplyImageChange();
}

void TfwHtmlEditor::ImageDeleteClick(TObject*) {
  if (ImageElement == nullptr || !GlobalDialogs()->SimpleCheck(u"Delete Image, are you sure?")) return;
  THtmlElement* Parent = ImageElement->Parent();
  if (Parent == nullptr) return;
  // Holding the removed element keeps it alive to the end of this method.
  std::unique_ptr<THtmlElement> Removed = Parent->RemoveChild(ImageElement->Index());
  // The removed image no longer leads to the root, so its parent takes its place for
  // ApplyImageChange.
  ImageElement = Parent;
  ApplyImageChange();
}

std::vector<uint8_t> TfwHtmlEditor::DBImageBytes(std::u16string_view aSource) {
  if (!DatabaseConnected) return {};
  const int32_t ID = TfwHTMLConverter::ImageSourceID(aSource);
  return ID > 0 ? TfwHTMLConverter::ReturnImageData(ID, u"Image", u"Images") : std::vector<uint8_t>();
}

// ---- Help-item links ----

void TfwHtmlEditor::HelpLinkClick(const std::u16string& aHref) {
  const std::u16string Target(Trim(aHref));
  // A help link is nothing but digits, so an ordinary web address is ignored. Nine digits give at
  // most 999999999, which fits int32_t.
  if (Target.empty() || Target.size() > 9 || !std::all_of(Target.begin(), Target.end(), [](char16_t C) { return C >= u'0' && C <= u'9'; }))
    return;
  int32_t ID = 0;
  if (!TryStrToInt(Target, ID)) return;
  if (ID <= 0 || !DatabaseConnected) return;
  TfwQuery* Q = ExecQ();
  Q->RefreshData(FormatValues(u" SELECT Content, LogicalOrder, Name FROM HelpItems WHERE ID = %d ", ID));
  if (Q->Active() && !Q->Eof()) {
    const std::u16string Content = Q->Fields(0)->AsString();
    const int32_t Order = Q->Fields(1)->AsInteger();
    // Pads the order to two digits: item 3 becomes "03. Name" and item 12 becomes "12. Name".
    const std::u16string Title = FormatValues(u"%s%d. %s", std::u16string(Order > 9 ? u"" : u"0"), Order, Q->Fields(2)->AsString());
    // An item without content leaves the present document on show and does not enter the recent
    // list.
    if (!Content.empty()) {
      SetHtml(Content);
      if (FRecentList != nullptr) FRecentList->Add(Title, ID);
    }
  }
  Q->CloseUnprepare();
}

// ---- Source and pop-out windows ----

TfwSyntaxMemoForm* TfwHtmlEditor::GetSyntaxMemoForm() {
  if (SyntaxMemoForm != nullptr) return SyntaxMemoForm;
  SyntaxMemoForm = Make<TfwSyntaxMemoForm>(this, stHTML);
  FreeNotification(SyntaxMemoForm);
  // The form is made once and reused, so the handler is chained once. The lambda makes a virtual
  // call, which lets a derived editor's override take part.
  HtmlEdChainCloseQuery(*SyntaxMemoForm, [this](TObject* Sender, bool& CanClose) { SourceFormCloseQuery(Sender, CanClose); });
  return SyntaxMemoForm;
}

void TfwHtmlEditor::ShowSourceForm(const std::u16string& aText) {
  TfwSyntaxMemoForm* Form = GetSyntaxMemoForm();
  Form->SyntaxMemo->SetText(aText);
  Form->Show();
  if (ReadOnly() && Form->MainToolbar != nullptr)
    if (TControl* Find = Form->MainToolbar->ControlByCaption(u"Find/Replace")) Find->SetEnabled(false);
}

void TfwHtmlEditor::ViewEditMarkup(TObject*) {
  // One window serves both markup and style sheet, and these flags tell SourceFormCloseQuery where
  // the text belongs. In a read-only editor both are false and the text is dropped on closing.
  MarkupEdited = !ReadOnly();
  StyleSheetEdited = false;
  ShowSourceForm(Markup());
}

void TfwHtmlEditor::ViewEditStyleSheet(TObject*) {
  StyleSheetEdited = !ReadOnly();
  MarkupEdited = false;
  ShowSourceForm(FShowDarkStyle ? StyleSheetDark : StyleSheetStandard);
}

void TfwHtmlEditor::SourceFormCloseQuery(TObject*, bool&) {
  if (SyntaxMemoForm == nullptr) return;
  const std::u16string Text = SyntaxMemoForm->SyntaxMemo->Text();
  if (StyleSheetEdited) {
    if (FShowDarkStyle) {
      StyleSheetDark = Text;
      // The sheet goes into the system settings as well, where an editor made later picks it up in
      // its constructor.
      SystemSettingsObject().SetHTMLStyleSheetDark(Text);
    } else {
      StyleSheetStandard = Text;
      SystemSettingsObject().SetHTMLStyleSheet(Text);
    }
    // Applies the edited sheet and works out the page colour again.
    SetShowDarkStyle(FShowDarkStyle);
    StyleSheetEdited = false;
  }
  if (MarkupEdited) {
    SetHtml(Text);
    SetModified(true);
    // Clearing the flag keeps a second close from writing the same text again.
    MarkupEdited = false;
  }
}

TfwHTMLEditorForm* TfwHtmlEditor::GetEditorForm() {
  if (EditorForm != nullptr) return EditorForm;
  // The window is read-only if its properties or this editor say so at the moment it is made.
  EditorFormProperties.ReadOnly = EditorFormProperties.ReadOnly || ReadOnly();
  EditorForm = Make<TfwHTMLEditorForm>(this, u"HTMLEditor", EditorFormProperties);
  FreeNotification(EditorForm);
  HtmlEdChainCloseQuery(*EditorForm, [this](TObject* Sender, bool& CanClose) { EditorFormCloseQuery(Sender, CanClose); });
  return EditorForm;
}

TfwHtmlEditor* TfwHtmlEditor::EditorFormEditor() {
  // Null without a window, and also when the window holds an editor of another class.
  return EditorForm != nullptr ? dynamic_cast<TfwHtmlEditor*>(EditorForm->HtmlEditor) : nullptr;
}

void TfwHtmlEditor::OpenEditorWindow(TObject*) {
  TfwHTMLEditorForm* Form = GetEditorForm();
  // Done at each opening, since the window is kept and may still hold older text.
  if (TfwHtmlEditor* Editor = EditorFormEditor()) Editor->SetHtml(Markup());
  Form->Show();
}

void TfwHtmlEditor::EditorFormCloseQuery(TObject*, bool&) {
  // A read-only editor takes nothing back from the window.
  if (ReadOnly()) return;
  if (TfwHtmlEditor* Editor = EditorFormEditor()) {
    SetHtml(Editor->Markup());
    // Replacing the document from code is marked as a change explicitly, so it counts as unsaved.
    SetModified(true);
  }
}

TfwWebLinkForm* TfwHtmlEditor::GetWebLinkForm() {
  if (WebLinkForm == nullptr) {
    WebLinkForm = Make<TfwWebLinkForm>(this);
    FreeNotification(WebLinkForm);
  }
  return WebLinkForm;
}

TfwHTMLTableDialog* TfwHtmlEditor::GetTableDialog() {
  if (HTMLTableDialog == nullptr) {
    HTMLTableDialog = Make<TfwHTMLTableDialog>(this);
    FreeNotification(HTMLTableDialog);
  }
  return HTMLTableDialog;
}

// ---- Properties ----

void TfwHtmlEditor::SetFileName(const std::u16string& Value) {
  FFileName = Value;
  const std::vector<uint8_t> Bytes = HtmlEdReadFile(Value);
  // The file's bytes are taken as UTF-8. A file that cannot be read gives an empty document.
  SetHtml(Utf8ToUtf16(std::string(Bytes.begin(), Bytes.end())));
}

void TfwHtmlEditor::SetShowDarkStyle(bool Value) {
  FShowDarkStyle = Value;
  // The page colour is looked up in the cleaned text. With "<style>" still in front, the first
  // selector would read "<style>body" and not match.
  const std::u16string Css = fwHtmlStyleSheetCss(Value ? StyleSheetDark : StyleSheetStandard);
  SetStyleSheet(Css);
  SetColor(HtmlEdPageColour(Css));
}

std::u16string fwHtmlStyleSheetCss(std::u16string_view aStyleText) {
  std::u16string Css(aStyleText);
  // Comments go whole, then the style element's tags.
  for (size_t At = Css.find(u"<!--"); At != std::u16string::npos; At = Css.find(u"<!--", At)) {
    const size_t End = Css.find(u"-->", At + 4);
    // A comment without an end takes the rest of the sheet with it. The loop then searches from
    // the same position, because the text behind has moved up.
    Css.erase(At, End == std::u16string::npos ? std::u16string::npos : End + 3 - At);
  }
  for (const std::u16string_view Tag : {u"<style>", u"</style>"}) {
    const std::u16string Upper = HtmlEdUpper(Tag);
    // The upper-case copy is made afresh after each removal, because the positions have shifted.
    // Letter case does not matter, but a tag with attributes is not matched.
    for (size_t At = HtmlEdUpper(Css).find(Upper); At != std::u16string::npos; At = HtmlEdUpper(Css).find(Upper))
      Css.erase(At, Tag.size());
  }
  return Css;
}

void TfwHtmlEditor::SetUseDBImages(bool Value) { FUseDBImages = Value; }

std::vector<uint8_t> TfwHtmlEditor::PictureBytes(std::u16string_view aSource) const {
  constexpr std::u16string_view Embedded = u"data:image/";
  if (aSource.substr(0, Embedded.size()) == Embedded) {
    const size_t Comma = aSource.find(u',');
    // Embedded data must be marked as base64 ahead of the comma; otherwise there is no picture.
    if (Comma == std::u16string_view::npos || aSource.substr(0, Comma).find(u";base64") == std::u16string_view::npos) return {};
    const QByteArray Bytes = QByteArray::fromBase64(QByteArray::fromStdString(Utf16ToUtf8(aSource.substr(Comma + 1))));
    return std::vector<uint8_t>(Bytes.begin(), Bytes.end());
  }
  // Any other source is looked up as an Images record, and only when that is switched on.
  return FUseDBImages ? DBImageBytes(aSource) : std::vector<uint8_t>();
}

void TfwHtmlEditor::SetUseHelpItemsLinks(bool Value) {
  FUseHelpItemsLinks = Value;
  // Switching off removes the handler altogether, including one that was set from elsewhere.
  if (Value)
    OnLinkClick = [this](TObject*, const std::u16string& Href) { HelpLinkClick(Href); };
  else
    OnLinkClick = nullptr;
}

void RegisterHtmlEditorClasses() {
  // The factory is registered under the same name that the constructor puts into
  // EditorFormProperties as the pop-out window's editor class.
  RegisterClass(fwHtmlEditorClass, [](TComponent* Owner) { return std::make_unique<TfwHtmlEditor>(Owner); });
}

}  // namespace kvr
