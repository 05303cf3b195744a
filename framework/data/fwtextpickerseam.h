// How the query layer reaches the pickers of stored comment texts and of e-mail addresses: the picker
// forms live with the business-object forms and are made by their registered class names; a made
// component implements the interface below (the Types picker's is IfwAddTextFromTypesForm). GUI thread
// only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kvr {

class TStringList;

inline constexpr char16_t fwAddTextFromCommentsFormClass[] = u"TfwAddTextFromCommentsForm";
inline constexpr char16_t fwEmailAddressesListFormClass[] = u"TfwEmailAddressesListForm";

// The picker of the template texts kept in Comments for a table.
class IfwAddTextFromCommentsForm {
 public:
  IfwAddTextFromCommentsForm() = default;
  IfwAddTextFromCommentsForm(const IfwAddTextFromCommentsForm&) = delete;
  IfwAddTextFromCommentsForm& operator=(const IfwAddTextFromCommentsForm&) = delete;
  virtual ~IfwAddTextFromCommentsForm() = default;
  // Shows the texts of aLinkTable (of its record aLinkID unless that is 0) modally; the texts the user
  // picked, joined as the picker joins them; empty when none was picked.
  virtual std::u16string Execute(const std::u16string& aLinkTable, int32_t aLinkID) = 0;
};

// The picker of e-mail addresses: every known address, or those used together with one address.
class IfwEmailAddressesListForm {
 public:
  IfwEmailAddressesListForm() = default;
  IfwEmailAddressesListForm(const IfwEmailAddressesListForm&) = delete;
  IfwEmailAddressesListForm& operator=(const IfwEmailAddressesListForm&) = delete;
  virtual ~IfwEmailAddressesListForm() = default;
  // Lists every address of organisations and people.
  virtual void LoadAllEmails() = 0;
  // Lists the addresses of last year's communications that mention aEmailAddress; when none do, says
  // so and keeps the list.
  virtual void LoadLinkedEmails(const std::u16string& aEmailAddress) = 0;
  // Shows the loaded list modally; the checked addresses, a new list for the caller.
  virtual std::unique_ptr<TStringList> Execute() = 0;
  // The checked addresses now, a new list for the caller.
  virtual std::unique_ptr<TStringList> SelectedEmails() const = 0;
};

}  // namespace kvr
