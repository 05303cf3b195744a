/*
 * Turns the line-based diagram text into a TDiagramDocument and back. ReadDiagramDocument cuts the
 * text into lines, hands each to a TLineParser, and expects the marker, the version, the surface's
 * properties and then the objects, in that order. In the other direction TDiagramPropertyWriter
 * collects properties as typed values and WriteDiagramDocument prints them in the same layout.
 * Values stay untyped towards their meaning until a control asks for them through IntegerAt,
 * NumberAt, TextAt or BoolOf. Syntax errors and unsuitable values both end in Fail, which raises
 * EDiagramText with the line number.
 */
#include "platform/ui/diagram/uidiagramtext.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace kvr {

namespace {

std::u16string Ascii(std::string_view S) { return std::u16string(S.begin(), S.end()); }

[[noreturn]] void Fail(int32_t Line, std::string_view What) {
  throw EDiagramText(u"Diagram text, line " + Ascii(std::to_string(Line)) + u": " + Ascii(What));
}

bool IsIdentStart(char16_t C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_'; }
// A dot is allowed after the first character, so a dotted name is read as one name and not as two
// values.
bool IsIdentChar(char16_t C) { return IsIdentStart(C) || (C >= '0' && C <= '9') || C == '.'; }
// Counting the carriage return as blank lets texts with CR LF line ends read like those with LF
// alone.
bool IsBlank(char16_t C) { return C == ' ' || C == '\t' || C == '\r'; }

std::u16string_view SkipBlanks(std::u16string_view Text) {
  size_t I = 0;
  while (I < Text.size() && (IsBlank(Text[I]) || Text[I] == '\n')) ++I;
  return Text.substr(I);
}

class TLineParser {
 public:
  TLineParser(std::u16string_view Line, int32_t Number, const TDiagramTextLimits& Limits)
      : FLine(Line), FNumber(Number), FLimits(Limits) {}

  // Also moves FPos past blanks, which is why Ident and Value call it and ignore the answer.
  bool AtEnd() {
    while (FPos < FLine.size() && IsBlank(FLine[FPos])) ++FPos;
    return FPos >= FLine.size();
  }
  std::u16string Ident() {
    AtEnd();
    size_t Start = FPos;
    if (FPos >= FLine.size() || !IsIdentStart(FLine[FPos])) Fail(FNumber, "a name was expected");
    while (FPos < FLine.size() && IsIdentChar(FLine[FPos])) ++FPos;
    if (FPos - Start > 255) Fail(FNumber, "a name is too long");
    return std::u16string(FLine.substr(Start, FPos - Start));
  }
  // Reads one value, its kind chosen by the first character: a quote, a letter or underscore, or
  // else a number. The caller must have seen AtEnd return false, because the first character is
  // read without a bounds check.
  TDiagramValue Value() {
    AtEnd();
    TDiagramValue V;
    char16_t C = FLine[FPos];
    if (C == '"') {
      V.Kind = dvString;
      ++FPos;
      for (;;) {
        if (FPos >= FLine.size()) Fail(FNumber, "a string is not closed");
        char16_t Ch = FLine[FPos++];
        if (Ch == '"') break;
        if (Ch == '\\') {
          if (FPos >= FLine.size()) Fail(FNumber, "a string is not closed");
          char16_t E = FLine[FPos++];
          switch (E) {
            case 'n': Ch = '\n'; break;
            case 'r': Ch = '\r'; break;
            case 't': Ch = '\t'; break;
            case '"': case '\\': Ch = E; break;
            default: Fail(FNumber, "an unknown escape in a string");
          }
        }
        // The length is counted after escapes are resolved, so \n counts as one character.
        if (V.Text.size() >= FLimits.MaxStringLength) Fail(FNumber, "a string is too long");
        V.Text.push_back(Ch);
      }
      return V;
    }
    if (IsIdentStart(C)) {
      V.Kind = dvIdent;
      V.Text = Ident();
      return V;
    }
    // A number runs to the next blank, so 12abc is taken whole and rejected rather than split into
    // 12 and abc.
    size_t Start = FPos;
    while (FPos < FLine.size() && !IsBlank(FLine[FPos])) ++FPos;
    std::string Token;
    for (size_t I = Start; I < FPos; ++I) {
      char16_t Ch = FLine[I];
      if (Ch > 127 || Token.size() > 40) Fail(FNumber, "a value is not a number");
      Token.push_back(static_cast<char>(Ch));
    }
    const char* B = Token.data();
    const char* E = B + Token.size();
    // The spelling decides the kind: 5 is an integer, while 5.0 and 5e3 are numbers. A token such
    // as -inf also goes this way and is then refused by the isfinite check.
    bool Decimal = Token.find_first_of(".eE") != std::string::npos ||
                   Token == "nan" || Token.find("inf") != std::string::npos;
    if (!Decimal) {
      // The whole token must be used up. An integer too large for the field fails here instead of
      // turning into a rounded number.
      auto [P, Ec] = std::from_chars(B, E, V.Integer);
      if (Ec == std::errc() && P == E && !Token.empty()) {
        V.Kind = dvInteger;
        return V;
      }
      Fail(FNumber, "a value is not a number");
    }
    auto [P, Ec] = std::from_chars(B, E, V.Number);
    if (Ec != std::errc() || P != E || !std::isfinite(V.Number)) Fail(FNumber, "a value is not a number");
    V.Kind = dvNumber;
    return V;
  }

 private:
  std::u16string_view FLine;
  size_t FPos = 0;
  int32_t FNumber;
  const TDiagramTextLimits& FLimits;
};

void AppendNumber(std::u16string& Out, double V) {
  char Buffer[64];
  // Without a precision, to_chars gives the shortest digits that read back as the same double,
  // which fit the buffer easily.
  auto [P, Ec] = std::to_chars(Buffer, Buffer + sizeof Buffer, V);
  std::string S(Buffer, P);
  // A whole number keeps a decimal point, so that it reads back as a number.
  if (S.find_first_of(".eE") == std::string::npos) S += ".0";
  Out += Ascii(S);
}

void AppendValue(std::u16string& Out, const TDiagramValue& V) {
  switch (V.Kind) {
    case dvInteger: Out += Ascii(std::to_string(V.Integer)); break;
    case dvNumber: AppendNumber(Out, V.Number); break;
    case dvIdent: Out += V.Text; break;
    case dvString:
      Out += u'"';
      // Escapes the same five characters that Value decodes. A raw line feed would break the text,
      // since the reader splits lines before it looks at quotes.
      for (char16_t C : V.Text) {
        switch (C) {
          case '"': Out += u"\\\""; break;
          case '\\': Out += u"\\\\"; break;
          case '\n': Out += u"\\n"; break;
          case '\r': Out += u"\\r"; break;
          case '\t': Out += u"\\t"; break;
          default: Out += C;
        }
      }
      Out += u'"';
      break;
  }
}

void AppendProperties(std::u16string& Out, const std::vector<TDiagramProperty>& Properties, std::u16string_view Indent) {
  for (const TDiagramProperty& P : Properties) {
    Out += Indent;
    Out += P.Name;
    for (const TDiagramValue& V : P.Values) {
      Out += u' ';
      AppendValue(Out, V);
    }
    Out += u'\n';
  }
}

}  // namespace

// Accepts a number as well and rounds it, halves away from zero: 2.5 gives 3. The 9e15 limit lies
// below 2^53, where doubles still hold each whole number exactly, and keeps llround from
// overflowing.
int64_t TDiagramProperty::IntegerAt(size_t I) const {
  if (I < Values.size()) {
    if (Values[I].Kind == dvInteger) return Values[I].Integer;
    if (Values[I].Kind == dvNumber && std::fabs(Values[I].Number) < 9e15) return std::llround(Values[I].Number);
  }
  Fail(Line, "a whole number was expected");
}

double TDiagramProperty::NumberAt(size_t I) const {
  if (I < Values.size()) {
    if (Values[I].Kind == dvNumber) return Values[I].Number;
    if (Values[I].Kind == dvInteger) return static_cast<double>(Values[I].Integer);
  }
  Fail(Line, "a number was expected");
}

// Quoted and bare texts are both accepted. The reference points into this property and lasts no
// longer than its value does.
const std::u16string& TDiagramProperty::TextAt(size_t I) const {
  if (I < Values.size() && (Values[I].Kind == dvString || Values[I].Kind == dvIdent)) return Values[I].Text;
  Fail(Line, "a text was expected");
}

// Both limits are inclusive and are checked after rounding, so 10.4 passes a Max of 10 as 10.
int64_t TDiagramProperty::BoundedAt(size_t I, int64_t Min, int64_t Max) const {
  int64_t V = IntegerAt(I);
  if (V < Min || V > Max) Fail(Line, "a value is out of range");
  return V;
}

// Case matters: true in small letters is an error, not False.
bool BoolOf(const TDiagramProperty& Property, size_t I) {
  const std::u16string& T = Property.TextAt(I);
  if (T == u"True") return true;
  if (T == u"False") return false;
  Fail(Property.Line, "True or False was expected");
}

TDiagramPropertyWriter& TDiagramPropertyWriter::Add(std::u16string_view Name) {
  FInto.push_back(TDiagramProperty{std::u16string(Name), {}, 0});
  return *this;
}
TDiagramPropertyWriter& TDiagramPropertyWriter::Int(int64_t Value) {
  FInto.back().Values.push_back(TDiagramValue{dvInteger, Value, 0, {}});
  return *this;
}
// Infinities and NaN are stored as 0, because the reader would reject the whole text over them.
TDiagramPropertyWriter& TDiagramPropertyWriter::Num(double Value) {
  FInto.back().Values.push_back(TDiagramValue{dvNumber, 0, std::isfinite(Value) ? Value : 0.0, {}});
  return *this;
}
TDiagramPropertyWriter& TDiagramPropertyWriter::Ident(std::u16string_view Value) {
  FInto.back().Values.push_back(TDiagramValue{dvIdent, 0, 0, std::u16string(Value)});
  return *this;
}
TDiagramPropertyWriter& TDiagramPropertyWriter::Str(std::u16string_view Value) {
  FInto.back().Values.push_back(TDiagramValue{dvString, 0, 0, std::u16string(Value)});
  return *this;
}

// Tests the start only, and the marker must not run on into a longer word. A text accepted here
// can still fail in ReadDiagramDocument, which wants the marker alone on its line.
bool IsDiagramText(std::u16string_view Text) {
  Text = SkipBlanks(Text);
  if (Text.substr(0, SDiagramMarker.size()) != SDiagramMarker) return false;
  Text.remove_prefix(SDiagramMarker.size());
  return Text.empty() || Text[0] == '\n' || IsBlank(Text[0]);
}

// Looks for a first line that begins with object and has a colon somewhere in it; nothing after
// that line is examined.
bool IsForeignDiagramText(std::u16string_view Text) {
  Text = SkipBlanks(Text);
  if (Text.substr(0, 7) != u"object ") return false;
  size_t End = Text.find(u'\n');
  return Text.substr(0, End).find(u':') != std::u16string_view::npos;
}

TDiagramDocument ReadDiagramDocument(std::u16string_view Text, const TDiagramTextLimits& Limits) {
  if (Text.size() > Limits.MaxTextSize) Fail(0, "the text is too large");
  TDiagramDocument Doc;
  int32_t Number = 0;
  size_t Pos = 0;
  bool SawMarker = false, SawVersion = false;
  // Points into Doc.Objects, whose growth may move the elements. That is harmless because an
  // object is added only when none is open, and Current is set anew right after.
  TDiagramObject* Current = nullptr;
  // True whenever no object is open, including before the first one, where properties belong to
  // the surface.
  bool Ended = true;
  while (Pos < Text.size()) {
    size_t End = Text.find(u'\n', Pos);
    if (End == std::u16string_view::npos) End = Text.size();
    std::u16string_view Line = Text.substr(Pos, End - Pos);
    Pos = End + 1;
    // Blank lines are counted too, so the numbers in messages match the text as seen in an editor.
    ++Number;
    TLineParser P(Line, Number, Limits);
    if (P.AtEnd()) continue;
    if (!SawMarker) {
      while (!Line.empty() && IsBlank(Line.back())) Line.remove_suffix(1);
      while (!Line.empty() && IsBlank(Line.front())) Line.remove_prefix(1);
      if (Line != SDiagramMarker) Fail(Number, "the text is not a diagram text");
      SawMarker = true;
      continue;
    }
    std::u16string Name = P.Ident();
    if (!SawVersion) {
      // The AtEnd test also meets Value's precondition. Versions from 1 up to DiagramTextVersion
      // are accepted.
      if (Name != u"Version" || P.AtEnd()) Fail(Number, "the version is missing");
      TDiagramValue V = P.Value();
      if (V.Kind != dvInteger || V.Integer < 1) Fail(Number, "the version is not valid");
      if (V.Integer > DiagramTextVersion) Fail(Number, "the text is of a later version");
      Doc.Version = static_cast<int32_t>(V.Integer);
      SawVersion = true;
      if (!P.AtEnd()) Fail(Number, "unexpected text after the version");
      continue;
    }
    if (Name == u"object") {
      // Objects do not nest. As object and end are matched before properties, neither can serve as
      // a property name.
      if (!Ended) Fail(Number, "an object is not ended");
      if (static_cast<int32_t>(Doc.Objects.size()) >= Limits.MaxObjects) Fail(Number, "too many objects");
      Doc.Objects.push_back(TDiagramObject{P.Ident(), Number, {}});
      if (!P.AtEnd()) Fail(Number, "unexpected text after the class name");
      Current = &Doc.Objects.back();
      Ended = false;
      continue;
    }
    if (Name == u"end") {
      if (Ended) Fail(Number, "an end without an object");
      if (!P.AtEnd()) Fail(Number, "unexpected text after end");
      Ended = true;
      continue;
    }
    if (!Ended && static_cast<int32_t>(Current->Properties.size()) >= Limits.MaxPropertiesPerObject)
      Fail(Number, "too many properties");
    // Surface properties must precede the first object; once one has been read, a property between
    // objects is an error.
    if (Ended && !Doc.Objects.empty()) Fail(Number, "a property outside an object");
    if (Ended && static_cast<int32_t>(Doc.Properties.size()) >= Limits.MaxPropertiesPerObject)
      Fail(Number, "too many properties");
    // The line number stays with the property, so a value refused later by an accessor is still
    // reported at its place.
    TDiagramProperty Property{std::move(Name), {}, Number};
    while (!P.AtEnd()) {
      if (static_cast<int32_t>(Property.Values.size()) >= Limits.MaxValuesPerProperty) Fail(Number, "too many values");
      Property.Values.push_back(P.Value());
    }
    (Ended ? Doc.Properties : Current->Properties).push_back(std::move(Property));
  }
  // These checks catch texts that stop early: an empty or blank one lacks the marker, and one cut
  // off inside an object lacks its end.
  if (!SawMarker) Fail(Number, "the text is not a diagram text");
  if (!SawVersion) Fail(Number, "the version is missing");
  if (!Ended) Fail(Number, "the last object is not ended");
  return Doc;
}

// The version is written as the document holds it, without a check. The indent inside objects is
// for readability; the parser skips it.
std::u16string WriteDiagramDocument(const TDiagramDocument& Document) {
  std::u16string Out(SDiagramMarker);
  Out += u"\nVersion " + Ascii(std::to_string(Document.Version)) + u"\n";
  AppendProperties(Out, Document.Properties, u"");
  for (const TDiagramObject& O : Document.Objects) {
    Out += u"object " + O.ClassName + u"\n";
    AppendProperties(Out, O.Properties, u"  ");
    Out += u"end\n";
  }
  return Out;
}

}  // namespace kvr
