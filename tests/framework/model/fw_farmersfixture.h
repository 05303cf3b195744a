// The Farmers sample: a small farm-cooperative schema over the framework's databases, shared by the
// business-object, action, resource and control tests. A master table Farmers with two one-to-one
// extensions (FarmerExtras, FarmerBank: their "ID" foreign keys), a child Crops (its FarmersID key
// described "Parent"), a BusinessObjects row for every kind letter, and Resources rows over the Types
// locations and components. Built once per test program; each test gets a fresh copy. GUI thread only.
#pragma once

#include "engine/components/kvrcompdatabase.h"
#include "engine/components/kvrcompsession.h"
#include "framework/data/uDB.h"
#include "framework/model/fwbolist.h"
#include "tests/framework/data/fw_dbfixtures.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvr::test {

// Identities of the sample's rows, in the order the script inserts them.
namespace farmers {
// Farmers rows: Anna has both extension rows, Bram only FarmerExtras, Cara none.
inline constexpr int32_t Anna = 1, Bram = 2, Cara = 3;
// Crops rows: Maize and Barley of Anna, Wheat of Bram.
inline constexpr int32_t Maize = 1, Barley = 2, Wheat = 3;
// The People row the fixture logs on as (AuthorID).
inline constexpr int32_t TestUser = 1;
// Types rows: the resource locations, then the components.
inline constexpr int32_t LocProgramResource = 1, LocEntity = 2, LocRecord = 3, LocScheduler = 4, LocSystem = 5,
                         LocTreeview = 6;
inline constexpr int32_t CompGrid = 7, CompReport = 8, CompSaveExcel = 9, CompChart = 10, CompUnknown = 11;
// Resources rows (see the script for their location, component, table and level).
inline constexpr int32_t ResFarmersGrid = 1, ResFarmerReport = 2, ResAllCropsExcel = 3, ResBlankLinkTable = 4,
                         ResPayrollChart = 5, ResSecretReport = 6, ResCropsByFarmer = 7, ResOddComponent = 8;
}  // namespace farmers

