// The pickers that insert stored texts and addresses instead of typed ones: template texts of the
// Comments table, the Types values of a link field (both editable in place) and e-mail addresses,
// all or those used together with one address in the last year's communications. Registered by class
// name for the query layer (RegisterTextPickerClasses). GUI thread only.
#pragma once

#include "framework/data/fwlivequery.h"
#include "framework/data/fwtextpickerseam.h"
#include "framework/forms/uListForms.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kvr {

class TStringList;

inline constexpr std::u16string_view SfwSelectOneToEdit = u"Please selected 1 item before editing";
inline constexpr std::u16string_view SfwSelectToDelete = u"Please selected 1 or more items before deleting";

// The template texts (Comments.Memo) kept for a table, or for one record of it.
class TfwAddTextFromCommentsForm : public TfwSearchableCheckListForm, public IfwAddTextFromCommentsForm {
 public:
  // Owned by the application unless another owner is given.
  explicit TfwAddTextFromCommentsForm(TComponent* AOwner = nullptr);
  std::u16string ClassName() const override { return u"TfwAddTextFromCommentsForm"; }

  // Shows the texts of aLinkTable (of record aLinkID when not 0) modally; the chosen texts.
  std::u16string Execute(const std::u16string& aLinkTable, int32_t aLinkID = 0) override;
  // Asks for a text and stores it; the list shows it after Refresh.
  void AddClick(TObject* Sender);
  // Renames the one checked (or current) text.
  void EditClick(TObject* Sender);
  // Deletes the checked texts after asking; a failing statement is shown, not reported as done.
  void DeleteClick(TObject* Sender);

  int32_t LinkID = 0;
  std::u16string LinkTable;
};

// The Types values of a table's link field, shown as the name followed by ": " and the description.
class TfwAddTextFromTypesForm : public TfwSearchableCheckListForm, public IfwAddTextFromTypesForm {
 public:
  explicit TfwAddTextFromTypesForm(TComponent* AOwner = nullptr);
  ~TfwAddTextFromTypesForm() override;
  std::u16string ClassName() const override { return u"TfwAddTextFromTypesForm"; }

  // The shared picker, made on first use, owned by the application.
  static TfwAddTextFromTypesForm* Global();

  std::u16string Execute(const std::u16string& aLinkTable, const std::u16string& aLinkField) override;
  void AddClick(TObject* Sender);
  // Offers the current row's stored Name (never the shown text with its description) for renaming.
  void EditClick(TObject* Sender);
  // Deletes the one checked row after asking; a failing statement is shown, not reported as done.
  void DeleteClick(TObject* Sender);

  std::u16string LinkTable;
  std::u16string LinkField;
};

// E-mail addresses as texts: all of organisations and people, or those linked to one address.
class TfwEmailAddressesListForm : public TfwSearchableCheckListForm, public IfwEmailAddressesListForm {
 public:
  explicit TfwEmailAddressesListForm(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwEmailAddressesListForm"; }

  // Every address as "Name <short address>", no row current.
  void LoadAllEmails() override;
  // The addresses in the To and Cc lists of the last year's communications that mention
  // aEmailAddress (a value of the statement); a message and the list unchanged when there are none.
  void LoadLinkedEmails(const std::u16string& aEmailAddress) override;
  // Shows the list modally; the checked rows' texts.
  std::unique_ptr<TStringList> Execute() override;
  // A new list of the checked rows' texts.
  std::unique_ptr<TStringList> SelectedEmails() const override;
};

// Registers the three pickers by their class names.
void RegisterTextPickerClasses();

}  // namespace kvr
