// The code editor: a plain-text editor for source text with a line-number gutter, a fixed-pitch font,
// syntax highlighting from a TCodeHighlighter, a table of key bindings to editing commands, keystroke
// macros, its own search and replace (forwards, backwards, case, regular expressions) with a prompt per
// match, and printing of its lines with a title. Lines and columns of the interface are 1-based,
// character positions 0-based. GUI thread only.
#pragma once

#include "platform/ui/code/uicodehighlight.h"
#include "platform/ui/uicontrols.h"
#include "platform/ui/uiprint.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kvr {

class TCompletionList;

enum TCodeEditCommand : uint16_t {
  ecNone,
  ecDeleteLastChar,  // the character before the caret (or the selection)
  ecDeleteChar,      // the character after the caret (or the selection)
  ecDeleteLastWord,
  ecDeleteWord,
  ecDeleteBOL,       // from the line's start to the caret
  ecDeleteEOL,       // from the caret to the line's end
  ecDeleteLine,
  ecUndo,
  ecRedo,
  ecSelectAll,
  ecCopy,
  ecCut,
  ecPaste,
  ecRecordMacro,     // starts recording keystrokes, or stops a recording
  ecPlayMacro,
};

struct TCodeKeyBinding {
  uint16_t Key = 0;
  TShiftState Shift;
  TCodeEditCommand Command = ecNone;
};

enum TCodeSearchOption : uint8_t {
  ssoMatchCase,
  ssoWholeWord,
  ssoBackwards,
  ssoEntireScope,  // from the text's start (its end backwards) instead of the caret
  ssoReplace,      // replace the first match found
  ssoReplaceAll,   // replace every match from there on in the search direction
  ssoPrompt,       // ask OnReplaceText before each replacement
  ssoRegExpr,      // the search text is a regular expression (^ and $ at line ends); \0 to \9 in the
                   // replacement are its groups
};
using TCodeSearchOptions = TSet<TCodeSearchOption, 8>;

enum TCodeReplaceAction : uint8_t { craCancel, craSkip, craReplace, craReplaceAll };

// Line and Column (1-based) and Rect (screen coordinates, one line high) are the match's; Action starts
// as craReplace.
using TCodeReplaceTextEvent =
    std::function<void(TObject* Sender, const std::u16string& Search, const std::u16string& Replace, int32_t Line,
                       int32_t Column, const TRect& Rect, TCodeReplaceAction& Action)>;

// What the highlighter gave one character.
struct TCodeFormat {
  bool Highlighted = false;
  TCodeTokenKind Kind = ctkText;
  // clNone: the editor's own text colour.
  TColor Foreground = clNone;
  TFontStyles Style;
};

// The print of an editor's lines: a title at the top of each page, "Page n of m" at its foot, the lines
// in a fixed-pitch font, coloured by a highlighter when one is given; lines longer than the page are cut.
class TCodePrintJob : public TPrintJob {
 public:
  // Highlighter may be nullptr and must outlive the job.
  TCodePrintJob(std::vector<std::u16string> Lines, const std::u16string& Title, const TCodeHighlighter* Highlighter,
                int32_t TabWidth = 2);
  int32_t LinesPerPage() const { return FLinesPerPage; }
  void PaintPage(int32_t Page, TCanvas& Canvas) override;

 private:
  void SetFont(TCanvas& Canvas, const TCodeAttribute* Attribute) const;
  std::vector<std::u16string> FLines;
  const TCodeHighlighter* FHighlighter;
  // The highlighter's state at the start of each line.
  std::vector<int32_t> FStates;
  int32_t FLineHeight = 14;
  int32_t FLinesPerPage = 1;
};

class TCodeEdit : public TWinControl {
 public:
  explicit TCodeEdit(TComponent* AOwner);
  ~TCodeEdit() override;
  std::u16string ClassName() const override { return u"TCodeEdit"; }

  // The whole text, lines joined by "\n". Setting it clears the undo history and Modified.
  std::u16string Text() const;
  void SetText(const std::u16string& Value);
  int32_t LineCount() const;
  // Line Index (0-based), without its line break.
  std::u16string Line(int32_t Index) const;

  // Set by every change of the text since SetText or the last SetModified(false).
  bool Modified() const;
  void SetModified(bool Value);
  bool ReadOnly() const;
  void SetReadOnly(bool Value);
  // Columns from one tab stop to the next (at least 1).
  int32_t TabWidth() const { return FTabWidth; }
  void SetTabWidth(int32_t Value);
  bool WordWrap() const;
  void SetWordWrap(bool Value);

