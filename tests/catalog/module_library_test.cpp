// Modules over real shared libraries: the test module libraries built beside this program implement
// the contract and are steered through their TestModule* exports.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrenv.h"
#include "engine/base/kvrstring.h"
#include "engine/base/kvrstrlist.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrmigrator.h"
#include "engine/catalog/kvrmodule.h"
#include "engine/catalog/kvrtextfilter.h"
#include "engine/values/kvrparam.h"
#include "engine/values/kvrtype.h"
#include "module_fixtures.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {
namespace {

class ModuleLibraryTest : public ::testing::Test {
 protected:
  // Every test starts with the libraries in their first state (they may stay loaded between tests).
  ModuleLibraryTest() {
    // Each TSteering lives only for this statement: its constructor loads the library and calls
    // TestModuleReset, and its destructor lets the library go again.
    for (const char16_t* Name : {AnsiLibrary, WideLibrary, PartialLibrary}) TSteering(LibraryPath(Name));
    // Modules in these tests are mostly given bare file names, which are looked up in this folder.
    Config.SetPath(Utf8ToUtf16(KVR_TEST_MODULE_DIR));
    Config.OnModuleLoad = [this](TKVRModule* M) { Events += "load " + Utf16ToUtf8(M->Name()) + ";"; };
    Config.OnModuleUnload = [this](TKVRModule* M) { Events += "unload " + Utf16ToUtf8(M->Name()) + ";"; };
  }
  // Errors of module M: the code and the inner text of the 202 message.
  static std::u16string Inner(const std::u16string& Message) {
    // Cuts out what stands between the first " (" and the closing bracket: two characters go in
    // front and one at the end, hence the 3. For "X (abc)" Open is 1, and substr(3, 3) gives
    // "abc". Because the first bracket counts, an inner "(OS Error: ...)" stays whole.
    const size_t Open = Message.find(u" (");
    return Open == std::u16string::npos ? Message : Message.substr(Open + 2, Message.size() - Open - 3);
  }
  // When Action raises nothing the code is 0, so the check fails and the text returned is empty. A
  // wrong code is recorded without ending the test.
  std::u16string ErrorText(const std::function<void()>& Action, int32_t Code = KVR_ERROR_MODULE) {
    std::u16string Message;
    EXPECT_EQ(ModuleErrorOf(Action, &Message), Code) << Utf16ToUtf8(Message);
    return Inner(Message);
  }

  // A configuration of the test libraries' folder in another character set.
  static std::unique_ptr<TKVRConfig> ConfigOfCharacterSet(int32_t CharacterSet) {
    auto Made = std::make_unique<TKVRConfig>();
    Made->SetPath(Utf8ToUtf16(KVR_TEST_MODULE_DIR));
    Made->SetCharacterSet(CharacterSet);
    return Made;
  }

