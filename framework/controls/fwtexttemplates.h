// What the framework's text editors share: the "Add From Template" menu of text snippets (SQL, HTML and
// script sets built in) with the rule for putting a template in at the caret, the code editors'
// completion list filled with SQL words and the catalog's names, and the one font size that every code
// editor and text memo keeps per user. GUI thread only.
#pragma once

#include "platform/rtl/rtlstrings.h"
#include "platform/ui/code/uicompletion.h"
#include "platform/ui/uimenus.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kvr {

// A template ready to put in: its text with every "?" removed and its line breaks ("\r\n", "\r") as
// "\n", and where the caret goes within it: the place of its first "?", or its end when it has none.
struct TfwTemplateInsertion {
  std::u16string Text;
  int32_t CaretOffset = 0;
};
TfwTemplateInsertion PrepareTemplate(std::u16string_view aTemplate);

// The caption of a template's menu item: the template without "?", cut to its first 29 characters,
// and " ..." (also behind short ones).
std::u16string TemplateCaption(std::u16string_view aTemplate);

// The template list of an editor and its submenu "Add From Template" (image 72 of the toolbar images),
// which the editor appends to its pop-up menu. An entry "-" is a separator. Choosing an item calls
// OnTemplateItemClick with the item as sender; the item's Tag is the template's index in the list.
class TfwAddTextTemplatesMenu : public TComponent {
 public:
  explicit TfwAddTextTemplatesMenu(TComponent* aOwner);
  ~TfwAddTextTemplatesMenu() override;
  std::u16string ClassName() const override { return u"TfwAddTextTemplatesMenu"; }

  // Appends a template; the menu shows it only after RefreshMenu.
  void Add(const std::u16string& aString);
  // Append the built-in set and rebuild the menu: SQL 23 entries (3 separators), HTML 15 (2), script 8.
  void AddDefaultSQLStatements();
  void AddDefaultHTMLStatements();
  void AddDefaultPascalStatements();
  // Empties the list; the menu keeps its items until RefreshMenu.
  void Clear();
  int32_t Count() const;
  // The template at Index (raises ERangeError outside the list).
  std::u16string GetItems(int32_t Index) const;
  std::u16string Items(int32_t Index) const { return GetItems(Index); }
  // Rebuilds the submenu from the list: one item per entry, in list order; a separator has neither tag
  // nor handler.
  void RefreshMenu();

  // The submenu, owned by this component.
  TMenuItem* TemplateMenuItem() const { return FTemplateMenuItem; }
  const TNotifyEvent& OnTemplateItemClick() const { return FOnTemplateItemClick; }
  // Rebuilds the menu with the new handler.
  void SetOnTemplateItemClick(TNotifyEvent Value);

 private:
  TNotifyEvent FOnTemplateItemClick;
  std::unique_ptr<TStringList> FList;
  TMenuItem* FTemplateMenuItem = nullptr;
};

// The code editors' completion list: Ctrl+Shift+Space, case-sensitive, tokens ended by "(", ")", "."
// and blank. The Fill operations append to the word list; ClearList empties it.
class TfwSynAutoComplete : public TCompletionList {
 public:
  explicit TfwSynAutoComplete(TComponent* aOwner);
  std::u16string ClassName() const override { return u"TfwSynAutoComplete"; }

  TStrings& AutoCompleteList() { return ItemList(); }
  void ClearList();
  // The 32 query words and search-prompt tokens, then FillSchemaSQL.
  void FillDmlSQL();
  // FillDmlSQL, then the 101 DDL, cursor, catalog-description, edit-rule and system-table phrases.
  void FillDdlSQL();
  // The script language offers no words.
  void FillPascal();
  // While connected: the names of the database's tables, columns (each followed by ", "), functions
  // and views (each followed by a blank), read through the shared query; nothing otherwise.
  virtual void FillSchemaSQL();
};

// The font size of code editors and text memos: "MemoFontSize" of section "GlobalSettings" for the
// current user. While the program is not connected the read answers aDefault and the write does nothing.
int32_t ReadMemoFontSize(int32_t aDefault);
void WriteMemoFontSize(int32_t aSize);
// The size a new code editor or memo starts at: GUILargeFontSize while not connected, else the user's
// MemoFontSize with GUIFontSize as default.
int32_t InitialMemoFontSize();
// "Pick Font Size": asks for a size from 6 to 100, starting at aCurrent; stores the answer as
// MemoFontSize (when connected) and returns it.
int32_t PickMemoFontSize(int32_t aCurrent);

}  // namespace kvr
