// The stored arrangement of a layout control as text: reading it whole (nothing is trusted until every
// line checked) and writing it. Pure functions on values, callable from any thread; the format is
// described at the top of uilayouttext.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

// One line: a member of the tree. Alignments hold the ordinals of TLayoutAlignHorz / TLayoutAlignVert.
struct TLayoutTextEntry {
  // 'R' root, 'G' group, 'I' item, 'S' splitter.
  char16_t Kind = u'I';
  std::u16string Name;
  // Empty for the root, "*" for an available member, else a group named on an earlier line.
  std::u16string Parent;
  bool HasCaption = false;
  std::u16string Caption;
  bool ShowCaption = true;
  uint8_t Horz = 0, Vert = 0;
  bool Visible = true;
  int32_t Width = 0, Height = 0;
  // Groups only.
  bool Horizontal = false;
  bool Hidden = false;
  // Set by the reader: the entry of Parent, -1 for the root and available members.
  int32_t ParentEntry = -1;
  bool operator==(const TLayoutTextEntry&) const = default;
};

// Reads Text whole. False, with Why saying what is wrong, for a text without the marker, of another
// version or with any malformed line; Entries then holds nothing useful.
bool ParseLayoutText(std::u16string_view Text, std::vector<TLayoutTextEntry>& Entries, std::u16string& Why);
// The text of Entries (the root first, every parent before its members), which ParseLayoutText reads
// back to the same entries.
std::u16string WriteLayoutText(const std::vector<TLayoutTextEntry>& Entries);

}  // namespace kvr
