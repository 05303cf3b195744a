// The framework's small modal input forms: their common base (the product logo at the bottom left, a
// tool-window frame and the input forms' colour), the database settings form, the business-object export
// form and the framework test selection form. Members build their controls in CreateGUI, which runs once
// the form is made (before its first show); callers keep a form, show it modally and read its public
// state afterwards. GUI thread only.
#pragma once

#include "platform/ui/uiforms.h"

#include <cstdint>
#include <string>

namespace kvr {

class TButton;
class TEdit;
class TImage;
class TLabel;

// The base's designed look.
inline constexpr TColor fwBaseInputFormColor = RGB(243, 221, 175);
inline constexpr int32_t fwBaseInputFormClientWidth = 587;
inline constexpr int32_t fwBaseInputFormClientHeight = 407;

class TfwBaseInputForm : public TForm {
 public:
  // Builds the designed form with the logo. Members are made with Make (or CreateForm): CreateGUI runs
  // when construction is complete, so a member's own set-up that must follow its CreateGUI goes into
  // its AfterConstruction after the inherited call.
  explicit TfwBaseInputForm(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwBaseInputForm"; }

  // The logo picture (48 × 48, anchored to the left and bottom edges).
  TImage* imgQuorraLogo() const { return FLogo; }

 protected:
  // Sets the form colour to the installed settings' DialogFormsColor; an override that does not call
  // it keeps the designed colour.
  void CreateGUI() override;
  void AfterConstruction() override;

 private:
  TImage* FLogo = nullptr;
};

// The database, password, server address and port, and configuration folder to connect with. Escape
// presses Cancel, Enter presses Apply once a key in an edit (or the caller) enabled it.
class TfwDBSettingsForm : public TfwBaseInputForm {
 public:
  explicit TfwDBSettingsForm(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwDBSettingsForm"; }

  std::u16string DatabaseName() const;
  void SetDatabaseName(const std::u16string& Value);
  std::u16string DBPassword() const;
  void SetDBPassword(const std::u16string& Value);
  std::u16string RemoteIP() const;
  void SetRemoteIP(const std::u16string& Value);
  std::u16string ConfigFolder() const;
  void SetConfigFolder(const std::u16string& Value);
  // 0 for an empty edit; a text that is no whole number is reported in a message and read as its
  // leading digits (0 when none).
  int32_t Port() const;
  void SetPort(int32_t Value);

  TLabel* lblDBName = nullptr;
  TEdit* edtDatabaseName = nullptr;
  TLabel* lbDatabaseDir = nullptr;
  TEdit* edtMainFolder = nullptr;
  TLabel* lbReportsDir = nullptr;
  TEdit* edtRemoteIP = nullptr;
  TEdit* edtPort = nullptr;
  TEdit* edtPassword = nullptr;
  TButton* CancelButton = nullptr;
  // True once the user pressed Apply in the current show; every show starts false, so a Cancel after an
  // earlier Apply reports no Apply.
  bool Apply = false;
  // Captioned "Apply": disabled until a key in an edit (or the caller) enables it, and again once pressed.
  TButton* CloseButton = nullptr;

 protected:
  void CreateGUI() override;
  void DoShow() override;
};

// The unit's start and end: write "uInputForms Initialization" and "uInputForms Finalization".
void InputFormsInitialization();
void InputFormsFinalization();

}  // namespace kvr
