// The e-mail address field of a record: a data-aware edit with a View button (and F2) that opens the
// person, else the organisation, else the address row the address belongs to. An address that one row
// holds exactly (ignoring case) is matched only by such rows; rows merely containing it count only when
// none holds it exactly. GUI thread only.
#pragma once

#include "platform/ui/uistdctrls.h"

#include <string>

namespace kvr {

class TButton;
class TDataSource;
class TDBTextEdit;

inline constexpr char16_t SfwEmailNotLinked[] =
    u"This email address is not currently in the database, or linked to a Person or Organisations record.";

class TfwDBFromEmailEdit : public TPanel {
 public:
  // Owned by aOwner and parented to it when windowed; the edit shows aFieldName of aDatasource.
  TfwDBFromEmailEdit(TComponent* aOwner, TDataSource* aDatasource, const std::u16string& aFieldName);
  std::u16string ClassName() const override { return u"TfwDBFromEmailEdit"; }

  // Opens the record the edit's address belongs to, or says that none has it.
  void ShowLinkedRecord(TObject* Sender);

  TDBTextEdit* DBEdit = nullptr;
  TButton* ViewButton = nullptr;
};

}  // namespace kvr
