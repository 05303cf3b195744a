// INI files: the typed access every settings text shares (TCustomIniFile), the document held in memory
// (TMemIniFile) and the document bound to a file that every write saves (TIniFile).
// An object belongs to one thread at a time; two TIniFile objects on one file may live in different
// threads or processes.
//
// INI text. Reading, a carriage return, a line feed or the pair ends a line, and each line is trimmed
// (characters up to U+0020). Empty lines and lines starting with ';' are dropped. "[name]" starts a
// section named by the trimmed text between the brackets ("[]" is a section with an empty name); a
// second section of the same name adds its lines to the first. In a section, "name = value" is a value
// (blanks around the first '=' go) and a line without '=' stays as a name without value. Lines before
// the first section are dropped. Section and value names compare ignoring case. Written, each section
// is "[name]", its lines in order, then one empty line, every line ending with CR LF:
//   "[Main]\r\nTop=10\r\nFlag\r\n\r\n[Colors]\r\nBack=$00DCE2BA\r\n\r\n"
// Typed values: integers in decimal, read also as "$1F" or "0x1F"; Booleans written "1" and "0" and read
// true for any non-zero integer; floats in the fewest digits that read back exactly, '.' as decimal
// point; dates as yyyy-mm-dd. A missing or unreadable value reads as the caller's default. Files are
// UTF-8 (a leading byte-order mark is skipped).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/rtlexcept.h"

namespace kvr {

class TStrings;
class TSettingsFile;

// Raised for a name or value the INI text cannot hold: a line break anywhere, or a value name holding
// '=' or starting with '[' or ';'. Nothing is written then.
class EIniFileException : public Exception {
 public:
  explicit EIniFileException(std::u16string Message) : Exception(std::move(Message)) {}
};

class TCustomIniFile {
 public:
  explicit TCustomIniFile(std::u16string FileName) : FFileName(std::move(FileName)) {}
  TCustomIniFile(const TCustomIniFile&) = delete;
  TCustomIniFile& operator=(const TCustomIniFile&) = delete;
  virtual ~TCustomIniFile() = default;

  // The file the settings belong to; empty for a text held only in memory.
  const std::u16string& FileName() const { return FFileName; }

  // The value of Ident in Section; Default when there is none (a name without value has none).
  virtual std::u16string ReadString(const std::u16string& Section, const std::u16string& Ident,
                                    const std::u16string& Default) = 0;
  // Sets the value, adding the section and the value at their ends when missing.
  virtual void WriteString(const std::u16string& Section, const std::u16string& Ident,
                           const std::u16string& Value) = 0;
  // The typed forms of the two above, as the top of this unit describes.
  virtual int32_t ReadInteger(const std::u16string& Section, const std::u16string& Ident, int32_t Default);
  virtual void WriteInteger(const std::u16string& Section, const std::u16string& Ident, int32_t Value);
  virtual bool ReadBool(const std::u16string& Section, const std::u16string& Ident, bool Default);
  virtual void WriteBool(const std::u16string& Section, const std::u16string& Ident, bool Value);
  virtual double ReadFloat(const std::u16string& Section, const std::u16string& Ident, double Default);
  virtual void WriteFloat(const std::u16string& Section, const std::u16string& Ident, double Value);
  // A date-time whose time part is dropped when written.
  virtual double ReadDate(const std::u16string& Section, const std::u16string& Ident, double Default);
  virtual void WriteDate(const std::u16string& Section, const std::u16string& Ident, double Value);

  // Strings becomes the names in Section, in order (names without value included).
  virtual void ReadSection(const std::u16string& Section, TStrings& Strings) = 0;
  // Strings becomes the section names, in order.
  virtual void ReadSections(TStrings& Strings) = 0;
  // Strings becomes Section's lines as written: "name=value", or the name alone.
  virtual void ReadSectionValues(const std::u16string& Section, TStrings& Strings) = 0;
  // Whether the section is there, with lines or without.
  virtual bool SectionExists(const std::u16string& Section) = 0;
  // Whether Section holds a value named Ident.
  virtual bool ValueExists(const std::u16string& Section, const std::u16string& Ident);
  // Removes the section with all its lines; nothing when there is none.
  virtual void EraseSection(const std::u16string& Section) = 0;
  // Removes the lines named Ident from Section; nothing when there are none.
  virtual void DeleteKey(const std::u16string& Section, const std::u16string& Ident) = 0;
  // Writes what is held to FileName, when the class holds anything unwritten.
  virtual void UpdateFile() = 0;

