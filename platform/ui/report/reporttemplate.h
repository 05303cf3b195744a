// A report's template: the page, the bands in the order they print and the objects on them, and the
// XML text a template is stored as. Plain data with no Qt types; any thread, one template on one
// thread at a time.
//
// Text form: XML, no document type declaration and no entities but the five predefined ones.
//   <KvrReport Version="1" Name="...">                        the marker element and the format version
//     <Page Paper="A4" Orientation="Portrait" LeftMargin="10" TopMargin="10" RightMargin="10"
//           BottomMargin="10"/>
//     <Band Kind="MasterData" Name="Master" Height="6" DataSet="frDB" Condition='frDB."Region"'>
//       <Text Name="Amount" Left="100" Top="0" Width="40" Height="5" Text='[frDB."Amount"]'
//             Format="#,##0.00" FontName="Arial" FontSize="10" Bold="1" Italic="1" Color="0"
//             Align="Right" Frame="1"/>
//       <Line .../> <Rect ... PenWidth="1" Fill="16777215"/> <Picture ... Field='frDB."Photo"' File="x.png"/>
//       <CrossTab ... RowField='frDB."Region"' ColumnField='frDB."Year"' CellField='frDB."Amount"'/>
//     </Band>
//   </KvrReport>
// Band kinds: ReportTitle, PageHeader, GroupHeader (Condition: the expression whose change starts a
// group; group headers nest in template order), MasterData (DataSet: the link's user name),
// GroupFooter (the n-th footer closes the n-th innermost group), PageFooter, Summary. Lengths are
// millimetres with a decimal point; Color and Fill are colour numbers (Fill absent: no fill).
// Attributes at their default value are left out when written; a reader takes a missing attribute
// as its default. In Text, [expression] is a substitution and [[ prints a '['; Text and Format are
// data: they are never run as code.
#pragma once

#include "platform/rtl/rtlexcept.h"
#include "platform/ui/uigraphics.h"
#include "platform/ui/uiprint.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

// A template that cannot be read or prepared; the message names the fault and where it is.
class EReportError : public Exception {
 public:
  explicit EReportError(std::u16string Message) : Exception(std::move(Message)) {}
};

enum TReportBandKind : uint8_t {
  bkReportTitle,
  bkPageHeader,
  bkGroupHeader,
  bkMasterData,
  bkGroupFooter,
  bkPageFooter,
  bkSummary
};
enum TReportObjectKind : uint8_t { rokText, rokLine, rokRect, rokPicture, rokCrossTab };
enum TReportAlign : uint8_t { raLeft, raCenter, raRight };

// One object on a band; only the members of its kind mean anything. Positions are millimetres from the
// band's top left.
struct TReportObject {
  TReportObjectKind Kind = rokText;
  std::u16string Name;
  double Left = 0, Top = 0, Width = 0, Height = 0;
  // Text: literal text with [..] substitutions.
  std::u16string Text;
  // Display format of numbers (FormatFloat) or dates (FormatDateTime), Text and CrossTab.
  std::u16string Format;
  std::u16string FontName = u"Arial";
  int32_t FontSize = 10;
  bool Bold = false, Italic = false;
  TColor Color = clBlack;
  TReportAlign Align = raLeft;
  bool Frame = false;
  // Line and Rect.
  int32_t PenWidth = 1;
  TColor Fill = clNone;
  // Picture: a BLOB field expression, else a file.
  std::u16string Field;
  std::u16string File;
  // CrossTab: the row and column keys and the summed cell, each a field expression.
  std::u16string RowField, ColumnField, CellField;

  bool operator==(const TReportObject&) const = default;
};

struct TReportBand {
  TReportBandKind Kind = bkMasterData;
  std::u16string Name;
  double Height = 5;
  std::u16string DataSet;
  std::u16string Condition;
  std::vector<TReportObject> Objects;

  bool operator==(const TReportBand&) const = default;
};

struct TReportPageSetup {
  TPaperSize Paper = ppA4;
  TPrinterOrientation Orientation = poPortrait;
  double LeftMargin = 10, TopMargin = 10, RightMargin = 10, BottomMargin = 10;

  bool operator==(const TReportPageSetup&) const = default;
};

struct TReportTemplate {
  std::u16string Name;
  TReportPageSetup Page;
  std::vector<TReportBand> Bands;

  bool operator==(const TReportTemplate&) const = default;
  // The first band of Kind, nullptr when none.
  const TReportBand* FindBand(TReportBandKind Kind) const;
  // The object named Name (case ignored) on any band, nullptr when none.
  TReportObject* FindObject(std::u16string_view Name);
};

inline constexpr int32_t ReportTemplateVersion = 1;
// The reader's bounds: a longer text, more bands or more objects are refused.
inline constexpr size_t ReportTemplateMaxChars = 8u << 20;
inline constexpr size_t ReportTemplateMaxBands = 1000;
inline constexpr size_t ReportTemplateMaxObjects = 100000;

// Reads Text into Template and answers true. Answers false, Template untouched, when Text is XML of
// another format (its root element is not ours). Raises EReportError for anything else that is not a
// whole template of a version this reader knows: damaged XML, a document type declaration, an
// unknown element or attribute value, a number out of range, a text past the bounds.
bool ReadReportTemplate(std::u16string_view Text, TReportTemplate& Template);
// The text form of Template, which ReadReportTemplate reads back to an equal template.
std::u16string WriteReportTemplate(const TReportTemplate& Template);

// Millimetres to the 96-dpi pixels pages are painted in.
inline int32_t MmToPixels(double Mm) { return static_cast<int32_t>(Mm * 96.0 / 25.4 + 0.5); }

}  // namespace kvr
