/*
 * Offers words for the text before a code editor's caret, in a popup laid over the editor. The
 * editor passes its keys through EditorKey first and reports text changes through EditorChanged;
 * Execute, Filter and ShowList build the offer, Complete writes the chosen word and Cancel closes
 * the popup. FActive, FOffer and FItemIndex describe the open offer, and FPrefixStart marks where
 * the replaced text begins. Editor and list hold plain pointers to one another, which SetEditor
 * and Notification keep in step.
 */
#include "platform/ui/code/uicompletion.h"

#include "platform/ui/code/uicodeedit.h"
#include "platform/ui/uipeer.h"

#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>

#include <algorithm>

namespace kvr {

struct TCompletionList::TView {
  // Made inside the editor's widget; Qt frees it with that widget.
  QPointer<QListWidget> List;
};

TCompletionList::TCompletionList(TComponent* AOwner)
    : TComponent(AOwner), FItems(std::make_unique<TStringList>()), FView(std::make_unique<TView>()) {}

TCompletionList::~TCompletionList() {
  // Clears the editor's pointer to this list while both still exist. The widget must go as well,
  // since its double-click handler captures this.
  SetEditor(nullptr);
  delete FView->List.data();
}

void TCompletionList::SetEditor(TCodeEdit* Value) {
  if (FEditor == Value) return;
  Cancel();
  if (FEditor != nullptr) {
    if (FEditor->FCompletion == this) FEditor->FCompletion = nullptr;
    RemoveFreeNotification(FEditor);
  }
  // The list widget is a child of the old editor's viewport, so it cannot serve the next editor;
  // ShowList makes a new one when needed.
  delete FView->List.data();
  FEditor = Value;
  if (Value != nullptr) {
    FreeNotification(Value);
    Value->FCompletion = this;
  }
}

void TCompletionList::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent == FEditor) {
    FEditor = nullptr;
    FActive = false;
    FOffer.clear();
  }
  TComponent::Notification(AComponent, Operation);
}

void TCompletionList::SetShortCut(uint16_t Key, TShiftState Shift) {
  FKey = Key;
  FShift = Shift;
}

// Walks back from the caret to a blank or a character of FEndOfToken. With the caret after "select
// Orders.Na" the walk stops at the full stop and gives "Na". Start is a position in the whole
// document, not in the line, so Complete can select from it directly.
std::u16string TCompletionList::CaretPrefix(int32_t& Start) const {
  auto* W = WidgetAs<QPlainTextEdit>(FEditor);
  const QTextCursor C = W->textCursor();
  const QString Line = C.block().text();
  int I = C.positionInBlock();
  const int End = I;
  while (I > 0) {
    const char16_t Ch = Line[I - 1].unicode();
    if (Ch == u' ' || Ch == u'\t' || FEndOfToken.find(Ch) != std::u16string::npos) break;
    --I;
  }
  Start = C.block().position() + I;
  return FromQString(Line.mid(I, End - I));
}

// An empty prefix matches each word, so the shortcut pressed after a blank offers the full list.
bool TCompletionList::Filter() {
  FPrefix = CaretPrefix(FPrefixStart);
  const QString Prefix = ToQString(FPrefix);
  const Qt::CaseSensitivity Case = FCaseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
  FOffer.clear();
  for (int32_t I = 0; I < FItems->Count(); ++I) {
    const std::u16string& Word = FItems->Strings(I);
    if (ToQString(Word).startsWith(Prefix, Case)) FOffer.push_back(Word);
  }
  FItemIndex = FOffer.empty() ? -1 : 0;
  return !FOffer.empty();
}

void TCompletionList::ShowList() {
  auto* W = WidgetAs<QPlainTextEdit>(FEditor);
  QListWidget* L = FView->List;
  if (L == nullptr) {
    L = new QListWidget(W->viewport());
    L->setFocusPolicy(Qt::NoFocus);
    L->setFont(W->font());
    QObject::connect(L, &QListWidget::itemDoubleClicked, L, [this, L](QListWidgetItem* Item) {
      SetItemIndex(L->row(Item));
      Complete();
    });
    FView->List = L;
  }
  L->clear();
  for (const std::u16string& Word : FOffer) L->addItem(ToQString(Word));
  L->setCurrentRow(FItemIndex);
  const QRect Caret = W->cursorRect();
  const int Rows = std::min<int>(8, static_cast<int>(FOffer.size()));
  const int Height = Rows * L->sizeHintForRow(0) + 2 * L->frameWidth();
  int Width = 120;
  for (int I = 0; I < L->count(); ++I) Width = std::max(Width, L->sizeHintForColumn(0) + 24);
  L->setGeometry(Caret.left(), Caret.bottom() + 1, Width, Height);
  L->show();
  L->raise();
}

bool TCompletionList::Execute() {
  if (FEditor == nullptr || FEditor->ReadOnly() || !Filter()) {
    Cancel();
    return false;
  }
  FActive = true;
  ShowList();
  return true;
}

void TCompletionList::SetItemIndex(int32_t Value) {
  if (FOffer.empty()) return;
  FItemIndex = std::clamp<int32_t>(Value, 0, static_cast<int32_t>(FOffer.size()) - 1);
  if (FView->List != nullptr) FView->List->setCurrentRow(FItemIndex);
}

void TCompletionList::Complete() {
  if (!FActive || FItemIndex < 0 || FEditor == nullptr) {
    Cancel();
    return;
  }
  const std::u16string Word = FOffer[static_cast<size_t>(FItemIndex)];
  auto* W = WidgetAs<QPlainTextEdit>(FEditor);
  QTextCursor C = W->textCursor();
  C.clearSelection();
  const int Caret = C.position();
  C.setPosition(FPrefixStart);
  // The anchor stays at the prefix start while the position goes to the caret, so the insertion
  // replaces exactly the typed prefix.
  C.setPosition(Caret, QTextCursor::KeepAnchor);
  C.insertText(ToQString(Word));
  W->setTextCursor(C);
  Cancel();
}

void TCompletionList::Cancel() {
  FActive = false;
  FOffer.clear();
  FItemIndex = -1;
  if (FView->List != nullptr) FView->List->hide();
}

bool TCompletionList::EditorKey(uint16_t Key, TShiftState Shift) {
  if (!FActive) {
    if (Key != 0 && Key == FKey && Shift == FShift) {
      Execute();
      return true;
    }
    return false;
  }
  switch (Key) {
    case VK_UP: SetItemIndex(FItemIndex - 1); return true;
    case VK_DOWN: SetItemIndex(FItemIndex + 1); return true;
    case VK_PRIOR: SetItemIndex(FItemIndex - 8); return true;
    case VK_NEXT: SetItemIndex(FItemIndex + 8); return true;
    case VK_RETURN:
    case VK_TAB: Complete(); return true;
    case VK_ESCAPE: Cancel(); return true;
    // These keys take the caret away from the word, so the offer closes and false lets the editor
    // still act on the key.
    case VK_LEFT:
    case VK_RIGHT:
    case VK_HOME:
    case VK_END: Cancel(); return false;
    default: return false;
  }
}

void TCompletionList::EditorChanged(uint16_t Key) {
  if (!FActive || FEditor == nullptr) return;
  (void)Key;
  // The caret left the word the offer was for, or the text typed matches nothing any more.
  int32_t Start = 0;
  CaretPrefix(Start);
  if (Start != FPrefixStart || !Filter()) {
    Cancel();
    return;
  }
  ShowList();
}

}  // namespace kvr