 private:
  std::u16string FFileName;
};

// An INI document in memory. With a file name it is read from that file at construction (a missing file
// gives an empty document) and UpdateFile writes it back whole.
class TMemIniFile : public TCustomIniFile {
 public:
  TMemIniFile();
  // Raises EFOpenError or EReadError when the file is there but cannot be read.
  explicit TMemIniFile(std::u16string FileName);
  ~TMemIniFile() override;

  std::u16string ReadString(const std::u16string& Section, const std::u16string& Ident,
                            const std::u16string& Default) override;
  void WriteString(const std::u16string& Section, const std::u16string& Ident,
                   const std::u16string& Value) override;
  void ReadSection(const std::u16string& Section, TStrings& Strings) override;
  void ReadSections(TStrings& Strings) override;
  void ReadSectionValues(const std::u16string& Section, TStrings& Strings) override;
  bool SectionExists(const std::u16string& Section) override;
  bool ValueExists(const std::u16string& Section, const std::u16string& Ident) override;
  void EraseSection(const std::u16string& Section) override;
  void DeleteKey(const std::u16string& Section, const std::u16string& Ident) override;
  // Replaces the file with GetText, through a temporary file and a rename; nothing without a file name.
  // Raises EFOpenError or EWriteError, the file then unchanged.
  void UpdateFile() override;

  // The whole document in the written form, and its replacement by a parsed text.
  std::u16string GetText() const;
  void SetText(std::u16string_view Text);
  // The same as lines.
  void GetStrings(TStrings& Strings) const;
  void SetStrings(const TStrings& Strings);
  // Drops every section.
  void Clear();

 protected:
  // The document's file; nullptr without a file name.
  TSettingsFile* File() { return FFile.get(); }
  // Replaces the document by the UTF-8 text of a file.
  void LoadBytes(const std::string& Bytes);
  // Runs when a save's new file is complete, before it replaces the old one; a throw abandons the save.
  virtual void BeforeRename() {}

 private:
  struct TLine {
    std::u16string Name;
    std::u16string Value;
    bool HasValue = false;
  };
  struct TSection {
    std::u16string Name;
    std::vector<TLine> Lines;
  };
  TSection* FindSection(std::u16string_view Name);
  TLine* FindLine(TSection& Section, std::u16string_view Ident);

  std::vector<TSection> FSections;
  std::unique_ptr<TSettingsFile> FFile;
};

// An INI document bound to its file: each read first re-reads a file that another object or process has
// replaced, and each write takes the file's write lock, re-reads, applies the change and replaces the
// file (mode 0600 when new, else the file's own) before it returns. A write that raises (EIniFileException,
// EFOpenError, EWriteError) leaves the file as it was, and the next read shows the file.
class TIniFile : public TMemIniFile {
 public:
  explicit TIniFile(std::u16string FileName);

  std::u16string ReadString(const std::u16string& Section, const std::u16string& Ident,
                            const std::u16string& Default) override;
  void WriteString(const std::u16string& Section, const std::u16string& Ident,
                   const std::u16string& Value) override;
  void ReadSection(const std::u16string& Section, TStrings& Strings) override;
  void ReadSections(TStrings& Strings) override;
  void ReadSectionValues(const std::u16string& Section, TStrings& Strings) override;
  bool SectionExists(const std::u16string& Section) override;
  bool ValueExists(const std::u16string& Section, const std::u16string& Ident) override;
  void EraseSection(const std::u16string& Section) override;
  void DeleteKey(const std::u16string& Section, const std::u16string& Ident) override;
  // Every write is saved already: nothing to do.
  void UpdateFile() override {}

 private:
  void Refresh();
  template <typename Change>
  void Modify(Change&& Apply);
};

}  // namespace kvr
