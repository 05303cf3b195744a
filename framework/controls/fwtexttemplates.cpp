/*
 * Supplies text editors with insertable templates, completion words and one stored font size.
 * Templates are kept in a string list that RefreshMenu turns into menu items; each clickable item
 * carries its template's index, so that a click handler can get the raw text from GetItems and
 * have PrepareTemplate turn it into the text and caret position to insert. Add and Clear change
 * only the list, and the menu follows at the next RefreshMenu. The completion list is filled from
 * fixed words and, when a database is connected, from the names in its catalog. The font size
 * functions also depend on that connection and fall back to settings or to the caller's value
 * without it.
 */
#include "framework/controls/fwtexttemplates.h"

#include "framework/data/fwquery.h"
#include "framework/data/fwsysini.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"

#include <array>

namespace kvr {

namespace {

// Counted in characters after the caret mark is taken out and before " ..." is added, so a caption
// has at most 33 characters.
constexpr int32_t TemplateCaptionLength = 29;
constexpr int32_t TemplateMenuImage = 72;
// Reading and writing the font size share this section and the ident below. Changing either one
// leaves sizes that are already stored unread.
constexpr std::u16string_view MemoFontSection = u"GlobalSettings";
constexpr std::u16string_view MemoFontIdent = u"MemoFontSize";

// "?" marks the caret's place; "\r" is a line break as the templates were written.
constexpr std::array<std::u16string_view, 23> DefaultSQLTemplates = {
      u"SELECT \r  ? \r\nFROM \rWHERE ",
      u"  LEFT JOIN ? ON ( = .ID) \r",
      u"GROUP BY ?\r",
      u"HAVING ?\r",
      u"-",
      u"COALESCE(? , 0) AS \"\",  \r",
      u"IF(? THEN  ELSE ) AS \"\", \r",
      u"CAST(? AS ) AS \"\", \r",
      u"EXTRACT(? FROM ) AS \"\",  \r",
      u"REPLACE('?' WITH '' IN  ) AS \"\",  \r",
      u"SUBSTRING(? FROM  FOR ) AS \"\",  \r",
      u"-",
      u"WHERE ?DateDone BETWEEN DATE [MinDate] AND DATE [MaxDate] \r",
      u"WHERE ?DateDone >= Current_Date - INTERVAL '1' MONTH \r",
      u"WHERE (?DateDone BETWEEN CAST([MinDate] AS TIMESTAMP) AND CAST([MaxDate] AS TIMESTAMP)",
      u"WHERE ?TimeDone >= Current_Timestamp - INTERVAL '1' MONTH  \r",
      u"WHERE ?ID = %d  \r",
      u"WHERE ?ID IN   \r      (SELECT \r       FROM \r      )",
      u"-",
      u"CREATE PROCEDURE \"?\" (IN aID INTEGER)\rBEGIN\r\rEND",
      u"   DECLARE Crsr CURSOR FOR Stmt;",
      u"   DECLARE Result VARCHAR; ",
      u" CREATE TABLE \"?\" \r( \r\"ID\" INTEGER DEFAULT UID() NOT NULL, \rCONSTRAINT \"PrimaryKey\" PRIMARY KEY (\"ID\"), \r)",
};

// Most entries put the mark straight behind an opening tag, so typing starts inside the element
// and before its &nbsp;. An entry "-" becomes a separator in the menu.
constexpr std::array<std::u16string_view, 15> DefaultHTMLTemplates = {
      u"\r<p>?&nbsp;</p>\r",
      u"<h1>?&nbsp;</h1>\r",
      u"<h2>?&nbsp;</h2>\r",
      u"<h3>?&nbsp;</h3>\r",
      u"<h4>?&nbsp;</h4>\r",
      u"-",
      u"<p class=\"tip\">?&nbsp;</p>\r",
      u"<p class=\"ImgCaption\">?&nbsp;</p>\r",
      u"<p class=\"SQLScript\">?v</p>\r",
      u"-",
      u"<p><img src=\"ID=?\">&nbsp;</p>\r",
      u"<table class=\"TwoColTable\"><tbody>\r<tr><td><p>?&nbsp;</p></td>\r<td><p>&nbsp;</p></td></tr>\r</tbody></table>\r\r",
      u"<tr><td><p>?&nbsp;</p></td>\r<td><p>&nbsp;</p></td></tr>\r",
      u"<ol>\r<li>?&nbsp;</li>\r</ol>\r",
      u"<ul>\r<li>?&nbsp;</li>\r</ul>\r",
};

// None of these has a "?", so the caret lands behind the inserted text: RunSQL('') with its space
// and line break is 12 characters long and gives offset 12.
constexpr std::array<std::u16string_view, 8> DefaultPascalTemplates = {
      u"for i:= 0 to  do \r  begin \r    \r  end; \r",
      u"for i:= 0 to DM.RecordCount - 1 do \r  begin \r    \r    Q.Next;\r  end; \r",
      u"Q.FieldByName('').AsString \r",
      u"Q.FieldByName('').AsFloat \r",
      u"Q.FieldByName('').AsInteger \r",
      u"Q.FieldByName('').AsDateTime \r",
      u"RunSQL('') \r",
      u"RunSQL(' UPDATE ') \r      SET  = \r      WHERE ID = ",
};

// Query words and the search-prompt tokens of the framework's SQL.
constexpr std::array<std::u16string_view, 32> DmlWords = {
      u"SELECT ",
      u"FROM ",
      u"WHERE ",
      u"HAVING ",
      u"LEFT JOIN ",
      u"GROUP BY ",
      u"ORDER BY ",
      u"RANGE  TO  ",
      u"DISTINCT ",
      u"UNION ALL ",
      u"BETWEEN  AND  ",
      u"BETWEEN DATE [MinDate] AND DATE [MaxDate] ",
      u"COALESCE( ",
      u"COALESCE( , '')",
      u"Current_Date ",
      u"Current_Timestamp ",
      u"[MinDate] ",
      u"[MaxDate] ",
      u"[CurrentUser] ",
      u"[LU <resourcename>] ",
      u"[STR 'Prompt Text'] ",
      u"[BO <tablename>] ",
      u"[LUTypes <fieldname>, <tablename>] ",
      u"[LUStatus <tablename>] ",
      u"[INT 'Prompt text'] ",
      u"[BOOL ] ",
      u"[LUSTR <resourcename>] ",
      u"INTERVAL '1' YEAR ",
      u"INTERVAL '1' MONTH ",
      u"INTERVAL '1' DAY ",
      u"INTERVAL '1' HOUR ",
      u"INTERVAL '1' SECOND ",
};

// Column types, cursors, object statements, catalog descriptions, edit rules and system tables.
constexpr std::array<std::u16string_view, 101> DdlWords = {
      u"GENERATED ALWAYS AS ",
      u"COMPUTED ALWAYS AS ",
      u"DEFAULT ",
      u"DEFAULT Current_Date ",
      u"DEFAULT Current_Timestamp ",
      u"DECLARE ",
      u"VARCHAR(30) ",
      u"VARCHAR(200) ",
      u"VARCHAR(500) ",
      u"BOOLEAN ",
      u"BOOLEAN DEFAULT true NOT NULL ",
      u"BOOLEAN DEFAULT false NOT NULL ",
      u"DEFAULT true NOT NULL ",
      u"DEFAULT false NOT NULL ",
      u"INTEGER ",
      u"FLOAT(7, 2) DEFAULT 0 NOT NULL ",
      u"FLOAT(7, 2) ",
      u"DECIMAL(19, 4) DEFAULT 0 NOT NULL",
      u"DECIMAL(19, 4) ",
      u"TIMESTAMP ",
      u"RETURN ",
      u"RETURN Result;",
      u"CONSTRAINT \"<fieldname>\" FOREIGN KEY (\"<fieldname>\") REFERENCES \"<tablename>\" (\"ID\") ",
      u"DECLARE Crsr CURSOR FOR Stmt; ",
      u"Crsr CURSOR FOR Stmt; ",
      u"OPEN Crsr ",
      u"OPEN Crsr USING ",
      u"CLOSE Crsr; ",
      u"PREPARE Stmt USING ",
      u"CREATE TABLE ",
      u"ALTER TABLE ",
      u"DROP TABLE ",
      u"RENAME TABLE  TO ",
      u"CREATE FUNCTION ",
      u"ALTER FUNCTION ",
      u"DROP FUNCTION ",
      u"RENAME FUNCTION  TO ",
      u"CREATE INDEX ",
      u"ALTER INDEX ",
      u"DROP INDEX ",
      u"RENAME INDEX  TO ",
      u"CREATE PROCEDURE ",
      u"ALTER PROCEDURE ",
      u"DROP PROCEDURE ",
      u"RENAME PROCEDURE  TO ",
      u"CREATE STORE ",
      u"ALTER STORE ",
      u"DROP STORE ",
      u"RENAME STORE  TO ",
      u"CREATE VIEW ",
      u"ALTER VIEW ",
      u"DROP VIEW ",
      u"RENAME VIEW  TO ",
      u"ADD COLUMN ",
      u"ALTER COLUMN ",
      u"DROP COLUMN ",
      u"RENAME COLUMN  TO ",
      u"ADD CONSTRAINT ",
      u"ALTER CONSTRAINT ",
      u"DROP CONSTRAINT ",
      u"RENAME CONSTRAINT ",
      u"DELETE FROM ",
      u"UPDATE ",
      u"EXCEPTION RAISE ERROR CODE 20001 MESSAGE ' ",
      u"EXECUTE IMMEDIATE ",
      u"FETCH FIRST FROM Crsr(') INTO ",
      u"FETCH NEXT FROM Crsr(') INTO ",
      u"PREPARE Stmt FROM",
      u"OPEN Crsr USING",
      u"DESCRIPTION '' ",
      u"DESCRIPTION '[Properties]' ",
      u"DESCRIPTION 'Parent' ",
      u"DESCRIPTION 'Default' ",
      u"DESCRIPTION 'Distinct' ",
      u"DESCRIPTION 'ReuseLast' ",
      u"DESCRIPTION 'Dependent, <resourcename>, <masterfield>, <optionalmastertable>' ",
      u"DESCRIPTION 'Custom, <mastertable>, resourcename>' ",
      u"DESCRIPTION 'CurrentUser' ",
      u"ReuseLast=1 ",
      u"CurrentUser=1 ",
      u"SecurityLevelEdit=10 ",
      u"SecurityLevelInsert=10 ",
      u"SecurityLevelDelete=10 ",
      u"OnlyAuthorEdits=1 ",
      u"OnlyAuthorDeletes=1 ",
      u"LockIfCompleteSecurityLevel=101 ",
      u"AddForecasts=1 ",
      u"AddDuplicateRecord=1 ",
      u"AddDataExport=1 ",
      u"Information.Stores ",
      u"Information.Tables ",
      u"Information.TableColumns ",
      u"Information.Triggers ",
      u"Information.Functions ",
      u"Information.Procedures ",
      u"Configuration.ServerSession ",
      u"Configuration.LoggedStatements ",
      u"Configuration.LogEvents ",
      u"Configuration.Databases ",
      u"Configuration.Jobs ",
      u"Configuration.Files ",
};

// The array size is deduced, so tables of different lengths share this one function. Words are
// appended to what the list already holds.
template <size_t N>
void AddAll(TStrings& aList, const std::array<std::u16string_view, N>& aWords) {
  for (std::u16string_view W : aWords) aList.Add(std::u16string(W));
}

}  // namespace

// Splits a raw template into the text to insert and the caret's offset within it. "GROUP BY ?\r"
// gives "GROUP BY \n" with offset 9, the place where the mark stood.
TfwTemplateInsertion PrepareTemplate(std::u16string_view aTemplate) {
  TfwTemplateInsertion Result;
  Result.Text.reserve(aTemplate.size());
  int32_t Caret = -1;
  for (size_t I = 0; I < aTemplate.size(); ++I) {
    const char16_t C = aTemplate[I];
    if (C == u'?') {
      // The offset is measured in the output and not in the template, so it stays right after
      // dropped marks and shortened line breaks. Only the first "?" sets it; later ones are
      // removed without effect, which means a template cannot insert a literal question mark.
      if (Caret < 0) Caret = static_cast<int32_t>(Result.Text.size());
      continue;
    }
    // A lone "\n" is copied as it is further down, so all three forms of line break come out as
    // "\n".
    if (C == u'\r') {
      // "\r\n" is one line break, as is a "\r" alone.
      if (I + 1 < aTemplate.size() && aTemplate[I + 1] == u'\n') ++I;
      Result.Text += u'\n';
      continue;
    }
    Result.Text += C;
  }
  // Without a "?" the caret goes behind what was put in.
  Result.CaretOffset = Caret >= 0 ? Caret : static_cast<int32_t>(Result.Text.size());
  return Result;
}

// Makes the menu text of a template. "WHERE ?DateDone BETWEEN DATE [MinDate] ..." loses its mark,
// is cut after 29 characters and becomes "WHERE DateDone BETWEEN DATE [ ...".
std::u16string TemplateCaption(std::u16string_view aTemplate) {
  std::u16string Caption;
  for (char16_t C : aTemplate) {
    if (C != u'?') Caption += C;
  }
  if (Caption.size() > static_cast<size_t>(TemplateCaptionLength)) Caption.resize(TemplateCaptionLength);
  // The dots are added to short templates too, so they do not tell whether anything was cut off.
  return Caption + u" ...";
}

// ---- TfwAddTextTemplatesMenu ----

TfwAddTextTemplatesMenu::TfwAddTextTemplatesMenu(TComponent* aOwner)
    : TComponent(aOwner), FList(std::make_unique<TStringList>()) {
  // This one item lives as long as the component. RefreshMenu replaces only the entries below it,
  // so it can stay in a host menu while the templates change.
  FTemplateMenuItem = Make<TMenuItem>(this);
  FTemplateMenuItem->SetCaption(u"Add From Template");
  FTemplateMenuItem->SetImageIndex(TemplateMenuImage);
}

TfwAddTextTemplatesMenu::~TfwAddTextTemplatesMenu() = default;

// The menu is not rebuilt here, so that many templates can be added and followed by a single
// RefreshMenu.
void TfwAddTextTemplatesMenu::Add(const std::u16string& aString) { FList->Add(aString); }

void TfwAddTextTemplatesMenu::AddDefaultSQLStatements() {
  // The templates are appended without clearing, so own and default templates can be mixed, and a
  // second call lists the defaults twice.
  AddAll(*FList, DefaultSQLTemplates);
  RefreshMenu();
}

void TfwAddTextTemplatesMenu::AddDefaultHTMLStatements() {
  AddAll(*FList, DefaultHTMLTemplates);
  RefreshMenu();
}

void TfwAddTextTemplatesMenu::AddDefaultPascalStatements() {
  AddAll(*FList, DefaultPascalTemplates);
  RefreshMenu();
}

// The old menu items stay until RefreshMenu runs, and their tags then point into an emptied list.
void TfwAddTextTemplatesMenu::Clear() { FList->Clear(); }

int32_t TfwAddTextTemplatesMenu::Count() const { return FList->Count(); }

// Index is the position in the whole list with separators counted, the same number RefreshMenu
// stores in an item's tag.
std::u16string TfwAddTextTemplatesMenu::GetItems(int32_t Index) const { return FList->Strings(Index); }

void TfwAddTextTemplatesMenu::RefreshMenu() {
  // Items are taken from the end until none is left. Each is removed from the menu before it is
  // freed, so the menu never holds a dead item.
  while (FTemplateMenuItem->Count() > 0) {
    TMenuItem* Old = FTemplateMenuItem->Items(FTemplateMenuItem->Count() - 1);
    FTemplateMenuItem->Remove(Old);
    Old->Free();
  }
  for (int32_t I = 0; I < FList->Count(); ++I) {
    const std::u16string& Template = FList->Strings(I);
    auto* Item = Make<TMenuItem>(this);
    if (Template == u"-") {
      Item->SetCaption(u"-");
    } else {
      Item->SetCaption(TemplateCaption(Template));
      // Separators take up an index as well. With only the default SQL templates loaded the first
      // "-" is entry 4, so the COALESCE item after it gets tag 5.
      Item->SetTag(I);
      // Each item gets its own copy of the handler as it is at this moment; separators get neither
      // handler nor tag.
      Item->OnClick = FOnTemplateItemClick;
    }
    FTemplateMenuItem->Add(Item);
  }
}

void TfwAddTextTemplatesMenu::SetOnTemplateItemClick(TNotifyEvent Value) {
  FOnTemplateItemClick = std::move(Value);
  // Existing items still hold the former handler, so they are built anew to take over this one.
  RefreshMenu();
}

// ---- TfwSynAutoComplete ----

TfwSynAutoComplete::TfwSynAutoComplete(TComponent* aOwner) : TCompletionList(aOwner) {
  // The list opens with Ctrl+Shift+Space. Matching heeds case, so the words have to be typed the
  // way they are listed, with SQL keywords in capitals.
  SetShortCut(VK_SPACE, TShiftState{ssCtrl, ssShift});
  SetCaseSensitive(true);
  // A bracket, a dot or a space ends the word being completed, so a column name typed after a
  // table name and its dot is matched by itself.
  SetEndOfTokenChr(u"(). ");
}

void TfwSynAutoComplete::ClearList() { ItemList().Clear(); }

void TfwSynAutoComplete::FillDmlSQL() {
  AddAll(ItemList(), DmlWords);
  // Catalog names come after the fixed words, and without a connection the fixed words are all
  // there is.
  FillSchemaSQL();
}

void TfwSynAutoComplete::FillDdlSQL() {
  // The larger list already includes the query words and catalog names. Calling FillDmlSQL as well
  // would add them twice, since neither method clears the list; ClearList does that.
  FillDmlSQL();
  AddAll(ItemList(), DdlWords);
}

void TfwSynAutoComplete::FillPascal() {}

void TfwSynAutoComplete::FillSchemaSQL() {
  if (!DatabaseConnected) return;
  struct TCatalogList {
    std::u16string_view SQL;
    // Put behind each name so that typing can go on at once: columns get a comma and a space for
    // the next column, the other kinds a single space.
    std::u16string_view After;
  };
  // The same column name can occur in many tables, so DISTINCT keeps it to one entry in the word
  // list.
  static constexpr TCatalogList Lists[] = {
      {u" SELECT Name FROM Information.Tables ", u" "},
      {u" SELECT DISTINCT Name FROM Information.TableColumns ", u", "},
      {u" SELECT DISTINCT Name FROM Information.Functions ", u" "},
      {u" SELECT DISTINCT Name FROM Information.Views ", u" "},
  };
  TfwQuery* Q = ExecQ();
  TStrings& Words = ItemList();
  for (const TCatalogList& L : Lists) {
    Q->RefreshData(L.SQL);
    // A catalog query that did not open is skipped, and the remaining ones still add their names.
    if (!Q->Active()) continue;
    for (Q->First(); !Q->Eof(); Q->Next()) Words.Add(Q->Fields(0)->AsString() + std::u16string(L.After));
  }
  // One query object serves all the statements in turn, so it is closed once, after the last of
  // them.
  Q->CloseUnprepare();
}

// ---- The shared font size ----

int32_t ReadMemoFontSize(int32_t aDefault) {
  // The stored value sits behind the database connection, so without one the caller's default is
  // returned unchanged.
  if (!DatabaseConnected) return aDefault;
  return SysIni()->ReadInteger(MemoFontSection, MemoFontIdent, aDefault, true);
}

void WriteMemoFontSize(int32_t aSize) {
  // Without a connection the size is dropped silently; it then holds only for the editor that
  // asked for it.
  if (!DatabaseConnected) return;
  SysIni()->WriteInteger(MemoFontSection, MemoFontIdent, aSize, true);
}

int32_t InitialMemoFontSize() {
  TfwSystemSettingsObject& Settings = SystemSettingsObject();
  // With a connection the stored size wins, and GUIFontSize serves as its default until one has
  // been stored. Without a connection GUILargeFontSize is used instead.
  return DatabaseConnected ? ReadMemoFontSize(Settings.GUIFontSize) : Settings.GUILargeFontSize;
}

int32_t PickMemoFontSize(int32_t aCurrent) {
  const int32_t Size = GlobalDialogs()->GetIntegerFromUser(u"Pick Font Size", aCurrent, 100, 6);
  // The size is stored before it is returned, so editors that later start from InitialMemoFontSize
  // use it too. Editors already open are not told, and the caller has to apply the result to its
  // own.
  WriteMemoFontSize(Size);
  return Size;
}

}  // namespace kvr
