/*
 * Turns a report template into XML text and back, and looks up bands and objects in it.
 * ReadReportTemplate checks the root element and version, ReadBody walks the fixed nesting below
 * it, and a TAttributeReader per element checks the values. Apart from a band's Kind, fields equal
 * to their defaults are left out when writing and keep their defaults when absent on reading, so a
 * changed default changes the meaning of saved templates.
 */
#include "platform/ui/report/reporttemplate.h"

#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uipeer.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cmath>
#include <optional>

namespace kvr {

namespace {

// WriteReportTemplate spells the same name out as a literal, so both must change together.
constexpr std::u16string_view RootElement = u"KvrReport";
// No page is wider or higher than a metre; no font is larger than 400 points.
constexpr double MaxLength = 1000;

// Pairs a word stored in templates with an enum value, so renaming a word makes saved texts
// unreadable. The first entry of a table also serves as NameOf's fallback.
struct TNamed {
  const char16_t* Name;
  uint8_t Value;
};
constexpr TNamed BandKinds[] = {{u"ReportTitle", bkReportTitle}, {u"PageHeader", bkPageHeader},
                                {u"GroupHeader", bkGroupHeader}, {u"MasterData", bkMasterData},
                                {u"GroupFooter", bkGroupFooter}, {u"PageFooter", bkPageFooter},
                                {u"Summary", bkSummary}};
constexpr TNamed ObjectKinds[] = {
    {u"Text", rokText}, {u"Line", rokLine}, {u"Rect", rokRect}, {u"Picture", rokPicture}, {u"CrossTab", rokCrossTab}};
constexpr TNamed Papers[] = {{u"A4", ppA4}, {u"A3", ppA3}, {u"A5", ppA5}, {u"Letter", ppLetter}, {u"Legal", ppLegal}};
constexpr TNamed Orientations[] = {{u"Portrait", poPortrait}, {u"Landscape", poLandscape}};
constexpr TNamed Aligns[] = {{u"Left", raLeft}, {u"Center", raCenter}, {u"Right", raRight}};

// A value missing from the table yields the first entry's name, so an unlisted paper is written as
// "A4" and can still be read.
template <size_t N>
const char16_t* NameOf(const TNamed (&Table)[N], uint8_t Value) {
  for (const TNamed& E : Table)
    if (E.Value == Value) return E.Name;
  return Table[0].Name;
}

std::u16string LengthText(double Value) { return FloatToGeneralStr(Value, 0, u'.'); }

// Reads one element's attributes, refusing values that do not fit.
class TAttributeReader {
 public:
  // FElement is a view, so the caller's string must outlive this object. Attributes and line
  // number are taken here and do not move on with the reader.
  TAttributeReader(const QXmlStreamReader& Reader, std::u16string_view Element)
      : FAttributes(Reader.attributes()), FElement(Element), FLine(Reader.lineNumber()) {}

  // Tells an absent attribute (nullopt) from an empty one, which replaces the default with an
  // empty string.
  std::optional<std::u16string> Find(const char* Name) const {
    if (!FAttributes.hasAttribute(QLatin1String(Name))) return std::nullopt;
    return FromQString(FAttributes.value(QLatin1String(Name)).toString());
  }
  void Text(const char* Name, std::u16string& Value) const {
    if (auto V = Find(Name)) Value = std::move(*V);
  }
  // Both bounds are inclusive: with High at 1000, "1000" passes and "1000.5" fails. NaN needs
  // isfinite, as it slips through both comparisons. Value is set after the checks, because Fail
  // does not return.
  void Number(const char* Name, double& Value, double Low, double High) const {
    auto V = Find(Name);
    if (!V) return;
    static const TFormatSettings Point;
    double D = 0;
    if (!TryStrToFloat(*V, D, Point) || !std::isfinite(D) || D < Low || D > High) Fail(Name, *V);
    Value = D;
  }
  void Integer(const char* Name, int32_t& Value, int64_t Low, int64_t High) const {
    auto V = Find(Name);
    if (!V) return;
    // Parsed in 64 bits so that 3000000000 is compared with High instead of wrapping. High must
    // fit an int32_t for the cast below to keep the value.
    int64_t I = 0;
    if (!TryStrToInt64(*V, I) || I < Low || I > High) Fail(Name, *V);
    Value = static_cast<int32_t>(I);
  }
  void Flag(const char* Name, bool& Value) const {
    auto V = Find(Name);
    if (!V) return;
    if (*V == u"1") Value = true;
    else if (*V == u"0") Value = false;
    else Fail(Name, *V);
  }
  // Matches without regard to case, so "a4" is read as A4; element names in ReadBody must match
  // exactly.
  template <class E, size_t N>
  void Choice(const char* Name, E& Value, const TNamed (&Table)[N]) const {
    auto V = Find(Name);
    if (!V) return;
    for (const TNamed& Entry : Table)
      if (CompareText(Entry.Name, *V) == 0) {
        Value = static_cast<E>(Entry.Value);
        return;
      }
    Fail(Name, *V);
  }
  [[noreturn]] void Fail(const char* Name, const std::u16string& Value) const {
    std::u16string Shown = Value.size() > 40 ? Value.substr(0, 40) + u"..." : Value;
    throw EReportError(u"Report template line " + IntToStr(FLine) + u": <" + std::u16string(FElement) + u"> " +
                       FromQString(QString::fromLatin1(Name)) + u"=\"" + Shown + u"\" is not a valid value");
  }

