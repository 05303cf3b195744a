// The window in which a user confirms or changes a program's registry settings (database folder, name,
// server address, port, signature, the saved password), with its hints shown in a panel at the bottom;
// and the small masked prompt it asks passwords in. GUI thread only.
#pragma once

#include "framework/shell/uForms.h"
#include "platform/ui/uiforms.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

class TButton;
class TEdit;
class TLabel;
class TPanel;
class TfwHintManager;

// A modal prompt with one masked edit: Caption as the window caption, Prompt above the edit.
class TfwPasswordPromptForm : public TForm {
 public:
  TfwPasswordPromptForm(TComponent* AOwner, std::u16string_view aCaption, std::u16string_view aPrompt);
  std::u16string ClassName() const override { return u"TfwPasswordPromptForm"; }
  TLabel* lblPrompt = nullptr;
  TEdit* edtPassword = nullptr;
  TButton* btnOK = nullptr;
  TButton* btnCancel = nullptr;
};
// Runs the prompt; the text entered, empty when cancelled.
std::u16string PasswordQuery(std::u16string_view aCaption, std::u16string_view aPrompt);

class TfwSysRegSettingsForm : public TfwForm {
 public:
  explicit TfwSysRegSettingsForm(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwSysRegSettingsForm"; }

  // The application edit's text while it exists, else the name kept.
  std::u16string AppName() const;
  // Sets the caption, the application edit and the kept name.
  void SetAppName(std::u16string_view Value);
  std::u16string DatabaseName() const;
  void SetDatabaseName(std::u16string_view Value);
  const std::u16string& DatabasePassword() const { return FDatabasePassword; }
  // A non-empty password also says "a password is saved for this application".
  void SetDatabasePassword(std::u16string_view Value);
  std::u16string DatabasePath() const;
  void SetDatabasePath(std::u16string_view Value);
  std::u16string DatabaseSignature() const;
  void SetDatabaseSignature(std::u16string_view Value);
  // 0 for a blank edit; a text that is no integer raises EConvertError.
  int32_t Port() const;
  void SetPort(int32_t Value);
  std::u16string RemoteIP() const;
  void SetRemoteIP(std::u16string_view Value);

  // Lets the window edit any program's key: the application edit opens and "Find Registry Values" appears.
  void UseAsStandAloneApp();
  // Writes aPWD as the program's DBP (the key must exist) and keeps it as the window's password.
  void SetRegistryPassword(std::u16string_view aPWD);

  bool ChangesMade = false;
  bool IsStandAlone = false;
  TPanel* pnlHintInfo = nullptr;
  TLabel* lblHintInfo = nullptr;
  TEdit* edtApplication = nullptr;
  TEdit* edtDatabaseName = nullptr;
  TEdit* edtDatabasePath = nullptr;
  TButton* btnPickDBFolder = nullptr;
  TEdit* edtRemoteIP = nullptr;
  TEdit* edtPort = nullptr;
  TEdit* edtSignature = nullptr;
  TLabel* lblSystemPassword = nullptr;
  TLabel* lblPasswordPresent = nullptr;
  TButton* btnResetPassword = nullptr;
  TButton* btnSaveSettings = nullptr;
  TButton* btnClose = nullptr;
  TButton* btnFindRegistryValues = nullptr;

 protected:
  void DoShow() override;

 private:
  void PickFolderClick();
  void ResetPasswordClick();
  void SaveSettingsClick();
  void FindRegistryValuesClick();
  void SaveStandAlone();

  std::u16string FAppName;
  std::u16string FDatabasePassword;
  TfwHintManager* FHints = nullptr;
};

}  // namespace kvr
