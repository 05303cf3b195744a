/*
 * Checks the ini classes first as text in memory and then as files on disk. The memory cases feed
 * a document to SetText, change or query it, and compare the whole of GetText, so a stray change
 * to another line shows as well. TMemIniFile leaves its file alone until UpdateFile, whereas
 * TIniFile saves each change at once and reads what other objects have saved. The disk cases work
 * in the temporary folder of TSettingsFolderTest and look at raw bytes, file modes and the names
 * left in the folder.
 */
#include "platform/settings/setinifile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/rtl/rtldatetime.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlutf.h"
#include "tests/platform/settings/set_test_folder.h"

namespace kvr {
namespace {

using TNames = std::vector<std::u16string>;

// Copying into a vector lets one expectation compare the whole list, its order and its length
// included.
TNames Items(const TStrings& L) {
  TNames Out;
  for (int32_t I = 0; I < L.Count(); ++I) Out.push_back(L.Strings(I));
  return Out;
}

// The names come in document order, so callers check the order of the sections too.
TNames Sections(TCustomIniFile& Ini) {
  TStringList L;
  Ini.ReadSections(L);
  return Items(L);
}

// Comparing as UTF-8 makes a failed expectation print readable text.
std::string Utf8(std::u16string_view Text) { return Utf16ToUtf8(Text); }

// Texts read and written back: the written form is the whole document after reading.
TEST(MemIniFile, TextsReadAndWrittenTable) {
  // The written form is normalised: CR LF line ends, no comments, no blank lines from the input,
  // and one empty line after each section. A line splits at its first '=' and both halves are
  // trimmed, so "  a = b = c  " becomes "a=b = c". A later [a] adds its lines to the earlier [A],
  // which keeps its place and spelling. Lines above the first heading are dropped, and "[x=1"
  // counts as an ordinary line named "[x".
  struct TCase {
    const char* Name;
    const char16_t* Text;
    const char16_t* Written;
  } Cases[] = {
      {"two sections and a comment", u"[One]\r\na=1\r\n; not kept\r\n[Two]\r\nb=2\r\n",
       u"[One]\r\na=1\r\n\r\n[Two]\r\nb=2\r\n\r\n"},
      {"blanks around the first equals", u"[S]\r\n  a = b = c  \r\n", u"[S]\r\na=b = c\r\n\r\n"},
      {"LF only", u"[One]\nx=1\n;c\n\n[Two]\ny = 2\n", u"[One]\r\nx=1\r\n\r\n[Two]\r\ny=2\r\n\r\n"},
      {"CR only", u"[One]\rx=1\r;c\r\r[Two]\ry = 2\r", u"[One]\r\nx=1\r\n\r\n[Two]\r\ny=2\r\n\r\n"},
      {"CR LF without a last line end", u"[One]\r\nx=1\r\n\r\n[Two]\r\ny = 2",
       u"[One]\r\nx=1\r\n\r\n[Two]\r\ny=2\r\n\r\n"},
      {"lines before the first section", u"top=1\r\nstray\r\n[S]\r\nk=v\r\n", u"[S]\r\nk=v\r\n\r\n"},
      {"a name without value", u"[S]\r\nFlag\r\nk=\r\n", u"[S]\r\nFlag\r\nk=\r\n\r\n"},
      {"trimmed section name and the empty name", u"[  Main Form ]\r\n[]\r\nDatabaseName=Data\r\n",
       u"[Main Form]\r\n\r\n[]\r\nDatabaseName=Data\r\n\r\n"},
      {"a repeated section adds to the first", u"[A]\r\nx=1\r\n[B]\r\n[a]\r\ny=2\r\n",
       u"[A]\r\nx=1\r\ny=2\r\n\r\n[B]\r\n\r\n"},
      {"only a comment", u"; nothing\r\n", u""},
      {"a bracket that does not close", u"[S]\r\n[x=1\r\n", u"[S]\r\n[x=1\r\n\r\n"},
  };
  // The trace names the row, because a failed expectation does not stop the loop.
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TMemIniFile Ini;
    Ini.SetText(C.Text);
    EXPECT_EQ(Utf8(Ini.GetText()), Utf8(C.Written));
    // The written form reads back to itself.
    TMemIniFile Again;
    Again.SetText(Ini.GetText());
    EXPECT_EQ(Utf8(Again.GetText()), Utf8(C.Written));
  }
}

TEST(MemIniFile, NamesCompareIgnoringCase) {
  TMemIniFile Ini;
  // The accented section name is looked up below with each letter's case swapped, so folding must
  // reach beyond ASCII.
  Ini.SetText(u"[Main]\r\nTop = 10\r\nFlag\r\n[\u00c9t\u00e9]\r\nK=v\r\n");
  EXPECT_EQ(Ini.ReadString(u"MAIN", u"top", u"-"), u"10");
  EXPECT_EQ(Ini.ReadString(u"\u00e9T\u00c9", u"k", u"-"), u"v");
  EXPECT_TRUE(Ini.ValueExists(u"main", u"TOP"));
  EXPECT_FALSE(Ini.ValueExists(u"main", u"flag"));  // a name without value
  // A line without '=' has a name but no value, so the caller's default is returned.
  EXPECT_EQ(Ini.ReadString(u"main", u"Flag", u"-"), u"-");
  // The existing line is changed in place and keeps its spelling: the text has "Top=20", not a
  // second line "TOP=20".
  Ini.WriteString(u"MAIN", u"TOP", u"20");
  // A bare name gains its value on the same line instead of being followed by a new one.
  Ini.WriteString(u"main", u"flag", u"1");
  EXPECT_EQ(Utf8(Ini.GetText()), Utf8(u"[Main]\r\nTop=20\r\nFlag=1\r\n\r\n[\u00c9t\u00e9]\r\nK=v\r\n\r\n"));
}

TEST(MemIniFile, TypedReadsTable) {
  // One stored text is read as three types. Hexadecimal, with $ or 0x, counts for integers only,
  // and $FFFFFFFF is taken as a 32-bit pattern, giving -1. 2147483648 is one above the largest
  // int32_t, so the integer read falls back to 7 while the float read succeeds. A Boolean is true
  // for any nonzero integer; text that is no integer, such as 1.5, gives the default.
  struct TCase {
    const char16_t* Stored;  // nullptr: no such value
    int32_t Integer;         // default 7
    bool Bool;               // default false
    double Float;            // default -1
  } Cases[] = {
      {u"$1F", 31, true, -1},
      {u"0x1f", 31, true, -1},
      {u"31", 31, true, 31},
      {u"x", 7, false, -1},
      {u"2", 2, true, 2},
      {u"0", 0, false, 0},
      {u"-1", -1, true, -1},
      {u"$FFFFFFFF", -1, true, -1},
      {u"2147483648", 7, false, 2147483648.0},
      {u"1.5", 7, false, 1.5},
      {u"1e3", 7, false, 1000},
      {u"1,5", 7, false, -1},  // never the user's decimal comma
      {u"True", 7, false, -1},  // Booleans are integers here
      {u"", 7, false, -1},
      {nullptr, 7, false, -1},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Stored ? Utf8(C.Stored) : "missing");
    TMemIniFile Ini;
    // A null entry leaves out the line altogether, while an empty one stores "v="; both must end
    // in the defaults.
    Ini.SetText(C.Stored ? u"[S]\r\nv=" + std::u16string(C.Stored) + u"\r\n" : std::u16string(u"[S]\r\n"));
    EXPECT_EQ(Ini.ReadInteger(u"S", u"v", 7), C.Integer);
    EXPECT_EQ(Ini.ReadBool(u"S", u"v", false), C.Bool);
    EXPECT_EQ(Ini.ReadFloat(u"S", u"v", -1), C.Float);
  }
  TMemIniFile Ini;
  EXPECT_TRUE(Ini.ReadBool(u"S", u"v", true));  // the caller's default, both ways
}

