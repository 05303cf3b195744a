// The text files a local cursor imports and exports: the reader that walks a file's characters and
// hands names, fields and row ends to its target, and the pieces of text the writer puts out.
// Threads: a reader belongs to its caller; the routines are stateless.
//
// Both formats are ANSI text (one byte per character, code page 1252) or UTF-16LE (two bytes per
// character, written with the mark FF FE first). Lines end in CR LF when written; a LF, a CR or a CR
// LF ends a line when read. Line numbers start at 1, the column of a character is its distance from
// the line's first character plus 1.
//
// Delimited text (format 0): with headers, a first line of column names separated by the delimiter;
// then one line per row of field texts separated by the delimiter. With a quote character, a field
// may be quoted: it then runs to the next quote that is not doubled, line ends and delimiters
// included, and a doubled quote stands for one. Written: every name, and every value of the Char
// family and of CLOBs, quoted with inner quotes doubled; "a","b c" then 12 reads
//   22 61 22 2C 22 62 20 63 22 2C 31 32 0D 0A     "a","b c",12 CR LF
// Leading blanks (codes 0 to 32) of a field are skipped when read, trailing ones kept.
//
// XML-like (format 1): one tag or element per line,
//   <table>
//   <columns> <column>Name</column> ... </columns>      (with headers, one line each)
//   <row> <Name>text</Name> ... </row>                   (one row element per row, one line each)
//   </table>
// Element text runs to the next "<" or line end, so "/" and ">" inside it read back as written;
// "&amp;", "&lt;", "&gt;", "&quot;" and "&apos;" stand for & < > " and ' in the text of values that
// are no Boolean, number, date or time. An element of another name outside a row is skipped up to
// the next end tag.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/kvrcommon.h"
#include "engine/values/kvrcursor.h"

namespace kvr {

// Messages of the reader's errors (error 904).
constexpr const char16_t* SKVRImportTruncated = u"The import file is truncated or incomplete";
constexpr const char16_t* SKVRImportBadTagChar = u"Invalid tag character";
constexpr const char16_t* SKVRImportBadEndColumnTag = u"Invalid ending column tag";
constexpr const char16_t* SKVRImportBadEndHeaderTag = u"Invalid ending header columns tag";
constexpr const char16_t* SKVRImportBadEndRowTag = u"Invalid ending row tag";
constexpr const char16_t* SKVRImportBadEndTableTag = u"Invalid ending table tag";
constexpr const char16_t* SKVRImportBadStartColumnTag = u"Invalid starting column tag";
constexpr const char16_t* SKVRImportBadStartHeaderColumnTag = u"Invalid starting header column tag";
constexpr const char16_t* SKVRImportBadStartHeaderTag = u"Invalid starting header columns tag";
// The export's short write (error 905).
constexpr const char16_t* SKVRExportWriteFailed = u"Error writing to the file";

// Bytes read or written at a time.
constexpr int32_t KVRImportBlockSize = 65536;

// What the reader hands on; the cursor's import is one, the fuzz target another.
class TKVRImportTarget {
 public:
  virtual ~TKVRImportTarget() = default;
  // A header begins: the column list is emptied.
  virtual void ClearColumns() = 0;
  // A header names a column. A name that is no column is appended as an empty entry when
  // KeepUnknown (delimited text: that field is skipped on every line), else left out.
  virtual void AddColumn(std::u16string_view Name, bool KeepUnknown) = 0;
  // A new row with the columns' initial values.
  virtual void InitializeRow() = 0;
  // A field of the row: delimited text names its column by position Index in the column list
  // (ColumnName empty), the XML-like form by ColumnName (Index -1). Line and Column are those of the
  // field's first character after leading blanks. Text may be consumed.
  virtual void SetField(int32_t Index, std::u16string_view ColumnName, std::u16string& Text, bool Quoted,
                        int32_t Line, int32_t Column) = 0;
  // The row is complete; Line is the one errors of its insert name.
  virtual void InsertRow(int32_t Line) = 0;
  // The share of the file read; false to stop.
  virtual bool Progress(int32_t PercentDone) = 0;
  // Raises error 904 with Msg at Line and Column.
  [[noreturn]] virtual void RaiseError(std::u16string_view Msg, int32_t Line, int32_t Column) = 0;
};

// Reads the text of Stream from its position by Options.Format, Encoding, DelimiterChar, QuoteChar,
// Headers and MaxRows. Every step of the reader consumes input, so it ends on any input.
class TKVRImportReader {
 public:
  TKVRImportReader(TKVRStream& Stream, const TKVRTextFileOptions& Options, TKVRImportTarget& Target);
  TKVRImportReader(const TKVRImportReader&) = delete;
  TKVRImportReader& operator=(const TKVRImportReader&) = delete;

  // Detects the encoding, then reads to the end, to the row limit or until Progress answers false;
  // answers false in the last case only. A format other than 0 and 1 reads nothing.
  bool Run();
  // Rows handed to InsertRow so far.
  int32_t RowsRead() const { return FRowsRead; }

 private:
  void DetectEncoding();
  // Makes sure the character Ahead places after the current one is in the buffer; false at the end.
  bool Have(size_t Ahead);
  void ReadBlock();
  bool AtEnd() { return !Have(0); }
  char16_t Peek() const { return FChars[FIndex]; }
  char16_t PeekAt(size_t Ahead) const { return FChars[FIndex + Ahead]; }
  void Advance();
  // CR, LF or CR LF.
  void SkipLineEnd();
  int32_t CurrentColumn() const { return static_cast<int32_t>(FCharPos - FLineStart) + 1; }
  // One field or name into Text; Name: an XML-like tag name (stops at "<", ">", "/" too).
  void ReadField(std::u16string& Text, bool& Quoted, bool Name);
  bool CheckProgress();
  // The row ends (delimited text); true when the row limit is reached.
  bool EndRow(int32_t RowLine);
  bool CountRow();
  void ReadDelimited();
  void ReadMarkup();
  void ExpectTagEnd();
  [[noreturn]] void Fail(std::u16string_view Msg);

  TKVRStream& FStream;
  const TKVRTextFileOptions& FOptions;
  TKVRImportTarget& FTarget;
  bool FUnicode = false;
  int64_t FTotal = 0;
  int64_t FBytesRead = 0;
  int64_t FConsumed = 0;
  std::vector<uint8_t> FBytes;
  std::u16string FChars;
  size_t FIndex = 0;
  int64_t FCharPos = 0;
  int64_t FLineStart = 0;
  int32_t FLine = 1;
  bool FPrevCR = false;
  // Column of the last field or name read.
  int32_t FFieldColumn = 0;
  bool FFieldsOnLine = false;
  int32_t FRowsRead = 0;
  bool FContinue = true;
};

// ---- Pieces of written text ----

// Appends Text enclosed in QuoteChar with every QuoteChar inside doubled; Text alone when QuoteChar
// is character 0.
void AppendQuoted(std::u16string& Out, std::u16string_view Text, char16_t QuoteChar);
// The markup escapes of the XML-like form (top of this file) in place of & < > " '.
std::u16string EscapeMarkup(std::u16string_view Text);
// The escapes turned back; any other "&" stays as it is.
std::u16string UnescapeMarkup(std::u16string_view Text);

}  // namespace kvr
