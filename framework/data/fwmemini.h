// The framework's settings text in memory: an INI document (or a raw XML or JSON text) that remembers
// where it came from (a column of a Resources or BusinessObjects row, a ConfigurationSettings row, a
// file) so that Save writes it back there; and the small interfaces of objects with a table name or a
// record identity. GUI thread only.
#pragma once

#include "framework/dialogs/fwservices.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

class TKVRQuery;
class TStream;

enum TfwFrameworkSaveType : uint8_t { fstResources, fstConfigurationSettings, fstBusinessObjects, fstFileSystem };
enum TfwDataStorageType : uint8_t { dstIni, dstXML, dstJSON };

class TfwMemIni : public TfwSettingsIni {
 public:
  // Empty, saved, for the settings store, INI; with a query on the data database while connected.
  TfwMemIni();
  ~TfwMemIni() override;

  // Typed writes go through WriteString: each marks the text unsaved.
  void WriteString(const std::u16string& Section, const std::u16string& Ident, const std::u16string& Value) override;

  // The INI text as written, or the raw text for XML and JSON; setting INI text replaces every section.
  // Neither changes Saved.
  std::u16string AsString() const;
  void SetAsString(std::u16string_view Value);
  // A new stream holding AsString in UTF-8; the caller owns it.
  std::unique_ptr<TStream> AsStream() const;
  // The section names, in order.
  std::vector<std::u16string> Sections();

  // Remembers the row and, while connected, loads it with the text in memory as the default.
  void LoadFromConfigSettings(std::u16string_view aSectionName, std::u16string_view aElementName,
                              bool aSaveForSpecificUser);
  void SaveToConfigSettings(std::u16string_view aSectionName, std::u16string_view aElementName,
                            bool aSaveForSpecificUser);
  // Column aSaveFieldName of row aResourceID of table aResourceTableName; raise while not connected.
  void LoadFromTable(int32_t aResourceID, std::u16string_view aSaveFieldName, std::u16string_view aResourceTableName);
  void SaveToTable(int32_t aResourceID, std::u16string_view aSaveFieldName, std::u16string_view aResourceTableName);
  // Settings of the BusinessObjects row of that name; raise while not connected.
  void LoadFromBusinessObjects(std::u16string_view aBizObjName);
  void SaveToBusinessObjects(std::u16string_view aBizObjName);
  // The file's text (UTF-8); a missing file gives an empty text.
  void LoadFromFile(std::u16string_view aFileName);
  // Writes the text (UTF-8) through a temporary file; a failure raises and leaves Saved as it was.
  void SaveToFile(std::u16string_view aFileName);
  // Writes to, or reads from, the remembered target.
  void Save();
  void Load();

  int32_t ID = 0;
  std::u16string SectionName;
  std::u16string FileName;
  std::u16string ElementName;
  TfwFrameworkSaveType FrameworkSaveType = fstConfigurationSettings;
  bool Saved = true;
  bool SaveForSpecificUser = false;
  TfwDataStorageType DataStorageType = dstIni;
  // The raw text of XML and JSON.
  std::u16string NonIniString;

 private:
  TKVRQuery& Query(std::u16string_view aNotConnected);
  std::unique_ptr<TKVRQuery> Q;
};

// What an ISaveable's SetIni does with its new settings object: a TfwMemIni is taken over, any other
// settings text is copied into a new one.
void AdoptSettingsIni(std::unique_ptr<TfwMemIni>& aTarget, std::unique_ptr<TfwSettingsIni> aValue);

// Objects bound to a table.
class ITableName {
 public:
  virtual ~ITableName() = default;
  virtual std::u16string TableName() = 0;
  virtual void SetTableName(const std::u16string& Value) = 0;
};

// Objects showing one record; setting the identity loads that record.
class IID {
 public:
  virtual ~IID() = default;
  virtual int32_t ID() = 0;
  virtual void SetID(int32_t Value) = 0;
};

}  // namespace kvr