  bool GutterVisible() const { return FGutterVisible; }
  void SetGutterVisible(bool Value);
  // The gutter holds at least this many digits of line numbers.
  int32_t GutterDigits() const { return FGutterDigits; }
  void SetGutterDigits(int32_t Value);
  int32_t GutterWidth() const;

  // The caret: column CaretX of line CaretY, both 1-based; setting holds them inside the text.
  int32_t CaretX() const;
  int32_t CaretY() const;
  void SetCaretXY(int32_t X, int32_t Y);
  // The selection as character positions (0-based) of the whole text; the caret is at its end.
  int32_t SelStart() const;
  int32_t SelLength() const;
  void SetSelection(int32_t Start, int32_t Length);
  std::u16string SelText() const;
  // Replaces the selection (or inserts at the caret) with Value, as one undo step; the caret follows it.
  void SetSelText(const std::u16string& Value);
  // Inserts Value at the caret, dropping the selection but not its text.
  void InsertText(const std::u16string& Value);
  // The word around the caret (letters, digits and '_'), or empty.
  std::u16string WordAtCaret() const;

  bool CanUndo() const;
  bool CanRedo() const;
  void Undo();
  void Redo();
  void ClearUndo();

  // The editor does not own its highlighter; nullptr shows plain text.
  TCodeHighlighter* Highlighter() const { return FHighlighter; }
  void SetHighlighter(TCodeHighlighter* Value);
  // The format the highlighter gave the character at column Column of line Line (both 1-based).
  TCodeFormat FormatAt(int32_t Line, int32_t Column) const;

  // Key bindings: a key with its shift state runs a command instead of reaching the text. Adding a
  // binding for a key already bound replaces it; removing answers whether there was one.
  int32_t KeyBindingCount() const { return static_cast<int32_t>(FKeyBindings.size()); }
  const TCodeKeyBinding& KeyBindings(int32_t Index) const { return FKeyBindings.at(static_cast<size_t>(Index)); }
  void AddKeyBinding(uint16_t Key, TShiftState Shift, TCodeEditCommand Command);
  bool RemoveKeyBinding(uint16_t Key, TShiftState Shift);
  TCodeEditCommand FindKeyBinding(uint16_t Key, TShiftState Shift) const;
  void ResetKeyBindings();
  void ExecuteCommand(TCodeEditCommand Command);

  // Keystroke macros: while recording, every key the editor gets is kept (the macro commands' own keys
  // apart); a new recording replaces the last one. Playing sends the kept keys to the editor again.
  void StartMacroRecording();
  void StopMacroRecording();
  bool MacroRecording() const { return FRecording; }
  int32_t MacroKeyCount() const { return static_cast<int32_t>(FMacro.size()); }
  void PlayMacro();

  // Searches for Search from the caret (see TCodeSearchOptions); a match found is selected. Without a
  // replace option it answers 1 when it found one, else 0; with one it answers the replacements made.
  // craCancel from OnReplaceText stops at once, craReplaceAll replaces that match and the rest without
  // asking. A regular expression that does not compile finds nothing.
  int32_t SearchReplace(const std::u16string& Search, const std::u16string& Replace, TCodeSearchOptions Options);

  // The editor's lines as a print job with Title, coloured by the highlighter.
  std::unique_ptr<TCodePrintJob> CreatePrintJob(const std::u16string& Title) const;
  // Prints through the printer dialog; false when it was cancelled.
  bool Print(const std::u16string& Title);

  bool WantsKey(uint16_t Key) const override;

  TNotifyEvent OnChange;
  TCodeReplaceTextEvent OnReplaceText;

  // The widget's side: a key pressed in the editor; true when a binding, a macro command or the
  // completion list used it.
  bool HandleKey(int QtKey, int Modifiers, const std::u16string& Text);
  void AfterKey(int QtKey);

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  friend class TCompletionList;
  struct TMacroKey {
    int QtKey;
    int Modifiers;
    std::u16string Text;
  };
  void ApplyTabWidth();
  void Rehighlight();

  TCodeHighlighter* FHighlighter = nullptr;
  TCompletionList* FCompletion = nullptr;
  std::vector<TCodeKeyBinding> FKeyBindings;
  std::vector<TMacroKey> FMacro;
  bool FRecording = false;
  bool FPlaying = false;
  int32_t FTabWidth = 2;
  bool FGutterVisible = true;
  int32_t FGutterDigits = 4;
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace kvr
