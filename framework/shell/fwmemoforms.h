// The long-text windows: one shared window editing a memo field of any data set or a given text
// (TfwMemoForm, "MemoFormSingleton"), and the syntax-highlighting editor windows for SQL, scripts,
// HTML and XML, free (TfwSyntaxMemoForm) or bound to a field with Post and Cancel
// (TfwDBSyntaxMemoForm); both syntax windows keep their geometry under "SyntaxEditingForm". GUI thread
// only.
#pragma once

#include "framework/controls/fwdbsyntaxedit.h"
#include "framework/controls/fwsyntaxedit.h"
#include "framework/shell/uForms.h"

#include <functional>
#include <string>
#include <string_view>

namespace kvr {

class TDataSet;
class TDataSource;
class TfwDBCLOBEditor;
class TfwPopupMenu;
class TfwSyntaxEdit;
class TToolButton;

inline constexpr char16_t SfwNoTableNameForText[] = u"No Tablename, cannot add from text";
inline constexpr char16_t SfwNoLinkedText[] =
    u"No text has been linked to this table, please add records to the \"Comments\" data-table linked to this "
    u"data-table first";
inline constexpr char16_t SfwPostEditedData[] = u"Data has been edited, post changes to the database?";

// Called with the bound field's name and the text after a post.
using TfwAfterPostEvent = std::function<void(const std::u16string& aFieldName, const std::u16string& aText)>;

class TfwMemoForm : public TfwForm {
 public:
  // Built at once, 500 wide; Global makes it owned by the application.
  explicit TfwMemoForm(TComponent* AOwner);
  ~TfwMemoForm() override;
  std::u16string ClassName() const override { return u"TfwMemoForm"; }

  // The one window, made on first use.
  static TfwMemoForm* Global();

  void CreateGUI() override;
  // Shows aContent (bound to no field) modally under aCaption, Post and Cancel hidden; the text as the
  // window left it, however it was closed.
  std::u16string ShowMemo(const std::u16string& aContent, const std::u16string& aCaption);
  // Posts a change pending on the data set shown before, then shows aDataField of aDataSet (not
  // modal); Post and Cancel visible unless aReadOnly, enabled while the data set is being edited.
  void ShowMemo(TDataSet* aDataSet, const std::u16string& aDataField, bool aReadOnly);
  // Unbinds the memo from a caller's field and shows aText.
  void AddContent(const std::u16string& aText);
  std::u16string MemoContent() const;

  void PostClick(TObject* Sender);
  void CancelClick(TObject* Sender);
  // Inserts a template text picked for TableName at the caret, the bound field receiving the result.
  void AddTextFromCommentsClick(TObject* Sender);
  // Unbinds the memo's data source from its data set, then closes.
  void tbCloseClick(TObject* Sender) override;

  TToolButton* tbCancel = nullptr;
  TToolButton* tbPost = nullptr;
  TfwDBCLOBEditor* Memo = nullptr;
  TDataSource* MemoSource = nullptr;
  // Set by a caller that offers template texts.
  std::u16string TableName;

 protected:
  void DoShow() override;

 private:
  // Bound to a caller's field (not to the window's own text).
  bool ShowingField() const;
  bool Editing() const;
  void SetDataButtons(bool aEnabled);
  TDataSet* FContent = nullptr;
};

// A syntax editor window not bound to data.
class TfwSyntaxMemoForm : public TfwForm {
 public:
  TfwSyntaxMemoForm(TComponent* AOwner, TfwSyntaxType aSyntaxType);
  std::u16string ClassName() const override { return u"TfwSyntaxMemoForm"; }

  void CreateGUI() override;

  TfwAfterPostEvent OnAfterPost;
  TfwPopupMenu* SearchMenu = nullptr;
  TfwSyntaxEdit* SyntaxMemo = nullptr;
};

// A syntax editor window bound to a data-set field, with Post and Cancel; registered under
// fwDBSyntaxMemoFormClass for the data-aware code editor.
class TfwDBSyntaxMemoForm : public TfwForm, public IfwDBSyntaxMemoForm {
 public:
  TfwDBSyntaxMemoForm(TComponent* AOwner, TfwSyntaxType aSyntaxType);
  std::u16string ClassName() const override { return u"TfwDBSyntaxMemoForm"; }

  void CreateGUI() override;
  // Another type makes the editor again, keeping its binding.
  void SetSyntaxType(TfwSyntaxType aSyntaxType) override;
  void BindField(TDataSource* aDataSource, const std::u16string& aDataField) override;

  // Post and Cancel, and the editor's modified flag, to aEnabled.
  void SetDataButtons(bool aEnabled);
  // Puts the data set into edit unless it is changing already, posts, then calls OnAfterPost.
  void PostClick(TObject* Sender);
  // Undoes the editor's last change.
  void CancelClick(TObject* Sender);
  // With Post enabled, asks whether to post first; then closes.
  void tbCloseClick(TObject* Sender) override;

  TfwAfterPostEvent OnAfterPost;
  TToolButton* tbCancel = nullptr;
  TToolButton* tbPost = nullptr;
  TfwPopupMenu* SearchMenu = nullptr;
  TfwDBSyntaxEdit* SyntaxMemo = nullptr;

 private:
  void MakeEditor(TfwSyntaxType aSyntaxType);
};

// Registers TfwDBSyntaxMemoForm under fwDBSyntaxMemoFormClass.
void RegisterMemoFormClasses();

}  // namespace kvr
