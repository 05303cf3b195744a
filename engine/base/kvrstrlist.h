// TKVRStringsList: a growable list of strings with name=value access, a comma-separated text form and
// a binary form in an engine memory stream (file-name lists, job lists, migration settings, object
// names from modules, script variable names sent to remote clients). Not thread-safe: one thread, or
// an owner whose lock covers it.
//
// Stream form (written by Save, read by Load), in the stream's binary encoding:
//   Integer  count of items
//   count x  counted string: Integer character count, then the characters in the stream's
//            character set (one byte each in the default code page on ANSI streams, UTF-16 units on
//            Unicode streams)
//
// Comma text: every item enclosed in double quotes with inner double quotes doubled, items separated
// by single commas with no blanks; reading it back gives every item unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/kvrcommon.h"

namespace kvr {

class TKVRStringsList : public TKVRBaseObject {
 public:
  TKVRStringsList() = default;
  ~TKVRStringsList() override = default;
  TKVRStringsList(const TKVRStringsList&) = delete;
  TKVRStringsList& operator=(const TKVRStringsList&) = delete;

  // Number of items in use.
  int32_t Count() const { return FCount; }
  // Allocated slots, a multiple of GetGrowBy(); never shrinks.
  int32_t Capacity() const { return FCapacity; }
  // The slots: the first Count() are the items, the rest are empty strings.
  const std::vector<std::u16string>& Strings() const { return FStrings; }
  // Item Index; the caller keeps 0 <= Index < Count().
  const std::u16string& Strings(int32_t Index) const { return FStrings[Index]; }

  // Appends a copy of Value (growing the capacity first), then Changed().
  void Add(std::u16string_view Value);
  // Moves the later items down one place and empties the freed last slot; then Changed(). The caller
  // keeps 0 <= Index < Count().
  void Delete(int32_t Index);
  // Deletes the first item CompareStrings finds equal to Value; false when there is none.
  bool Remove(std::u16string_view Value);
  // Index of the first item equal to Value under CompareStrings; -1 when none.
  int32_t IndexOf(std::u16string_view Value) const;
  // Empties every item and sets the count to 0, keeping the capacity; then Changed().
  void Clear();

  // ExtractName / ExtractValue of item Index; the caller keeps 0 <= Index < Count().
  std::u16string Names(int32_t Index) const { return GetName(Index); }
  std::u16string GetName(int32_t Index) const;
  std::u16string ValueFromIndex(int32_t Index) const { return GetValueFromIndex(Index); }
  std::u16string GetValueFromIndex(int32_t Index) const;
  // ExtractValue of the first item whose name equals Name under CompareStrings; empty when none.
  std::u16string Values(std::u16string_view Name) const { return GetValue(Name); }
  std::u16string GetValue(std::u16string_view Name) const;
  // Replaces the first item whose name equals Name by its own name as written, '=' and Value. Without
  // such an item the list is unchanged (nothing is added). Does not call Changed().
  void SetValues(std::u16string_view Name, std::u16string_view Value) { SetValue(Name, Value); }
  void SetValue(std::u16string_view Name, std::u16string_view Value);

  // Empty for an empty list; otherwise every item enclosed in double quotes (inner ones doubled),
  // separated by single commas.
  std::u16string CommaText() const;
  // Clears the list (without Changed()) and adds through Add the items read from Value: an item starting with
  // a double quote runs to the closing quote, a doubled quote inside standing for one, and is taken exactly
  // as written; any text after the closing quote up to the next comma begins the next item. Any other item
  // runs to the next comma, and each pair of adjacent double quotes in it stands for one. Blanks are kept; a
  // leading comma gives an empty first item; a trailing comma adds no item.
  void SetCommaText(std::u16string_view Value);
  // The items joined with CR LF, no line break after the last.
  std::u16string Text() const;

  // Clear(), capacity raised to Source's, every Source item added through Add, then Changed().
  // Assigning a list to itself keeps its items and only calls Changed().
  void Assign(const TKVRStringsList& Source);
  // The same over a plain list of texts; its capacity counts as its reserved size.
  void Assign(const std::vector<std::u16string>& Source);
  // Dest cleared, reserved to this list's capacity and given every item in order.
  void AssignTo(std::vector<std::u16string>& Dest) const;

  // Writes the stream form above.
  void Save(TKVRMemoryStream& Stream) const;
  // Replaces the items by those of the stream form at Stream's position, without Changed(). A count
  // or a string length that exceeds the bytes that remain raises the shared stream-corrupt error
  // (code 601) and leaves the list empty.
  void Load(TKVRMemoryStream& Stream);

  // The allocation block of the capacity: 16 here.
  virtual int32_t GetGrowBy() const;
  // The equality test of every lookup: without regard to case (no locale), trailing blanks ignored.
  virtual bool CompareStrings(std::u16string_view A, std::u16string_view B) const;
  // Item enclosed in double quotes, inner ones doubled, when it holds a double quote, a comma or a
  // character of code 0 to 32; otherwise Item as it is.
  virtual std::u16string QuoteItem(std::u16string_view Item) const;
  // The text before the first '=' of Item; empty when it has none.
  virtual std::u16string ExtractName(std::u16string_view Item) const;
  // The text after the first '=' of Item; empty when it has none.
  virtual std::u16string ExtractValue(std::u16string_view Item) const;
  // Called after every change made through Add, Delete, Clear and Assign; does nothing here.
  virtual void Changed();

 private:
  // Raises the capacity to RequestedCount rounded up to a multiple of GetGrowBy(); never shrinks.
  void EnsureCapacity(int32_t RequestedCount);
  // Appends without Changed().
  void AddItem(std::u16string_view Value);
  // Empties the items and sets the count to 0 without Changed().
  void ClearItems();

  std::vector<std::u16string> FStrings;
  int32_t FCapacity = 0;
  int32_t FCount = 0;
};

}  // namespace kvr