  // Before the configuration: its handlers write here until it is gone.
  std::string Events;
  TKVRConfig Config;
};

TEST_F(ModuleLibraryTest, KindsAndCharacterSetsOfLibraries) {
  // The question is about the library itself, so the wide one reports Unicode in an ANSI
  // configuration too. A file that loads but accepts no kind gives mtNone, while one that cannot
  // be loaded gives mtNotLoaded. The partial library names a kind but no character set.
  struct Case {
    const char16_t* Path;
    int32_t CharacterSet;
    int32_t Type;
    std::u16string TypeName;
    int32_t CharSet;
    std::u16string CharSetName;
  } Cases[] = {
      {AnsiLibrary, csAnsi, mtExternalRoutines, u"External Routines", csAnsi, u"ANSI"},
      {WideLibrary, csAnsi, mtExternalRoutines, u"External Routines", csUnicode, u"Unicode"},
      {WideLibrary, csUnicode, mtExternalRoutines, u"External Routines", csUnicode, u"Unicode"},
      {PartialLibrary, csUnicode, mtExternalRoutines, u"External Routines", KVRModuleCharSetUnknown, u""},
      {PlainLibrary, csAnsi, mtNone, u"", KVRModuleCharSetUnknown, u""},
      {u"no-such-library.so", csAnsi, mtNotLoaded, u"", KVRModuleCharSetUnknown, u""},
  };
  for (const Case& C : Cases) {
    const std::unique_ptr<TKVRConfig> OwnConfig = ConfigOfCharacterSet(C.CharacterSet);
    TKVRConfig& Own = *OwnConfig;
    TKVRModule* Module = AddModule(Own, u"M", C.Path);
    EXPECT_EQ(Module->ModuleType(), C.Type) << Utf16ToUtf8(C.Path);
    EXPECT_EQ(Module->ModuleTypeName(), C.TypeName);
    EXPECT_EQ(Module->ModuleCharSet(), C.CharSet) << Utf16ToUtf8(C.Path);
    EXPECT_EQ(Module->ModuleCharSetName(), C.CharSetName);
    // Each question gives its use back and the library is freed again.
    EXPECT_EQ(Module->ModuleInstanceCount(), 0);
    EXPECT_FALSE(Module->ModuleLoaded());
  }
  // The first kind the library accepts.
  TSteering Steering(LibraryPath(AnsiLibrary));
  // Untouched, this library answers as External Routines, as the table shows. With only 300 and
  // 400 accepted, the search goes on to the first kind that fits.
  Steering.SetText("kinds", "300,400");
  EXPECT_EQ(AddModule(Config, u"G", AnsiLibrary)->ModuleType(), mtWordGenerator);
}

TEST_F(ModuleLibraryTest, LoadFailuresLeaveTheUseCountAsItWas) {
  // The cases fail at different points: the plain library loads but does not accept the kind, the
  // wide one has the wrong character set for this ANSI configuration, and the last ones do not
  // load at all. Even mtNone, which asks for no kind, needs a file that loads.
  struct Case {
    const char16_t* Path;
    int32_t Kind;
    std::u16string Expected;
  } Cases[] = {
      {PlainLibrary, mtTextFilter, u"The module is not a Text Filter module"},
      {PlainLibrary, mtMigrator, u"The module is not a Migrator module"},
      {WideLibrary, mtWordGenerator, u"The module is not compiled to use the ANSI character set"},
      {u"no-such-library.so", mtTextFilter, u"The module could not be loaded (OS Error: No such file or directory)"},
      {u"no-such-library.so", mtNone, u"The module could not be loaded (OS Error: No such file or directory)"},
      // A file that is there but is no library: the test libraries' folder itself.
      {u".", mtTextFilter, u"The module could not be loaded (OS Error: Accessing a corrupted shared library)"},
  };
  for (const Case& C : Cases) {
    // The modules of earlier cases stay in the configuration, so the count is used to give each a
    // name of its own.
    TKVRModule* Module = AddModule(Config, u"M" + IntegerToStr(Config.Modules().Count()), C.Path);
    // Cleared so that the check below sees the events of this case alone.
    Events.clear();
    EXPECT_EQ(ErrorText([&] { Module->LoadModule(C.Kind); }), C.Expected) << Utf16ToUtf8(C.Path);
    EXPECT_EQ(Module->ModuleInstanceCount(), 0);
    EXPECT_FALSE(Module->ModuleLoaded());
    // The session's lock is taken and given back.
    EXPECT_EQ(Events, "load " + Utf16ToUtf8(Module->Name()) + ";unload " + Utf16ToUtf8(Module->Name()) + ";");
  }
  // The whole message names the module.
  TKVRModule* Module = AddModule(Config, u"Plain", PlainLibrary);
  std::u16string Message;
  ModuleErrorOf([&] { Module->LoadModule(mtTextFilter); }, &Message);
  EXPECT_EQ(Message, u"An error occurred with the module Plain (The module is not a Text Filter module)");
  // A library without the character-set answer loads in both character sets.
  for (int32_t CharacterSet : {csAnsi, csUnicode}) {
    const std::unique_ptr<TKVRConfig> OwnConfig = ConfigOfCharacterSet(CharacterSet);
    TKVRConfig& Own = *OwnConfig;
    TKVRModule* Partial = AddModule(Own, u"P", PartialLibrary);
    EXPECT_NO_THROW(Partial->LoadModule(mtTextFilter));
    EXPECT_EQ(Partial->ModuleInstanceCount(), 1);
  }
}

// A library already in use keeps it: the failed load of another kind gives back only its own use.
TEST_F(ModuleLibraryTest, AFailedLoadOfAnotherKindKeepsTheUsesHeld) {
  TSteering Steering(LibraryPath(AnsiLibrary));
  // Only text filters are accepted from here on, so each load in the loop is refused for its kind
  // while the first use is still held.
  Steering.SetText("kinds", "200");
  TKVRModule* Module = AddModule(Config, u"M", AnsiLibrary);
  Module->LoadModule(mtTextFilter);
  for (int32_t Kind : {mtExternalRoutines, mtWordGenerator, mtMigrator}) {
    SCOPED_TRACE(Kind);
    EXPECT_EQ(ErrorText([&] { Module->LoadModule(Kind); }),
              u"The module is not a " + ModuleTypeToName(Kind) + u" module");
    EXPECT_EQ(Module->ModuleInstanceCount(), 1);
    EXPECT_TRUE(Module->ModuleLoaded());
    EXPECT_TRUE(Module->ModuleSetup());
  }
  // The use held still serves its kind.
  uint64_t Handle = Module->OpenModule();
  // The library's filter drops the tags and puts the filter type in front, so "<b>x</b>" of type t
  // gives "t:x".
  Module->CallTextFilter(Handle, 0, u"t", u"<b>x</b>");
  EXPECT_EQ(Module->Text(), u"t:x");
  Module->CloseModule(Handle);
  Module->UnloadModule();
  EXPECT_EQ(Module->ModuleInstanceCount(), 0);
  EXPECT_FALSE(Module->ModuleLoaded());
  // The refused loads took the count from 1 to 2 and back without an event. Events mark only the
  // first use taken and the last one given back.
  EXPECT_EQ(Events, "load M;unload M;");
}

// A library that refuses the callback is not set up: the load fails without keeping a use, and the
// next load sets it up afresh.
TEST_F(ModuleLibraryTest, ARefusedCallbackFailsTheLoad) {
  TSteering Steering(LibraryPath(AnsiLibrary));
  TKVRModule* Module = AddModule(Config, u"M", AnsiLibrary);
  Steering.SetText("fail", "SetKVRModuleCallbackFunction");
  // The 72 characters are the 39 in front of the entry name, the 28 of the name and the five of "
  // (OS ". What follows is left out of the comparison.
  EXPECT_EQ(ErrorText([&] { Module->LoadModule(mtTextFilter); }).substr(0, 72),
            u"An error occurred with the module call SetKVRModuleCallbackFunction (OS ");
  EXPECT_EQ(Module->ModuleInstanceCount(), 0);
  EXPECT_FALSE(Module->ModuleLoaded());
  EXPECT_FALSE(Module->ModuleSetup());
  Steering.SetText("fail", "");
  Module->LoadModule(mtTextFilter);
  EXPECT_TRUE(Module->ModuleSetup());
  // One call was refused and one accepted. A setup wrongly remembered after the refusal would
  // leave the count at 1.
  EXPECT_EQ(Steering.Calls("SetKVRModuleCallbackFunction"), 2);
  Module->UnloadModule();
}

TEST_F(ModuleLibraryTest, UseCountsWithAndWithoutCaching) {
  TKVRModule* Module = AddModule(Config, u"M", AnsiLibrary);
  Module->LoadModule(mtTextFilter);
  // A load with mtNone asks for no particular kind but counts as a use like the first, so it takes
  // two calls of UnloadModule to free the library.
  Module->LoadModule(mtNone);
  EXPECT_EQ(Module->ModuleInstanceCount(), 2);
  EXPECT_TRUE(Module->ModuleSetup());
  Module->UnloadModule();
  EXPECT_TRUE(Module->ModuleLoaded());
  Module->UnloadModule();
  EXPECT_FALSE(Module->ModuleLoaded());
  EXPECT_FALSE(Module->ModuleSetup());
  // Never below 0.
  Module->UnloadModule();
  EXPECT_EQ(Module->ModuleInstanceCount(), 0);
  // Nested uses and the extra unload add no events: one pair covers them all.
  EXPECT_EQ(Events, "load M;unload M;");

  Events.clear();
  Config.SetCacheModuleLibraries(true);
  Module->LoadModule(mtTextFilter);
  Module->UnloadModule();
  // With caching on, the library stays loaded although no use is left, so a loaded library and a
  // count of 0 may go together.
  EXPECT_TRUE(Module->ModuleLoaded());
  EXPECT_EQ(Module->ModuleInstanceCount(), 0);
  Module->LoadModule(mtTextFilter);
  Module->UnloadModule();
  // Events pair with the uses while the library stays loaded.
  EXPECT_EQ(Events, "load M;unload M;load M;unload M;");
  Events.clear();
  // The cached library is freed without an event, because its uses had already been given back and
  // reported.
  Config.UnloadAllModules();
  EXPECT_FALSE(Module->ModuleLoaded());
  EXPECT_EQ(Events, "");
  // A forced release frees a library in use; the remaining user's calls fail cleanly and its last
  // give-back answers the load event.
  Module->LoadModule(mtTextFilter);
  Module->LoadModule(mtTextFilter);
  Module->ReleaseLibrary(true);
  EXPECT_FALSE(Module->ModuleLoaded());
  // Two uses were taken and the forced release gives back one of them. The other belongs to a user
  // that still has to call UnloadModule.
  EXPECT_EQ(Module->ModuleInstanceCount(), 1);
  // The entries are gone together with the library, so the call reports a missing function and
  // does not jump into freed code. The handle 1 is made up and is never looked at by the library.
  EXPECT_EQ(ErrorText([&] { Module->CallTextFilter(1, 0, u"t", u"x"); }),
            u"An error occurred with the module call CallKVRTextFilter (OS Error: Function not implemented)");
  EXPECT_EQ(Events, "load M;");
  Module->UnloadModule();
  EXPECT_EQ(Events, "load M;unload M;");
}

TEST_F(ModuleLibraryTest, ACachedLibraryIsDroppedWhenThePathChanges) {
  Config.SetCacheModuleLibraries(true);
  TKVRModule* Module = AddModule(Config, u"M", AnsiLibrary);
  Module->LoadModule(mtTextFilter);
  Module->UnloadModule();
  ASSERT_TRUE(Module->ModuleLoaded());
  // No use is held at this point, so the cached library can go at once, and the type asked for
  // next comes from the new path.
  Module->SetPath(PlainLibrary);
  EXPECT_FALSE(Module->ModuleLoaded());
  EXPECT_EQ(Module->ModuleType(), mtNone);
  // A reload that gives the object another module's form does the same.
  TKVRModule* Other = AddModule(Config, u"O", WideLibrary);
  // Brings the module back to a cached library, this time to be displaced by Load and not by
  // SetPath.
  Module->SetPath(AnsiLibrary);
  Module->LoadModule(mtTextFilter);
  Module->UnloadModule();
  TKVRMemoryStream Stream(csAnsi);
  // The saved form carries the path of the wide library, so loading it into Module changes the
  // path under a library that is cached but not in use.
  Other->Save(Stream, false);
  Stream.SetPosition(0);
  Module->Load(Stream);
  EXPECT_FALSE(Module->ModuleLoaded());
  EXPECT_EQ(Module->ModuleCharSet(), csUnicode);
  // A library in use keeps its handles.
  Module->LoadModule(mtNone);
  // Freeing the library here would pull it from under its user. The old one stays until that use
  // is given back.
  Module->SetPath(AnsiLibrary);
  EXPECT_TRUE(Module->ModuleLoaded());
  Module->UnloadModule();
}

TEST_F(ModuleLibraryTest, ALibraryOfSeveralKindsServesEachKind) {
  TKVRModule* Module = AddModule(Config, u"M", AnsiLibrary);
  TKVRTextFilter* Filter = AddModuleUser<TKVRTextFilter>(Config.TextFilters(), u"F", Module);
  TKVRWordGenerator* Generator = AddModuleUser<TKVRWordGenerator>(Config.WordGenerators(), u"G", Module);
  std::u16string Text, Word;
  Filter->FilterText(0, u"t", u"x", Text);
  int32_t Position = 1;
  // The filter has already loaded the module for its own kind, so the entries for word generators
  // must be set up on a library that is in use.
  Generator->GetNextTextIndexWord(0, u"word", Position, Word, false);
  EXPECT_EQ(Word, u"word");
  // The checks also work while the filter and the generator hold their uses, and even for a kind
  // nobody has used yet.
  EXPECT_NO_THROW(Module->CheckModuleType(mtWordGenerator));
  EXPECT_NO_THROW(Module->CheckModuleType(mtMigrator));
}

TEST_F(ModuleLibraryTest, CheckKindAndCharacterSet) {
  TSteering Steering(LibraryPath(AnsiLibrary));
  // The library accepts text filters only, so the check for external routines below has something
  // to refuse.
  Steering.SetText("kinds", "200");
  TKVRModule* Module = AddModule(Config, u"M", AnsiLibrary);
  EXPECT_NO_THROW(Module->CheckModuleType(mtTextFilter));
  EXPECT_EQ(ErrorText([&] { Module->CheckModuleType(mtExternalRoutines); }),
            u"The module is not a External Routines module");
  EXPECT_NO_THROW(Module->CheckModuleCharSet(csAnsi));
  EXPECT_EQ(ErrorText([&] { Module->CheckModuleCharSet(csUnicode); }),
            u"The module is not compiled to use the Unicode character set");
  // Passed and failed checks alike give back the use they took.
  EXPECT_EQ(Module->ModuleInstanceCount(), 0);
}

// What CREATE and ALTER MODULE ask of a new path.
TEST_F(ModuleLibraryTest, ANewPathMustBeAModuleLibrary) {
  // A module without an answer about its character set is still valid. The messages name the path
  // as it was given, not the full path it was looked up under.
  struct Case {
    const char16_t* Path;
    std::u16string Expected;
  } Cases[] = {
      {AnsiLibrary, u""},
      {PartialLibrary, u""},
      {PlainLibrary, u"The module kvrtestmodule_plain.so is not a valid Kestrel module"},
      {u"no-such-library.so", u"The module no-such-library.so does not exist"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(C.Path));
    TKVRModule* Module = AddModule(Config, u"M", C.Path);
    std::u16string Message;
    const int32_t Code = ModuleErrorOf([&] { Module->CheckModuleLibrary(); }, &Message);
    // An empty expectation stands for a path that is accepted.
    if (C.Expected.empty()) {
      EXPECT_EQ(Code, 0) << Utf16ToUtf8(Message);
    } else {
      EXPECT_EQ(Code, KVR_ERROR_MODULE);
      EXPECT_EQ(Message, u"An error occurred with the module M (" + C.Expected + u")");
    }
    EXPECT_EQ(Module->ModuleInstanceCount(), 0);
    EXPECT_FALSE(Module->ModuleLoaded());
    // Removed takes over the module and deletes it at the end of the turn, after Remove has taken
    // it out of the list. That frees the name M for the next case.
    std::unique_ptr<TKVRConfigObject> Removed(Module);
    Config.Modules().Remove(Module);
  }
}

TEST_F(ModuleLibraryTest, HandlesOpenAndClose) {
  TSteering Steering(LibraryPath(AnsiLibrary));
  TKVRModule* Module = AddModule(Config, u"M", AnsiLibrary);
  Module->LoadModule(mtExternalRoutines);
  uint64_t Handle = Module->OpenModule();
  EXPECT_NE(Handle, 0u);
  EXPECT_EQ(Steering.OpenHandles(), 1);
  Module->CloseModule(Handle);
  // CloseModule takes the handle by reference and sets it to 0, which makes a second close
  // harmless.
  EXPECT_EQ(Handle, 0u);
  EXPECT_EQ(Steering.OpenHandles(), 0);
  // Closing 0 asks nothing.
  Module->CloseModule(Handle);
  EXPECT_EQ(Steering.Calls("CloseKVRModule"), 1);

  Handle = Module->OpenModule();
  Steering.SetText("fail", "CloseKVRModule");
  EXPECT_EQ(ErrorText([&] { Module->CloseModule(Handle); }).substr(0, 53),
            u"An error occurred with the module call CloseKVRModule");
  // The handle is cleared even though the library refused to close it, so the caller does not try
  // the same handle again.
  EXPECT_EQ(Handle, 0u);

  Steering.SetText("fail", "OpenKVRModule");
  EXPECT_EQ(ErrorText([&] { Module->OpenModule(); }).substr(0, 52),
            u"An error occurred with the module call OpenKVRModule");
  // A library that answers true but gives no handle: 0 means "not open" to the engine.
  Steering.SetText("fail", "");
  // The failure list was emptied just before, because OpenKVRModule has to succeed in order to
  // return its handle of 0.
  Steering.SetText("open", "zero");
  EXPECT_EQ(ErrorText([&] { Module->OpenModule(); }), u"The module call OpenKVRModule returned no handle");
  Module->UnloadModule();
}

TEST_F(ModuleLibraryTest, AFailedFirstUseLeavesTheFilterClosed) {
  TSteering Steering(LibraryPath(AnsiLibrary));
  TKVRModule* Module = AddModule(Config, u"M", AnsiLibrary);
  TKVRTextFilter* Filter = AddModuleUser<TKVRTextFilter>(Config.TextFilters(), u"F", Module);
  Steering.SetText("open", "zero");
  std::u16string Text;
  // The first use loads the module and then opens it. Here the load works and the opening fails,
  // so the load has to be undone, or the checks below would find a use and a loaded library. The
  // returned text does not matter, but the helper still checks the error code.
  ErrorText([&] { Filter->FilterText(0, u"html", u"x", Text); });
  EXPECT_EQ(Filter->ModuleHandle(), 0u);
  EXPECT_EQ(Module->ModuleInstanceCount(), 0);
  EXPECT_FALSE(Module->ModuleLoaded());
}

TEST_F(ModuleLibraryTest, FiltersOpenOnceAndCloseWithTheList) {
  for (int32_t CharacterSet : {csAnsi, csUnicode}) {
    const char16_t* Path = CharacterSet == csAnsi ? AnsiLibrary : WideLibrary;
    // Made anew in each round, which resets the library, so the calls are counted from 0. It also
    // goes away after the configuration and keeps the library available until then.
    TSteering Steering(LibraryPath(Path));
    const std::unique_ptr<TKVRConfig> OwnConfig = ConfigOfCharacterSet(CharacterSet);
    TKVRConfig& Own = *OwnConfig;
    TKVRModule* Module = AddModule(Own, u"M", Path);
    TKVRTextFilter* Filter = AddModuleUser<TKVRTextFilter>(Own.TextFilters(), u"F", Module);
    Filter->SetFilterType(u"html");
    // The first text below has 27 characters with its tags: 3 + 5 + 4 + 4 + 3 + 4 + 4. The logged
    // call must show this length for both libraries.
    std::u16string Text;
    // German collation: the 8-bit form goes through code page 1252 both ways.
    Filter->FilterText(1031, u"html", u"<p>Grüße</p> an <b>alle</b>", Text);
    EXPECT_EQ(Text, u"html:Grüße an alle");
    Filter->FilterText(1031, u"html", u"<i>x</i>", Text);
    EXPECT_EQ(Text, u"html:x");
    // Both texts went through one handle: the first call opened it and the second found it open.
    EXPECT_EQ(Steering.Calls("OpenKVRModule"), 1);
    EXPECT_EQ(Module->ModuleInstanceCount(), 1);
    // The library saw "Grüße" as 5 characters in both forms: 1 byte each in code page 1252.
    EXPECT_NE(Steering.Log().find("CallKVRTextFilter(100,html,27)"), std::string::npos) << Steering.Log();
    // Closes the handles and gives back the filter's use. The counters stay readable because
    // Steering has a load of its own.
    Own.TextFilters().CloseModules();
    EXPECT_EQ(Filter->ModuleHandle(), 0u);
    EXPECT_EQ(Steering.OpenHandles(), 0);
    EXPECT_EQ(Module->ModuleInstanceCount(), 0);
  }
}

// The session closes both lists before it unloads the libraries: a library that refuses to close one
// handle must not leave the others open.
TEST_F(ModuleLibraryTest, ClosingAListClosesEveryItemWhenOneRefuses) {
  TSteering Steering(LibraryPath(AnsiLibrary));
  TKVRModule* Module = AddModule(Config, u"M", AnsiLibrary);
  // The items are held as TKVRModuleUser so that filters and generators go through the same steps;
  // only the call that closes their list differs.
  struct TCase {
    const char* List;
    std::vector<TKVRModuleUser*> Items;
    std::function<void()> CloseModules;
  };
  const TCase Cases[] = {
      {"text filters",
       {AddModuleUser<TKVRTextFilter>(Config.TextFilters(), u"F1", Module),
        AddModuleUser<TKVRTextFilter>(Config.TextFilters(), u"F2", Module)},
       [&] { Config.TextFilters().CloseModules(); }},
      {"word generators",
       {AddModuleUser<TKVRWordGenerator>(Config.WordGenerators(), u"G1", Module),
        AddModuleUser<TKVRWordGenerator>(Config.WordGenerators(), u"G2", Module)},
       [&] { Config.WordGenerators().CloseModules(); }},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.List);
    // The previous case left CloseKVRModule failing, so the setting is cleared before new handles
    // are opened.
    Steering.SetText("fail", "");
    for (TKVRModuleUser* Item : Case.Items) Item->OpenModule();
    EXPECT_EQ(Steering.OpenHandles(), 2);
    EXPECT_EQ(Module->ModuleInstanceCount(), 2);
    // Remembered because the log keeps growing over both cases; only the difference belongs to
    // this one.
    const int Closes = Steering.Calls("CloseKVRModule");
    Steering.SetText("fail", "CloseKVRModule");
    // The error is raised only after both items have been asked. Raised from within the walk, it
    // would leave the second handle open and its use taken, which the checks below would show.
    EXPECT_EQ(ErrorText(Case.CloseModules).substr(0, 53), u"An error occurred with the module call CloseKVRModule");
    EXPECT_EQ(Steering.Calls("CloseKVRModule"), Closes + 2) << "every item is asked";
    // A refused close still ends the use on the engine's side: the handles are 0, the count drops
    // from 2 to 0 and the library is freed.
    for (TKVRModuleUser* Item : Case.Items) EXPECT_EQ(Item->ModuleHandle(), 0u);
    EXPECT_EQ(Module->ModuleInstanceCount(), 0);
    EXPECT_FALSE(Module->ModuleLoaded());
  }
}