TEST(MemIniFile, TypedWritesTable) {
  // EncodeDate gives a whole number of days, so a time of day can be added as a fraction.
  const double LeapDay = EncodeDate(2024, 2, 29);
  TMemIniFile Ini;
  Ini.WriteInteger(u"T", u"Int", -12298);
  Ini.WriteBool(u"T", u"Yes", true);
  Ini.WriteBool(u"T", u"No", false);
  // 0.1 has no exact binary form. The text must be short and still read back to the identical
  // double, which the exact comparison below requires.
  Ini.WriteFloat(u"T", u"Tenth", 0.1);
  Ini.WriteFloat(u"T", u"Big", 1e300);
  // The added 0.75 is 18:00 (0.75 * 24). WriteDate keeps the day alone, so ReadDate gives back
  // LeapDay without the fraction.
  Ini.WriteDate(u"T", u"Day", LeapDay + 0.75);
  EXPECT_EQ(Utf8(Ini.GetText()),
            "[T]\r\nInt=-12298\r\nYes=1\r\nNo=0\r\nTenth=0.1\r\nBig=1E300\r\nDay=2024-02-29\r\n\r\n");
  EXPECT_EQ(Ini.ReadInteger(u"T", u"Int", 0), -12298);
  EXPECT_TRUE(Ini.ReadBool(u"T", u"Yes", false));
  EXPECT_FALSE(Ini.ReadBool(u"T", u"No", true));
  EXPECT_EQ(Ini.ReadFloat(u"T", u"Tenth", 0), 0.1);
  EXPECT_EQ(Ini.ReadFloat(u"T", u"Big", 0), 1e300);
  EXPECT_EQ(Ini.ReadDate(u"T", u"Day", 0), LeapDay);
  // "-12298" is not a date, so the default comes back and no exception is raised.
  EXPECT_EQ(Ini.ReadDate(u"T", u"Int", -5), -5);
}

