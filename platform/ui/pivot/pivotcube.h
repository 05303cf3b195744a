// The pivot cube: a data set read once through WalkRecords into facts (a member per dimension and a
// value per measure for each record), and slices of it (row and column dimensions, measures, subtotals
// and totals) computed into a grid of headers and cells. Date and date-time fields give three
// dimensions each: year, quarter and month. Qt-free; a cube and its slices belong to one thread.
//
// A slice's layout text: the line "KVRPIVOT-LAYOUT 1", then one line per setting, fields split by tabs:
// "rows", "columns" and "measures" with the names in order, "subtotals" and "totals" with 0 or 1.
#pragma once

#include "platform/data/dbdataset.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

enum TPivotAggregate : uint8_t { paSum, paCount, paAverage, paMin, paMax };
enum TPivotDatePart : uint8_t { dpNone, dpYear, dpQuarter, dpMonth };

struct TPivotMember {
  std::u16string Caption;
  // The order of members: numbers and dates by value, texts by Caption; a null value sorts first.
  double Number = 0;
  bool Null = false;
};

struct TPivotDimension {
  // The field name, or "<field>.Year", "<field>.Quarter", "<field>.Month" for a date's parts.
  std::u16string Name;
  std::u16string FieldName;
  TPivotDatePart Part = dpNone;
  bool Numeric = false;
  // In their order once the cube is built.
  std::vector<TPivotMember> Members;
};

struct TPivotMeasure {
  std::u16string Name;
  std::u16string FieldName;
  TPivotAggregate Aggregate = paSum;
};

class TPivotCube {
 public:
  // A date, time stamp or date-time field adds its year, quarter and month dimensions instead, unless
  // Part names one. The dimensions exist once the cube is built.
  // EDatabaseError at Build for a field the data set lacks.
  void AddDimension(const std::u16string& FieldName, TPivotDatePart Part = dpNone);
  void AddMeasure(const std::u16string& Name, const std::u16string& FieldName, TPivotAggregate Aggregate);
  // Reads every record the data set's filters pass; the data set must be open and browsing.
  void Build(TDataSet& Data);

  int32_t DimensionCount() const { return static_cast<int32_t>(FDimensions.size()); }
  const TPivotDimension& Dimension(int32_t Index) const { return FDimensions[static_cast<size_t>(Index)]; }
  int32_t FindDimension(std::u16string_view Name) const;
  int32_t MeasureCount() const { return static_cast<int32_t>(FMeasures.size()); }
  const TPivotMeasure& Measure(int32_t Index) const { return FMeasures[static_cast<size_t>(Index)]; }
  int32_t FindMeasure(std::u16string_view Name) const;
  int32_t FactCount() const { return FFactCount; }
  // The member index of dimension Dim in fact Fact.
  int32_t FactMember(int32_t Dim, int32_t Fact) const {
    return FFactMembers[static_cast<size_t>(Dim)][static_cast<size_t>(Fact)];
  }
  // False for a null measure value.
  bool FactValue(int32_t Measure, int32_t Fact, double& Value) const;

 private:
  struct TAsked {
    std::u16string FieldName;
    TPivotDatePart Part;
  };
  std::vector<TAsked> FAsked;
  std::vector<TPivotDimension> FDimensions;
  std::vector<TPivotMeasure> FMeasures;
  // Column-wise facts: a member index per dimension, a value per measure (NaN for null).
  std::vector<std::vector<int32_t>> FFactMembers;
  std::vector<std::vector<double>> FFactValues;
  int32_t FFactCount = 0;
};

// One header line of a slice: a member per level, -1 past Depth on a subtotal or total line.
struct TPivotHeader {
  std::vector<int32_t> Members;
  // The levels shown: all of them on a detail line, fewer on a subtotal, 0 on the grand total.
  int32_t Depth = 0;
};

inline constexpr std::u16string_view SPivotTotal = u"Total";

class TPivotSlice {
 public:
  explicit TPivotSlice(const TPivotCube& Cube) : FCube(Cube) {}

  // Dimension and measure names of the cube; names it lacks are ignored when computing.
  std::vector<std::u16string> Rows;
  std::vector<std::u16string> Columns;
  std::vector<std::u16string> Measures;
  bool Subtotals = false;
  bool Totals = true;
  void Transpose() { Rows.swap(Columns); }

  // Fills the headers and cells from the cube.
  void Compute();
  int32_t RowCount() const { return static_cast<int32_t>(FRowHeaders.size()); }
  // Data columns: every column header times every measure, the measure innermost.
  int32_t ColumnCount() const { return static_cast<int32_t>(FColHeaders.size() * FMeasureIds.size()); }
  const TPivotHeader& RowHeader(int32_t Row) const { return FRowHeaders[static_cast<size_t>(Row)]; }
  const TPivotHeader& ColumnHeader(int32_t Column) const;
  int32_t ColumnMeasure(int32_t Column) const;
  const TPivotCube& Cube() const { return FCube; }
  int32_t RowLevels() const { return static_cast<int32_t>(FRowDims.size()); }
  // The cube's dimension shown at row level Level.
  int32_t RowDimension(int32_t Level) const { return FRowDims[static_cast<size_t>(Level)]; }
  int32_t ColumnLevels() const { return static_cast<int32_t>(FColDims.size()); }
  // The caption of a row header's level: the member's caption, "Total" on the first level past Depth.
  std::u16string RowCaption(int32_t Row, int32_t Level) const;
  std::u16string ColumnCaption(int32_t Column, int32_t Level) const;
  // False for a cell no fact reaches.
  bool Cell(int32_t Row, int32_t Column, double& Value) const;
  // The grid as text: column captions on the first lines, then a line per row; fields split by tabs.
  std::u16string GridText() const;

  std::u16string SaveLayout() const;
  // Applies Text; a text without the marker and version (another program's form) is logged once and
  // changes nothing: false.
  bool LoadLayout(std::u16string_view Text);

 private:
  struct TAccum {
    double Sum = 0, Min = 0, Max = 0;
    int64_t Count = 0;
  };
  std::u16string Caption(const std::vector<int32_t>& Dims, const TPivotHeader& H, int32_t Level) const;
  const TPivotCube& FCube;
  std::vector<int32_t> FRowDims, FColDims, FMeasureIds;
  std::vector<TPivotHeader> FRowHeaders, FColHeaders;
  std::vector<TAccum> FCells;
};

}  // namespace kvr
