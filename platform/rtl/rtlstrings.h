// String lists: the abstract list of texts with an object each (text forms, name=value pairs,
// delimited and comma text), and the concrete TStringList with sorting, duplicates and owned objects.
// A list belongs to one thread at a time; its events run on that thread, inside the changing call.
//
// Delimited text: items split by Delimiter. An item that starts with QuoteChar is read up to the
// next lone QuoteChar, a doubled one standing for one. Without StrictDelimiter blanks (any character up
// to U+0020) around items are skipped and also end an unquoted item; with it only the Delimiter ends
// one. A Delimiter at the very end adds an empty item. Written, an item is quoted when it is empty or
// holds QuoteChar, Delimiter or (without StrictDelimiter) a blank: a, "b c", "d", <empty> is
// a,"b c","""d""","".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/rtlpersistent.h"

namespace kvr {

enum TDuplicates : uint8_t { dupIgnore, dupAccept, dupError };

// Negative, zero or positive as A sorts before, with or after B by UTF-16 code points after Unicode's
// simple case folding (no locale): the one rule for names that compare ignoring case.
int32_t CompareText(std::u16string_view A, std::u16string_view B);
// Text under that folding, code point by code point: texts that CompareText finds equal fold to the same
// text (a key for hashing names that compare ignoring case).
std::u16string FoldCase(std::u16string_view Text);
// Text without the characters up to U+0020 at either end.
std::u16string_view Trim(std::u16string_view Text);
// The parts of Text between Separators, in order: n separators give n + 1 parts, empty ones kept.
std::vector<std::u16string_view> SplitOn(std::u16string_view Text, char16_t Separator);
// Parts joined by ", " for people to read; a separator goes only after text already written, so empty
// parts before the first non-empty one leave nothing.
std::u16string JoinWithCommas(const std::vector<std::u16string>& Parts);
// Text with a backslash, tab, line feed and carriage return written as \\, \t, \n and \r: one field of
// a line of tab-split fields. UnescapeLineField reads it back; false for a backslash before anything
// else or at the end.
std::u16string EscapeLineField(std::u16string_view Text);
bool UnescapeLineField(std::u16string_view Text, std::u16string& Out);
// Text with &, <, >, " and the no-break space written as entities: safe as HTML text and inside a
// quoted attribute value.
std::u16string HtmlEscape(std::u16string_view Text);
// Text that may carry simple formatting markup, made safe to place in a page: bare formatting tags
// (b, i, u, em, strong, small, big, sub, sup, br, p, hr, h1-h6, each without attributes) and character
// entities stand; every other '<', '>', '&' and '"' is written as an entity, so links, pictures and
// attributes in the text show as text.
std::u16string HtmlFormattingOnly(std::u16string_view Text);
// Text with each line break (CR LF, a lone CR or a lone LF) written as one "<br>".
std::u16string HtmlLineBreaks(std::u16string_view Text);

class TStrings : public TPersistent {
 public:
  std::u16string ClassName() const override { return u"TStrings"; }

  // ---- Storage (an index outside 0 to Count - 1 raises ERangeError) ----
  virtual int32_t Count() const = 0;
  virtual const std::u16string& Strings(int32_t Index) const = 0;
  virtual void SetStrings(int32_t Index, const std::u16string& S) = 0;
  virtual TObject* Objects(int32_t Index) const = 0;
  virtual void SetObjects(int32_t Index, TObject* Object) = 0;
  // Index may be Count (append).
  virtual void Insert(int32_t Index, const std::u16string& S, TObject* Object = nullptr) = 0;
  virtual void Delete(int32_t Index) = 0;
  virtual void Clear() = 0;
  // Appends (a sorted list places it); answers the item's index.
  virtual int32_t Add(const std::u16string& S, TObject* Object = nullptr);
  // Every item of Strings, with its object (none when this list owns objects), in one update bracket.
  void AddStrings(const TStrings& Strings);
  // The item at CurIndex moves to NewIndex with its object.
  virtual void Move(int32_t CurIndex, int32_t NewIndex);
  // The texts and the delimiting settings of a TStrings source replace this list's, inside one update
  // bracket; its objects are taken too unless this list owns objects (an object has one owner), then
  // none. Other sources go to the base rule.
  void Assign(const TPersistent* Source) override;
  bool Equals(const TStrings& Other) const;

  // ---- Finding (comparisons follow CaseSensitive) ----
  // The first index of S, -1 when absent.
  virtual int32_t IndexOf(const std::u16string& S) const;
  // The first item of the form Name=..., -1 when none.
  int32_t IndexOfName(const std::u16string& Name) const;
  int32_t IndexOfObject(const TObject* Object) const;

  // ---- Name=value items ----
  // The text before the first NameValueSeparator; empty for an item without one.
  std::u16string Names(int32_t Index) const;
  // The text after it; empty for an item without one.
  std::u16string ValueFromIndex(int32_t Index) const;
  void SetValueFromIndex(int32_t Index, const std::u16string& Value);
  // The value of the first item named Name, empty when none. Setting a non-empty value replaces that
  // item or adds Name=Value; setting an empty one deletes the item.
  std::u16string Values(const std::u16string& Name) const;
  void SetValues(const std::u16string& Name, const std::u16string& Value);

