// The data-update tests' fixture: the framework database with the engine stores of an installation
// on scratch folders, the message log's entries and the in-progress notifications collected, and the
// stores' folders read back.
#pragma once

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "engine/components/kvrcompliterals.h"
#include "framework/data/fwdataupdates.h"
#include "framework/data/fwdbhistory.h"
#include "framework/data/fwupdatethreads.h"
#include "platform/component/cmpdispatcher.h"
#include "tests/framework/data/fw_dbfixtures.h"

namespace kvr::test {

// One message-log entry: its class, its text and its hidden detail.
struct TLoggedEntry {
  std::string Class;
  std::string Text;
  std::string Detail;
};

class DataUpdateTest : public FrameworkDBTest {
 protected:
  void SetUp() override {
    FrameworkDBTest::SetUp();
    DBHooks().AddToMessageLog = [this](const std::u16string& aText, const std::u16string& aClass) {
      Log.push_back({U8(aClass), U8(aText), ""});
    };
    LogHooks().AddLinkedToMessageLog = [this](const std::u16string& aText, const std::u16string& aClass,
                                              const std::u16string&, const std::u16string& aDetail) {
      Log.push_back({U8(aClass), U8(aText), U8(aDetail)});
    };
    DBObject()->SetOnNotifyUpdateEvent([this](bool aValue) {
      Notified.push_back(aValue);
      NotifiedOnMainThread = NotifiedOnMainThread && MainThread().IsMainThread();
    });
  }
  void TearDown() override {
    LogHooks() = TfwLogHooks();
    FrameworkDBTest::TearDown();
  }
  // A folder of the scratch area, made when missing.
  std::string StoreFolder(const std::string& aName) {
    const std::string Path = Folder.Path() + "/stores/" + aName;
    std::filesystem::create_directories(Path);
    return Path;
  }
  // Creates the store aName over the folder of the same name on the connected session.
  void CreateStore(const std::u16string& aName, const std::string& aFolder) {
    Run(u"CREATE STORE \"" + aName + u"\" AS LOCAL PATH " +
        TKVRSQLLiterals::QuotedSQLStr(Utf8ToUtf16(aFolder)));
  }
  // The names of the files in a folder, sorted.
  static std::vector<std::string> FilesIn(const std::string& aFolder) {
    std::vector<std::string> Names;
    for (const auto& Entry : std::filesystem::directory_iterator(aFolder))
      Names.push_back(Entry.path().filename());
    std::sort(Names.begin(), Names.end());
    return Names;
  }
  // The classes and texts of the log, "<class>: <text>" each, every date and time as "<when>".
  std::vector<std::string> LogLines() const {
    std::vector<std::string> Lines;
    for (const TLoggedEntry& E : Log) Lines.push_back(WithoutTimes(E.Class + ": " + E.Text));
    return Lines;
  }
  static std::string WithoutTimes(const std::string& aText) {
    static const std::regex DateTime(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
    return std::regex_replace(aText, DateTime, "<when>");
  }
  // The rows of the waiting-changes summary after its procedure ran, "<table>|<count>|<ids>" each.
  std::vector<std::string> WaitingChanges() {
    DBObject()->DB()->ExecuteScript(u"SCRIPT BEGIN CALL Updates_LogUpdatesWaiting(); END");
    return Rows(u"SELECT TableName, \"Count\", IDs FROM UpdatesWaitingSummary ORDER BY TableName");
  }
  static std::string Today() { return U8(TKVRSQLLiterals::DateToSQLStr(Clock().Now())); }

  std::vector<TLoggedEntry> Log;
  // The values OnNotifyUpdateEvent was called with, and whether every call came on the GUI thread.
  std::vector<bool> Notified;
  bool NotifiedOnMainThread = true;
};

}  // namespace kvr::test
