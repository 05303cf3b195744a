/*
 * Builds HTML pages from SQL results and open data sets, and fetches the picture bytes that a
 * page's img elements stand for. The methods that take a statement or read a picture field get one
 * shared query from HTMLConverterQuery, refresh it and read its rows; a nested use would replace
 * the result the outer one is still walking. The page and picture methods close that query once
 * their output is complete, while the links page leaves it open. The database object owns the
 * query and a static watcher holds the pointer to it, which a free notification clears.
 * BindHTMLConverterQuery points the query at another connection, and a registered component
 * forwards to the static methods for callers that know only the interface.
 */
#include "framework/documents/kvrhtmlconverter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <utility>

#include "engine/base/kvrstredit.h"
#include "engine/components/kvrcompdatabase.h"
#include "engine/sql/kvrsqlbuild.h"
#include "framework/controls/fwhtmlconverterseam.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/uImageResources.h"
#include "framework/model/fwsystemqueries.h"
#include "platform/component/cmpcomponent.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uipictures.h"

namespace kvr {

namespace {

// Forgets the shared query when whoever owns it frees it.
class THtmlConvQueryWatch : public TComponent {
 public:
  // Has no owner: the single instance is a function-local static, so no other component frees it
  // while it still holds the query pointer.
  THtmlConvQueryWatch() : TComponent(nullptr) {}
  // Not owned here. Null means that no shared query exists and that the next HTMLConverterQuery
  // call has to make one.
  TfwSensitiveQuery* Query = nullptr;
  // Another connection the query reads through while set (BindHTMLConverterQuery).
  std::u16string BoundSession, BoundDatabase;