  // ---- Text forms ----
  // Each item followed by LineBreak. Reading, a carriage return, a line feed or the pair ends a line;
  // a final line break adds no empty item.
  std::u16string Text() const;
  void SetText(std::u16string_view Value);
  // Delimited text (see the top of this unit) under Delimiter, QuoteChar and StrictDelimiter.
  std::u16string DelimitedText() const;
  void SetDelimitedText(std::u16string_view Value);
  // Delimited text with ',' and '"' and without StrictDelimiter, whatever the list's settings.
  std::u16string CommaText() const;
  void SetCommaText(std::u16string_view Value);

  char16_t Delimiter() const { return FDelimiter; }
  void SetDelimiter(char16_t Value) { FDelimiter = Value; }
  char16_t QuoteChar() const { return FQuoteChar; }
  void SetQuoteChar(char16_t Value) { FQuoteChar = Value; }
  bool StrictDelimiter() const { return FStrictDelimiter; }
  void SetStrictDelimiter(bool Value) { FStrictDelimiter = Value; }
  char16_t NameValueSeparator() const { return FNameValueSeparator; }
  void SetNameValueSeparator(char16_t Value) { FNameValueSeparator = Value; }
  // "\r\n" by default: the stored texts of the system use it.
  const std::u16string& LineBreak() const { return FLineBreak; }
  void SetLineBreak(std::u16string Value) { FLineBreak = std::move(Value); }
  // Off by default: comparisons fold case by Unicode's simple case folding (no locale).
  bool CaseSensitive() const { return FCaseSensitive; }
  virtual void SetCaseSensitive(bool Value) { FCaseSensitive = Value; }

  // ---- Change notification ----
  // Brackets nest. Inside them OnChanging runs at the first change and OnChange once at the end of the
  // outermost bracket, when anything changed; outside them both run for each change.
  void BeginUpdate();
  void EndUpdate();
  int32_t UpdateCount() const { return FUpdateCount; }
  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

  // Negative, zero or positive as A sorts before, with or after B under CaseSensitive: UTF-16 code
  // units, after case folding when CaseSensitive is off.
  int32_t CompareStrings(std::u16string_view A, std::u16string_view B) const;

 protected:
  // Derived lists call these around every change of their items.
  void Changing();
  void Changed();
  void CheckIndex(int32_t Index, int32_t Limit) const;
  // Whether objects handed to this list become its own.
  virtual bool OwnsItemObjects() const { return false; }

 private:
  std::u16string DelimitedWith(char16_t Delim, char16_t Quote, bool Strict) const;
  void SetDelimitedWith(std::u16string_view Value, char16_t Delim, char16_t Quote, bool Strict);

  char16_t FDelimiter = u',';
  char16_t FQuoteChar = u'"';
  char16_t FNameValueSeparator = u'=';
  bool FStrictDelimiter = false;
  bool FCaseSensitive = false;
  std::u16string FLineBreak = u"\r\n";
  int32_t FUpdateCount = 0;
  bool FChangingSent = false;
  bool FChangedInUpdate = false;
};

class TStringList : public TStrings {
 public:
  // With OwnsObjects the list frees each item's object when the item is deleted, its object replaced
  // or the list freed.
  explicit TStringList(bool OwnsObjects = false) : FOwnsObjects(OwnsObjects) {}
  ~TStringList() override;
  std::u16string ClassName() const override { return u"TStringList"; }

  int32_t Count() const override { return static_cast<int32_t>(FItems.size()); }
  const std::u16string& Strings(int32_t Index) const override;
  // Raises EStringListError "Operation not allowed on sorted list" on a sorted list.
  void SetStrings(int32_t Index, const std::u16string& S) override;
  TObject* Objects(int32_t Index) const override;
  void SetObjects(int32_t Index, TObject* Object) override;
  // Raises EStringListError "Operation not allowed on sorted list" on a sorted list.
  void Insert(int32_t Index, const std::u16string& S, TObject* Object = nullptr) override;
  void Delete(int32_t Index) override;
  void Clear() override;
  // A sorted list places S in order; a text already there is not added under dupIgnore (answering the
  // index it has; an owned Object is freed) and raises EStringListError "String list does not allow
  // duplicates" under dupError, the list unchanged and Object still the caller's.
  int32_t Add(const std::u16string& S, TObject* Object = nullptr) override;
  // Raises EStringListError "Operation not allowed on sorted list" on a sorted list.
  void Move(int32_t CurIndex, int32_t NewIndex) override;
  void Exchange(int32_t Index1, int32_t Index2);
  int32_t IndexOf(const std::u16string& S) const override;

  // The first index of S in a sorted list, or where it would go; true when it is there.
  bool Find(const std::u16string& S, int32_t& Index) const;
  // Stable: equal texts keep their order.
  void Sort();
  bool Sorted() const { return FSorted; }
  void SetSorted(bool Value);
  TDuplicates Duplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates Value) { FDuplicates = Value; }
  void SetCaseSensitive(bool Value) override;
  bool OwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool Value) { FOwnsObjects = Value; }

 private:
  struct TItem {
    std::u16string Text;
    TObject* Object = nullptr;
  };
  bool OwnsItemObjects() const override { return FOwnsObjects; }
  void CheckUnsorted() const;
  void FreeObject(TObject* Object);

  std::vector<TItem> FItems;
  bool FSorted = false;
  bool FOwnsObjects = false;
  TDuplicates FDuplicates = dupIgnore;
};

}  // namespace kvr