TEST_F(ModuleLibraryTest, FailedCallsReportTheLibrarysMessage) {
  TSteering Steering(LibraryPath(AnsiLibrary));
  TKVRModule* Module = AddModule(Config, u"M", AnsiLibrary);
  TKVRTextFilter* Filter = AddModuleUser<TKVRTextFilter>(Config.TextFilters(), u"F", Module);
  std::u16string Text;
  Steering.SetText("fail", "CallKVRTextFilter");
  // The filter has an open handle, so the engine can ask the library for its own message and pass
  // it on.
  EXPECT_EQ(ErrorText([&] { Filter->FilterText(0, u"t", u"x", Text); }),
            u"Module execution error: CallKVRTextFilter failed");
  Steering.SetText("fail", "GetKVROutputText");
  // Filtering takes two steps, the call itself and fetching its output. This time the first
  // succeeds and the second fails, so the message names another entry.
  EXPECT_EQ(ErrorText([&] { Filter->FilterText(0, u"t", u"x", Text); }),
            u"Module execution error: GetKVROutputText failed") << Steering.Log();
  // Entries to fail are listed with commas. With the message entry failing too, there is no text
  // from the library, and the failure to get it is what is reported.
  Steering.SetText("fail", "CallKVRTextFilter,GetKVRModuleErrorMsg");
  // The handle opened by the first use is still there, as failed calls do not close it.
  EXPECT_EQ(ErrorText([&] { Module->CallTextFilter(Filter->ModuleHandle(), 0, u"t", u"x"); }).substr(0, 59),
            u"An error occurred with the module call GetKVRModuleErrorMsg");
  // A false answer without a handle is still a failure.
  Steering.SetText("fail", "CallKVRTextFilter");
  EXPECT_EQ(ErrorText([&] { Module->CallTextFilter(0, 0, u"t", u"x"); }).substr(0, 56),
            u"An error occurred with the module call CallKVRTextFilter");
}

