// The find and replace dialogs of the framework's text editors and the question asked before each
// replacement. Callers preset the texts, show a dialog modally and read its properties after OK; each
// search combo box keeps the 20 texts last confirmed with OK, newest first. GUI thread only.
#pragma once

#include "framework/dialogs/fwdialogform.h"

#include <cstdint>
#include <string>

namespace kvr {

class TButton;
class TCheckBox;
class TComboBox;
class TGroupBox;
class TImage;
class TLabel;
class TRadioGroup;

// How many confirmed texts a search combo box keeps.
inline constexpr int32_t fwSearchHistoryCount = 20;

// What the find and replace dialogs answer; the base's accessors answer false or empty and ignore
// writes.
class TfwTextFindDialog : public TfwDialogForm {
 public:
  explicit TfwTextFindDialog(TComponent* aOwner) : TfwDialogForm(aOwner) {}
  std::u16string ClassName() const override { return u"TfwTextFindDialog"; }

  virtual bool CaseSensitive() const { return false; }
  virtual std::u16string ReplaceText() const { return {}; }
  // True when the direction group shows its second item.
  virtual bool SearchBackwards() const { return false; }
  virtual std::u16string SearchText() const { return {}; }
  virtual void SetCaseSensitive(bool Value) { (void)Value; }
  virtual void SetReplaceText(const std::u16string& Value) { (void)Value; }
  virtual void SetSearchBackwards(bool Value) { (void)Value; }
  virtual void SetSearchText(const std::u16string& Value) { (void)Value; }

 protected:
  // Closing with OK puts each combo box's text at the top of its list unless the list holds it already
  // (compared ignoring case); the list keeps fwSearchHistoryCount texts.
  static void RememberText(TComboBox& Combo);
  // OK is enabled exactly while Search holds text.
  static void EnableOK(TButton& OK, const TComboBox& Search);
};

class TfwFindDialog : public TfwTextFindDialog {
 public:
  explicit TfwFindDialog(TComponent* aOwner);
  std::u16string ClassName() const override { return u"TfwFindDialog"; }

  bool CaseSensitive() const override;
  bool SearchBackwards() const override;
  std::u16string SearchText() const override;
  void SetCaseSensitive(bool Value) override;
  void SetSearchBackwards(bool Value) override;
  void SetSearchText(const std::u16string& Value) override;

  TButton* OkButton = nullptr;
  TButton* CancelButton = nullptr;
  TGroupBox* AboutBox = nullptr;
  TImage* FindImage = nullptr;
  TLabel* InformationLabel = nullptr;
  TLabel* TextToFindLabel = nullptr;
  TCheckBox* CaseSensitiveCheckBox = nullptr;
  TCheckBox* RegularExpressionCheckBox = nullptr;
  TComboBox* TextComboBox = nullptr;
  TRadioGroup* rgSearchDirection = nullptr;

  // Always true; closing with OK remembers the search text.
  bool CloseQuery() override;

 protected:
  void DoShow() override;
};

class TfwReplaceDialog : public TfwTextFindDialog {
 public:
  explicit TfwReplaceDialog(TComponent* aOwner);
  std::u16string ClassName() const override { return u"TfwReplaceDialog"; }

  bool CaseSensitive() const override;
  std::u16string ReplaceText() const override;
  bool SearchBackwards() const override;
  std::u16string SearchText() const override;
  void SetCaseSensitive(bool Value) override;
  void SetReplaceText(const std::u16string& Value) override;
  void SetSearchBackwards(bool Value) override;
  void SetSearchText(const std::u16string& Value) override;

  TButton* OkButton = nullptr;
  TButton* CancelButton = nullptr;
  TGroupBox* AboutBox = nullptr;
  TImage* ReplaceImage = nullptr;
  TLabel* InformationLabel = nullptr;
  TLabel* TextToFind = nullptr;
  TLabel* ReplaceLabel = nullptr;
  TCheckBox* CaseSensitiveCheckBox = nullptr;
  TCheckBox* ReplaceAllCheckBox = nullptr;
  TCheckBox* PromptOnReplaceCheckBox = nullptr;
  TRadioGroup* rgSearchDirection = nullptr;
  TComboBox* SearchComboBox = nullptr;
  TComboBox* ReplaceComboBox = nullptr;

  // Always true; closing with OK remembers both texts.
  bool CloseQuery() override;

 protected:
  void DoShow() override;
};

// "Replace this occurence of ...?" answered Yes (replace it), No (skip it), Yes to all or Cancel.
class TfwConfirmReplaceDialog : public TfwDialogForm {
 public:
  explicit TfwConfirmReplaceDialog(TComponent* aOwner);
  std::u16string ClassName() const override { return u"TfwConfirmReplaceDialog"; }

  // Asks about AReplaceText and places the dialog over the editor whose client area is AEditorRect:
  // centred across it when the dialog is at least as wide, else at X held inside its right edge; above
  // the found line (Y1 its top, Y2 its bottom) when that line ends in the lower third, else below it.
  // All in screen coordinates.
  void PrepareShow(const TRect& AEditorRect, int32_t X, int32_t Y1, int32_t Y2, const std::u16string& AReplaceText);

  TLabel* lblConfirmation = nullptr;
  TImage* Image1 = nullptr;
  TButton* btnReplace = nullptr;
  TButton* btnSkip = nullptr;
  TButton* btnCancel = nullptr;
  TButton* btnReplaceAll = nullptr;
};

}  // namespace kvr
