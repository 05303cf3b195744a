// The HTML editor: a rich-text editor whose content is kept as our element model, so that tags and
// classes Qt's rich text has no place for (a note paragraph's class, a table's class) survive editing
// and come back in the markup. Each run of text remembers the text node it came from, each paragraph
// its element and each table its table element; the markup is written from those and the edited
// document. Scripts and event attributes are dropped on input as the model does, pictures come only
// from OnImageRequest. GUI thread only.
#pragma once

#include "platform/ui/html/uihtmlmodel.h"
#include "platform/ui/html/uihtmlpanel.h"
#include "platform/ui/uicontrols.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uiprint.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kvr {

struct THtmlTableOptions {
  int32_t Rows = 2;
  int32_t Columns = 2;
  // A first row of th cells beside the Rows.
  bool HeaderRow = false;
  // The table's attributes as markup ("class=\"TwoColTable\""), made safe like all input.
  std::u16string Attributes;
  // Each cell's content as markup.
  std::u16string CellHtml = u"<p>&nbsp;</p>";
};

class THtmlEditor : public TWinControl {
 public:
  explicit THtmlEditor(TComponent* AOwner);
  ~THtmlEditor() override;
  std::u16string ClassName() const override { return u"THtmlEditor"; }

  // Replaces the document (clearing undo and Modified).
  void SetHtml(const std::u16string& Value);
  // The edited document as markup, written by our writer (see uihtmlmodel.h).
  std::u16string Markup();
  const std::u16string& StyleSheet() const { return FStyleSheet; }
  // Shows the document again under the new style (undo starts afresh).
  void SetStyleSheet(const std::u16string& Value);

  // The edited document as elements (root first; valid until the next call of Elements, CaretElement
  // or Markup, or the next edit).
  std::vector<THtmlElement*> Elements();
  // The innermost element at the caret, in the tree Elements gives; nullptr when there is none.
  THtmlElement* CaretElement();
  // Where a text node of the tree Elements gives begins in the document (a position as SelStart
  // counts); -1 for a node of no such tree.
  int32_t TextPosition(const THtmlElement* Text) const;
  // The innermost element under a point of the editor (its coordinates), a picture among them, in the
  // tree Elements gives; nullptr over no text or picture.
  THtmlElement* ElementAt(TPoint Point);

  bool ReadOnly() const;
  void SetReadOnly(bool Value);
  bool Modified() const;
  void SetModified(bool Value);
  // Per cent of the text's own size (10 to 500).
  int32_t Zoom() const { return FZoom; }
  void SetZoom(int32_t Value);

  // The selection as positions of the document's characters (0-based), the caret at its end.
  int32_t SelStart() const;
  int32_t SelLength() const;
  void SetSelection(int32_t Start, int32_t Length);
  std::u16string SelText() const;
  // Moves the caret to just after the first occurrence of Text (for tests and scripted edits); false
  // when there is none.
  bool MoveCaretAfter(const std::u16string& Text);

  // Puts Html (made safe) in place of the selection, or at the caret, as one undo step.
  void InsertHtml(const std::u16string& Html);
  // Renames the paragraph at the caret to Tag (p, h1 to h6, …), keeping its attributes; a table
  // cell's tag never changes. False when nothing changed.
  bool SetBlockTag(const std::u16string& Tag);
  // Inserts a table at the caret as one undo step and puts the caret in its first cell.
  void InsertTable(const THtmlTableOptions& Options);
  // Rows and columns of the table at the caret: added after the caret's, or the caret's deleted.
  // False when the caret is in no table (or a deletion would leave none).
  bool AddTableRow();
  bool AddTableColumn();
  bool DeleteTableRow();
  bool DeleteTableColumn();

  // Selects the next match of Text after the selection (Backwards: the one before it); false when there
  // is none.
  bool Find(const std::u16string& Text, bool MatchCase = false, bool Backwards = false);
  // The document holds no text.
  bool IsEmpty() const;
  // Where the caret would stand before character Position: one line high, in the editor's coordinates.
  TRect PositionRect(int32_t Position) const;
  bool CanUndo() const;
  void Undo();
  void Redo();

