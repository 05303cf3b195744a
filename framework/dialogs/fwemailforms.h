// The mail settings forms: the servers, ports, authentication and attachment folders of the framework's
// e-mail service, and the current user's mail address and password. Both keep the password in the
// settings store only in sealed form (fwsecrets.h), which the e-mail service opens with RevealSecret.
// GUI thread only.
#pragma once

#include "framework/dialogs/uInputForms.h"

#include <cstdint>
#include <string>

namespace kvr {

class TButton;
class TCheckBox;
class TComboBox;
class TEdit;
class TLabel;
class TfwPageControl;
class TfwSettingsStore;
class TfwTabSheet;

// The built-in values the forms offer before anything is stored.
inline constexpr char16_t fwDefaultPOPServer[] = u"pop.mail.example";
inline constexpr char16_t fwDefaultSMTPServer[] = u"smtp.mail.example";
inline constexpr char16_t fwPlaceholderMailHost[] = u"mail.example.com";
inline constexpr char16_t fwSampleEmailAddress[] = u"someone@example.com";
inline constexpr char16_t fwDefaultEmailPassword[] = u"~^~^~";
// The folders under the user's documents folder.
std::u16string DefaultEmailDownloadDir();
std::u16string DefaultEmailUploadDir();

class TfwEmailSettingsForm : public TfwBaseInputForm {
 public:
  explicit TfwEmailSettingsForm(TComponent* AOwner);
  ~TfwEmailSettingsForm() override;
  std::u16string ClassName() const override { return u"TfwEmailSettingsForm"; }

  // A form of its own: loads the store, shows the form modally, saves whatever closed it, frees it.
  static void Execute();
  // Every stored setting into its control, or every control back, for the current user. Saving stops at
  // a port that is not a whole number (EConvertError), before anything is written.
  void LoadSettings(TfwSettingsStore& Store);
  void SaveSettings(TfwSettingsStore& Store);

  bool DeleteByDefault() const;
  void SetDeleteByDefault(bool Value);
  bool MakeEmergencyBackups() const;
  void SetMakeEmergencyBackups(bool Value);
  std::u16string POPServerName() const;
  void SetPOPServerName(const std::u16string& Value);
  std::u16string SMTPServerName() const;
  void SetSMTPServerName(const std::u16string& Value);
  std::u16string UploadDir() const;
  void SetUploadDir(const std::u16string& Value);
  std::u16string DownloadDir() const;
  void SetDownloadDir(const std::u16string& Value);
  std::u16string EmailAddress() const;
  void SetEmailAddress(const std::u16string& Value);
  std::u16string PWD() const;
  void SetPWD(const std::u16string& Value);
  // One of "None", "Simple Login", "SASL"; any other text leaves the list without a selection.
  std::u16string SMTPAuthType() const;
  void SetSMTPAuthType(const std::u16string& Value);
  // The edits' text as whole numbers: EConvertError for text that is none.
  int32_t POPServerPort() const;
  void SetPOPServerPort(int32_t Value);
  int32_t SMTPServerPort() const;
  void SetSMTPServerPort(int32_t Value);

  TCheckBox* cbMakeEmergencyBackups = nullptr;
  TLabel* lbUploadDir = nullptr;
  TEdit* edtUploadDir = nullptr;
  TLabel* lbPOPServer = nullptr;
  TEdit* edtDownloadDir = nullptr;
  TButton* btnOK = nullptr;
  TLabel* lbDownloadDir = nullptr;
  TButton* btnPickDownLoad = nullptr;
  TButton* btnPickUpload = nullptr;
  TfwPageControl* pcSetup = nullptr;
  TfwTabSheet* tsPOP = nullptr;
  TfwTabSheet* tsSMTP = nullptr;
  TLabel* lbPOPPort = nullptr;
  TEdit* edtPOPServerName = nullptr;
  TEdit* edtPOPServerPort = nullptr;
  TCheckBox* cbDeleteByDefault = nullptr;
  TLabel* lblAuthenticationType = nullptr;
  TLabel* lbSMTPServer = nullptr;
  TLabel* lbSMTPPort = nullptr;
  TComboBox* cboSMTPAuthType = nullptr;
  TEdit* edtEmailAddress = nullptr;
  TEdit* edtPWD = nullptr;
  TEdit* edtSMTPServerName = nullptr;
  TEdit* edtSMTPServerPort = nullptr;
  TLabel* lbEmailAddress = nullptr;
  TLabel* lbPWD = nullptr;

 protected:
  void CreateGUI() override;

 private:
  // Shows Note, then asks for a folder from Edit's text; a chosen folder replaces the text.
  void PickDirectory(TEdit* Edit, const std::u16string& Note);
};

class TfwUserEmailDetailsForm : public TfwBaseInputForm {
 public:
  // OK stores the address and the sealed password for the current user and closes the form.
  explicit TfwUserEmailDetailsForm(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwUserEmailDetailsForm"; }

  std::u16string EmailAddress() const;
  void SetEmailAddress(const std::u16string& Value);
  std::u16string Password() const;
  void SetPassword(const std::u16string& Value);

  TLabel* lblEmailAddress = nullptr;
  TLabel* lblPassword = nullptr;
  TButton* btnOK = nullptr;
  TEdit* edtEmailAddress = nullptr;
  TEdit* edtPassword = nullptr;

 protected:
  void CreateGUI() override;
};

// Masking of a password edit switched off or on.
void ToggleMasking(TEdit& Edit);

}  // namespace kvr