TEST_F(ModuleLibraryTest, AMissingEntryFailsOnlyTheCallThatNeedsIt) {
  TKVRModule* Module = AddModule(Config, u"M", PartialLibrary);
  TKVRTextFilter* Filter = AddModuleUser<TKVRTextFilter>(Config.TextFilters(), u"F", Module);
  std::u16string Text;
  EXPECT_EQ(ErrorText([&] { Filter->FilterText(0, u"t", u"x", Text); }),
            u"An error occurred with the module call GetKVROutputText (OS Error: Function not implemented)");
  // The filter call itself went through and the handle stays open.
  EXPECT_NE(Filter->ModuleHandle(), 0u);
  // Entries of a kind never set up are missing too.
  TKVRParamValues Params(csAnsi);
  // The module was loaded for text filters, so the entry for routines was never set up, whatever
  // handle is passed.
  EXPECT_EQ(ErrorText([&] { Module->CallRoutine(Filter->ModuleHandle(), u"R", Params); }),
            u"An error occurred with the module call CallKVRRoutine (OS Error: Function not implemented)");
  Filter->CloseModule();
  EXPECT_EQ(Module->ModuleInstanceCount(), 0);
}

TEST_F(ModuleLibraryTest, WordsOneByOneUntilEmpty) {
  for (int32_t CharacterSet : {csAnsi, csUnicode}) {
    const std::unique_ptr<TKVRConfig> OwnConfig = ConfigOfCharacterSet(CharacterSet);
    TKVRConfig& Own = *OwnConfig;
    TKVRModule* Module = AddModule(Own, u"M", CharacterSet == csAnsi ? AnsiLibrary : WideLibrary);
    TKVRWordGenerator* Generator = AddModuleUser<TKVRWordGenerator>(Own.WordGenerators(), u"G", Module);
    std::vector<std::u16string> Words;
    // Positions count from 1. The generator moves Position on itself, so the loop only passes it
    // back in.
    int32_t Position = 1;
    std::u16string Word;
    do {
      // The leading blank and the double blank give no words of their own, so an empty word can
      // only mean the end of the text. It is stored before the loop tests it, hence the empty
      // entry closing the expected list.
      Generator->GetNextTextIndexWord(1033, u" the quick  café", Position, Word, false);
      Words.push_back(Word);
    } while (!Word.empty());
    EXPECT_EQ(Words, (std::vector<std::u16string>{u"the", u"quick", u"café", u""}));
    Position = 1;
    Generator->GetNextTextIndexWord(1033 | (1 << 20), u"abc", Position, Word, true);
    EXPECT_EQ(Word, u"ABC");
    // The library leaves Position after the word.
    EXPECT_EQ(Position, 4);
  }
}

