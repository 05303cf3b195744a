// The catalog properties window: the "[Properties]" block of a catalog object's description (a stored
// procedure's) edited as one typed editor per property, with the SQL change script that writes the
// edited block back as the object's description. One window per program, rebuilt at each use. GUI
// thread only.
#pragma once

#include "framework/shell/fwprocedureforms.h"

#include <string>
#include <string_view>

namespace kvr {

class TfwDBProperties;
class TfwSyntaxMemoForm;

inline constexpr char16_t SfwNoQuotesInProperties[] = u"Please do not use single-quotation in DB Properties";
inline constexpr char16_t SfwOfferChangeScriptButton[] =
    u"Show a SQL \"Change Script\" for changes you have made to this Database Procedure. Are you sure?";
inline constexpr char16_t SfwGenerateChangeScript[] =
    u"You have made changes to the properties, do you want to generate a change script?";

class TfwDBPropertiesForm : public TfwLayoutForm {
 public:
  // Asks once whether to offer "View Change Script" (enabled for security levels above 50).
  TfwDBPropertiesForm(TComponent* AOwner, std::u16string_view aIniName);
  ~TfwDBPropertiesForm() override;
  std::u16string ClassName() const override { return u"TfwDBPropertiesForm"; }

  // Edits aProperties in the one window ("DBPropertiesForm"), captioned with the object's name. True
  // only when OK closed it after a key or click in an editor since the last change script; the
  // properties then hold the edited values. Cancel answers false and leaves them as they were.
  static bool Execute(TfwDBProperties& aProperties, const std::u16string& aMessage);
  static TfwDBPropertiesForm* Instance();

  // Keeps aProperties (not owned) and rebuilds: no changes made, height 28 + 28 per property + 30 per
  // memo property, the editors in property order.
  void SetProperties(TfwDBProperties* aProperties);
  TfwDBProperties* Properties() const { return FProperties; }
  // " ALTER " definition CR " DESCRIPTION " CR and one SQL literal of "[Properties] " CR and the
  // editors' lines, its single quotes doubled.
  std::u16string ALTERStatement();
  // OK: every property takes its editor's text; with changes made, a yes to the question shows the
  // change script and keeps the window open, else it closes.
  void tbCloseClick(TObject* Sender) override;
  // The change script in its own window (made on first use), not modal.
  void ViewChangeScriptClick(TObject* Sender);

  // Set by a key or click in an editor; cleared by each rebuild and after a change script was shown.
  bool ChangesMade = false;
  // This window's own OK flag, which Execute reads.
  bool GoodToGo = false;
  TfwSyntaxMemoForm* SyntaxMemoForm = nullptr;
  TToolButton* tbViewChangeScript = nullptr;

 protected:
  int32_t MessageGrowth() const override { return 60; }
  void CancelClick(TObject* Sender) override;

 private:
  TfwDBProperties* FProperties = nullptr;
};

// Frees the one properties window.
void FreePropertiesForm();

}  // namespace kvr
