/*
 * Exercises the base catalog object: its stored and checksum bytes, loading from short streams,
 * name rules, error texts, dependency checks, renumbering and a few free routines. Small
 * subclasses supply the type names that error texts quote, and a column inside a list inside a
 * table gives the parent chain behind "in the table Orders". Errors go through CodeOf, which turns
 * an engine exception into a code and a text to compare. Each test builds its own objects, and
 * many do so without a configuration.
 */
#include "engine/catalog/kvrconfigobj.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "catalog_fixtures.h"
#include "engine/base/kvrerror.h"
#include "engine/catalog/kvrconfigobjs.h"
#include "engine/catalog/kvrselection.h"

namespace kvr {
namespace {

// A column-like item and a table-like owner that holds a list of them.
class TTestColumn : public TKVRConfigObject {
 public:
  using TKVRConfigObject::TKVRConfigObject;
  std::u16string GetTypeName() const override { return u"column"; }
};

class TTestColumns : public TKVRConfigObjects {
 public:
  using TKVRConfigObjects::TKVRConfigObjects;
  std::u16string GetTypeName() const override { return u"column"; }
  TKVRConfigObject* CreateObject() override { return new TTestColumn(Config()); }
};

class TTestTable : public TKVRConfigObject {
 public:
  explicit TTestTable(TKVRConfig* Config) : TKVRConfigObject(Config), Columns(Config) { Columns.SetParent(this); }
  std::u16string GetTypeName() const override { return u"table"; }
  TTestColumns Columns;
};

// A referenced object whose referencing objects are listed by the test.
class TTestReferenced : public TKVRConfigObject {
 public:
  using TKVRConfigObject::TKVRConfigObject;
  std::u16string GetTypeName() const override { return u"table"; }
  void DoUpdateDependencies() override {
    for (TKVRConfigObject* Object : ReferencedBy) Dependencies().Add(Object);
  }
  std::vector<TKVRConfigObject*> ReferencedBy;
};

class TTestView : public TKVRConfigObject {
 public:
  using TKVRConfigObject::TKVRConfigObject;
  std::u16string GetTypeName() const override { return u"view"; }
};

// Returns 0 when Action raises nothing, so 0 stands for success in the comparisons below. Message
// is written only when an EKVRException is caught and otherwise keeps its earlier text; an
// exception of another type passes through to the test framework.
int32_t CodeOf(const std::function<void()>& Action, std::u16string* Message = nullptr) {
  try {
    Action();
  } catch (const EKVRException& E) {
    if (Message) *Message = E.ErrorMsg();
    return E.ErrorCode();
  }
  return 0;
}

TEST(ConfigObject, StoredFormByteForByteInBothCharacterSets) {
  struct Case {
    int32_t CharacterSet;
    const char* Expected;
  };
  // Both rows hold ID 7 in four bytes, low byte first, then the name length 1, the name, the
  // description length 0 and two flag bytes. The length counts characters, not bytes: it is 1 in
  // both rows although T takes one byte (54) in csAnsi and two (54 00) in csUnicode, giving 15 and
  // 16 bytes in all.
  const Case Cases[] = {
      {csAnsi, "07 00 00 00 01 00 00 00 54 00 00 00 00 00 00"},
      {csUnicode, "07 00 00 00 01 00 00 00 54 00 00 00 00 00 00 00"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.CharacterSet);
    TKVRConfigObject Object(nullptr);
    Object.SetID(7);
    Object.SetName(u"T");
    TKVRMemoryStream Stream(C.CharacterSet);
    Object.Save(Stream, false);
    EXPECT_EQ(HexDump(Stream), C.Expected);

    Stream.SetPosition(0);
    TKVRConfigObject Copy(nullptr);
    Copy.Load(Stream);
    EXPECT_EQ(Copy.ID(), 7);
    EXPECT_EQ(Copy.Name(), u"T");
    EXPECT_EQ(Copy.InternalName(), u"T");
    EXPECT_TRUE(Copy.Description().empty());
    EXPECT_TRUE(Copy.Loaded());
    EXPECT_EQ(Stream.Position(), Stream.Size());
  }
}

TEST(ConfigObject, FlagsAndDescriptionInTheStoredForm) {
  TKVRConfigObject Object(nullptr);
  Object.SetID(258);
  Object.SetName(u"Ab");
  Object.SetDescription(u"D");
  Object.SetHidden(true);
  Object.SetReadOnly(true);
  TKVRMemoryStream Stream(csAnsi);
  Object.Save(Stream, false);
  EXPECT_EQ(HexDump(Stream), "02 01 00 00 02 00 00 00 41 62 01 00 00 00 44 01 01");

  TKVRMemoryStream Checksum(csAnsi);
  Object.Save(Checksum, true);
  // The checksum form drops the ID, the description and one of the two flags, leaving the name and
  // a single flag byte. Anything dropped here can change without altering the checksum.
  EXPECT_EQ(HexDump(Checksum), "02 00 00 00 41 62 01");
}

TEST(ConfigObject, StreamCutShortLoadsEmptyFieldsWithoutError) {
  TKVRMemoryStream Stream(csAnsi);
  Stream.WriteInteger(7);
  Stream.SetPosition(0);
  TKVRConfigObject Object(nullptr);
  // Name and Hidden are set beforehand so that the checks prove Load overwrites old values when
  // the stream has no data for them, rather than leaving them.
  Object.SetName(u"Old");
  Object.SetHidden(true);
  Object.Load(Stream);
  EXPECT_EQ(Object.ID(), 7);
  EXPECT_TRUE(Object.Name().empty());
  EXPECT_TRUE(Object.Description().empty());
  EXPECT_FALSE(Object.Hidden());
  EXPECT_FALSE(Object.ReadOnly());

  // Cut inside the name: the characters present are kept.
  TKVRMemoryStream Cut(csAnsi);
  Cut.WriteInteger(9);
  // The length announces 5 characters but only 2 bytes follow, so Load keeps Ab and raises no
  // error.
  Cut.WriteInteger(5);
  Cut.Write("Ab", 2);
  Cut.SetPosition(0);
  TKVRConfigObject Partial(nullptr);
  Partial.Load(Cut);
  EXPECT_EQ(Partial.ID(), 9);
  EXPECT_EQ(Partial.Name(), u"Ab");
}

TEST(ConfigObject, VersionGateRefusesNewerForms) {
  TKVRConfigObject Object(nullptr);
  Object.SetName(u"X");
  EXPECT_NO_THROW(Object.CheckVersion(VersionOf(205)));
  std::u16string Message;
  EXPECT_EQ(CodeOf([&] { Object.CheckVersion(VersionOf(206)); }, &Message), KVR_ERROR_METADATA);
  EXPECT_EQ(Message,
            u"There is an error in the metadata for the object X (The object has been updated by a newer version of "
            u"the engine)");
}

TEST(ConfigObject, NameValidation) {
  TTestTable Table(nullptr);
  Table.SetName(u"Orders");
  auto* Column = new TTestColumn(nullptr);
  Column->SetName(u"Total");
  Table.Columns.Add(Column);
  struct Case {
    std::u16string Name;
    bool Temporary;
    bool Valid;
  };
  // The limit is 80 characters, with 80 accepted and 81 refused, but a temporary object is exempt
  // and may have 200. An empty name, a leading digit and a dot are refused; blanks inside a name
  // are allowed.
  const Case Cases[] = {
      {std::u16string(80, u'a'), false, true},
      {std::u16string(81, u'a'), false, false},
      {std::u16string(200, u'a'), true, true},
      {u"", false, false},
      {u"1abc", false, false},
      {u"a.b", false, false},
      {u"Name With Blanks", false, true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.Name.begin(), C.Name.end()));
    Column->SetTemporary(C.Temporary);
    std::u16string Message;
    const int32_t Code = CodeOf([&] { Column->ValidateName(C.Name); }, &Message);
    EXPECT_EQ(Code, C.Valid ? 0 : KVR_ERROR_INVALID_IDENTIFIER);
    if (!C.Valid) {
      EXPECT_EQ(Message, u"Invalid column identifier '" + C.Name + u"' in the table Orders");
    }
  }
  // Without a named parent: the short form.
  TTestColumn Alone(nullptr);
  std::u16string Message;
  EXPECT_EQ(CodeOf([&] { Alone.Validate(); }, &Message), KVR_ERROR_INVALID_IDENTIFIER);
  EXPECT_EQ(Message, u"Invalid column identifier ''");
}

TEST(ConfigObject, NameSetterStripsTrailingBlanksAndMarksModified) {
  TKVRConfig Config;
  TTestColumns List(&Config);
  List.SetParent(&Config);
  auto* Column = new TTestColumn(&Config);
  Column->SetName(u"A");
  List.Add(Column);
  // Add has already marked the configuration, so the flag is cleared to measure the setter alone.
  Config.SetModified(false);
  Column->SetName(u"Name   ");
  EXPECT_EQ(Column->Name(), u"Name");
  EXPECT_TRUE(Config.Modified());
  Config.SetModified(false);
  Column->SetName(u"Name");
  EXPECT_FALSE(Config.Modified());
  // A system object never marks its configuration.
  Column->SetSystemObject(true);
  Column->SetDescription(u"changed");
  EXPECT_FALSE(Config.Modified());
}

TEST(ConfigObject, CompareAndSame) {
  TTestColumn A(nullptr), B(nullptr);
  A.SetName(u"Name");
  B.SetName(u"NAME  ");
  A.SetDescription(u"x");
  B.SetDescription(u"x");
  // Names match without regard to case, and the setter has already stripped B's trailing blanks.
  // Descriptions are compared exactly: x and X differ.
  EXPECT_TRUE(A.Compare(B, false));
  B.SetDescription(u"X");
  EXPECT_FALSE(A.Compare(B, false));
  B.SetDescription(u"x");
  B.SetID(3);
  // The second argument decides whether the ID counts: B has 3 and A was never given one, so only
  // the call with true sees a difference.
  EXPECT_FALSE(A.Compare(B, true));
  EXPECT_TRUE(A.Compare(B, false));

  TTestReferenced Table(nullptr);
  TTestView View(nullptr);
  Table.SetName(u"T");
  View.SetName(u"T");
  EXPECT_FALSE(Table.Same(View));
  TTestView Other(nullptr);
  Other.SetName(u"t");
  EXPECT_TRUE(View.Same(Other));
}

TEST(ConfigObject, CheckDependenciesNamesTheLowestID) {
  TTestReferenced Table(nullptr);
  Table.SetName(u"Orders");
  TTestView High(nullptr), Low(nullptr);
  High.SetID(9);
  High.SetName(u"Late");
  Low.SetID(4);
  Low.SetName(u"Early");
  // High comes first and twice, so naming Early in the message proves the choice goes by ID (4
  // before 9) and not by order of arrival.
  Table.ReferencedBy = {&High, &Low, &High};
  std::u16string Message;
  EXPECT_EQ(CodeOf([&] { Table.CheckDependencies(u"dropped"); }, &Message), KVR_ERROR_REFERENCED);
  EXPECT_EQ(Message, u"The table Orders cannot be dropped because it is still referenced by the view Early");
  // Gathered once, sorted, without duplicates.
  ASSERT_EQ(Table.Dependencies().Count(), 2);
  EXPECT_EQ(Table.Dependencies().Objects(1), &High);
  EXPECT_TRUE(Table.DependencyExists(&Low, false));
  Table.ResetReferences();
  EXPECT_FALSE(Table.HasDependencies());
}

TEST(ConfigObject, DependencyErrorForms) {
  TTestTable Owner(nullptr);
  Owner.SetName(u"Orders");
  auto* Column = new TTestColumn(nullptr);
  Column->SetName(u"Total");
  Owner.Columns.Add(Column);
  TTestTable OtherOwner(nullptr);
  OtherOwner.SetName(u"Lines");
  auto* Dependent = new TTestColumn(nullptr);
  Dependent->SetName(u"Sum");
  OtherOwner.Columns.Add(Dependent);
  TTestView Plain(nullptr);
  Plain.SetName(u"V");

  std::u16string Message;
  // The returned code is ignored. Each call expects a text different from the previous one, so a
  // call that raised nothing would leave the old text in Message and fail the comparison.
  CodeOf([&] { Column->DependencyError(Dependent, u"dropped"); }, &Message);
  EXPECT_EQ(Message,
            u"The column Total in the table Orders cannot be dropped because it is still referenced by the column Sum in "
            u"the table Lines");
  CodeOf([&] { Column->DependencyError(&Plain, u"altered"); }, &Message);
  EXPECT_EQ(Message, u"The column Total in the table Orders cannot be altered because it is still referenced by the view V");
  CodeOf([&] { Plain.DependencyError(Dependent, u"dropped"); }, &Message);
  EXPECT_EQ(Message, u"The view V cannot be dropped because it is still referenced by the column Sum in the table Lines");
}

TEST(ConfigObject, SystemObjectErrorAndCheck) {
  TTestView View(nullptr);
  View.SetName(u"V");
  EXPECT_NO_THROW(View.CheckSystemObject());
  View.SetSystemObject(true);
  std::u16string Message;
  EXPECT_EQ(CodeOf([&] { View.CheckSystemObject(); }, &Message), KVR_ERROR_SYSTEM_OBJECT);
  EXPECT_EQ(Message, u"This operation cannot be performed on the system view V or any privileges granted to it");
}

TEST(ConfigObject, ResetIDTellsReferencingObjectsBeforeTheChange) {
  TKVRConfig Config;
  class TRenumbered : public TKVRConfigObject {
   public:
    using TKVRConfigObject::TKVRConfigObject;
    void DoChangeDependencyID(int32_t NewID) override {
      // ID() is read inside the hook, so SeenOld is 5 only if the hook runs before the new number
      // is assigned.
      SeenOld = ID();
      SeenNew = NewID;
      if (Fail) throw EKVRException(KVR_ERROR_UPDATE, u"x");
    }
    int32_t SeenOld = 0, SeenNew = 0;
    bool Fail = false;
  } Object(&Config);
  Object.SetID(5);
  const int32_t Next = Config.LastID() + 1;
  Object.ResetID();
  EXPECT_EQ(Object.SeenOld, 5);
  EXPECT_EQ(Object.SeenNew, Next);
  EXPECT_EQ(Object.ID(), Next);
  Object.Fail = true;
  EXPECT_THROW(Object.ResetID(), EKVRException);
  // The new ID is assigned even though the hook raised: the exception still reaches the caller,
  // but the object has moved from Next to Next + 1.
  EXPECT_EQ(Object.ID(), Next + 1);
}

TEST(ConfigObject, CRC32FollowsTheChecksumForm) {
  TTestView A(nullptr), B(nullptr);
  A.SetName(u"V");
  B.SetName(u"V");
  B.SetID(99);
  B.SetDescription(u"ignored by the checksum");
  EXPECT_EQ(A.CRC32(), B.CRC32());
  B.SetHidden(true);
  EXPECT_NE(A.CRC32(), B.CRC32());
}

TEST(ConfigObject, FreeRoutines) {
  EXPECT_EQ(TrimText(u"abc  "), u"abc");
  // Trailing blanks go first, then trailing line breaks, and the blanks are not tried again: in
  // the second case the blank before the break survives, in the third the two blanks and then both
  // breaks go.
  EXPECT_EQ(TrimText(u"abc \r\n"), u"abc ");
  EXPECT_EQ(TrimText(u"abc\r\n\r\n  "), u"abc");
  EXPECT_EQ(PrivilegeTypeName(0), u"Select");
  EXPECT_EQ(PrivilegeTypeName(11), u"All");
  EXPECT_EQ(PrivilegeTypeName(12), u"");
  EXPECT_EQ(PrivilegeTypeName(-1), u"");
  EXPECT_EQ(PrivilegeTypeFromName(u"execute"), 10);
  EXPECT_EQ(PrivilegeTypeFromName(u"Grant"), -1);
  int32_t Set = 0;
  IncludePrivilege(Set, prDrop);
  EXPECT_TRUE(PrivilegeInSet(Set, prDrop));
  // The set has 32 bits and the bit number wraps, so prDrop + 32 tests the same bit as prDrop.
  EXPECT_TRUE(PrivilegeInSet(Set, prDrop + 32));
  EXPECT_FALSE(PrivilegeInSet(Set, prAlter));
  int32_t (*Sizes[])(int32_t) = {MinIndexPageSize, DefaultIndexPageSize, MinBlobBlockSize,
                                       DefaultBlobBlockSize, MinPublishBlockSize, DefaultPublishBlockSize};
  // Rows follow the order of Sizes and must match it in number, since the loop runs on the size of
  // Sizes alone. The csUnicode value is twice the csAnsi one; a character set of 2 gives 0.
  const int32_t Expected[][2] = {{1024, 2048}, {4096, 8192}, {64, 128}, {512, 1024}, {64, 128}, {512, 1024}};
  for (size_t I = 0; I < std::size(Sizes); ++I) {
    EXPECT_EQ(Sizes[I](csAnsi), Expected[I][0]);
    EXPECT_EQ(Sizes[I](csUnicode), Expected[I][1]);
    EXPECT_EQ(Sizes[I](2), 0);
  }
}

}  // namespace
}  // namespace kvr