TEST(MemIniFile, SectionsAndTheirLines) {
  TMemIniFile Ini;
  EXPECT_EQ(Sections(Ini), TNames{});
  Ini.SetText(u"[A]\r\n[B]\r\n");
  EXPECT_EQ(Sections(Ini), (TNames{u"A", u"B"}));
  EXPECT_TRUE(Ini.SectionExists(u"a"));  // without lines too
  EXPECT_FALSE(Ini.SectionExists(u"C"));

  // SetText replaces the document; sections A and B are gone afterwards, as the full text further
  // down confirms.
  Ini.SetText(u"[Toolbar1]\r\nCount=2\r\nControl0=NewItems\r\n##Hidden\r\nControl1=##Close\r\n");
  TStringList L;
  Ini.ReadSection(u"toolbar1", L);
  // Names without a value are listed too, in their place between the others.
  EXPECT_EQ(Items(L), (TNames{u"Count", u"Control0", u"##Hidden", u"Control1"}));
  // The same list is used again on purpose: each read must empty it first, or the names from the
  // call before would remain.
  Ini.ReadSectionValues(u"Toolbar1", L);
  EXPECT_EQ(Items(L), (TNames{u"Count=2", u"Control0=NewItems", u"##Hidden", u"Control1=##Close"}));
  // A missing section also empties the list.
  Ini.ReadSection(u"Missing", L);
  EXPECT_EQ(Items(L), TNames{});

  // Deleting ignores case and works on a bare name. For a section that does not exist it does
  // nothing, and it does not create that section.
  Ini.DeleteKey(u"TOOLBAR1", u"control0");
  Ini.DeleteKey(u"Toolbar1", u"##hidden");
  Ini.DeleteKey(u"Nowhere", u"x");
  // Writing to an unknown section appends it at the end.
  Ini.WriteString(u"Second", u"k", u"v");
  EXPECT_EQ(Utf8(Ini.GetText()), "[Toolbar1]\r\nCount=2\r\nControl1=##Close\r\n\r\n[Second]\r\nk=v\r\n\r\n");
  Ini.EraseSection(u"toolbar1");
  Ini.EraseSection(u"Nowhere");
  EXPECT_EQ(Sections(Ini), TNames{u"Second"});

  TStringList Lines;
  Ini.GetStrings(Lines);
  // The last entry is the empty line that closes a section, so lines added after it start a new
  // section cleanly.
  EXPECT_EQ(Items(Lines), (TNames{u"[Second]", u"k=v", u""}));
  Lines.Add(u"[Third]");
  Lines.Add(u"z = 9");
  // The lines are parsed like text, so "z = 9" is trimmed and found as Z.
  Ini.SetStrings(Lines);
  EXPECT_EQ(Ini.ReadInteger(u"third", u"Z", 0), 9);
  Ini.Clear();
  EXPECT_EQ(Ini.GetText(), u"");
}

