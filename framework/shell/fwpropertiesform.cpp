/*
 * Edits a set of properties in one reusable modal window and turns the result into SQL text.
 * SetProperties builds the editors, tags them with the property's index plus one and hooks their
 * events so that input sets ChangesMade. OK copies the texts back into the properties and, after
 * changes, offers the script that ALTERStatement builds from the editors. Execute resets GoodToGo
 * and ChangesMade before showing the window and combines them into its answer.
 */
#include "framework/shell/fwpropertiesform.h"

#include "engine/components/kvrcompliterals.h"
#include "framework/controls/fwsqltools.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/forms/fwlayouts.h"
#include "framework/model/fwboactions.h"
#include "framework/model/fwdbproperties.h"
#include "framework/shell/fwmemoforms.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"

namespace kvr {

namespace {

TfwDBPropertiesForm*& GPropertiesForm() {
  static TfwDBPropertiesForm* Form = nullptr;
  return Form;
}

bool IsMemoProperty(TFieldType T) { return T == ftMemo || T == ftWideMemo; }

// Texts and numbers may hold a typed quote; the block is written into a quoted literal.
bool WarnsOfQuotes(TFieldType T) {
  return T == ftString || T == ftWideString || T == ftInteger || T == ftLargeint || IsMemoProperty(T);
}

}  // namespace

TfwDBPropertiesForm::TfwDBPropertiesForm(TComponent* AOwner, std::u16string_view aIniName)
    : TfwLayoutForm(AOwner, aIniName) {
  // Asked while the window is being made, so once per window and not per run. After a no,
  // tbViewChangeScript stays null, but OK still offers the script when there are changes.
  if (GlobalDialogs()->SimpleCheck(SfwOfferChangeScriptButton)) {
    MainToolbar->AddSpacer(40);
    tbViewChangeScript = MainToolbar->AddButton(u"View Change Script", 32,
                                                [this](TObject* S) { ViewChangeScriptClick(S); }, u"View Change Script");
    if (tbViewChangeScript != nullptr) {
      tbViewChangeScript->SetShowHint(true);
      tbViewChangeScript->SetShowCaption(true);
      tbViewChangeScript->SetEnabled(DatabaseConnected && ActionUserSecurityLevel() > 50);
    }
  }
}

TfwDBPropertiesForm::~TfwDBPropertiesForm() {
  if (GPropertiesForm() == this) GPropertiesForm() = nullptr;
}

TfwDBPropertiesForm* TfwDBPropertiesForm::Instance() { return GPropertiesForm(); }

bool TfwDBPropertiesForm::Execute(TfwDBProperties& aProperties, const std::u16string& aMessage) {
  if (GPropertiesForm() == nullptr) {
    TComponent* Owner = Application().MainForm();
    GPropertiesForm() = Make<TfwDBPropertiesForm>(Owner != nullptr ? Owner : &Application(), u"DBPropertiesForm");
  }
  TfwDBPropertiesForm* Form = GPropertiesForm();
  // Only this run's OK counts.
  Form->GoodToGo = false;
  Form->SetCaption(aProperties.ObjectName);
  // Must come before the message: the rebuild frees the message label and sets the height that the
  // message adds to.
  Form->SetProperties(&aProperties);
  Form->SetUserMessage(aMessage);
  Form->Layout->FocusFirstControl();
  Form->ShowModal();
  Form->FProperties = nullptr;
  return Form->GoodToGo && Form->ChangesMade;
}

void TfwDBPropertiesForm::SetProperties(TfwDBProperties* aProperties) {
  FProperties = aProperties;
  ChangesMade = false;
  Clear();
  if (FProperties == nullptr) return;
  int32_t Memos = 0;
  for (int32_t I = 0; I < FProperties->Count(); ++I)
    if (IsMemoProperty(FProperties->Items(I).DataType())) ++Memos;
  // Two properties, one of them a memo, give 28 + 56 + 30 = 114; a message then adds 60.
  SetHeight(28 + 28 * FProperties->Count() + 30 * Memos);
  for (int32_t I = 0; I < FProperties->Count(); ++I) {
    const TfwDBProperty& Property = FProperties->Items(I);
    // A null property becomes an empty Variant, which MakeEditor shows as an empty editor or, for
    // a date, as today.
    const Variant Value = Property.IsNull() ? Variant() : Property.Value();
    TControl* Editor = MakeEditor(Property.DataType(), Value);
    if (Editor == nullptr) {
      ShowMessage(FormatValues(SfwNoControlForParameter, Property.PropertyName()));
      continue;
    }
    AddEditor(Editor, Property.PropertyName(), I + 1);
    // Any key or click in an editor counts as a change, whether or not it changed the value.
    Editor->OnClick = [this](TObject*) { ChangesMade = true; };
    if (auto* Win = dynamic_cast<TWinControl*>(Editor)) {
      Win->OnKeyDown = [this](TObject*, uint16_t&, TShiftState) { ChangesMade = true; };
      // Characters without a key code of their own reach only the key-press event.
      Win->OnKeyPress = [this, Warns = WarnsOfQuotes(Property.DataType())](TObject*, char16_t& Key) {
        ChangesMade = true;
        // The key is not cleared, so after the warning the quote is still typed; ALTERStatement
        // doubles it in the literal.
        if (!Warns || Key != u'\'') return;
        Application().Beep();
        ShowMessage(SfwNoQuotesInProperties);
      };
    }
  }
}

// Reads the editors and not the properties, so the script shows what is on screen even before OK.
// A line Name=It's goes into the literal as Name=It''s.
std::u16string TfwDBPropertiesForm::ALTERStatement() {
  const std::u16string Definition = FProperties != nullptr ? FProperties->SQLDefinition : std::u16string();
  return u" ALTER " + Definition + u"\r" + u" DESCRIPTION " + u"\r" +
         TKVRSQLLiterals::QuotedSQLStr(u"[Properties] \r" + ControlsToString());
}

// Stores the editors' texts, then either shows the script or closes. If encoding fails, the
// properties before the failing one have already changed, the question is skipped and the window
// closes with GoodToGo false.
void TfwDBPropertiesForm::tbCloseClick(TObject* Sender) {
  GoodToGo = true;
  if (FProperties != nullptr) {
    try {
      for (int32_t I = 0; I < FProperties->Count(); ++I) {
        TControl* Editor = EditorByTag(I + 1);
        std::u16string Text;
        // The text keeps the property's type, so the next window shows the same editors.
        if (Editor != nullptr && EncodeControl(Editor, Text)) FProperties->Items(I).SetText(Text);
      }
    } catch (const std::exception& E) {
      ShowMessage(std::u16string(SfwUnableToEncode) + fwErrorText(E));
      GoodToGo = false;
    }
  }
  if (ChangesMade && GoodToGo && GlobalDialogs()->SimpleCheck(SfwGenerateChangeScript)) {
    ViewChangeScriptClick(Sender);
    // Lets the next OK close the window without asking again. Execute then answers false unless an
    // editor was used in between.
    ChangesMade = false;
    return;
  }
  TfwLayoutForm::tbCloseClick(Sender);
}

void TfwDBPropertiesForm::CancelClick(TObject* Sender) {
  // This class has its own GoodToGo, which hides the inherited one, and Execute reads this one.
  // The inherited CancelClick clears only the base's flag.
  GoodToGo = false;
  TfwLayoutForm::CancelClick(Sender);
}

void TfwDBPropertiesForm::ViewChangeScriptClick(TObject*) {
  // The script window is made once and owned by this one. Its text is replaced on each call, so
  // anything typed there is lost at the next.
  if (SyntaxMemoForm == nullptr) {
    SyntaxMemoForm = Make<TfwSyntaxMemoForm>(this, stSQL);
    SyntaxMemoForm->SyntaxMemo->AddExecuteAndSave();
    SyntaxMemoForm->SyntaxMemo->SetColor(clWhite);
  }
  SyntaxMemoForm->SyntaxMemo->SetText(ALTERStatement());
  SyntaxMemoForm->Show();
}

void FreePropertiesForm() {
  // The destructor resets the pointer, so a repeated call finds null and does nothing.
  if (TfwDBPropertiesForm* Form = GPropertiesForm()) Form->Free();
}

}  // namespace kvr