// The sample's statements, run in order on the data database "Data".
inline const std::vector<std::u16string_view>& FarmersSampleScript() {
  static const std::vector<std::u16string_view> Script = {
      // ---- Tables ----
      u"CREATE TABLE Farmers (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(60), StatusID INTEGER, "
      u"DateCreated TIMESTAMP, PRIMARY KEY (ID))",
      u"CREATE TABLE FarmerExtras (ID INTEGER NOT NULL, Acres INTEGER, Soil VARCHAR(40), PRIMARY KEY (ID), "
      u"CONSTRAINT \"ID\" FOREIGN KEY (\"ID\") REFERENCES Farmers (\"ID\"))",
      u"CREATE TABLE FarmerBank (ID INTEGER NOT NULL, BankName VARCHAR(60), Account VARCHAR(30), PRIMARY KEY (ID), "
      u"CONSTRAINT \"ID\" FOREIGN KEY (\"ID\") REFERENCES Farmers (\"ID\"))",
      u"CREATE TABLE Crops (ID INTEGER GENERATED ALWAYS AS IDENTITY, FarmersID INTEGER, Name VARCHAR(60), "
      u"Hectares INTEGER, PRIMARY KEY (ID), "
      u"CONSTRAINT \"FarmersID\" FOREIGN KEY (\"FarmersID\") REFERENCES Farmers (\"ID\") DESCRIPTION 'Parent')",
      u"CREATE TABLE Payroll (ID INTEGER GENERATED ALWAYS AS IDENTITY, StaffID INTEGER, Amount INTEGER, "
      u"PRIMARY KEY (ID))",
      // ---- Rows ----
      u"INSERT INTO People (FullName, SecurityLevelID) VALUES ('Test User', 50)",
      u"INSERT INTO Farmers (Name) VALUES ('Anna Berg'), ('Bram Cole'), ('Cara Diaz')",
      u"INSERT INTO FarmerExtras (ID, Acres, Soil) VALUES (1, 120, 'Clay'), (2, 45, 'Sand')",
      u"INSERT INTO FarmerBank (ID, BankName, Account) VALUES (1, 'Rural Savings', '00-1234')",
      u"INSERT INTO Crops (FarmersID, Name, Hectares) VALUES (1, 'Maize', 30), (1, 'Barley', 12), (2, 'Wheat', 20)",
      // ---- Business objects: the base four, the system seven, and one row of each kind letter ----
      u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon) VALUES "
      u"('Comments', 'H', 10, 98), ('FileNotes', 'H', 10, 167), ('EditHistory', 'H', 10, 29), ('Links', 'H', 10, 48)",
      u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon) VALUES "
      u"('Status', 'H', 1, 0), ('Types', 'H', 1, 0), ('Searches', 'H', 1, 0), ('Resources', 'H', 1, 0), "
      u"('EmailAddresses', 'N', 1, 35), ('Addresses', 'M', 1, 35), ('Phones', 'C', 1, 34)",
      u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Color, Icon, \"Top\", \"Left\", "
      u"AcceptsLinks, CreatesLinks, LinkToComments, AddNewButton, DisplayScript, ListScript, ViewScript) VALUES "
      u"('Farmers', 'M', 10, 0, 7, 40, 60, TRUE, TRUE, TRUE, TRUE, "
      u"'SELECT Name AS FullName FROM Farmers WHERE ID = %d', 'SELECT ID, Name FROM Farmers ORDER BY Name', "
      u"'SELECT * FROM Farmers')",
      u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon) VALUES "
      u"('FarmerExtras', 'E', 10, 7), ('FarmerBank', 'E', 20, 7)",
      u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Color, Icon, DisplayScript, ListScript) VALUES "
      u"('Crops', 'C', 10, 255, 12, 'SELECT Name AS FullName FROM Crops WHERE ID = %d', "
      u"'SELECT ID, Name FROM Crops ORDER BY Name')",
      u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon) VALUES "
      u"('Staff', 'N', 5, 20), ('Organisations', 'N', 30, 21), ('CIS', 'H', 0, 22), ('Countries', 'U', 0, 23), "
      u"('Payroll', 'N', 90, 24)",
      // ---- Resource locations and components (Types), then the resources over them ----
      u"INSERT INTO Types (Name, LinkTable, LinkField) VALUES "
      u"('Program Resource', 'Resources', 'LocationID'), ('Entity', 'Resources', 'LocationID'), "
      u"('Record', 'Resources', 'LocationID'), ('Scheduler', 'Resources', 'LocationID'), "
      u"('System', 'Resources', 'LocationID'), ('Treeview', 'Resources', 'LocationID')",
      u"INSERT INTO Types (Name, LinkTable, LinkField) VALUES "
      u"('Grid', 'Resources', 'ComponentID'), ('Report', 'Resources', 'ComponentID'), "
      u"('Save Excel', 'Resources', 'ComponentID'), ('Chart', 'Resources', 'ComponentID'), "
      u"('Gizmo', 'Resources', 'ComponentID')",
      u"INSERT INTO Resources (Name, Description, LocationID, ComponentID, LinkTable, TargetTable, SecurityLevel, "
      u"AuthorID, SQLStr) VALUES "
      u"('Farmers Grid', 'All farmers', 2, 7, 'Farmers', NULL, 0, 1, 'SELECT * FROM Farmers'), "
      u"('Farmer Report', 'One farmer', 3, 8, 'Farmers', 'Farmers', 10, 1, "
      u"'SELECT * FROM Farmers WHERE ID = %d'), "
      u"('All Crops Excel', 'Every crop', 1, 9, NULL, NULL, 0, 1, 'SELECT * FROM Crops'), "
      u"('Blank Link Table', 'Never offered', 1, 7, '', NULL, 0, 1, 'SELECT * FROM Crops'), "
      u"('Payroll Chart', 'Behind a level-90 object', 2, 10, 'Payroll', NULL, 0, 1, 'SELECT * FROM Payroll'), "
      u"('Secret Report', 'Level 80', 1, 8, NULL, NULL, 80, 1, 'SELECT * FROM Farmers'), "
      u"('Crops By Farmer', 'Dates', 3, 7, 'Crops', 'Farmers', 0, 1, "
      u"'SELECT * FROM Crops WHERE FarmersID = %0:s'), "
      u"('Odd Component', 'No such component', 1, 11, NULL, NULL, 0, 1, 'SELECT 1 AS One FROM Farmers')",
  };
  return Script;
}

