/*
 * Cuts and rebuilds path text around the last '/' or the last dot, and hands each result back as a
 * new string that does not depend on the caller's view. LastStrPos counts positions from 1 and
 * answers 0 for no match, so a position less one is the index of the mark itself and the position
 * is the index just after it. The extension routines build on each other: AddFileExtension tests
 * with ExtractFromLastDot and replaces through ChangeFileExtension.
 */
#include "engine/base/kvrpath.h"

#include <cstring>

#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstring.h"

namespace kvr {

namespace {

constexpr std::u16string_view SeparatorText = u"/";
constexpr std::u16string_view DotText = u".";

}  // namespace

bool SamePathText(std::u16string_view A, std::u16string_view B) {
  // The size test must come first, as memcmp reads A's length from both texts; the empty test
  // keeps a null data pointer of an empty view away from memcmp.
  return A.size() == B.size() && (A.empty() || std::memcmp(A.data(), B.data(), A.size() * sizeof(char16_t)) == 0);
}

std::u16string NormalizePathSeparators(std::u16string_view Path) {
  std::u16string Result(Path);
  for (char16_t& C : Result) {
    if (C == u'\\') C = PathSeparator;
  }
  return Result;
}

bool IsRelativePath(std::u16string_view Path) {
  return Path.empty() || Path.front() != PathSeparator;
}

std::u16string ExtractBeforeLastBackslash(std::u16string_view FileName) {
  const int32_t At = LastStrPos(SeparatorText, FileName);
  // For "/data/t.x" At is 6, which leaves "/data"; for "/t.x" At is 1 and the result is empty, not
  // "/".
  return std::u16string(At == 0 ? FileName : FileName.substr(0, static_cast<size_t>(At - 1)));
}

std::u16string ExtractAfterLastBackslash(std::u16string_view FileName) {
  const int32_t At = LastStrPos(SeparatorText, FileName);
  return std::u16string(At == 0 ? FileName : FileName.substr(static_cast<size_t>(At)));
}

std::u16string RemoveFileExtension(std::u16string_view FileName, std::u16string_view Extension) {
  const int32_t Dot = LastStrPos(DotText, FileName);
  // A dot before the last '/' belongs to a folder name: in "a.b/c" the dot is at 2 and the '/' at
  // 4, so nothing is cut.
  if (Dot == 0 || Dot < LastStrPos(SeparatorText, FileName)) return std::u16string(FileName);
  const size_t DotIndex = static_cast<size_t>(Dot - 1);
  if (Extension.empty() || SameTextNoLocale(FileName.substr(DotIndex), Extension))
    return std::u16string(FileName.substr(0, DotIndex));
  return std::u16string(FileName);
}

std::u16string ExtractFromLastDot(std::u16string_view FileName) {
  const int32_t Dot = LastStrPos(DotText, FileName);
  return Dot == 0 ? std::u16string() : std::u16string(FileName.substr(static_cast<size_t>(Dot - 1)));
}

std::u16string ChangeFileExtension(std::u16string_view FileName, std::u16string_view NewExtension) {
  const int32_t Dot = LastStrPos(DotText, FileName);
  std::u16string Result(Dot == 0 ? FileName : FileName.substr(0, static_cast<size_t>(Dot - 1)));
  Result.append(NewExtension);
  return Result;
}

std::u16string AddFileExtension(std::u16string_view FileName, std::u16string_view OldExtension,
                                std::u16string_view NewExtension) {
  const std::u16string Trimmed = TrimBlanksAndLineBreaks(FileName);
  // With OldExtension ".old" and NewExtension ".new", "t.old" becomes "t.new" while "t.dat"
  // becomes "t.dat.new".
  if (!OldExtension.empty() && SameTextNoLocale(OldExtension, ExtractFromLastDot(FileName)))
    return ChangeFileExtension(Trimmed, NewExtension);
  std::u16string Result = Trimmed;
  Result.append(NewExtension);
  return Result;
}

std::u16string AddTrailingBackslash(std::u16string_view Path) {
  std::u16string Result = TrimBlanksAndLineBreaks(Path);
  if (!Result.empty() && Result.back() != PathSeparator) Result.push_back(PathSeparator);
  return Result;
}

std::u16string RemoveTrailingBackslash(std::u16string_view Path) {
  std::u16string Result = TrimBlanksAndLineBreaks(Path);
  // One separator at most is removed, so "a//" becomes "a/".
  if (Result.size() > 1 && Result.back() == PathSeparator) Result.pop_back();
  return Result;
}

}  // namespace kvr