TEST_F(ModuleLibraryTest, AWordLongerThanTheBufferIsCut) {
  TSteering Steering(LibraryPath(AnsiLibrary));
  // The library now claims a word length larger than the buffer it was given. The engine must not
  // trust that number and read past the end.
  Steering.SetText("wordlength", "huge");
  TKVRModule* Module = AddModule(Config, u"M", AnsiLibrary);
  TKVRWordGenerator* Generator = AddModuleUser<TKVRWordGenerator>(Config.WordGenerators(), u"G", Module);
  int32_t Position = 1;
  std::u16string Word;
  Generator->GetNextTextIndexWord(0, u"short", Position, Word, false);
  ASSERT_EQ(Word.size(), size_t{KVRModuleWordBufferLength});
  // The length is given as 6 so that the zero after "short" is part of the comparison; without it
  // the string would end at five characters.
  EXPECT_EQ(Word.substr(0, 6), std::u16string(u"short\0", 6));
}

// A parameter list: In A (Integer 7), Out B (VARCHAR(10)), InOut C (Integer 1).
void MakeParams(TKVRParamValues& Params) {
  // The order of the three calls fixes the indexes by which the tests read the values: A is 0, B
  // is 1 and C is 2.
  TKVRParamValue* A = Params.CreateNew();
  A->SetName(u"A");
  A->SetParamType(ptInput);
  A->SetDataType(dtInteger);
  A->SetAsInteger(7);
  TKVRParamValue* B = Params.CreateNew();
  B->SetName(u"B");
  B->SetParamType(ptOutput);
  B->SetDataType(dtCharacter);
  // B gets a length but no value, since a value is to come only from the routine.
  B->SetLength(10);
  TKVRParamValue* C = Params.CreateNew();
  C->SetName(u"C");
  C->SetParamType(ptInputOutput);
  C->SetDataType(dtInteger);
  C->SetAsInteger(1);
}