// Runs Script on the data database of the installation in Folder/cfg, as InstallDatabases does.
inline void RunOnInstallation(const std::string& Folder, const std::vector<std::u16string_view>& Script) {
  const std::u16string OldConfig = GlobalEngine()->ConfigPath();
  GlobalEngine()->SetCharacterSet(0);
  GlobalEngine()->SetConfigPath(Utf8ToUtf16(Folder + "/cfg/"));
  auto Session = std::make_unique<TKVRSession>(nullptr);
  Session->SetSessionName(u"fwFarmers");
  Session->SetLoginUser(u"Administrator");
  Session->SetLoginPassword(KVRDefaultAdminPassword);
  Session->SetLocalConfigPath(Utf8ToUtf16(Folder + "/cfg/"));
  Session->Open();
  {
    auto Database = std::make_unique<TKVRDatabase>(nullptr);
    Database->SetSessionName(Session->SessionName());
    Database->SetDatabaseName(u"fwFarmers_Data");
    Database->SetDatabase(u"Data");
    Database->Open();
    for (std::u16string_view Statement : Script) Database->Execute(Statement);
    Database->Close();
  }
  Session->Close();
  Session.reset();
  GlobalEngine()->Close();
  GlobalEngine()->SetConfigPath(OldConfig);
}

// The framework's installation with the sample added, made once per test program.
inline const std::string& FarmersInstallation() {
  static TScratchFolder Template;
  static const bool Installed = [] {
    std::filesystem::copy(TemplateInstallation() + "/cfg", Template.Path() + "/cfg",
                          std::filesystem::copy_options::recursive);
    RunOnInstallation(Template.Path(), FarmersSampleScript());
    // Blocks that extend the sample run here, each a script of its own after the one above.
    return true;
  }();
  (void)Installed;
  return Template.Path();
}

// A test over a fresh copy of the sample; ConnectFarmers logs on as the test user at a level. The
// business-object list is freed after each test.
class FarmersDBTest : public FrameworkDBTest {
 protected:
  void SetUp() override {
    FrameworkDBTest::SetUp();
    const std::string& Source = FarmersInstallation();
    std::filesystem::remove_all(Folder.Path() + "/cfg");
    std::filesystem::copy(Source + "/cfg", Folder.Path() + "/cfg", std::filesystem::copy_options::recursive);
  }
  void TearDown() override {
    // Business objects hold queries on the connection: they go before it.
    FreeBusObjList();
    FrameworkDBTest::TearDown();
  }
  // Connects locally as the administrator and logs the test user on at aSecurityLevel.
  void ConnectFarmers(int32_t aSecurityLevel) {
    ConnectLocal();
    DBObject()->SetAuthorID(farmers::TestUser);
    DBObject()->SetSecurityLevel(aSecurityLevel);
    DBObject()->SetSecurityValid(true);
  }
};

// ---- What the edit forms and their controls add to the sample ----
// Societies (a Types and a Status key and a key to the BusinessObjects row of its kind), their
// Depots (a percentage), FarmFields of farmers and societies (a quality picked from a list, practices
// checked from a list, a spreadsheet), Crops kept at depots, Farmers' memo Notes and society, column
// descriptions the layouts read, and the society lookup resources SocietyLU and SocietyLUList.
namespace farmers {
inline constexpr int32_t SocNorth = 1, SocSouth = 2;
inline constexpr int32_t DepotMill = 1, DepotBarn = 2, DepotQuay = 3;
inline constexpr int32_t FieldRiverside = 1, FieldHillTop = 2;
inline constexpr int32_t ResSocietyLU = 9, ResSocietyLUList = 10;
}  // namespace farmers

