/*
 * Checks TRegistry, a tree of keys with string and integer values that is kept in one text file
 * per user. The fixture points XDG_CONFIG_HOME at a temporary folder, and this must happen before
 * a test touches the registry, or the tester's own file would be used. A test opens a key, writes
 * values below it, and then compares what the same object, another object or the raw file shows.
 * Objects have the file in common, so several tests pair a writer with a reader, and the last one
 * lets two processes write at the same time.
 */
#include "platform/settings/setregistry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlutf.h"
#include "tests/platform/settings/set_test_folder.h"

namespace kvr {
namespace {

using TNames = std::vector<std::u16string>;

// Gives a vector that can be compared in one step, order included.
TNames ListOf(const TStrings& L) {
  TNames Out;
  for (int32_t I = 0; I < L.Count(); ++I) Out.push_back(L.Strings(I));
  return Out;
}

// Each test runs with its own configuration folder.
class RegistryTest : public TSettingsFolderTest {
 protected:
  // The base class goes first because it creates FDir, which the new path needs. The old value is
  // copied into a string before setenv, which may invalidate the pointer from getenv.
  void SetUp() override {
    TSettingsFolderTest::SetUp();
    if (const char* Old = std::getenv("XDG_CONFIG_HOME")) FOldConfig = Old;
    setenv("XDG_CONFIG_HOME", (FDir + "/config").c_str(), 1);
  }
  // A variable that was not set is removed again and not left empty. The environment is
  // process-wide, so tests that follow would otherwise inherit a folder that no longer exists.
  void TearDown() override {
    if (FOldConfig)
      setenv("XDG_CONFIG_HOME", FOldConfig->c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    TSettingsFolderTest::TearDown();
  }
  // The raw bytes of the registry file; a missing file gives an empty string.
  std::string File() const { return Slurp("config/Quorra/registry.ini"); }

  // Empty when the variable was not set, which differs from being set to an empty text.
  std::optional<std::string> FOldConfig;
};

TEST_F(RegistryTest, TheFileIsPerUserUnderTheConfigurationFolder) {
  EXPECT_EQ(Utf16ToUtf8(RegistryFileName()), FDir + "/config/Quorra/registry.ini");
  // A slash at the end of the folder must not show up twice in the path.
  setenv("XDG_CONFIG_HOME", (FDir + "/config/").c_str(), 1);
  EXPECT_EQ(Utf16ToUtf8(RegistryFileName()), FDir + "/config/Quorra/registry.ini");
  const char* Home = std::getenv("HOME");
  // The expected fallback below is built from HOME, so the test needs an absolute one.
  ASSERT_TRUE(Home && Home[0] == '/');
  // An empty or relative XDG_CONFIG_HOME counts as not set, and the path falls back to .config in
  // the home folder.
  for (const char* Unusable : {"", "relative/config"}) {
    setenv("XDG_CONFIG_HOME", Unusable, 1);
    EXPECT_EQ(Utf16ToUtf8(RegistryFileName()), std::string(Home) + "/.config/Quorra/registry.ini");
  }
}

TEST_F(RegistryTest, StringsAndIntegersAsTheFileHoldsThem) {
  {
    // The writer is destroyed at the end of this block, so the values read back later must come
    // from the file.
    TRegistry Reg;
    ASSERT_TRUE(Reg.OpenKey(u"SOFTWARE\\Quorra\\ZTSys", true));
    Reg.WriteString(u"DatabasePath", u"C:\\a\"b");
    Reg.WriteString(u"City", u"Z\u00fcrich");
    // Integers are stored as eight hexadecimal digits: 12298 is 3 * 4096 + 10, hence 0000300a, and
    // -1 is stored as its two's complement, ffffffff.
    Reg.WriteInteger(u"Port", 12298);
    Reg.WriteInteger(u"Minus", -1);
    Reg.WriteString(u"Lines", u"one\r\ntwo");
    // Names are quoted and escaped like values, so the '=' and the quotes within this one do not
    // end it early.
    Reg.WriteString(u"Odd \"name\" = \\", u"");
  }
  EXPECT_EQ(File(),
            "[SOFTWARE\\Quorra\\ZTSys]\n"
            "\"DatabasePath\"=\"C:\\\\a\\\"b\"\n"
            "\"City\"=\"Z\xC3\xBCrich\"\n"
            "\"Port\"=dword:0000300a\n"
            "\"Minus\"=dword:ffffffff\n"
            "\"Lines\"=\"one\\r\\ntwo\"\n"
            "\"Odd \\\"name\\\" = \\\\\"=\"\"\n"
            "\n");
  TRegistry Reg;
  ASSERT_TRUE(Reg.OpenKeyReadOnly(u"SOFTWARE\\Quorra\\ZTSys"));
  EXPECT_EQ(Reg.ReadString(u"databasepath"), u"C:\\a\"b");
  EXPECT_EQ(Reg.ReadString(u"City"), u"Z\u00fcrich");
  EXPECT_EQ(Reg.ReadInteger(u"PORT"), 12298);
  EXPECT_EQ(Reg.ReadInteger(u"Minus"), -1);
  EXPECT_EQ(Reg.ReadString(u"Lines"), u"one\r\ntwo");
  EXPECT_TRUE(Reg.ValueExists(u"Odd \"name\" = \\"));
  TStringList Names;
  Reg.GetValueNames(Names);
  // Names come back in the order they were written, with their own spelling, although lookups
  // ignore case.
  EXPECT_EQ(ListOf(Names), (TNames{u"DatabasePath", u"City", u"Port", u"Minus", u"Lines", u"Odd \"name\" = \\"}));
}

TEST_F(RegistryTest, ReadsOfTheWrongKindOrOfNothingRaise) {
  TRegistry Reg;
  ASSERT_TRUE(Reg.OpenKey(u"SOFTWARE\\Quorra\\ZTSys", true));
  Reg.WriteString(u"RemoteIP", u"127.0.0.1");
  Reg.WriteInteger(u"Port", 12010);
  // Strings and integers differ when the value is missing: ReadInteger raises, ReadString answers
  // an empty string.
  struct TCase {
    const char16_t* Name;
    bool AsInteger;
    const char* Message;  // nullptr: no exception
  } Cases[] = {
      {u"RemoteIP", true, "Invalid data type for 'RemoteIP'"},
      {u"Missing", true, "Failed to get data for 'Missing'"},
      {u"Port", false, "Invalid data type for 'Port'"},
      {u"Missing", false, nullptr},  // a missing string reads as empty
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(C.Name));
    try {
      if (C.AsInteger)
        Reg.ReadInteger(C.Name);
      else
        EXPECT_EQ(Reg.ReadString(C.Name), u"");
      // Reached when nothing was raised, so a row that names a message fails here. The handler
      // below covers the opposite case.
      EXPECT_EQ(C.Message, nullptr);
    } catch (const ERegistryException& E) {
      ASSERT_NE(C.Message, nullptr);
      // Compares the characters; EXPECT_EQ on two char pointers would compare addresses.
      EXPECT_STREQ(E.what(), C.Message);
    }
  }
  // A value changes its type when written as the other.
  Reg.WriteString(u"Port", u"x");
  EXPECT_THROW(Reg.ReadInteger(u"Port"), ERegistryException);
  EXPECT_EQ(Reg.ReadString(u"Port"), u"x");
}

TEST_F(RegistryTest, KeysAndTheirSubKeys) {
  TRegistry First;
  TRegistry Second;
  EXPECT_FALSE(First.OpenKey(u"SOFTWARE\\Quorra\\ZTSys", false));
  // A failed open leaves no current key behind.
  EXPECT_EQ(First.CurrentPath(), u"");
  EXPECT_FALSE(std::filesystem::exists(FDir + "/config"));  // nothing written by a failed open

  ASSERT_TRUE(First.OpenKey(u"SOFTWARE\\Quorra\\ZTSys", true));
  First.WriteString(u"DatabaseName", u"Data");
  // A leading backslash starts at the root. Blanks around a name and a backslash at the end are
  // dropped, as the next check shows.
  ASSERT_TRUE(Second.OpenKey(u"\\SOFTWARE\\Quorra\\ ZTICOSys \\", true));
  EXPECT_EQ(Second.CurrentPath(), u"SOFTWARE\\Quorra\\ZTICOSys");

  // The first object sees the second's key; parents of a key exist.
  EXPECT_TRUE(First.KeyExists(u"\\software\\quorra\\zticosys"));
  // SOFTWARE has no heading of its own in the file; it exists because keys lie below it.
  EXPECT_TRUE(First.KeyExists(u"\\SOFTWARE"));
  // Paths are compared by whole names, so the beginning of Quorra is not a key.
  EXPECT_FALSE(First.KeyExists(u"\\SOFTWARE\\Quor"));
  ASSERT_TRUE(First.OpenKey(u"\\SOFTWARE\\Quorra\\", false));
  TStringList Keys;
  First.GetKeyNames(Keys);
  // Direct sub-keys only, and sorted by name: the file holds ZTSys before ZTICOSys.
  EXPECT_EQ(ListOf(Keys), (TNames{u"ZTICOSys", u"ZTSys"}));
  First.WriteString(u"Databases", u" Data,");

  // Relative paths go below the current key.
  ASSERT_TRUE(First.OpenKey(u"ZTSys\\Toolbars", true));
  EXPECT_EQ(First.CurrentPath(), u"SOFTWARE\\Quorra\\ZTSys\\Toolbars");
  // After closing, relative paths and listings start at the root again.
  First.CloseKey();
  First.GetKeyNames(Keys);
  EXPECT_EQ(ListOf(Keys), TNames{u"SOFTWARE"});

  // Headings stand in the order in which the keys were first stored. SOFTWARE\Quorra existed
  // before as a mere parent and gets its heading when a value is written to it, hence the third
  // place.
  EXPECT_EQ(File(),
            "[SOFTWARE\\Quorra\\ZTSys]\n\"DatabaseName\"=\"Data\"\n\n"
            "[SOFTWARE\\Quorra\\ZTICOSys]\n\n"
            "[SOFTWARE\\Quorra]\n\"Databases\"=\" Data,\"\n\n"
            "[SOFTWARE\\Quorra\\ZTSys\\Toolbars]\n\n");

  // Deleting a key takes its sub-keys and values along.
  EXPECT_TRUE(Second.DeleteKey(u"\\SOFTWARE\\Quorra\\ZTSys"));
  // The result tells whether there was something to delete, so the second call answers false.
  EXPECT_FALSE(Second.DeleteKey(u"\\SOFTWARE\\Quorra\\ZTSys"));
  EXPECT_FALSE(First.KeyExists(u"SOFTWARE\\Quorra\\ZTSys\\Toolbars"));
  ASSERT_TRUE(First.OpenKey(u"SOFTWARE\\Quorra", false));
  EXPECT_TRUE(First.DeleteValue(u"databases"));
  EXPECT_FALSE(First.DeleteValue(u"Databases"));
  // A key that has lost its last value keeps its heading and still exists.
  EXPECT_EQ(File(), "[SOFTWARE\\Quorra\\ZTICOSys]\n\n[SOFTWARE\\Quorra]\n\n");
}

TEST_F(RegistryTest, ReadOnlyKeysRefuseWrites) {
  {
    TRegistry Reg;
    ASSERT_TRUE(Reg.OpenKey(u"SOFTWARE\\Quorra\\ZTSys", true));
    Reg.WriteInteger(u"Port", 12010);
  }
  const std::string Before = File();
  TRegistry Reg;
  // Opening for reading never creates the key.
  EXPECT_FALSE(Reg.OpenKeyReadOnly(u"SOFTWARE\\Quorra\\Nope"));
  ASSERT_TRUE(Reg.OpenKeyReadOnly(u"SOFTWARE\\Quorra\\ZTSys"));
  // Each of the four changing calls must raise, and the comparison below shows that none of them
  // reached the file.
  EXPECT_THROW(Reg.WriteInteger(u"Port", 1), ERegistryException);
  EXPECT_THROW(Reg.WriteString(u"New", u"x"), ERegistryException);
  EXPECT_THROW(Reg.DeleteValue(u"Port"), ERegistryException);
  EXPECT_THROW(Reg.DeleteKey(u"Sub"), ERegistryException);
  EXPECT_EQ(File(), Before);
  // A line break cannot be part of a heading, so such a name raises even though OpenKey reports
  // other failures by its result.
  EXPECT_THROW(Reg.OpenKey(u"Bad\nName", true), ERegistryException);
}

TEST_F(RegistryTest, KeysThatCannotBeCreatedAreNotOpened) {
  // The configuration folder is a file: nothing can be written below it.
  Put("config", "not a folder");
  TRegistry Reg;
  // Creation was asked for, yet the failure is reported as false and not as an exception.
  EXPECT_FALSE(Reg.OpenKey(u"SOFTWARE\\Quorra\\ZTSys", true));
  EXPECT_EQ(Reg.CurrentPath(), u"");
  EXPECT_THROW(Reg.WriteString(u"DatabaseName", u"Data"), EFOpenError);
  // Reading is milder than writing: a file that cannot be reached looks like an empty registry.
  EXPECT_EQ(Reg.ReadString(u"DatabaseName"), u"");
  EXPECT_EQ(Slurp("config"), "not a folder");
}

TEST_F(RegistryTest, TheFileIsPrivate) {
  TRegistry Reg;
  ASSERT_TRUE(Reg.OpenKey(u"SOFTWARE\\Quorra\\ZTSys", true));
  Reg.WriteString(u"DBP", u"scrambled");
  EXPECT_EQ(ModeOf("config/Quorra/registry.ini"), 0600u);
  // The mask picks the bits of group and others, which must all be clear on the folder.
  EXPECT_EQ(ModeOf("config/Quorra") & 0077, 0u);
  // A file made readable by others is private again after the next write.
  chmod(PathUtf8("config/Quorra/registry.ini").c_str(), 0644);
  // Here a save restores mode 0600, unlike TIniFile, which keeps the mode of an existing file.
  Reg.WriteString(u"DBP", u"other");
  EXPECT_EQ(ModeOf("config/Quorra/registry.ini"), 0600u);
}

TEST_F(RegistryTest, HandWrittenFilesAndTheirChanges) {
  // Put creates the file but not its folders.
  std::filesystem::create_directories(FDir + "/config/Quorra");
  Put("config/Quorra/registry.ini",
      "  [ SOFTWARE\\Quorra\\ZTSys ]  \r\n"
      "\"Port\" = dword:2ee2\r\n"
      "garbage line\r\n"
      "\"Unclosed=\"x\r\n"
      "\"RemoteIP\"=\"10.0.0.1\" trailing\r\n"
      "\"DatabaseName\" =  \"Data\"\r\n"
      "\"port\"=dword:2ee3\r\n");
  TRegistry Reg;
  ASSERT_TRUE(Reg.OpenKey(u"SOFTWARE\\Quorra\\ZTSys", false));
  // 0x2ee3 is 12003. The later "port" replaces the first "Port", since names ignore case.
  EXPECT_EQ(Reg.ReadInteger(u"Port"), 12003);  // the last of a repeated name
  EXPECT_EQ(Reg.ReadString(u"DatabaseName"), u"Data");
  // Text after the closing quote makes the whole line invalid, so the value does not exist.
  EXPECT_FALSE(Reg.ValueExists(u"RemoteIP"));

  // A reader sees what another object wrote since it last read.
  TRegistry Writer;
  ASSERT_TRUE(Writer.OpenKey(u"SOFTWARE\\Quorra\\ZTSys", false));
  // Every one of these saves leaves a file of the same length, and they follow each other quickly.
  // A reader that judged by size or by a coarse time stamp could miss some.
  for (int32_t Port = 1; Port <= 20; ++Port) {
    Writer.WriteInteger(u"Port", Port);
    EXPECT_EQ(Reg.ReadInteger(u"Port"), Port);
  }
  // Saving drops the lines that could not be read and keeps the first spelling and place of Port.
  // 20 is hexadecimal 14.
  EXPECT_EQ(File(), "[SOFTWARE\\Quorra\\ZTSys]\n\"Port\"=dword:00000014\n\"DatabaseName\"=\"Data\"\n\n");
}

// Its own suite: a long run, registered as a test of its own.
using RegistryWritersTest = RegistryTest;

// Two processes each add 500 values to the same key. A save that did not keep the other process
// out between reading and replacing the file would lose some of them.
TEST_F(RegistryWritersTest, ForkedWritersLoseNothing) {
  constexpr int PerWriter = 500;
  const char16_t* Prefixes[] = {u"A", u"B"};
  std::vector<pid_t> Children;
  for (const char16_t* Prefix : Prefixes) {
    // Each child creates its own TRegistry after the fork, so the two have nothing but the file in
    // common.
    const pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      int Code = 0;
      try {
        TRegistry Reg;
        // The exit codes tell the failures apart: 2 when the key did not open, 3 for an exception.
        if (!Reg.OpenKey(u"SOFTWARE\\Quorra\\Shared", true)) Code = 2;
        for (int I = 0; I < PerWriter && Code == 0; ++I)
          Reg.WriteInteger(Prefix + Utf8ToUtf16(std::to_string(I)), I);
      } catch (...) {
        // Nothing may escape here, or the child would carry on inside GoogleTest as a second test
        // run.
        Code = 3;
      }
      // Ends the child at once. A normal return would run TearDown and delete the folder the
      // others still use.
      _exit(Code);
    }
    Children.push_back(Child);
  }
  for (pid_t Child : Children) {
    int Status = 0;
    // Both children must have ended before the file is counted.
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
  }
  TRegistry Reg;
  ASSERT_TRUE(Reg.OpenKeyReadOnly(u"SOFTWARE\\Quorra\\Shared"));
  TStringList Names;
  Reg.GetValueNames(Names);
  // A0 to A499 and B0 to B499, 1000 names in all.
  EXPECT_EQ(Names.Count(), 2 * PerWriter);
  for (const char16_t* Prefix : Prefixes)
    for (int I = 0; I < PerWriter; ++I) {
      const std::u16string Name = Prefix + Utf8ToUtf16(std::to_string(I));
      ASSERT_TRUE(Reg.ValueExists(Name)) << Utf16ToUtf8(Name);
      // The count alone would not show a value stored under the wrong name.
      EXPECT_EQ(Reg.ReadInteger(Name), I);
    }
}

}  // namespace
}  // namespace kvr