  // Where Element's content begins in the document (an element of the tree the last Elements gave);
  // -1 when it shows nothing there.
  int32_t ElementPosition(const THtmlElement* Element) const;
  // Scrolls so that the line of Position stands at the top, as far as the document reaches.
  void ScrollToTop(int32_t Position);
  // The position of the text at the editor's top left.
  int32_t TopPosition() const;
  // Marks every occurrence of Text (case ignored) in the highlight colour, dropping earlier marks; an
  // empty text only drops them. Answers the number marked.
  int32_t HighlightText(const std::u16string& Text);
  int32_t HighlightCount() const;

  // Pasted markup loses its formatting: its text goes in as plain text in the style at the caret.
  bool ClearPastedFormatting() const { return FClearPastedFormatting; }
  void SetClearPastedFormatting(bool Value) { FClearPastedFormatting = Value; }
  // Each line of pasted text becomes a paragraph (blank lines between them dropped); otherwise the
  // lines are joined by line breaks in the caret's paragraph.
  bool PasteTextAsParagraphs() const { return FPasteTextAsParagraphs; }
  void SetPasteTextAsParagraphs(bool Value) { FPasteTextAsParagraphs = Value; }
  // SetHtml and SetStyleSheet keep the scroll position instead of showing the top.
  bool KeepViewPosition() const { return FKeepViewPosition; }
  void SetKeepViewPosition(bool Value) { FKeepViewPosition = Value; }
  // Puts plain text in at the caret as a paste of it would (the options above apply), one undo step.
  void PasteText(const std::u16string& Text);

  // Underlines misspelt words and offers suggestions on a right click, while the editor is editable.
  // Answers false while the system has no dictionary, whatever was set.
  bool SpellCheck() const;
  void SetSpellCheck(bool Value);
  // Whether the character at Position is shown as part of a misspelt word.
  bool MarkedMisspelt(int32_t Position) const;
  // The misspelt word at Position (empty when the word there is correct or checking is off) and up to
  // MaxCount suggestions for it.
  std::u16string MisspeltWordAt(int32_t Position) const;
  std::vector<std::u16string> SpellSuggestions(int32_t Position, size_t MaxCount = 5) const;
  // Puts With in place of the word at Position as one undo step; false where there is no word.
  bool ReplaceWordAt(int32_t Position, const std::u16string& With);
  // Takes Word as correct for the rest of the session and checks the document again.
  void AddToDictionary(const std::u16string& Word);
  // The menu of suggestions a right click on a misspelt word shows in place of the editor's own.
  TPopupMenu* SpellMenu() const { return FSpellMenu; }

  std::unique_ptr<TPrintJob> CreatePrintJob(const std::u16string& Title) const;
  bool SaveToPdf(const std::u16string& FileName);

  THtmlImageRequestEvent OnImageRequest;
  TNotifyEvent OnChange;
  // A left click on a link while read-only (editable: with Ctrl held); the editor stays where it is.
  THtmlLinkClickEvent OnLinkClick;
  // The right button went down at a point of the editor (its coordinates), before its pop-up menu
  // shows: the handler may choose which menu that is.
  std::function<void(TObject* Sender, TPoint Point)> OnRightButtonDown;

  // The widget's side.
  std::vector<uint8_t> RequestImage(const std::u16string& Source);
  void LinkClicked(const std::u16string& Href);
  // The right button went down at Point: a misspelt word there gets the spell menu.
  void PrepareSpellMenu(TPoint Point);
  // What the editor keeps beside the widget (its own source's business).
  struct TImpl;

 private:
  // Gives the text, pictures, paragraphs and tables of Document (Qt's) the nodes of Tree they were
  // written from (marks with Prefix).
  void Adopt(void* Document, const std::u16string& Prefix, const std::vector<const THtmlElement*>& Marks,
             const THtmlElement& Tree);
  void Load();
  // Writes the document into a fresh tree and answers it.
  THtmlElement& Sync();

  std::unique_ptr<THtmlElement> FRoot;
  std::u16string FStyleSheet;
  int32_t FZoom = 100;
  std::unique_ptr<TImpl> FImpl;
  bool FClearPastedFormatting = false;
  bool FPasteTextAsParagraphs = false;
  bool FKeepViewPosition = false;
  bool FSpellCheck = false;
  TPopupMenu* FSpellMenu = nullptr;
  // The pop-up menu the spell menu stands in for while it shows.
  TPopupMenu* FMenuBeforeSpell = nullptr;
  bool FSpellMenuSet = false;
  void RestorePopupMenu();
};

}  // namespace kvr