inline const std::vector<std::u16string_view>& FarmersFormsScript() {
  static const std::vector<std::u16string_view> Script = {
      u"CREATE TABLE Societies (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(60), TypeID INTEGER, "
      u"StatusID INTEGER, BusinessObjectsID INTEGER, Rules CLOB DESCRIPTION 'TagSearching=0', PRIMARY KEY (ID), "
      u"CONSTRAINT \"TypeID\" FOREIGN KEY (\"TypeID\") REFERENCES Types (\"ID\"), "
      u"CONSTRAINT \"StatusID\" FOREIGN KEY (\"StatusID\") REFERENCES Status (\"ID\"), "
      u"CONSTRAINT \"BusinessObjectsID\" FOREIGN KEY (\"BusinessObjectsID\") REFERENCES BusinessObjects (\"ID\"))",
      u"CREATE TABLE Depots (ID INTEGER GENERATED ALWAYS AS IDENTITY, SocietiesID INTEGER, Name VARCHAR(60), "
      u"PercentUsed INTEGER, Capacity INTEGER DESCRIPTION 'PercentBar', PRIMARY KEY (ID), "
      u"CONSTRAINT \"SocietiesID\" FOREIGN KEY (\"SocietiesID\") REFERENCES Societies (\"ID\") DESCRIPTION 'Parent')",
      u"CREATE TABLE FarmFields (ID INTEGER GENERATED ALWAYS AS IDENTITY, FarmersID INTEGER, SocietiesID INTEGER, "
      u"Name VARCHAR(60), Quality VARCHAR(60), Practices VARCHAR(200), SpreadSheet BLOB DESCRIPTION 'SpreadSheet', "
      u"PRIMARY KEY (ID), "
      u"CONSTRAINT \"FarmersID\" FOREIGN KEY (\"FarmersID\") REFERENCES Farmers (\"ID\") DESCRIPTION 'Parent', "
      u"CONSTRAINT \"SocietiesID\" FOREIGN KEY (\"SocietiesID\") REFERENCES Societies (\"ID\"))",
      u"ALTER TABLE Farmers ADD COLUMN Notes CLOB, ADD COLUMN SocietiesID INTEGER, "
      u"ADD CONSTRAINT \"SocietiesID\" FOREIGN KEY (\"SocietiesID\") REFERENCES Societies (\"ID\")",
      u"ALTER TABLE Crops ADD COLUMN DepotsID INTEGER, "
      u"ADD CONSTRAINT \"DepotsID\" FOREIGN KEY (\"DepotsID\") REFERENCES Depots (\"ID\")",
      u"INSERT INTO Societies (Name, TypeID) VALUES ('North Growers', 1), ('South Growers', 2)",
      u"INSERT INTO Depots (SocietiesID, Name, PercentUsed, Capacity) VALUES (1, 'Mill Road', 100, 80), "
      u"(1, 'Old Barn', 101, 120), (2, 'Quay', 40, 40)",
      u"INSERT INTO FarmFields (FarmersID, SocietiesID, Name, Quality, Practices) VALUES "
      u"(1, 1, 'Riverside', 'Very Good', 'Very Good'), (2, 2, 'Hill Top', NULL, NULL)",
      u"UPDATE Farmers SET SocietiesID = 1, Notes = 'Grows with [Crops 1] at the mill' WHERE ID = 1",
      u"UPDATE Crops SET DepotsID = 1",
      u"INSERT INTO Resources (Name, Description, LocationID, ComponentID, LinkTable, TargetTable, SecurityLevel, "
      u"AuthorID, SQLStr) VALUES "
      u"('SocietyLU', 'A society by identity', 5, 7, 'Societies', NULL, 0, 1, "
      u"'SELECT Name FROM Societies WHERE ID = %d'), "
      u"('SocietyLUList', 'Every society', 5, 7, 'Societies', NULL, 0, 1, "
      u"'SELECT Name, ID FROM Societies ORDER BY Name')",
  };
  return Script;
}

// The sample with the forms' additions, made once per test program.
inline const std::string& FarmersFormsInstallation() {
  static TScratchFolder Template;
  static const bool Installed = [] {
    std::filesystem::copy(TemplateInstallation() + "/cfg", Template.Path() + "/cfg",
                          std::filesystem::copy_options::recursive);
    RunOnInstallation(Template.Path(), FarmersSampleScript());
    RunOnInstallation(Template.Path(), FarmersFormsScript());
    return true;
  }();
  (void)Installed;
  return Template.Path();
}

// A test over a fresh copy of the sample with the forms' additions.
class FarmersFormsDBTest : public FarmersDBTest {
 protected:
  void SetUp() override {
    FrameworkDBTest::SetUp();
    const std::string& Source = FarmersFormsInstallation();
    std::filesystem::remove_all(Folder.Path() + "/cfg");
    std::filesystem::copy(Source + "/cfg", Folder.Path() + "/cfg", std::filesystem::copy_options::recursive);
  }
};

}  // namespace kvr::test