std::vector<uint8_t> Bytes(const TKVRMemoryStream& Stream) {
  // Takes the stream from its start to its size, wherever its position stands, and copies it, so
  // that it can be compared with a block from the library.
  return std::vector<uint8_t>(Stream.Memory(), Stream.Memory() + Stream.Size());
}

TEST_F(ModuleLibraryTest, RoutinesSendTheBlockAndLoadTheOutputValues) {
  TSteering Steering(LibraryPath(AnsiLibrary));
  TKVRModule* Module = AddModule(Config, u"M", AnsiLibrary);
  Module->LoadModule(mtExternalRoutines);
  uint64_t Handle = Module->OpenModule();

  TKVRParamValues Params(csAnsi);
  MakeParams(Params);
  // Saved before the call, because CallRoutine overwrites B and C with the library's answer.
  TKVRMemoryStream Expected(csAnsi);
  Params.Save(Expected);
  // The library's answer: B = 'done', C = 2.
  TKVRParamValues Answer(csAnsi);
  // The answer is built with the same three parameters, so its output block has the form the
  // engine expects back.
  MakeParams(Answer);
  Answer.Items(1)->SetAsString(u"done");
  Answer.Items(2)->SetAsInteger(2);
  TKVRMemoryStream Output(csAnsi);
  Answer.SaveOutputParams(Output);
  Steering.SetBlock("output", Output.Memory(), Output.Size());

  Module->CallRoutine(Handle, u"Compute", Params);
  // The library must have received exactly the bytes that Save writes, nothing added or
  // rearranged.
  EXPECT_EQ(Steering.Block("input"), Bytes(Expected));
  EXPECT_NE(Steering.Log().find("CallKVRRoutine(100,Compute," + std::to_string(Expected.Size()) + ")"),
            std::string::npos);
  // A is an input only and keeps its value; B and C, which can bring something back, take the
  // library's.
  EXPECT_EQ(Params.Items(0)->AsInteger(), 7);
  EXPECT_EQ(Params.Items(1)->AsString(), u"done");
  EXPECT_EQ(Params.Items(2)->AsInteger(), 2);

  // An output size of 0 leaves the values alone.
  Steering.SetBlock("output", nullptr, 0);
  Module->CallRoutine(Handle, u"Compute", Params);
  EXPECT_EQ(Params.Items(1)->AsString(), u"done");
  // Size query and fill, then the size query alone.
  EXPECT_EQ(Steering.Calls("GetKVROutputParams"), 3);

  // A damaged output block is refused as corrupt, not read past its end.
  const uint8_t Short[] = {0};
  Steering.SetBlock("output", Short, 1);
  // The library's call itself succeeds here, so the error carries the code for corrupt data and
  // not the one for modules.
  EXPECT_EQ(ModuleErrorOf([&] { Module->CallRoutine(Handle, u"Compute", Params); }), KVR_ERROR_CORRUPT);

  Steering.SetText("fail", "CallKVRRoutine");
  // The call fails before any output is fetched, so the damaged block still set above plays no
  // part.
  EXPECT_EQ(ErrorText([&] { Module->CallRoutine(Handle, u"Compute", Params); }),
            u"Module execution error: CallKVRRoutine failed");
  Module->CloseModule(Handle);
  Module->UnloadModule();
}

