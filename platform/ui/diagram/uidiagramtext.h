// The diagram's text form: a marker line and a version, then the surface's own properties and every
// control as "object <class>" … "end" with one property a line. Reading builds the whole document
// before anyone acts on it, so a damaged text changes nothing. Pure text work, any thread.
//
//   KVR Diagram
//   Version 1
//   Zoom 100
//   object TDiagramBlock
//     Bounds 10 20 200 100
//     Cell "Text with \"quotes\"\nand a second line" …
//   end
//
// A property line is a name (an identifier) followed by values: integers, decimal numbers (C locale),
// bare identifiers and double-quoted strings with the escapes \" \\ \n \r \t. Unknown names are the
// reader's to skip. Limits keep hostile text bounded (see TDiagramTextLimits).
#pragma once

#include "platform/rtl/rtlexcept.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

// A text that is not a readable diagram text; the message names the line.
class EDiagramText : public Exception {
 public:
  explicit EDiagramText(std::u16string Message) : Exception(std::move(Message)) {}
};

inline constexpr std::u16string_view SDiagramMarker = u"KVR Diagram";
inline constexpr int32_t DiagramTextVersion = 1;

struct TDiagramTextLimits {
  size_t MaxTextSize = 64u << 20;
  int32_t MaxObjects = 100000;
  int32_t MaxPropertiesPerObject = 1000;
  int32_t MaxValuesPerProperty = 64;
  size_t MaxStringLength = 1u << 20;
};

enum TDiagramValueKind : uint8_t { dvInteger, dvNumber, dvIdent, dvString };

struct TDiagramValue {
  TDiagramValueKind Kind = dvInteger;
  int64_t Integer = 0;
  double Number = 0;
  // The identifier or the string.
  std::u16string Text;
  bool operator==(const TDiagramValue&) const = default;
};

struct TDiagramProperty {
  std::u16string Name;
  std::vector<TDiagramValue> Values;
  int32_t Line = 0;
  bool operator==(const TDiagramProperty& B) const { return Name == B.Name && Values == B.Values; }

  // Value I as a whole number (a decimal one is rounded), a number, or text; EDiagramText when it is
  // missing or of another kind.
  int64_t IntegerAt(size_t I) const;
  double NumberAt(size_t I) const;
  const std::u16string& TextAt(size_t I) const;
  // IntegerAt(I) that must lie within Min..Max.
  int64_t BoundedAt(size_t I, int64_t Min, int64_t Max) const;
};

struct TDiagramObject {
  std::u16string ClassName;
  int32_t Line = 0;
  std::vector<TDiagramProperty> Properties;
  bool operator==(const TDiagramObject& B) const { return ClassName == B.ClassName && Properties == B.Properties; }
};

struct TDiagramDocument {
  int32_t Version = DiagramTextVersion;
  // The surface's own properties, before the first object.
  std::vector<TDiagramProperty> Properties;
  std::vector<TDiagramObject> Objects;
  bool operator==(const TDiagramDocument& B) const {
    return Version == B.Version && Properties == B.Properties && Objects == B.Objects;
  }
};

// Builds a property line by line for a writer.
class TDiagramPropertyWriter {
 public:
  explicit TDiagramPropertyWriter(std::vector<TDiagramProperty>& Into) : FInto(Into) {}
  TDiagramPropertyWriter& Add(std::u16string_view Name);
  TDiagramPropertyWriter& Int(int64_t Value);
  TDiagramPropertyWriter& Num(double Value);
  TDiagramPropertyWriter& Ident(std::u16string_view Value);
  TDiagramPropertyWriter& Str(std::u16string_view Value);
  TDiagramPropertyWriter& Bool(bool Value) { return Ident(Value ? u"True" : u"False"); }

 private:
  std::vector<TDiagramProperty>& FInto;
};

// True when Text starts (after blanks) with the marker line.
bool IsDiagramText(std::u16string_view Text);
// True when Text looks like the foreign component-streaming form ("object Name: TClass" first).
bool IsForeignDiagramText(std::u16string_view Text);
// Parses Text; EDiagramText names the line of the first fault. A version above ours is refused.
TDiagramDocument ReadDiagramDocument(std::u16string_view Text, const TDiagramTextLimits& Limits = {});
// The text of Document; ReadDiagramDocument of it gives Document back.
std::u16string WriteDiagramDocument(const TDiagramDocument& Document);
// A value read as a Boolean (True/False); EDiagramText otherwise.
bool BoolOf(const TDiagramProperty& Property, size_t I);

}  // namespace kvr
