// Named string lists of the framework: the record object its list entries carry, texts stored under
// names, table-name entries with identities, the explain-once list and the process-wide cache of lookup
// lists filled from SQL through the database object's shared query. Names compare ignoring case. GUI
// thread only.
#pragma once

#include "platform/rtl/rtlstrings.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

// The record a string-list entry carries: an identity, a text, properties and a changed flag.
class TfwStringObject : public TObject {
 public:
  std::u16string ClassName() const override { return u"TfwStringObject"; }
  int32_t ID = 0;
  std::u16string Content;
  std::u16string ObjectProperties;
  bool Modified = false;
};

class TIntObject : public TObject {
 public:
  std::u16string ClassName() const override { return u"TIntObject"; }
  int32_t ID = 0;
};

// Texts stored under names, in the order added.
class TfwStringStore : public TStringList {
 public:
  TfwStringStore() : TStringList(true) {}
  std::u16string ClassName() const override { return u"TfwStringStore"; }
  // Adds the name with aStoredString unless the name is there already (its first text stays).
  void AddStringPair(const std::u16string& aIndexString, const std::u16string& aStoredString);
  // The text stored under the name, "" when absent.
  std::u16string ReturnContent(const std::u16string& aIndexString) const;
  // The text of the entry at Index; raises ERangeError outside the list.
  std::u16string GetContent(int32_t Index) const;
  // Every entry as HTML, carriage returns as "<br>".
  std::u16string AllResources() const;
};

// Table names with an identity and a text each, duplicates allowed.
class TfwIDTableNameResStrStore : public TStringList {
 public:
  TfwIDTableNameResStrStore() : TStringList(true) {}
  std::u16string ClassName() const override { return u"TfwIDTableNameResStrStore"; }
  void AddIDTableNameContent(int32_t aID, const std::u16string& aTableName, const std::u16string& aStr);
  void AddPair(const std::u16string& aTableName, int32_t aID);
  // The parts of the entry at Index; ERangeError outside the list.
  int32_t GetID(int32_t Index) const;
  std::u16string GetTableName(int32_t Index) const;
  std::u16string GetContent(int32_t Index) const;
};

// Remembers the references already explained for its own lifetime.
class TfwExplainOnce : public TStringList {
 public:
  std::u16string ClassName() const override { return u"TfwExplainOnce"; }
  // The first time aRef is met: shows aMessage as a timed message, then the GUI thread waits 1000 ms on
  // Clock(); afterwards nothing.
  void Check(const std::u16string& aRef, const std::u16string& aMessage);
};

// Lookup lists filled from SQL through FrameworkServices().ExecQ(), cached under their SQL text. The
// lists returned belong to the store and live until it is freed.
class TfwListIDStore : public TStringList {
 public:
  TfwListIDStore() : TStringList(true) {}
  std::u16string ClassName() const override { return u"TfwListIDStore"; }
  // The list for aSQLStr, run afresh when aNewData or the text is new: one column gives "     " and then
  // each row's text; two give "     =-1" and then name=identity for each identity above 0, line breaks
  // in names as blanks. A text without "select" (any case) is refused with a message and the list kept;
  // another shape, or a query that does not open, leaves it empty with a timed message.
  TStringList& ReturnStore(const std::u16string& aSQLStr, bool aNewData);
  // As ReturnStore, but from two columns on each row's first column unchanged with a TfwStringObject
  // whose ID is the second column (no filter), after "     " with ID -1.
  // Combo boxes hold the records of the list they were filled from: a refresh keeps the record of each
  // identity still listed, and the records of rows that went live on with the store.
  TStringList& ReturnStoreWithObjectIDs(const std::u16string& aSQLStr, bool aNewData);

 private:
  TStringList& Fill(const std::u16string& aSQLStr, bool aNewData, bool aWithObjects);
  std::vector<std::unique_ptr<TObject>> FRetired;
};

// Whether aSQLStr holds "select" in any case: the test of SQL that may fill a lookup list.
bool HoldsSelect(const std::u16string& aSQLStr);

// The one store, made on the first call before the application exits; nullptr while it exits.
TfwListIDStore* ListIDStore();
// Frees the store (the function library's end).
void FreeListIDStore();

}  // namespace kvr
