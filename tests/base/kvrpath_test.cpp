/*
 * Pins down the path helpers through tables of edge cases over UTF-16 text. In most tests a row
 * holds an input with its expected results and one loop runs the rows, so a new case needs only a
 * new row. The tests share no state and can run in any order. Paths are converted with Utf16ToUtf8
 * for failure messages, so a failing row can be told from its neighbours.
 */
#include "engine/base/kvrpath.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/rtl/rtlutf.h"

namespace kvr {
namespace {

TEST(Path, SeparatorsAndAbsolutePaths) {
  EXPECT_EQ(NormalizePathSeparators(u"C:\\Data\\Orders.KVRTbl"), u"C:/Data/Orders.KVRTbl");
  // Both leading separators must survive; collapsing them would turn a share path into a folder
  // under the root.
  EXPECT_EQ(NormalizePathSeparators(u"\\\\Server\\Share"), u"//Server/Share");
  EXPECT_EQ(NormalizePathSeparators(u"/already/fine"), u"/already/fine");

  struct Case {
    std::u16string Path;
    bool Relative;
  };
  // Only a leading "/" makes a path absolute here. "C:/Data" counts as relative despite its drive
  // letter, and " /Data" does too, because the blank in front is not trimmed.
  const Case Cases[] = {
      {u"/Data", false},  {u"//Server/Share", false}, {u"/", false}, {u"Data/Sub", true},
      {u"C:/Data", true}, {u"C:Data", true},          {u"", true},   {u"./x", true},
      {u" /Data", true},
  };
  for (const Case& C : Cases) EXPECT_EQ(IsRelativePath(C.Path), C.Relative) << Utf16ToUtf8(C.Path);
  // A stored Windows-style path becomes absolute once its separators are normalised.
  EXPECT_FALSE(IsRelativePath(NormalizePathSeparators(u"\\Data")));
}

TEST(Path, SamePathTextAnswersAsEqualityDoes) {
  // Checked against ==, over texts that differ only in their last unit, in case, by a trailing blank
  // or by a unit whose bytes are those of another swapped.
  struct Case {
    std::u16string A, B;
  };
  const Case Cases[] = {
      {u"", u""},
      {u"/Data/", u"/Data/"},
      {u"/Data/", u"/Data/x"},
      {u"/Data/a", u"/Data/b"},
      {u"/data/", u"/Data/"},
      {u"/Data", u"/Data "},
      {u"", u"/"},
      {std::u16string(1, u'\x0100'), std::u16string(1, u'\x0001')},
      {u"/D\u00e9j\u00e0/", u"/D\u00e9j\u00e0/"},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(SamePathText(C.A, C.B), C.A == C.B) << Utf16ToUtf8(C.A) << " / " << Utf16ToUtf8(C.B);
    // The swapped order catches a comparison that walks only its first argument: "" against "/"
    // would then match one way round and not the other.
    EXPECT_EQ(SamePathText(C.B, C.A), C.A == C.B) << Utf16ToUtf8(C.B) << " / " << Utf16ToUtf8(C.A);
  }
  // Views into longer texts compare only their own units.
  const std::u16string Long = u"/Data/Orders";
  // The first six units of Long are "/Data/" and the seventh is "O". The view has no terminator at
  // its end, so reading past its length would break this match.
  EXPECT_TRUE(SamePathText(std::u16string_view(Long).substr(0, 6), u"/Data/"));
  EXPECT_FALSE(SamePathText(std::u16string_view(Long).substr(0, 7), u"/Data/"));
}

TEST(Path, SplitAtLastSeparator) {
  struct Case {
    std::u16string FileName, Before, After;
  };
  // Without a separator both functions return the whole name, so an equal pair means no folder
  // part. An empty half means the separator stood at that end, or that the input was empty.
  const Case Cases[] = {
      {u"/Data/Orders.KVRTbl", u"/Data", u"Orders.KVRTbl"},
      {u"Orders.KVRTbl", u"Orders.KVRTbl", u"Orders.KVRTbl"},
      {u"/x", u"", u"x"},
      {u"dir/", u"dir", u""},
      {u"a/b/c", u"a/b", u"c"},
      {u"", u"", u""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(C.FileName));
    EXPECT_EQ(ExtractBeforeLastBackslash(C.FileName), C.Before);
    EXPECT_EQ(ExtractAfterLastBackslash(C.FileName), C.After);
  }
}

TEST(Path, Extensions) {
  struct RemoveCase {
    std::u16string FileName, Extension, Expected;
  };
  // An empty Extension removes whatever the last one is. A given one must equal the last
  // extension, ignoring case: "a.b.c" ends in ".c", so asking for ".b.c" changes nothing.
  const RemoveCase Removes[] = {
      {u"/a.b/file", u"", u"/a.b/file"},  // the only dot is in a folder name
      {u"Orders.KVRTbl", u".kvrtbl", u"Orders"},
      {u"Orders.KVRTbl", u".KVRIdx", u"Orders.KVRTbl"},
      {u"Orders.KVRTbl", u"", u"Orders"},
      {u"/d/Orders.KVRTbl", u".KVRTbl", u"/d/Orders"},
      {u"Orders", u"", u"Orders"},
      {u"a.b.c", u"", u"a.b"},
      {u"a.b.c", u".b.c", u"a.b.c"},
  };
  for (const RemoveCase& C : Removes) {
    EXPECT_EQ(RemoveFileExtension(C.FileName, C.Extension), C.Expected) << Utf16ToUtf8(C.FileName);
  }

  struct DotCase {
    std::u16string FileName, FromLastDot, Changed;
  };
  // ExtractFromLastDot and ChangeFileExtension take the last dot anywhere, folder names included.
  const DotCase Dots[] = {
      {u"/a.b/file", u".b/file", u"/a.x"},
      {u"Orders.KVRTbl", u".KVRTbl", u"Orders.x"},
      {u"Orders", u"", u"Orders.x"},
      {u"a.", u".", u"a.x"},
      {u"", u"", u".x"},
  };
  for (const DotCase& C : Dots) {
    SCOPED_TRACE(Utf16ToUtf8(C.FileName));
    EXPECT_EQ(ExtractFromLastDot(C.FileName), C.FromLastDot);
    // With no dot to replace, the extension is appended, so even an empty name yields ".x".
    EXPECT_EQ(ChangeFileExtension(C.FileName, u".x"), C.Changed);
  }

  struct AddCase {
    std::u16string FileName, OldExtension, NewExtension, Expected;
  };
  // The old extension is replaced only on a match that ignores case; otherwise the new one is
  // appended. Empty means no match here, unlike in RemoveFileExtension. Surrounding blanks and
  // line breaks go first, so " X.Old " still matches ".OLD".
  const AddCase Adds[] = {
      {u"Backup1", u"", u".Tmp", u"Backup1.Tmp"},
      {u"X.Old", u".OLD", u".New", u"X.New"},
      {u"X.Old", u".Bak", u".New", u"X.Old.New"},
      {u" X.Old ", u".OLD", u".New", u"X.New"},
      {u"X.Old", u"", u".New", u"X.Old.New"},
      {u"/dir.v2/Backup", u".Bak", u".New", u"/dir.v2/Backup.New"},
      {u"\r\nBackup2\r\n", u"", u".KVRBkp", u"Backup2.KVRBkp"},
  };
  for (const AddCase& C : Adds) {
    EXPECT_EQ(AddFileExtension(C.FileName, C.OldExtension, C.NewExtension), C.Expected)
        << Utf16ToUtf8(C.FileName);
  }
}

TEST(Path, TrailingSeparators) {
  struct Case {
    std::u16string Path, Added, Removed;
  };
  // Trimming comes before the look at the last character, so "Data/\r\n" is seen to end in a
  // separator. Blank input stays empty, since adding "/" would turn no path into the root. Removal
  // takes one separator at most: "//" becomes "/".
  const Case Cases[] = {
      {u" /Data/ ", u"/Data/", u"/Data"},
      {u"/Data", u"/Data/", u"/Data"},
      {u"", u"", u""},
      {u"   ", u"", u""},
      {u"Data/\r\n", u"Data/", u"Data"},
      // The root folder keeps its separator, so a file name joined to it stays absolute.
      {u"/", u"/", u"/"},
      {u"//", u"//", u"/"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(C.Path));
    EXPECT_EQ(AddTrailingBackslash(C.Path), C.Added);
    EXPECT_EQ(RemoveTrailingBackslash(C.Path), C.Removed);
  }
  // If removal reduced "/" to "", adding would leave it empty and the joined name would become
  // relative.
  EXPECT_EQ(AddTrailingBackslash(RemoveTrailingBackslash(u"/")) + u"Orders.KVRTbl", u"/Orders.KVRTbl");
}

}  // namespace
}  // namespace kvr