 private:
  QXmlStreamAttributes FAttributes;
  std::u16string_view FElement;
  int64_t FLine;
};

[[noreturn]] void Refuse(const QXmlStreamReader& Reader, const std::u16string& Why) {
  throw EReportError(u"Report template line " + IntToStr(Reader.lineNumber()) + u": " + Why);
}

// Reads the same attributes for all object kinds, so a Line may carry a FontName. The names must
// agree with those in WriteReportTemplate.
void ReadObject(const TAttributeReader& A, TReportObject& O) {
  A.Text("Name", O.Name);
  A.Number("Left", O.Left, -MaxLength, MaxLength);
  A.Number("Top", O.Top, -MaxLength, MaxLength);
  A.Number("Width", O.Width, 0, MaxLength);
  A.Number("Height", O.Height, 0, MaxLength);
  A.Text("Text", O.Text);
  A.Text("Format", O.Format);
  A.Text("FontName", O.FontName);
  A.Integer("FontSize", O.FontSize, 1, 400);
  A.Flag("Bold", O.Bold);
  A.Flag("Italic", O.Italic);
  A.Integer("Color", O.Color, 0, 0x7FFFFFFF);
  A.Choice("Align", O.Align, Aligns);
  A.Flag("Frame", O.Frame);
  A.Integer("PenWidth", O.PenWidth, 0, 100);
  A.Integer("Fill", O.Fill, 0, 0x7FFFFFFF);
  A.Text("Field", O.Field);
  A.Text("File", O.File);
  A.Text("RowField", O.RowField);
  A.Text("ColumnField", O.ColumnField);
  A.Text("CellField", O.CellField);
}

// Reads the elements below the root; the structure is fixed, so nesting is bounded by refusing any
// element out of its place.
void ReadBody(QXmlStreamReader& Reader, TReportTemplate& T) {
  // Band, InObject and InPage are the parser state: below the root there is either an open Page,
  // or a Band holding one open object at a time.
  TReportBand* Band = nullptr;
  bool InObject = false, InPage = false;
  size_t Objects = 0;
  // A parse error also makes atEnd() true, so damaged XML leaves the loop without a message and
  // ReadReportTemplate reports it through hasError().
  while (!Reader.atEnd()) {
    const QXmlStreamReader::TokenType Token = Reader.readNext();
    if (Token == QXmlStreamReader::StartElement) {
      const std::u16string Name = FromQString(Reader.name().toString());
      const TAttributeReader A(Reader, Name);
      if (InObject || InPage) Refuse(Reader, u"<" + Name + u"> is not allowed here");
      if (Band == nullptr) {
        if (Name == u"Page") {
          A.Choice("Paper", T.Page.Paper, Papers);
          A.Choice("Orientation", T.Page.Orientation, Orientations);
          A.Number("LeftMargin", T.Page.LeftMargin, 0, MaxLength);
          A.Number("TopMargin", T.Page.TopMargin, 0, MaxLength);
          A.Number("RightMargin", T.Page.RightMargin, 0, MaxLength);
          A.Number("BottomMargin", T.Page.BottomMargin, 0, MaxLength);
          InPage = true;
        } else if (Name == u"Band") {
          if (T.Bands.size() >= ReportTemplateMaxBands) Refuse(Reader, u"too many bands");
          // Growing T.Bands can move its elements, but the pointer is dropped at the band's end
          // tag, before another band can be added.
          Band = &T.Bands.emplace_back();
          A.Choice("Kind", Band->Kind, BandKinds);
          A.Text("Name", Band->Name);
          A.Number("Height", Band->Height, 0, MaxLength);
          A.Text("DataSet", Band->DataSet);
          A.Text("Condition", Band->Condition);
        } else {
          Refuse(Reader, u"unknown element <" + Name + u">");
        }
        continue;
      }
      TReportObject O;
      bool Known = false;
      for (const TNamed& K : ObjectKinds)
        if (Name == K.Name) {
          O.Kind = static_cast<TReportObjectKind>(K.Value);
          Known = true;
        }
      if (!Known) Refuse(Reader, u"unknown element <" + Name + u">");
      // Counts objects across all bands, not per band; the object that reaches the limit is still
      // accepted.
      if (++Objects > ReportTemplateMaxObjects) Refuse(Reader, u"too many objects");
      ReadObject(A, O);
      Band->Objects.push_back(std::move(O));
      InObject = true;
    } else if (Token == QXmlStreamReader::EndElement) {
      // Closes the innermost open element: an object's end tag clears InObject, the band's drops
      // Band, and one met with nothing open is the root's. Qt reports an end tag for self-closing
      // elements too.
      if (InObject) InObject = false;
      else if (InPage) InPage = false;
      else if (Band != nullptr) Band = nullptr;
      else return;  // the root's end
    } else if (Token == QXmlStreamReader::Characters) {
      if (!Reader.isWhitespace()) Refuse(Reader, u"text outside an attribute");
    } else if (Token == QXmlStreamReader::DTD || Token == QXmlStreamReader::EntityReference) {
      // Comments and processing instructions match no branch and are skipped.
      Refuse(Reader, u"document type declarations and entities are not allowed");
    }
  }
}

}  // namespace

const TReportBand* TReportTemplate::FindBand(TReportBandKind Kind) const {
  for (const TReportBand& B : Bands)
    if (B.Kind == Kind) return &B;
  return nullptr;
}

// Searches in band order, ignoring case, so the first of several equal names wins. The result
// points into the vectors and may not survive their growth.
TReportObject* TReportTemplate::FindObject(std::u16string_view Name) {
  for (TReportBand& B : Bands)
    for (TReportObject& O : B.Objects)
      if (CompareText(O.Name, Name) == 0) return &O;
  return nullptr;
}

// True replaces Template, false means the root element has another name, and other failures throw.
// Template is left untouched unless the result is true.
bool ReadReportTemplate(std::u16string_view Text, TReportTemplate& Template) {
  if (Text.size() > ReportTemplateMaxChars)
    throw EReportError(u"Report template is too large (" + IntToStr(static_cast<int64_t>(Text.size())) +
                       u" characters)");
  if (Trim(Text).empty()) throw EReportError(u"Report template is empty");
  QXmlStreamReader Reader(ToQString(Text));
  TReportTemplate T;
  while (!Reader.atEnd()) {
    const QXmlStreamReader::TokenType Token = Reader.readNext();
    // A document type declaration stands before the root, so it is met here before any element is
    // read.
    if (Token == QXmlStreamReader::DTD || Token == QXmlStreamReader::EntityReference)
      Refuse(Reader, u"document type declarations and entities are not allowed");
    if (Token == QXmlStreamReader::StartElement) {
      if (FromQString(Reader.name().toString()) != RootElement) return false;
      const TAttributeReader A(Reader, RootElement);
      // 0 lies outside the accepted range, so if it remains the attribute is absent. A version
      // above ReportTemplateVersion is refused by Integer.
      int32_t Version = 0;
      A.Integer("Version", Version, 1, ReportTemplateVersion);
      if (Version == 0) Refuse(Reader, u"the template has no version");
      A.Text("Name", T.Name);
      ReadBody(Reader, T);
      break;
    }
  }
  // Anything after the root is only checked for being well formed.
  while (!Reader.atEnd() && !Reader.hasError()) {
    const QXmlStreamReader::TokenType Token = Reader.readNext();
    if (Token == QXmlStreamReader::StartElement || Token == QXmlStreamReader::DTD) Refuse(Reader, u"text after the template");
  }
  // Catches errors from all three reading loops, such as a text that ends inside a band.
  if (Reader.hasError()) Refuse(Reader, u"the template is damaged (" + FromQString(Reader.errorString()) + u")");
  Template = std::move(T);
  return true;
}

std::u16string WriteReportTemplate(const TReportTemplate& Template) {
  QString Out;
  QXmlStreamWriter W(&Out);
  W.setAutoFormatting(true);
  W.setAutoFormattingIndent(2);
  W.writeStartDocument();
  W.writeStartElement(QStringLiteral("KvrReport"));
  W.writeAttribute(QStringLiteral("Version"), QString::number(ReportTemplateVersion));
  // Leaves out a value equal to Default. An emptied field with a non-empty default is written as
  // an empty attribute, so it reads back empty.
  auto Attr = [&W](const char* Name, const std::u16string& Value, const std::u16string& Default = {}) {
    if (Value != Default) W.writeAttribute(QLatin1String(Name), ToQString(Value));
  };
  auto Length = [&W](const char* Name, double Value, double Default) {
    if (Value != Default) W.writeAttribute(QLatin1String(Name), ToQString(LengthText(Value)));
  };
  auto Int = [&W](const char* Name, int64_t Value, int64_t Default) {
    if (Value != Default) W.writeAttribute(QLatin1String(Name), QString::number(Value));
  };
  // Leaving out false reads back correctly only while the flag's default is false.
  auto Flag = [&W](const char* Name, bool Value) {
    if (Value) W.writeAttribute(QLatin1String(Name), QStringLiteral("1"));
  };
  Attr("Name", Template.Name);
  const TReportPageSetup Page;
  W.writeStartElement(QStringLiteral("Page"));
  Attr("Paper", NameOf(Papers, Template.Page.Paper), NameOf(Papers, Page.Paper));
  Attr("Orientation", NameOf(Orientations, Template.Page.Orientation), NameOf(Orientations, Page.Orientation));
  Length("LeftMargin", Template.Page.LeftMargin, Page.LeftMargin);
  Length("TopMargin", Template.Page.TopMargin, Page.TopMargin);
  Length("RightMargin", Template.Page.RightMargin, Page.RightMargin);
  Length("BottomMargin", Template.Page.BottomMargin, Page.BottomMargin);
  W.writeEndElement();
  // Fresh instances supply the same defaults the reader starts from when it adds a band or an
  // object.
  const TReportBand BandDefault;
  const TReportObject ObjectDefault;
  for (const TReportBand& B : Template.Bands) {
    W.writeStartElement(QStringLiteral("Band"));
    W.writeAttribute(QStringLiteral("Kind"), ToQString(NameOf(BandKinds, B.Kind)));
    Attr("Name", B.Name);
    Length("Height", B.Height, BandDefault.Height);
    Attr("DataSet", B.DataSet);
    Attr("Condition", B.Condition);
    for (const TReportObject& O : B.Objects) {
      W.writeStartElement(ToQString(NameOf(ObjectKinds, O.Kind)));
      Attr("Name", O.Name);
      // Position and size are compared with 0, not with ObjectDefault, so they depend on
      // TReportObject starting them at 0.
      Length("Left", O.Left, 0);
      Length("Top", O.Top, 0);
      Length("Width", O.Width, 0);
      Length("Height", O.Height, 0);
      Attr("Text", O.Text);
      Attr("Format", O.Format);
      Attr("FontName", O.FontName, ObjectDefault.FontName);
      Int("FontSize", O.FontSize, ObjectDefault.FontSize);
      Flag("Bold", O.Bold);
      Flag("Italic", O.Italic);
      Int("Color", O.Color, ObjectDefault.Color);
      Attr("Align", NameOf(Aligns, O.Align), NameOf(Aligns, ObjectDefault.Align));
      Flag("Frame", O.Frame);
      Int("PenWidth", O.PenWidth, ObjectDefault.PenWidth);
      Int("Fill", O.Fill, ObjectDefault.Fill);
      Attr("Field", O.Field);
      Attr("File", O.File);
      Attr("RowField", O.RowField);
      Attr("ColumnField", O.ColumnField);
      Attr("CellField", O.CellField);
      W.writeEndElement();
    }
    W.writeEndElement();
  }
  W.writeEndElement();
  W.writeEndDocument();
  return FromQString(Out);
}

}  // namespace kvr
