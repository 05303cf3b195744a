/*
 * Checks the root object of the catalog, TKVRConfig, from construction through saving, loading and
 * copying to sharing it in a file. Small helpers create users and jobs and hand them to the
 * configuration's lists, which own them from then on. Several cases save a configuration to a
 * memory stream, rewind it and load it into a second one that already holds its own built-in
 * objects, so they test how stored lists merge with those. Hand-written streams provide older,
 * newer and nearly exhausted configurations. The last case runs two complete sides on one folder,
 * where a change saved by one must reach the other.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "catalog_fixtures.h"
#include "config_fixtures.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrmemfilemgr.h"
#include "engine/catalog/kvrconfig.h"

namespace kvr {
namespace {

// Copies from the start of the stream up to Size(), whatever the current position, so it gives the
// whole content even after a load has read to the end.
std::vector<uint8_t> Bytes(const TKVRMemoryStream& Stream) {
  return {Stream.Memory(), Stream.Memory() + Stream.Size()};
}

// The stream takes the list's own character set, so its strings come out in the same form as
// inside a complete saved configuration and the bytes can be compared.
std::vector<uint8_t> SavedList(TKVRConfigObjects& List) {
  TKVRMemoryStream Stream(List.ConfigCharacterSet());
  List.Save(Stream, false);
  return Bytes(Stream);
}

template <class T>
T* AddItem(TKVRConfigObjects& List, std::unique_ptr<T> Item) {
  // The unique_ptr gives up the object only after Add has returned. If Add throws, the list has
  // not taken the object and it is still freed here.
  List.Add(Item.get());
  return Item.release();
}

TKVRUser* AddUser(TKVRConfig& Config, std::u16string_view Name) {
  auto User = std::make_unique<TKVRUser>(&Config);
  User->SetName(Name);
  return AddItem(Config.Users(), std::move(User));
}

TKVRJob* AddJob(TKVRConfig& Config, std::u16string_view Name, int32_t Slot) {
  auto Job = std::make_unique<TKVRJob>(&Config);
  Job->SetName(Name);
  Job->SetLockSlot(Slot);
  return AddItem(Config.Jobs(), std::move(Job));
}

TEST(ConfigRootTest, NewConfigurationHoldsItsBuiltInObjects) {
  TKVRConfig Config;
  EXPECT_EQ(Config.ID(), 1);
  // Asserted rather than expected, because the following lines dereference the default generator.
  ASSERT_EQ(Config.WordGenerators().Count(), 1);
  EXPECT_EQ(Config.DefaultWordGenerator()->Name(), u"Default");
  // The generator is made first, so the other built-in objects take IDs after it.
  EXPECT_EQ(Config.DefaultWordGenerator()->ID(), 3);
  EXPECT_EQ(Config.SystemUser()->ID(), 4);
  ASSERT_EQ(Config.Users().Count(), 2);
  EXPECT_EQ(Config.SystemUser()->LockSlot(), 1);
  EXPECT_EQ(Config.AdminUser()->Name(), u"Administrator");
  EXPECT_EQ(Config.AdminUser()->LockSlot(), 2);
  EXPECT_FALSE(Config.AdminUser()->SystemObject());
  EXPECT_TRUE(Config.AdminUser()->HasBeenGrantedRole(Config.AdminRole()));
  EXPECT_TRUE(Config.AdminUser()->Login(KVRDefaultAdminPassword));
  EXPECT_EQ(Config.Roles().Count(), 2);
  ASSERT_EQ(Config.Databases().Count(), 2);
  EXPECT_TRUE(Config.ConfigDatabase()->ReadOnly());
  EXPECT_EQ(Config.CacheDatabase()->Name(), u"__Cursor__Cache");
  ASSERT_EQ(Config.Stores().Count(), 1);
  EXPECT_EQ(Config.TemporaryStore()->ID(), 1);
  EXPECT_EQ(Config.Jobs().Count(), 0);
  EXPECT_EQ(Config.Jobs().Parent(), &Config);
  // Users and roles together: 2 + 2. Adding one user makes it 5 and losing the Administrator makes
  // it 3, as later cases check.
  EXPECT_EQ(Config.Authorizations().Count(), 4);
}

TEST(ConfigRootTest, InitialAdministratorPasswordIsASetting) {
  TKVRConfig Config(nullptr, u"Chosen by the site");
  EXPECT_TRUE(Config.AdminUser()->Login(u"Chosen by the site"));
  EXPECT_FALSE(Config.AdminUser()->Login(KVRDefaultAdminPassword));
}

TEST(ConfigRootTest, SavedBodyHoldsOnlyTheStoredListsWithoutSystemObjects) {
  TKVRConfig Config;
  TKVRMemoryStream Stream(Config.CharacterSet());
  Config.Save(Stream, false);
  EXPECT_FALSE(Config.Modified());

  // The version is stored as a currency value, an 8-byte integer scaled by 10000, low byte first:
  // 2.05 becomes 20500, which is 0x5014 and so starts with 14 50.
  std::vector<uint8_t> Expected = {0x14, 0x50, 0, 0, 0, 0, 0, 0};  // version 2.05
  const int32_t LastID = Config.LastID();
  // The last ID follows as four bytes, low byte first, so an ID of 10 would give 0A 00 00 00.
  for (int I = 0; I < 4; ++I) Expected.push_back(static_cast<uint8_t>(LastID >> (8 * I)));
  // Nothing but the Administrator: every other built-in object is a system object.
  for (TKVRConfigObjects* List : std::vector<TKVRConfigObjects*>{
           &Config.TextFilters(), &Config.WordGenerators(), &Config.Migrators(), &Config.Users(), &Config.Roles(),
           &Config.Databases(), &Config.Jobs(), &Config.Stores(), &Config.Modules()}) {
    // Each list is saved on its own and appended, so the order of the lists above is part of the
    // stored format: swapping two of them in Save would break the comparison.
    const std::vector<uint8_t> Form = SavedList(*List);
    const bool HoldsAdministrator = List == &Config.Users();
    EXPECT_EQ(Form[0], HoldsAdministrator ? 1 : 0);
    // A list starts with a 4-byte count, and an empty one is nothing more than that. Users holds
    // two objects in memory but stores a count of 1, since the system user is left out.
    EXPECT_EQ(Form.size() > 4, HoldsAdministrator);
    Expected.insert(Expected.end(), Form.begin(), Form.end());
  }
  EXPECT_EQ(Bytes(Stream), Expected);
}

TEST(ConfigRootTest, StoredConfigurationLoadsIntoANewOne) {
  TKVRConfig Source;
  TKVRUser* Bob = AddUser(Source, u"Bob");
  TKVRJob* Job = AddJob(Source, u"Nightly", Source.GetNewJobLockSlot());
  Job->SetRunUser(Bob);
  Job->SetRunType(jrDaily);
  Job->SetDays(2, true);
  Job->Definition().SetExpression(u"JOB Nightly BEGIN END");
  auto NewModule = std::make_unique<TKVRModule>(&Source);
  NewModule->SetName(u"Filters");
  NewModule->SetPath(u"libfilters.so");
  AddItem(Source.Modules(), std::move(NewModule));
  TKVRMemoryStream Stream(Source.CharacterSet());
  Source.Save(Stream, false);

  TKVRConfig Target;
  TKVRUser* Administrator = Target.AdminUser();
  // Saving leaves the position at the end, so the stream has to be rewound before it can be
  // loaded.
  Stream.SetPosition(0);
  Target.Load(Stream);
  EXPECT_EQ(Stream.Position(), Stream.Size());
  EXPECT_FALSE(Target.Modified());
  EXPECT_EQ(Target.LastID(), Source.LastID());
  // Matched by ID: the Administrator made by the constructor is the one loaded.
  EXPECT_EQ(Target.AdminUser(), Administrator);
  // The stream holds only the Administrator and Bob; the third is the system user that the
  // constructor of Target made and that loading leaves in place.
  ASSERT_EQ(Target.Users().Count(), 3);
  ASSERT_EQ(Target.Jobs().Count(), 1);
  TKVRJob* Loaded = Target.Jobs().GetJob(0);
  EXPECT_EQ(Loaded->RunUserName(), u"Bob");
  // The run user must resolve to the Bob in Target's own list, not to the object in Source.
  EXPECT_EQ(Loaded->RunUser(), Target.Users().FindByName(u"Bob", false));
  EXPECT_EQ(Loaded->LockSlot(), 1);
  ASSERT_EQ(Target.Modules().Count(), 1);
  EXPECT_EQ(Target.Modules().GetModule(0)->Path(), u"libfilters.so");
  EXPECT_EQ(Target.Authorizations().Count(), 5);
  TKVRMemoryStream Again(Target.CharacterSet());
  Target.Save(Again, false);
  // Saving what was loaded gives the same bytes, which would fail if Load dropped or altered a
  // stored field.
  EXPECT_EQ(Bytes(Again), Bytes(Stream));
}

TEST(ConfigRootTest, StoredConfigurationWithoutAdministratorDropsTheNewOne) {
  TKVRConfig Source;
  // Taken out of the list, the Administrator is owned here.
  std::unique_ptr<TKVRConfigObject> Removed(Source.AdminUser());
  // Remove does not free the object. Removed is declared after Source, so the Administrator is
  // destroyed while its configuration still exists.
  Source.Users().Remove(Source.AdminUser());
  TKVRMemoryStream Stream(Source.CharacterSet());
  Source.Save(Stream, false);

  TKVRConfig Target;
  std::vector<std::u16string> RemovedNames;
  // The name is copied during the callback, so the check after the load does not depend on the
  // object still being alive.
  Target.OnObjectRemoved = [&](TKVRConfigObject* Object) { RemovedNames.push_back(Object->Name()); };
  Stream.SetPosition(0);
  Target.Load(Stream);
  EXPECT_EQ(Target.AdminUser(), nullptr);
  EXPECT_EQ(Target.Users().Count(), 1);
  EXPECT_EQ(RemovedNames, std::vector<std::u16string>{u"Administrator"});
  EXPECT_EQ(Target.Authorizations().Count(), 3);
}

// A stored configuration in the form of an older version: only the lists that version has, each
// empty, followed by a word that reads as an impossible count should the loader read one list too
// many.
TKVRMemoryStream& OldForm(TKVRMemoryStream& Stream, int32_t Hundredths, int32_t Lists) {
  Stream.WriteCurrency(VersionOf(Hundredths));
  // The stored last ID. A new configuration does not have this value, so callers can tell from
  // LastID() whether the header was taken over.
  Stream.WriteInteger(100);
  for (int32_t I = 0; I < Lists; ++I) Stream.WriteInteger(0);
  Stream.WriteInteger(std::numeric_limits<int32_t>::max());
  Stream.SetPosition(0);
  return Stream;
}

TEST(ConfigRootTest, VersionGatesOfTheStoredLists) {
  struct TCase {
    int32_t Version;
    int32_t Lists;
  };
  // The cases sit on both sides of each step: one list is added at 1.03, one at 2.00 and one at
  // 2.04, while 1.99, 2.03 and 2.05 add none.
  const TCase Cases[] = {{102, 6}, {103, 7}, {199, 7}, {200, 8}, {203, 8}, {204, 9}, {205, 9}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Version);
    TKVRConfig Config;
    TKVRMemoryStream Stream(Config.CharacterSet());
    Config.Load(OldForm(Stream, Case.Version, Case.Lists));
    // The closing word of 4 bytes must stay unread. For version 1.02 the stream has 8 + 4 + 6 * 4
    // + 4 = 40 bytes and loading stops at 36.
    EXPECT_EQ(Stream.Position(), Stream.Size() - 4);
    EXPECT_EQ(Config.Version(), VersionOf(Case.Version));
    EXPECT_EQ(Config.LastID(), 100);
    // Lists the version lacks keep their built-in objects.
    EXPECT_EQ(Config.Stores().Count(), 1);
    // This also holds for 2.05, where all nine lists are present and empty: system objects survive
    // a stored list that does not mention them.
    EXPECT_EQ(Config.WordGenerators().Count(), 1);
  }
}

TEST(ConfigRootTest, NewerVersionIsRefusedBeforeAnyListIsRead) {
  TKVRConfig Config;
  TKVRMemoryStream Stream(Config.CharacterSet());
  OldForm(Stream, 206, 9);
  try {
    Config.Load(Stream);
    ADD_FAILURE() << "loaded";
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), KVR_ERROR_METADATA);
    EXPECT_EQ(E.ErrorMsg(), u"There is an error in the metadata for the configuration  (The object has been updated by "
                            u"a newer version of the engine)");
  }
  // The refusal must come before anything is changed: version, last ID and Administrator are still
  // those of the new configuration, although the stream holds an empty user list.
  EXPECT_EQ(Config.Version(), KVRCatalogVersion);
  EXPECT_NE(Config.LastID(), 100);
  EXPECT_NE(Config.AdminUser(), nullptr);
}

TEST(ConfigRootTest, AssignCopiesTheListsWithoutSharingThem) {
  auto Source = std::make_unique<TKVRConfig>();
  TKVRUser* Bob = AddUser(*Source, u"Bob");
  AddJob(*Source, u"Nightly", 1)->SetRunUser(Bob);
  // Differs from the version a new configuration has, so the check on Target cannot pass unless
  // Assign really copies it.
  Source->SetVersion(VersionOf(204));

  TKVRConfig Target;
  Target.Assign(*Source, false);
  EXPECT_EQ(Target.Version(), VersionOf(204));
  EXPECT_EQ(Target.LastID(), Source->LastID());
  ASSERT_EQ(Target.Users().Count(), 3);
  ASSERT_EQ(Target.Jobs().Count(), 1);
  // Bob is at index 2, behind the system user and the Administrator.
  EXPECT_NE(Target.Users().Objects(2), Source->Users().Objects(2));
  EXPECT_NE(Target.Jobs().Objects(0), Source->Jobs().Objects(0));
  EXPECT_EQ(Target.AdminUser(), Target.Users().Objects(1));
  // The copy outlives its source: nothing was shared, nothing is freed twice.
  Source.reset();
  EXPECT_EQ(Target.Users().Objects(2)->Name(), u"Bob");
  EXPECT_EQ(Target.Jobs().GetJob(0)->RunUserName(), u"Bob");
  EXPECT_EQ(Target.Jobs().GetJob(0)->RunUser(), Target.Users().Objects(2));
}

TEST(ConfigRootTest, IDsNeverWrapToOnesInUse) {
  TKVRConfig Config;
  TKVRMemoryStream Stream(Config.CharacterSet());
  Stream.WriteCurrency(KVRCatalogVersion);
  Stream.WriteInteger(std::numeric_limits<int32_t>::max() - 1);
  // The current version reads nine lists, so nine empty counts are needed for the load to end
  // cleanly.
  for (int I = 0; I < 9; ++I) Stream.WriteInteger(0);
  Stream.SetPosition(0);
  Config.Load(Stream);
  EXPECT_EQ(Config.GetNextID(), std::numeric_limits<int32_t>::max());
  try {
    Config.GetNextID();
    ADD_FAILURE() << "wrapped";
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), KVR_ERROR_MAXIMUM_REACHED);
  }
  // The failed call must leave the last ID at the maximum, so that later calls fail as well
  // instead of starting again from a low number.
  EXPECT_EQ(Config.LastID(), std::numeric_limits<int32_t>::max());
  auto Job = std::make_unique<TKVRJob>(&Config);
  Job->SetName(u"Late");
  EXPECT_THROW(Config.Jobs().Add(Job.get()), EKVRException);
  // With no ID left, Add has to fail without keeping the pointer; otherwise both the list and Job
  // would free the object.
  EXPECT_EQ(Config.Jobs().Count(), 0);
}

TEST(ConfigRootTest, JobLockSlotsAndDependencies) {
  TCatalogConfig WithCatalogs;
  TKVRConfig& Config = WithCatalogs.Config;
  EXPECT_EQ(Config.GetNewJobLockSlot(), 1);
  AddJob(Config, u"A", 1);
  AddJob(Config, u"B", 2);
  TKVRJob* D = AddJob(Config, u"D", 4);
  // Slots 1, 2 and 4 are taken, so the lowest gap is given out rather than 5.
  EXPECT_EQ(Config.GetNewJobLockSlot(), 3);
  // Jobs hear of renames and drops of their run user.
  TKVRUser* Bob = AddUser(Config, u"Bob");
  D->SetRunUser(Bob);
  Bob->UpdateDependencies();
  EXPECT_TRUE(Bob->DependencyExists(D, false));
  // The job receives the new name while the user still has the old one; the user itself is renamed
  // afterwards by SetName.
  Bob->AlterDependencies(u"Robert");
  EXPECT_EQ(D->RunUserName(), u"Robert");
  Bob->SetName(u"Robert");
  Bob->DropDependencies();
  // Dropping the run user keeps the job but disables it.
  EXPECT_FALSE(D->Enabled());
}

TEST(ConfigRootTest, CollationNamesComeFromTheSessionManager) {
  TKVRConfig Config;
  EXPECT_EQ(Config.GetInformationCollationName(1033), u"");
  // The question mark for other numbers makes the check fail if a collation other than the
  // requested one is passed on.
  Config.OnGetInformationCollationName = [](int32_t Collation) { return Collation == 1033 ? u"ENU" : u"?"; };
  EXPECT_EQ(Config.GetInformationCollationName(1033), u"ENU");
}

// The configuration kept in its file by the file manager.
class ConfigInFileTest : public ::testing::Test {
 protected:
  struct TSide {
    explicit TSide(const TScratchFolder& Folder)
        : Locks(&Config, &Files, Folder.Name("Config.KVRLck")), Manager(&Config, &Locks, &Files, Utf8ToUtf16(Folder.Path())) {
      Files.Initialize();
      Config.SetCharacterSet(csUnicode);
      Manager.Encrypt = true;
      Manager.SetFileName(u"KVRConfig.KVRCfg");
      Manager.SetBackupCopyFileName(u"KVRConfig.Old");
      Manager.OnSaveConfigObject = [this](TKVRConfigObject*) { Config.SetVersion(KVRCatalogVersion); };
      Locks.Open();
      Manager.Initialize();
    }
    // The order of these members matters: Locks and Manager are built with pointers to the ones
    // before them, and destruction runs the other way round, so the users of those pointers go
    // first.
    TSharedOSFileManager Files;
    TKVRConfig Config;
    TTestLockManager Locks;
    TTestConfigManager Manager;
  };
  TScratchFolder Folder;
};

TEST_F(ConfigInFileTest, NewFileHoldsTheNewConfigurationAndReopensUnchanged) {
  TSide First(Folder);
  First.Manager.Open();
  const std::vector<uint8_t> Created = FileBytes(Folder.Path() + "/KVRConfig.KVRCfg");
  EXPECT_EQ((Created.size() - 56) % 8, 0u);
  TKVRMemoryStream Body(csUnicode);
  First.Config.Save(Body, false);
  // After the first 56 bytes comes the body, padded up to a multiple of 8: a body of 100 bytes
  // takes 104, which makes a file of 160.
  EXPECT_EQ(Created.size(), 56 + (static_cast<size_t>(Body.Size()) + 7) / 8 * 8);

  TSide Second(Folder);
  TKVRUser* Administrator = Second.Config.AdminUser();
  Second.Manager.Open();
  EXPECT_EQ(Second.Config.AdminUser(), Administrator);
  // Opening an existing file must not write to it, so the bytes stay those the first side created.
  EXPECT_EQ(FileBytes(Folder.Path() + "/KVRConfig.KVRCfg"), Created);

  First.Manager.BeginUpdate();
  AddJob(First.Config, u"Nightly", First.Config.GetNewJobLockSlot());
  First.Manager.EndUpdate();
  // Second still holds the configuration it read on opening; after BeginRead the job saved by
  // First must be there.
  Second.Manager.BeginRead();
  ASSERT_EQ(Second.Config.Jobs().Count(), 1);
  EXPECT_EQ(Second.Config.Jobs().GetJob(0)->Name(), u"Nightly");
  Second.Manager.EndRead();
}

}  // namespace
}  // namespace kvr