// A name or value that the text cannot hold would come back as other lines: refused, nothing changed.
TEST(MemIniFile, UnstorableNamesAndValuesAreRefused) {
  // The first row would otherwise read back as k=x followed by a new section with a line of its
  // own. "a=b" with the value c would split at the first '=' into a and "b=c", and ";k" would turn
  // into a comment. A lone CR or LF is refused as well, since either one ends a line when read.
  struct TCase {
    const char16_t* Section;
    const char16_t* Ident;
    const char16_t* Value;
  } Cases[] = {
      {u"S", u"k", u"x\r\n[Evil]\r\nPassword=1"},
      {u"S", u"k", u"two\nlines"},
      {u"S", u"k", u"cr\ronly"},
      {u"S", u"a=b", u"c"},
      {u"S", u";k", u"v"},
      {u"S", u"  [k]", u"v"},
      {u"S\r\nT", u"k", u"v"},
      {u"S", u"k\n", u"v"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.Ident));
    TMemIniFile Ini;
    Ini.SetText(u"[S]\r\nk=old\r\n");
    EXPECT_THROW(Ini.WriteString(C.Section, C.Ident, C.Value), EIniFileException);
    EXPECT_EQ(Utf8(Ini.GetText()), "[S]\r\nk=old\r\n\r\n");
  }
  // What the text can hold reads back as written.
  TMemIniFile Ini;
  // A value may hold '=', ';' and brackets, because the split is at the first '=' and a comment is
  // recognised by how its line begins.
  Ini.WriteString(u"S", u"k", u"a=b ; [c]");
  // A bracket inside a name is allowed as long as the name does not begin with one. The value ends
  // in a character that takes two UTF-16 units, which must survive together.
  Ini.WriteString(u"[x]", u"k[1]", u"\u00fc\U0001F600");
  TMemIniFile Back;
  Back.SetText(Ini.GetText());
  EXPECT_EQ(Back.ReadString(u"S", u"k", u""), u"a=b ; [c]");
  EXPECT_EQ(Back.ReadString(u"[x]", u"k[1]", u""), u"\u00fc\U0001F600");
}

using IniFileTest = TSettingsFolderTest;

TEST_F(IniFileTest, MemIniFileLoadsAndUpdatesItsFile) {
  // The file starts with a UTF-8 byte order mark and has bare LF line ends. The mark must be
  // skipped, or the first heading would not be recognised.
  Put("a.ini", "\xEF\xBB\xBF[S]\nCity=Z\xC3\xBCrich\n");
  TMemIniFile Ini(Path("a.ini"));
  EXPECT_EQ(Ini.ReadString(u"S", u"City", u""), u"Z\u00fcrich");
  Ini.WriteString(u"S", u"Port", u"12010");
  EXPECT_EQ(Slurp("a.ini"), "\xEF\xBB\xBF[S]\nCity=Z\xC3\xBCrich\n");  // only UpdateFile writes
  Ini.UpdateFile();
  // The update writes the normalised form: no byte order mark, CR LF line ends, and an empty line
  // after the section.
  EXPECT_EQ(Slurp("a.ini"), "[S]\r\nCity=Z\xC3\xBCrich\r\nPort=12010\r\n\r\n");

  // A missing file reads as an empty document, and opening it does not create it.
  TMemIniFile Missing(Path("none.ini"));
  EXPECT_EQ(Sections(Missing), TNames{});
  EXPECT_FALSE(std::filesystem::exists(PathUtf8("none.ini")));
  TMemIniFile InMemory;
  InMemory.WriteString(u"S", u"k", u"v");
  InMemory.UpdateFile();  // no file: nothing to do
}

TEST_F(IniFileTest, EveryWriteIsSavedAndSeenByAnotherObject) {
  // Both objects exist before the file does, so what Second reads later cannot come from its
  // constructor.
  TIniFile First(Path("DatabaseSettings.ini"));
  TIniFile Second(Path("DatabaseSettings.ini"));
  EXPECT_EQ(Second.ReadString(u"", u"DatabaseName", u"none"), u"none");
  First.WriteString(u"", u"DatabaseName", u"Data");
  First.WriteInteger(u"", u"RemotePort", 12010);
  EXPECT_EQ(Slurp("DatabaseSettings.ini"), "[]\r\nDatabaseName=Data\r\nRemotePort=12010\r\n\r\n");
  EXPECT_EQ(Second.ReadString(u"", u"DatabaseName", u"none"), u"Data");
  EXPECT_EQ(Second.ReadInteger(u"", u"RemotePort", 0), 12010);

  // Writes of both objects in turn: neither loses the other's.
  Second.WriteString(u"", u"ConfigFolder", u"/srv/data");
  // A write has to start from the present content of the file. If First saved the copy it knew
  // from its own last write, the ConfigFolder line just added by Second would be lost.
  First.WriteString(u"", u"RemoteAddress", u"127.0.0.1");
  // Second removes a value that First had written.
  Second.DeleteKey(u"", u"RemotePort");
  First.WriteBool(u"Other", u"On", true);
  const std::string Expected =
      "[]\r\nDatabaseName=Data\r\nConfigFolder=/srv/data\r\nRemoteAddress=127.0.0.1\r\n\r\n[Other]\r\nOn=1\r\n\r\n";
  EXPECT_EQ(Slurp("DatabaseSettings.ini"), Expected);
  TStringList L;
  Second.ReadSections(L);
  EXPECT_EQ(Items(L), (TNames{u"", u"Other"}));
  EXPECT_TRUE(Second.SectionExists(u"other"));
  EXPECT_TRUE(Second.ValueExists(u"", u"remoteaddress"));
  Second.ReadSectionValues(u"", L);
  // Four values were written to this section and one was deleted, which leaves three.
  EXPECT_EQ(L.Count(), 3);
  Second.EraseSection(u"Other");
  EXPECT_FALSE(First.SectionExists(u"Other"));
  EXPECT_EQ(ModeOf("DatabaseSettings.ini"), 0600u);
}

