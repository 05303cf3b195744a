// Splitting and joining the engine's file names: folder, base name and extension. Plain text routines
// that never touch the file system; stateless, any thread. '/' separates folders; a path is absolute
// when it starts with '/', and drive letters mean nothing. Paths stored with '\' separators are turned
// into '/' by NormalizePathSeparators when they are read. Extensions include their dot and compare
// without regard to case, trailing blanks ignored.
#pragma once

#include <string>
#include <string_view>

namespace kvr {

// The folder separator of every path the engine builds.
constexpr char16_t PathSeparator = u'/';

// Path with every '\' turned into '/'; used on paths read from stored or foreign text.
std::u16string NormalizePathSeparators(std::u16string_view Path);

// Whether A and B are the same text unit for unit, as == answers, in one memory comparison (the
// standard comparison of UTF-16 text goes unit by unit): for paths compared at every file's open.
bool SamePathText(std::u16string_view A, std::u16string_view B);

// False when Path starts with '/'; true otherwise (also for the empty text and for "C:/Data").
bool IsRelativePath(std::u16string_view Path);

// The text before the last '/'; the whole text when there is none.
std::u16string ExtractBeforeLastBackslash(std::u16string_view FileName);
// The text after the last '/'; the whole text when there is none.
std::u16string ExtractAfterLastBackslash(std::u16string_view FileName);

// When the last dot lies after the last '/' and Extension is empty or equals the text from that dot to
// the end: the text before the dot. Otherwise FileName unchanged.
std::u16string RemoveFileExtension(std::u16string_view FileName, std::u16string_view Extension);
// The text from the last dot anywhere in FileName to the end, dot included; empty without a dot.
std::u16string ExtractFromLastDot(std::u16string_view FileName);
// The text before the last dot anywhere in FileName, followed by NewExtension; FileName followed by
// NewExtension when there is no dot.
std::u16string ChangeFileExtension(std::u16string_view FileName, std::u16string_view NewExtension);
// When OldExtension is not empty and equals ExtractFromLastDot(FileName): ChangeFileExtension of the
// trimmed FileName; otherwise the trimmed FileName followed by NewExtension. Trimmed means without
// leading and trailing blanks and CR LF pairs.
std::u16string AddFileExtension(std::u16string_view FileName, std::u16string_view OldExtension,
                                std::u16string_view NewExtension);

// The trimmed Path with a '/' appended unless it already ends with one; empty stays empty.
std::u16string AddTrailingBackslash(std::u16string_view Path);
// The trimmed Path without its final '/'; empty stays empty. The root folder "/" stays "/", so that
// joining a file name to it keeps the name absolute.
std::u16string RemoveTrailingBackslash(std::u16string_view Path);

}  // namespace kvr