 protected:
  // Runs for other components being removed as well, hence the identity test before the pointer is
  // cleared. Without this, the next HTMLConverterQuery call would hand out a freed query.
  void Notification(TComponent* AComponent, TOperation Operation) override {
    if (Operation == opRemove && AComponent == Query) Query = nullptr;
    TComponent::Notification(AComponent, Operation);
  }
};

// Built on first use, so there is no dependence on the order in which static objects of different
// files are initialised.
THtmlConvQueryWatch& HtmlConvWatch() {
  static THtmlConvQueryWatch Watch;
  return Watch;
}

// The reserved columns of one result, looked up once per page.
struct THtmlConvColumns {
  // Must be built after the query is open, since the members point at that result's own fields. A
  // null member means the result lacks the column, so test for it before reading. The fields
  // follow the cursor: the same pointers give the new values after Next.
  explicit THtmlConvColumns(const TDataSet& Data)
      : Heading(Data.FindField(htmlcol::Heading)),
        SubHeading(Data.FindField(htmlcol::SubHeading)),
        ID(Data.FindField(htmlcol::ID)),
        LinkTable(Data.FindField(htmlcol::LinkTable)),
        TableName(Data.FindField(htmlcol::TableName)),
        ResourcesID(Data.FindField(htmlcol::ResourcesID)),
        Resource(Data.FindField(htmlcol::Resource)),
        ResourceName(Data.FindField(htmlcol::ResourceName)),
        Title(Data.FindField(htmlcol::Title)),
        Name(Data.FindField(htmlcol::Name)) {}
  TField *Heading, *SubHeading, *ID, *LinkTable, *TableName, *ResourcesID, *Resource, *ResourceName, *Title,
      *Name;
};

// Rebuilds the record link L of the current row. L carries over from the previous row when the result
// has no ID column, as the resource columns then overwrite it.
void HtmlConvRecordLink(const THtmlConvColumns& C, std::u16string& L) {
  // Assigning rather than appending starts the link afresh on each row that has an ID column;
  // otherwise the table names below would pile up from row to row.
  if (C.ID != nullptr) L = C.ID->AsString();
  // ID 5 with LinkTable "Clients" gives "5, Clients". A table name is added only behind an
  // existing link, so an empty ID leaves the row without one.
  if (!L.empty() && C.LinkTable != nullptr) {
    const std::u16string Table = C.LinkTable->AsString();
    if (!Table.empty()) L.append(u", ").append(Table);
  }
  if (!L.empty() && C.TableName != nullptr) {
    const std::u16string Table = C.TableName->AsString();
    if (!Table.empty()) L.append(u", ").append(Table);
  }
  // These three overwrite whatever the ID gave, and the last column present wins: with both
  // ResourcesID and ResourceName in the result, the link is "Resource=" and the name.
  if (C.ResourcesID != nullptr) L = u"ResourcesID=" + C.ResourcesID->AsString();
  if (C.Resource != nullptr) L = u"Resource=" + C.Resource->AsString();
  if (C.ResourceName != nullptr) L = u"Resource=" + C.ResourceName->AsString();
}

// Reserved names that keep a column out of the data columns; compared case included. FileName is not
// among them: it is printed, as a file link.
bool HtmlConvSkippedName(const std::u16string& Name) {
  // Lookup by FindField ignores case but this test does not, so a column called "NAME" serves as
  // the caption and is printed among the data as well.
  static constexpr std::array<std::u16string_view, 10> Names = {
      htmlcol::Heading,   htmlcol::SubHeading,  htmlcol::ID,       htmlcol::LinkTable,
      htmlcol::TableName, htmlcol::ResourcesID, htmlcol::Resource, htmlcol::ResourceName,
      htmlcol::Title,     htmlcol::Name};
  for (std::u16string_view Reserved : Names)
    if (Name == Reserved) return true;
  return false;
}

// A changed, non-empty heading value is printed and remembered; an empty one changes nothing.
void HtmlConvHeading(TField* Field, std::u16string& Last, std::u16string_view Tag, std::u16string& Out) {
  // A null field means the result has no such column.
  if (Field == nullptr) return;
  std::u16string Value = Field->AsString();
  // Last starts out empty and survives empty values: the sequence "A", "A", "", "A", "B" prints
  // "A" once and "B" once.
  if (Value.empty() || Value == Last) return;
  Last = std::move(Value);
  Out.append(u"<").append(Tag).append(u">").append(HtmlFormattingOnly(Last)).append(u"</").append(Tag).append(u">\r");
}

// The target stands inside a quoted attribute and goes through HtmlEscape, while the caption is
// body text and goes through HtmlFormattingOnly. Keep the two apart when changing either.
void HtmlConvAnchor(std::u16string_view Target, std::u16string_view Caption, std::u16string& Out) {
  Out.append(u"<a href=\"")
      .append(HtmlEscape(Target))
      .append(u"\">")
      .append(HtmlFormattingOnly(Caption))
      .append(u"</a>");
}

// The Title or Name of a row, linked to L when there is one. In the multi-line layout a linked title's
// paragraph carries no class, a linked name's does.
void HtmlConvCaption(const TField& Field, std::u16string_view Class, bool ClassWhenLinked,
                     const std::u16string& L, bool Linked, bool LinePerField, std::u16string& Out) {
  const std::u16string Text = Field.AsString();
  if (LinePerField) {
    // ClassWhenLinked is false for Title and true for Name, so only a linked Title gets the bare
    // paragraph. An unlinked one still carries its class.
    if (Linked && !ClassWhenLinked)
      Out += u"<p>";
    else
      Out.append(u"<p classname=\"").append(Class).append(u"\">");
  }
  if (Linked)
    HtmlConvAnchor(L, Text, Out);
  else
    Out += HtmlFormattingOnly(Text);
  // In the single-paragraph layout the row's paragraph is opened and closed by HtmlConvPage, so
  // only a separator is written here.
  Out += LinePerField ? u"</p>\r" : u" \r";
}

// One page of either layout; the multi-line layout gives each field a paragraph of its own.
std::u16string HtmlConvPage(std::u16string_view aSQLStr, std::u16string_view aTitle, bool LinePerField) {
  // Fetched anew for each page and not kept, because HTMLConverterQuery may free the old query and
  // make another after a change of connection.
  TfwSensitiveQuery* Q = HTMLConverterQuery();
  Q->RefreshData(aSQLStr);
  std::u16string Out = u"<html><body>\r";
  if (!aTitle.empty()) Out.append(u"<h1>").append(HtmlFormattingOnly(aTitle)).append(u"</h1>");
  if (Q->Active()) Q->First();
  // The Active test comes first so that Eof is asked only of an open query. A statement that
  // failed to open and one without rows both end in the same text.
  if (!Q->Active() || Q->Eof()) {
    Out += fwHtmlNoRecords;
  } else {
    const THtmlConvColumns C(*Q);
    // Declared outside the loop because the headings are compared with those of earlier rows.
    std::u16string L, LastHeading, LastSubHeading;
    for (; !Q->Eof(); Q->Next()) {
      HtmlConvHeading(C.Heading, LastHeading, u"h1", Out);
      HtmlConvHeading(C.SubHeading, LastSubHeading, u"h2", Out);
      // Has to come before the captions, which are built from L.
      HtmlConvRecordLink(C, L);
      // Trimmed, so that an ID of blanks alone does not turn the Title or Name into a link.
      const bool Linked = !Trim(L).empty();
      if (!LinePerField) Out += u"<p>\r";
      if (C.Title != nullptr) HtmlConvCaption(*C.Title, htmlcol::Title, false, L, Linked, LinePerField, Out);
      if (C.Name != nullptr) HtmlConvCaption(*C.Name, htmlcol::Name, true, L, Linked, LinePerField, Out);
      // Without a caption column the second column carries the link, and is not printed again.
      const TField* Caption = nullptr;
      // Needs a second column, as Fields(1) is read. For columns ID and Town, the row links its
      // Town value to the ID.
      if (C.Title == nullptr && C.Name == nullptr && !L.empty() && Q->FieldCount() >= 2) {
        Caption = Q->Fields(1);
        if (LinePerField)
          Out.append(u"<p classname=\"").append(HtmlEscape(Caption->FieldName())).append(u"\">");
        HtmlConvAnchor(L, Caption->AsString(), Out);
        Out += LinePerField ? u"</p>\r" : u" \r";
      }
      for (int32_t I = 0; I < Q->FieldCount(); ++I) {
        const TField* Field = Q->Fields(I);
        // Caption stays null unless the second column was used as the link, so the comparison then
        // matches no field.
        if (Field == Caption || HtmlConvSkippedName(Field->FieldName())) continue;
        if (CompareText(Field->FieldName(), htmlcol::FileName) == 0) {
          const std::u16string Path = Field->AsString();
          // An empty path makes no link; the column then falls through to the ordinary output
          // below, which in the multi-line layout gives an empty paragraph.
          if (!Path.empty()) {
            // Escaped once and used for both the target and the visible text.
            const std::u16string Shown = HtmlEscape(Path);
            Out += LinePerField ? u"<p classname=\"FileName\">" : u"";
            Out.append(u"<a href=\"FileName=").append(Shown).append(u"\">").append(Shown).append(u"</a>");
            Out += LinePerField ? u"</p>\r" : u" \r";
            continue;
          }
        }
        // FormatFieldValue returns unescaped text, so its result has to pass through
        // HtmlFormattingOnly before it joins the page.
        if (LinePerField)
          Out.append(u"<p classname=\"")
              .append(HtmlEscape(Field->FieldName()))
              .append(u"\">")
              .append(HtmlFormattingOnly(TfwHTMLConverter::FormatFieldValue(*Field)))
              .append(u"</p>\r");
        else
          Out.append(HtmlFormattingOnly(TfwHTMLConverter::FormatFieldValue(*Field))).append(u" \r");
      }
      Out += LinePerField ? u"<hr/>\r" : u"</p>\r";
    }
  }
  Out += u"</body></html>\r";
  // Reached for an empty result too. Nothing may use the column pointers after this, and the page
  // text is already a separate string.
  Q->CloseUnprepare();
  return Out;
}

// The list of links of an open data set, target and caption from the columns given.
std::u16string HtmlConvLinkList(TDataSet& aDataSet, int32_t TargetColumn, int32_t CaptionColumn) {
  std::u16string Out = u"<html><body>";
  if (aDataSet.Active()) aDataSet.First();
  // The test for zero columns keeps Last below from becoming -1.
  if (!aDataSet.Active() || aDataSet.Eof() || aDataSet.FieldCount() == 0) {
    Out += fwHtmlNoRecords;
  } else {
    // A single column is both target and caption.
    const int32_t Last = aDataSet.FieldCount() - 1;
    // Clamping makes a narrow result usable: with one column Last is 0, so the column pairs 0, 1
    // and 1, 0 both become 0, 0.
    const TField* Target = aDataSet.Fields(std::min(TargetColumn, Last));
    const TField* Caption = aDataSet.Fields(std::min(CaptionColumn, Last));
    for (; !aDataSet.Eof(); aDataSet.Next())
      Out.append(u" <a HREF = \"")
          .append(HtmlEscape(Target->AsString()))
          .append(u"\"> ")
          .append(HtmlEscape(Caption->AsString()))
          .append(u",</a> ");
  }
  Out += u"</body></html>";
  return Out;
}

// A missing column reads as empty text, so a links statement may leave out columns it has no use
// for.
std::u16string HtmlConvText(const TDataSet& Data, std::u16string_view Name) {
  const TField* Field = Data.FindField(Name);
  return Field != nullptr ? Field->AsString() : std::u16string();
}

// Default stands in for a missing column only; a column that is present gives its own AsInteger
// value.
int32_t HtmlConvInteger(const TDataSet& Data, std::u16string_view Name, int32_t Default) {
  const TField* Field = Data.FindField(Name);
  return Field != nullptr ? Field->AsInteger() : Default;
}

}  // namespace

std::u16string TfwHTMLConverter::DatasetToHTMLWithLinks(std::u16string_view aSQLStr,
                                                        std::u16string_view aTitle) {
  return HtmlConvPage(aSQLStr, aTitle, false);
}

std::u16string TfwHTMLConverter::DatasetToHTMLWithLinksLinePerField(std::u16string_view aSQLStr,
                                                                    std::u16string_view aTitle) {
  return HtmlConvPage(aSQLStr, aTitle, true);
}

std::u16string TfwHTMLConverter::DatasetToHTMLWithLinks(TDataSet& aDataSet) {
  return HtmlConvLinkList(aDataSet, 0, 1);
}

std::u16string TfwHTMLConverter::BOListDatasetToHTMLWithLinks(TDataSet& aDataSet) {
  return HtmlConvLinkList(aDataSet, 1, 0);
}

std::u16string TfwHTMLConverter::LinksSQLToHTML(std::u16string_view aSQLStr, std::u16string_view aTitle) {
  // The rows are collected apart from the page frame. When the query does not open, or has no
  // rows, the page still has its title and this one rule.
  std::u16string B = u"<hr/>";
  TfwSensitiveQuery* Q = HTMLConverterQuery();
  Q->RefreshData(aSQLStr);
  if (Q->Active()) {
    for (Q->First(); !Q->Eof(); Q->Next()) {
      // Escaped here once, because the text is used in two targets and in the visible "Link to"
      // text. Escaping it again further down would show the entities themselves.
      const std::u16string Table = HtmlEscape(HtmlConvText(*Q, u"LinkTable"));
      const std::u16string ID = IntToStr(HtmlConvInteger(*Q, u"ID", 0));
      const int32_t Icon = HtmlConvInteger(*Q, u"Icon", -1);
      // A row without a LinkTable gets no picture and no "Link to" text, but its name entry below
      // is still written.
      if (!Table.empty())
        B.append(u"<a HREF=\"")
            .append(Table)
            .append(u",")
            .append(ID)
            .append(u"\"><img src=\"")
            .append(IntToStr(Icon))
            .append(u"\"></a><b>   Link to ")
            .append(Table)
            .append(u". </b>");
      std::u16string Name = HtmlConvText(*Q, u"Name");
      // The presence of the FullName column decides, not its content: it replaces Name even when
      // blank, and a blank outcome then falls back to the first column.
      if (Q->FindField(u"FullName") != nullptr) Name = HtmlConvText(*Q, u"FullName");
      if (Trim(Name).empty() && Q->FieldCount() > 0) Name = Q->Fields(0)->AsString();
      B.append(HtmlEscape(HtmlConvText(*Q, u"LinkType")))
          .append(u" <a HREF=\"")
          .append(Table)
          .append(u",")
          .append(ID)
          .append(u"\">")
          .append(HtmlEscape(Name))
          .append(u"</a><br/>")
          .append(HtmlEscape(HtmlConvText(*Q, u"Strength")))
          .append(u" \r<a HREF=\"Links,")
          .append(IntToStr(HtmlConvInteger(*Q, u"LinkID", 0)))
          .append(u"\"><img src=\"144\"></a><hr/>\r");
    }
  }
  std::u16string Out = u"<html><body><h4>";
  Out.append(HtmlEscape(aTitle)).append(u"</h4>").append(B).append(u"</body></html>");
  return Out;
}

std::vector<uint8_t> TfwHTMLConverter::ReturnImageData(int32_t aID, std::u16string_view aFieldName,
                                                       std::u16string_view aTableName) {
  TfwSensitiveQuery* Q = HTMLConverterQuery();
  std::u16string SQL = u" SELECT ";
  // Table and field names cannot be passed as statement parameters, so they are quoted into the
  // text; the ID is an integer and needs no quoting.
  SQL.append(QuoteIdentifier(aFieldName))
      .append(u" FROM ")
      .append(QuoteIdentifier(aTableName))
      .append(u" WHERE ID = ")
      .append(IntToStr(aID))
      .append(u" ");
  Q->RefreshData(SQL);
  std::vector<uint8_t> Bytes;
  if (Q->Active()) {
    Q->First();
    // Eof right after First means that no row has this ID, and Bytes stays empty.
    if (!Q->Eof() && Q->FieldCount() > 0) Bytes = Q->Fields(0)->AsBytes();
  }
  // Bytes is a vector of its own, so the query can be closed before it is returned.
  Q->CloseUnprepare();
  return Bytes;
}

std::vector<uint8_t> TfwHTMLConverter::ReturnIconData(int32_t aImageID) {
  // Reads the framework's image list, not the database. The null test turns an unknown image into
  // an empty vector.
  const TJPEGImage* Picture = ImageResources().FrameworkImageJPG(aImageID);
  return Picture != nullptr ? Picture->SaveToBytes() : std::vector<uint8_t>();
}

int32_t TfwHTMLConverter::ImageSourceID(std::u16string_view aSource) {
  std::u16string Source(aSource);
  // Folded serves only to find the position; the characters are removed from the unfolded copy.
  const std::u16string Folded = FoldCase(Source);
  if (const size_t At = Folded.find(u"id="); At != std::u16string::npos) Source.erase(At, 3);
  // Ten digits are as many as INT32_MAX has, and they fit easily in the 64-bit Value, so the loop
  // cannot overflow.
  if (Source.empty() || Source.size() > 10) return 0;
  int64_t Value = 0;
  for (char16_t C : Source) {
    // Signs, blanks and a second "ID=" are refused here: "ID=42" gives 42, while "ID=-42" and "ID=
    // 42" give 0.
    if (C < u'0' || C > u'9') return 0;
    Value = Value * 10 + (C - u'0');
  }
  // The range is checked before narrowing: "2147483647" is accepted, "2147483648" gives 0.
  return Value > 0 && Value <= INT32_MAX ? static_cast<int32_t>(Value) : 0;
}

std::u16string TfwHTMLConverter::StripHTMLControlChars(std::u16string_view aText) {
  // In this order: the capital accented rows come before any lower-case form could match, and the
  // comparison ignores case, so "&eacute;" also becomes "E".
  static constexpr std::pair<std::u16string_view, std::u16string_view> Entities[] = {
      {u"&amp;", u"&"},        {u"&gt;", u">"},     {u"&nbsp;", u"\n\r"},   {u"&nblt", u"<"},
      {u"&lt;", u"<"},         {u"=20", u""},       {u"&reg;", u" TM "},    {u"&copy;", u" Copyright "},
      {u"&pound;", u"\u00A3"}, {u"&yen;", u"YEN"},  {u"&euro;", u"EURO"},   {u"&deg;", u" degrees"},
      {u"&para;", u""},        {u"&middot;", u"*"}, {u"&divide;", u"/"},    {u"&iexcl;", u"i"},
      {u"&cent;", u"c"},       {u"&sect;", u""},    {u"&uml;", u""},        {u"&not;", u""},
      {u"&plusmn;", u"+/-"},   {u"&acute;", u""},   {u"&micro;", u"micro"}, {u"&cedil;", u""},
      {u"&iquest;", u"?"},     {u"&Agrave;", u"A"}, {u"&Aacute;", u"A"},    {u"&Acirc;", u"A"},
      {u"&Atilde;", u"A"},     {u"&Auml;", u"A"},   {u"&Aring;", u"A"},     {u"&AElig;", u"AE"},
      {u"&Ccedil;", u"C"},     {u"&Egrave;", u"E"}, {u"&Eacute;", u"E"},    {u"&Ecirc;", u"E"},
      {u"&Euml;", u"E"},       {u"&Igrave;", u"I"}, {u"&Iacute;", u"I"},    {u"&Icirc;", u"I"},
      {u"&Iuml;", u"I"},       {u"&Ntilde;", u"N"}, {u"&Ograve;", u"O"},    {u"&Oacute;", u"O"},
      {u"&Ocirc;", u"O"},      {u"&Otilde;", u"O"}, {u"&Ouml;", u"O"},      {u"&Oslash;", u"O"},
      {u"&Yuml;", u"Y"},       {u"&szlig;", u"SS"}, {u"&8217;", u"'"},      {u"&8211;", u"\""},
  };
  std::u16string Text(aText);
  // Each pass works on the result of the one before, so moving a row can change the outcome:
  // "&amp;gt;" first becomes "&gt;" and then ">".
  for (const auto& [Entity, Plain] : Entities) Text = ReplaceAllStr(Text, Entity, Plain, true);
  return Text;
}

std::u16string TfwHTMLConverter::FormatFieldValue(const TField& aField) {
  // Tested before the type, so that an unset Boolean prints nothing rather than "Yes" or "No".
  if (aField.IsNull()) return {};
  switch (aField.DataType()) {
    case ftBoolean:
      return aField.AsBoolean() ? u"Yes" : u"No";
    case ftFloat:
    case ftSingle:
      // Optional decimals: with English separators 1234.5 gives "1,234.5", whereas the currency
      // format below always writes two and gives "£1,234.50".
      return FormatFloat(u"#,###.##", aField.AsFloat());
    case ftCurrency:
    case ftBCD:
      return FormatFloat(u"\u00A3#,###.00", aField.AsCurrency().ToDouble());
    default:
      return aField.AsString();
  }
}

TfwSensitiveQuery* HTMLConverterQuery() {
  THtmlConvQueryWatch& Watch = HtmlConvWatch();
  TfwDBObject* Database = DBObject();
  // A binding takes precedence over the database object's own connection, and this branch returns
  // before the connection check further down could undo it.
  if (!Watch.BoundSession.empty()) {
    if (Watch.Query == nullptr) {
      Watch.Query = Make<TfwSensitiveQuery>(Database);
      // Asks for the notification that clears Watch.Query. It has to be repeated for each query
      // made, as here and at the end of this function.
      Watch.Query->FreeNotification(&Watch);
    }
    // Retargets only when the names differ, so repeated calls under one binding keep an open
    // result intact.
    if (Watch.Query->SessionName() != Watch.BoundSession || Watch.Query->DatabaseName() != Watch.BoundDatabase) {
      // Closed first, because an open or prepared statement still belongs to the connection being
      // left.
      Watch.Query->CloseUnprepare();
      Watch.Query->SetSessionName(Watch.BoundSession);
      Watch.Query->SetDatabaseName(Watch.BoundDatabase);
    }
    return Watch.Query;
  }
  // A query binds to the connection there is when it is made: one made before this connection (or
  // before any) is made again under it.
  if (Watch.Query != nullptr && Database->Connected() &&
      (Watch.Query->SessionName() != Database->SessionName() ||
       Watch.Query->DatabaseName() != Database->DB()->DatabaseName()))
    FreeHTMLConverterQuery();
  // Owned by the database object, so that it goes before the connection it is bound to.
  if (Watch.Query == nullptr) {
    // Also reached straight after the free above, whose notification has set the pointer back to
    // null.
    Watch.Query = Make<TfwSensitiveQuery>(Database);
    Watch.Query->FreeNotification(&Watch);
  }
  return Watch.Query;
}

// Binding only records the names; the query itself is switched at the next HTMLConverterQuery
// call. Results read through the earlier connection should therefore be finished with before that
// call.
void BindHTMLConverterQuery(std::u16string_view aSessionName, std::u16string_view aDatabaseName) {
  THtmlConvQueryWatch& Watch = HtmlConvWatch();
  const bool Unbinding = aSessionName.empty();
  Watch.BoundSession = aSessionName;
  // The database name is dropped when unbinding, whatever was passed, since it has meaning only
  // together with a session.
  Watch.BoundDatabase = Unbinding ? std::u16string() : std::u16string(aDatabaseName);
  // Bound back: the next use makes the query again under the database object's connection.
  if (Unbinding) FreeHTMLConverterQuery();
}

void FreeHTMLConverterQuery() {
  // Does not clear the pointer itself: Free triggers the watcher's Notification, which does. A
  // second call then finds null and does nothing.
  if (TfwSensitiveQuery* Query = HtmlConvWatch().Query) Query->Free();
}

namespace {

// The converter as the controls below reach it.
class TfwHTMLConverterComponent : public TComponent, public IfwHTMLConverter {
 public:
  // Holds no state of its own; each call goes to a static method, so several instances still share
  // the one query.
  explicit TfwHTMLConverterComponent(TComponent* AOwner) : TComponent(AOwner) {}
  // Reports the name of the static class, not that of this C++ type.
  std::u16string ClassName() const override { return u"TfwHTMLConverter"; }
  std::u16string DatasetToHTMLWithLinks(std::u16string_view aSQLStr, std::u16string_view aTitle) override {
    return TfwHTMLConverter::DatasetToHTMLWithLinks(aSQLStr, aTitle);
  }
  std::u16string BOListDatasetToHTMLWithLinks(TDataSet& aDataSet) override {
    return TfwHTMLConverter::BOListDatasetToHTMLWithLinks(aDataSet);
  }
  std::u16string LinksSQLToHTML(std::u16string_view aSQLStr, std::u16string_view aTitle) override {
    return TfwHTMLConverter::LinksSQLToHTML(aSQLStr, aTitle);
  }
};

}  // namespace

void RegisterHTMLConverterClass() {
  // Hands over a factory only; no converter is built and no query is made at this point. Call it
  // before a control asks for the class.
  RegisterClass(fwHTMLConverterClass,
                [](TComponent* Owner) { return std::make_unique<TfwHTMLConverterComponent>(Owner); });
}

}  // namespace kvr