// Fails the save at the moment between the complete temporary file and its rename.
class TCrashingIniFile : public TIniFile {
 public:
  using TIniFile::TIniFile;
  // Off at first, so that the same object can save the old value, fail, and later save again.
  bool Crash = false;

 protected:
  // The exception passes through the save and out of WriteString or EraseSection to the test, so
  // the cleanup on that path is exercised too.
  void BeforeRename() override {
    if (Crash) throw std::runtime_error("crash before the rename");
  }
};

TEST_F(IniFileTest, CrashBeforeTheRenameLeavesTheOldFile) {
  TCrashingIniFile Ini(Path("t.ini"));
  Ini.WriteString(u"S", u"k", u"old");
  // The bytes are taken after one good save, as the state that both failed saves must leave
  // behind.
  const std::string Old = Slurp("t.ini");
  Ini.Crash = true;
  EXPECT_THROW(Ini.WriteString(u"S", u"k", u"new"), std::runtime_error);
  EXPECT_THROW(Ini.EraseSection(u"S"), std::runtime_error);
  EXPECT_EQ(Slurp("t.ini"), Old);
  // The object shows the file, not the change the file never took.
  EXPECT_EQ(Ini.ReadString(u"S", u"k", u""), u"old");
  EXPECT_TRUE(Ini.SectionExists(u"S"));
  std::vector<std::string> Names;
  for (const auto& E : std::filesystem::directory_iterator(FDir)) Names.push_back(E.path().filename().string());
  // A directory iterator gives no fixed order, so the names are sorted before the comparison. The
  // lock file beside the ini file is expected to stay.
  std::sort(Names.begin(), Names.end());
  EXPECT_EQ(Names, (std::vector<std::string>{"t.ini", "t.ini.lock"}));  // no temporary file left
  Ini.Crash = false;
  Ini.WriteString(u"S", u"k", u"new");
  // A new object has no memory of the earlier writes, so the value must come from the disk.
  EXPECT_EQ(TIniFile(Path("t.ini")).ReadString(u"S", u"k", u""), u"new");
}

TEST_F(IniFileTest, FailedWritesRaiseAndKeepModes) {
  // The folder does not exist, so a write cannot create its file and raises, while a read answers
  // the default.
  TIniFile Nowhere(Path("missing/x.ini"));
  EXPECT_THROW(Nowhere.WriteString(u"S", u"k", u"v"), EFOpenError);
  EXPECT_EQ(Nowhere.ReadString(u"S", u"k", u"-"), u"-");
  // The value is checked before the file is opened: the error here is about the line break, not
  // about the missing folder.
  EXPECT_THROW(Nowhere.WriteString(u"S", u"k", u"a\nb"), EIniFileException);

  // A file the user shared keeps its mode; a new one is private (it may hold a password).
  Put("shared.ini", "[S]\r\n");
  // The mode is set explicitly because the one given at creation depends on the umask.
  chmod(PathUtf8("shared.ini").c_str(), 0644);
  TIniFile Shared(Path("shared.ini"));
  Shared.WriteString(u"S", u"k", u"v");
  EXPECT_EQ(ModeOf("shared.ini"), 0644u);
  TIniFile Fresh(Path("fresh.ini"));
  Fresh.WriteString(u"S", u"k", u"v");
  EXPECT_EQ(ModeOf("fresh.ini"), 0600u);
}

}  // namespace
}  // namespace kvr