TEST_F(ModuleLibraryTest, CallbacksReachTheSession) {
  for (int32_t CharacterSet : {csAnsi, csUnicode}) {
    const char16_t* Path = CharacterSet == csAnsi ? AnsiLibrary : WideLibrary;
    TSteering Steering(LibraryPath(Path));
    const std::unique_ptr<TKVRConfig> OwnConfig = ConfigOfCharacterSet(CharacterSet);
    TKVRConfig& Own = *OwnConfig;
    TKVRModuleCallbackAnswers Answers;
    Answers.ConfigPath = u"/cfg/dir";
    Answers.TempTablesPath = u"/tmp/t";
    // Captured by reference, so changing it between two callbacks changes the answer that the
    // library gets.
    bool GoOn = true;
    std::vector<std::u16string> Seen;
    Answers.Progress = [&](int32_t Percent) {
      Seen.push_back(u"progress " + IntegerToStr(Percent));
      return GoOn;
    };
    Answers.Status = [&](std::u16string_view Text) { Seen.push_back(u"status " + std::u16string(Text)); };
    Answers.Log = [&](std::u16string_view Text) { Seen.push_back(u"log " + std::u16string(Text)); };
    TKVRModule* Called = nullptr;
    Own.OnModuleCallback = [&](TKVRModule* M, int32_t ID, std::intptr_t Data, int32_t& DataSize) {
      Called = M;
      // The number 66 is this handler's own signal to raise, so the test can see that an exception
      // becomes a false answer at the border to the library.
      if (ID == 66) throw EKVRException(1, u"handler failed");
      AnswerModuleCallback(Answers, Own.CharacterSet(), ID, Data, DataSize);
    };
    TKVRModule* Module = AddModule(Own, u"M", Path);
    Module->LoadModule(mtTextFilter);

    // Sizes are given in bytes, so a character counts once for the ANSI library and twice for the
    // wide one.
    const int32_t Width = CharacterSet == csAnsi ? 1 : 2;
    int32_t Size = 0;
    // Without a buffer the callback only reports the size needed: "/cfg/dir" has 8 characters, so
    // 8 or 16 bytes, with no terminator counted.
    ASSERT_TRUE(Steering.Callback(0, 1, 0, &Size));
    EXPECT_EQ(Called, Module);
    EXPECT_EQ(Size, 8 * Width);
    std::vector<char> Buffer(static_cast<size_t>(Size), 'x');
    ASSERT_TRUE(Steering.Callback(0, 2, reinterpret_cast<uint64_t>(Buffer.data()), &Size));
    // The buffer was sized for the longer path, so only the first 6 characters are compared; the
    // rest is not part of the answer. Widening byte by byte works because the path is plain ASCII.
    const std::u16string Temp = CharacterSet == csAnsi ? std::u16string(Buffer.begin(), Buffer.begin() + 6)
                                                       : std::u16string(reinterpret_cast<char16_t*>(Buffer.data()), 6);
    EXPECT_EQ(Temp, u"/tmp/t");
    // A buffer too small for the path gets nothing.
    std::vector<char> Small(4, 'x');
    // The path needs 8 bytes at least, and only 4 are offered. The call still answers true, but it
    // must not write a shortened path.
    int32_t SmallSize = 4;
    ASSERT_TRUE(Steering.Callback(0, 1, reinterpret_cast<uint64_t>(Small.data()), &SmallSize));
    EXPECT_EQ(std::string(Small.begin(), Small.end()), "xxxx");

    // Starts at -1, so that both answers, 1 to go on and 0 to stop, show that something was
    // written.
    int32_t Go = -1;
    ASSERT_TRUE(Steering.Callback(0, 3, 40, &Go));
    EXPECT_EQ(Go, 1);
    GoOn = false;
    ASSERT_TRUE(Steering.Callback(0, 3, 90, &Go));
    EXPECT_EQ(Go, 0);
    const std::u16string Status = u"Reading ä";
    // Builds the text as each library would pass it. In code page 1252 the last letter is the
    // single byte E4, which makes 9 bytes. The wide form copies (9 + 1) * 2 = 20 bytes, its
    // terminator included, and the zero added below ends the ANSI form.
    std::string StatusBytes = CharacterSet == csAnsi ? std::string("Reading \xE4", 9)
                                                     : std::string(reinterpret_cast<const char*>(Status.c_str()),
                                                                   (Status.size() + 1) * 2);
    StatusBytes.push_back('\0');
    int32_t Unused = 0;
    ASSERT_TRUE(Steering.Callback(0, 4, reinterpret_cast<uint64_t>(StatusBytes.data()), &Unused));
    ASSERT_TRUE(Steering.Callback(0, 5, reinterpret_cast<uint64_t>(StatusBytes.data()), &Unused));
    // A number without a meaning is answered with true and leaves no entry in Seen.
    EXPECT_TRUE(Steering.Callback(0, 99, 0, &Unused));
    EXPECT_EQ(Seen, (std::vector<std::u16string>{u"progress 40", u"progress 90", u"status Reading ä",
                                                 u"log Reading ä"}));
    // Nothing unwinds into the library: a failing handler, a made-up instance, no size variable.
    EXPECT_FALSE(Steering.Callback(0, 66, 0, &Unused));
    EXPECT_FALSE(Steering.Callback(12345, 1, 0, &Unused));
    EXPECT_FALSE(Steering.Callback(0, 1, 0, nullptr));
    Module->UnloadModule();
  }
}

