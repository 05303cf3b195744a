// The query classes of the framework's system tables, found by their business objects under the
// names "T<table>Q": the link-table query of rows attached to any record, the request-sensitive read
// query, and the edit-history, configuration-settings and addresses queries (the last offers
// Show_On_Map, which hands a web-map address to the desktop's opener). GUI thread only.
#pragma once

#include "framework/data/fwlivequery.h"
#include "framework/data/fwquery.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

// The settings section and key of the web-map site's base address, and the address used without one.
inline constexpr std::u16string_view fwMapSettingsSection = u"Mapping";
inline constexpr std::u16string_view fwMapBaseAddressKey = u"MapBaseAddress";
inline constexpr std::u16string_view fwDefaultMapBaseAddress = u"https://maps.google.com/maps";
inline constexpr std::u16string_view fwConfigurationSettingsFields =
    u"ID, SectionName, ElementName, Value, StaffID, DateCreated, DateEdited";

// Rows that belong to a record of another table (LinkTable, LinkID) or to one of its fields (LinkField):
// a new row takes the three members into the columns of those names it has.
class TfwLinkTableQ : public TfwLiveQuery {
 public:
  TfwLinkTableQ(TComponent* AOwner, std::u16string_view aTableName) : TfwLiveQuery(AOwner, aTableName) {}
  std::u16string ClassName() const override { return u"TfwLinkTableQ"; }
  const std::u16string& LinkTable() const { return FLinkTable; }
  void SetLinkTable(std::u16string_view Value) { FLinkTable = Value; }

  std::u16string LinkField;
  int32_t LinkID = 0;

 protected:
  void OnAfterInsert(TDataSet& DataSet) override;

 private:
  std::u16string FLinkTable;
};

// A read query whose result is the live table, not a copy.
class TfwSensitiveQuery : public TfwQuery {
 public:
  explicit TfwSensitiveQuery(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwSensitiveQuery"; }
};

// The edit history is read, never changed: every field of an opened result is read-only.
class TEditHistoryQ : public TfwLiveQuery {
 public:
  explicit TEditHistoryQ(TComponent* AOwner) : TfwLiveQuery(AOwner, u"EditHistory") {}
  std::u16string ClassName() const override { return u"TEditHistoryQ"; }

 protected:
  void OnAfterOpen(TDataSet& DataSet) override;
};

// The settings rows are read through a fixed field list, whatever the table holds.
class TConfigurationSettingsQ : public TfwLiveQuery {
 public:
  explicit TConfigurationSettingsQ(TComponent* AOwner) : TfwLiveQuery(AOwner, u"ConfigurationSettings") {}
  std::u16string ClassName() const override { return u"TConfigurationSettingsQ"; }

 protected:
  void AfterCreate() override;
};

class TAddressesQ : public TfwLinkTableQ {
 public:
  explicit TAddressesQ(TComponent* AOwner, std::u16string_view aTableName = u"Addresses")
      : TfwLinkTableQ(AOwner, aTableName) {}
  std::u16string ClassName() const override { return u"TAddressesQ"; }
  // Opens the current address's latitude and longitude on the web-map site; refused with a message
  // when the table has no Latitude column or the latitude is 0.
  void Show_On_Map();
};

// The web-map address of a latitude and longitude: aBase + "?q=<lat>,<long>&z=16", seven decimals each.
std::u16string MapAddress(std::u16string_view aBase, double aLatitude, double aLongitude);
// Registers the classes above (but the sensitive query) by name, with their record commands.
void RegisterSystemQueryClasses();

}  // namespace kvr