TEST_F(ModuleLibraryTest, MigratorQuestionsForwardToTheLibrary) {
  TSteering Steering(LibraryPath(AnsiLibrary));
  TKVRModule* Module = AddModule(Config, u"M", AnsiLibrary);
  TKVRMigrator* Migrator = AddModuleUser<TKVRMigrator>(Config.Migrators(), u"Mg", Module);
  TKVRParamValues Declared(csAnsi);
  MakeParams(Declared);
  TKVRMemoryStream Block(csAnsi);
  Declared.Save(Block);
  Steering.SetBlock("params", Block.Memory(), Block.Size());
  // The first name is quoted because it contains a comma itself. It must arrive as one name,
  // giving two tables and not three.
  Steering.SetText("tables", "\"Order, Lines\",Customers");
  // Each entry is a name and its type joined by an equals sign. In the quoted entry the doubled
  // quotes stand for single ones, so the name comes out as V "1".
  Steering.SetText("objects", "T1=TABLE,\"V \"\"1\"\"=VIEW\"");

  Migrator->OpenModule();
  EXPECT_TRUE(Module->ObjectMigratorModule());
  EXPECT_TRUE(Module->InsertParamsMigratorModule());
  Migrator->GetParams();
  ASSERT_EQ(Migrator->ParamValues().Count(), 3);
  EXPECT_EQ(Migrator->ParamValues().Items(0)->Name(), u"A");
  // Changed so that the block sent back differs from the one received. If the engine just returned
  // the library's block, the comparison with Sent would fail.
  Migrator->ParamValues().Items(0)->SetAsInteger(99);
  Migrator->SetParams();
  TKVRMemoryStream Sent(csAnsi);
  Migrator->ParamValues().Save(Sent);
  EXPECT_EQ(Steering.Block("set"), Bytes(Sent));

  TKVRStringsList Names;
  // The list is not empty on purpose: reading the names must replace its content, or the count of
  // 2 would be 3.
  Names.Add(u"stale");
  Migrator->GetTableNames(Names);
  ASSERT_EQ(Names.Count(), 2);
  EXPECT_EQ(Names.Strings(0), u"Order, Lines");
  EXPECT_EQ(Names.Strings(1), u"Customers");
  Migrator->GetObjectNames(Names);
  ASSERT_EQ(Names.Count(), 2);
  EXPECT_EQ(Names.Names(1), u"V \"1\"");
  EXPECT_EQ(Migrator->GetCreateTableStatement(u"Customers"), u"CREATE TABLE Customers");
  EXPECT_EQ(Migrator->GetCreateIndexStatement(u"T", u"I"), u"CREATE INDEX T,I");
  EXPECT_EQ(Migrator->GetCreateObjectStatement(u"T1", u"TABLE", false), u"CREATE TABLE T1");
  // The same question with the last argument true gets an empty statement, and that is passed on
  // as it is, without an error.
  EXPECT_EQ(Migrator->GetCreateObjectStatement(u"T1", u"TABLE", true), u"");
  EXPECT_EQ(Migrator->GetRowsToInsert(u"T"), 0);
  // No parameters from the library empties the list.
  Steering.SetBlock("params", nullptr, 0);
  Migrator->GetParams();
  EXPECT_EQ(Migrator->ParamValues().Count(), 0);
  Migrator->CloseModule();
  EXPECT_EQ(Steering.OpenHandles(), 0);
  // One OpenModule and one CloseModule frame all the questions above, so none of them may keep a
  // use of its own.
  EXPECT_EQ(Module->ModuleInstanceCount(), 0);

  // A table migrator that delivers INSERT texts.
  TKVRModule* Partial = AddModule(Config, u"P", PartialLibrary);
  TKVRMigrator* Tables = AddModuleUser<TKVRMigrator>(Config.Migrators(), u"Tb", Partial);
  Tables->OpenModule();
  EXPECT_FALSE(Partial->ObjectMigratorModule());
  EXPECT_FALSE(Partial->InsertParamsMigratorModule());
  Tables->CloseModule();
}

}  // namespace
}  // namespace kvr
