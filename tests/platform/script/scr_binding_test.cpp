// Scripts over registered things: the data-set and field classes, host classes, objects, forms,
// routines and variables of units, and the global unit shared by engines.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/component/cmpclock.h"
#include "platform/component/cmpcomponent.h"
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtldatetime.h"
#include "tests/platform/script/scr_test_support.h"

namespace {

using namespace kvr;
using kvr::scripttest::ScriptFixture;
using kvr::scripttest::U8;

// Three members: ID, Name, Qty, Born.
std::unique_ptr<TClientDataSet> MakeStock() {
  // The field definitions must be in place before CreateDataSet, which builds the data set from
  // them.
  auto D = std::make_unique<TClientDataSet>(nullptr);
  D->FieldDefs().Add(u"ID", ftInteger);
  D->FieldDefs().Add(u"Name", ftWideString, 20);
  D->FieldDefs().Add(u"Qty", ftFloat);
  D->FieldDefs().Add(u"Born", ftDateTime);
  D->CreateDataSet();
  const struct {
    int32_t ID;
    const char16_t* Name;
    double Qty;
  } Rows[] = {{1, u"apple", 1.5}, {2, u"pear", 2}, {3, u"plum", 0.25}};
  for (const auto& R : Rows) {
    D->Append();
    D->FieldByName(u"ID")->SetAsInteger(R.ID);
    D->FieldByName(u"Name")->SetAsString(R.Name);
    D->FieldByName(u"Qty")->SetAsFloat(R.Qty);
    // The day of the month equals the ID, so the row for plum is born on 2020-01-03.
    D->FieldByName(u"Born")->SetAsDateTime(EncodeDate(2020, 1, R.ID));
    D->Post();
  }
  // The appends leave the cursor at the end. Going back to the first row lets a test read apple
  // without moving first.
  D->First();
  return D;
}

class ScriptDataSet : public ScriptFixture {
 protected:
  // Runs the base set-up first, then makes the rows and registers them. The unit is given a bare
  // pointer, while Stock keeps ownership.
  void SetUp() override {
    ScriptFixture::SetUp();
    Stock = MakeStock();
    GlobalUnit().AddClass(u"TClientDataSet", u"TDataset");
    GlobalUnit().AddObject(u"Q", Stock.get());
  }
  std::unique_ptr<TClientDataSet> Stock;
};

TEST_F(ScriptDataSet, LoopsOverEveryRecordReadingFields) {
  // Run returns what the script logged, with a bar after each value. Total is never set before the
  // first addition, so the result 1.5 + 2 + 0.25 = 3.75 also depends on script variables starting
  // at zero. The lower-case 'qty' shows that field lookup ignores case.
  EXPECT_EQ(Run(u"var Total: Double;\n"
                u"begin\n"
                u"  Q.First;\n"
                u"  while not Q.Eof do begin\n"
                u"    Total := Total + Q.FieldByName('qty').AsFloat;\n"
                u"    Log(Q.FieldByName('Name').AsString + '=' + IntToStr(Q.FieldByName('ID').AsInteger));\n"
                u"    Q.Next;\n"
                u"  end;\n"
                u"  Log(Total); Log(Q.RecordCount); Log(Q.Eof)\n"
                u"end."),
            "apple=1|pear=2|plum=3|3.75|3|True|");
}

TEST_F(ScriptDataSet, TemplateLoopVisitsEveryRow) {
  // The counter only limits the passes, 0 to 2 for three rows. It is Q.Next that moves to another
  // row, and without it the first ID would be logged three times.
  EXPECT_EQ(Run(u"var i: Integer;\nbegin\n  Q.First;\n  for i:= 0 to Q.RecordCount - 1 do \n  begin \n    Log(Q.FieldByName('ID').AsString);\n    Q.Next;\n  end; \nend."),
            "1|2|3|");
}

TEST_F(ScriptDataSet, EditAndPostChangeTheDataSet) {
  EXPECT_EQ(Run(u"Q.First; Q.Next; Q.Edit; Q.FieldByName('Name').AsString := 'PEAR'; Q.FieldByName('Qty').AsFloat := 9; Q.Post"), "");
  // The script works on the same object as the host, so the cursor is placed again here before the
  // second row is read back.
  Stock->First();
  Stock->Next();
  EXPECT_EQ(U8(Stock->FieldByName(u"Name")->AsString()), "PEAR");
  EXPECT_EQ(Stock->FieldByName(u"Qty")->AsFloat(), 9);
}

TEST_F(ScriptDataSet, DateTimeAndValueAndNull) {
  // Q.Last stands on plum, hence the date in January and 3 + 1 = 4. A Null written through Value
  // must come back both as IsNull and as a null variant.
  EXPECT_EQ(Run(u"Q.Last; Log(FormatDateTime('yyyy-mm-dd', Q.FieldByName('Born').AsDateTime)); "
                u"Log(Q.FieldByName('ID').Value + 1); Q.Edit; Q.FieldByName('Name').Value := Null; Q.Post; "
                u"Log(Q.FieldByName('Name').IsNull); Log(VarIsNull(Q.FieldByName('Name').Value))"),
            "2020-01-03|4|True|True|");
}

TEST_F(ScriptDataSet, FieldsInVariablesOfBothKinds) {
  // F has a declared class, while V is a Variant whose members are looked up as the script runs;
  // both must reach the field object. Fields counts from zero and takes round or square brackets,
  // so Fields(2) is Qty.
  EXPECT_EQ(Run(u"var F: TField; V: Variant; begin F := Q.FieldByName('Name'); V := Q.FieldByName('ID'); "
                u"Log(F.FieldName); Log(V.AsInteger * 10); Log(Assigned(Q.FindField('Nope'))); Log(Assigned(F)); "
                u"Log(Q.Fields(2).FieldName); Log(Q.Fields[0].AsInteger) end."),
            "Name|10|False|True|Qty|1|");
}

TEST_F(ScriptDataSet, UnknownFieldIsARuntimeErrorAtItsLine) {
  Engine.SetSource(u"Log(1);\nLog(Q.FieldByName('Missing').AsString)");
  try {
    Engine.Execute();
    FAIL() << "no error";
  } catch (const EScriptRuntimeError& E) {
    // The line is that of the failing expression within the source, not that of the first
    // statement.
    EXPECT_EQ(E.Line(), 2);
    EXPECT_NE(U8(E.Reason()).find("Missing"), std::string::npos) << U8(E.Reason());
  }
}

TEST_F(ScriptDataSet, UnknownMemberOfAVariantIsFoundAtRunTime) {
  Engine.SetSource(u"var V: Variant;\nbegin\n  V := Q;\n  V.Shuffle\nend.");
  // Compilation must succeed here: V is a Variant, so the compiler cannot know the class. Through
  // a variable declared as TDataSet the same member would already be refused at compile time.
  ASSERT_TRUE(Engine.Compile());
  try {
    Engine.Execute();
    FAIL() << "no error";
  } catch (const EScriptRuntimeError& E) {
    EXPECT_EQ(U8(E.Reason()), "Unknown member 'Shuffle' of class 'TClientDataSet'");
    EXPECT_EQ(E.Line(), 4);
  }
}

// A host class with a property of its own and a method with a var parameter.
class TCounter : public TComponent {
 public:
  using TComponent::TComponent;
  // This name ties the object to the script class registered as TCounter, and scripts can read it
  // as ClassName.
  std::u16string ClassName() const override { return u"TCounter"; }
  int64_t Count = 0;
};

TEST_F(ScriptFixture, HostClassesInheritAndBindMembers) {
  // A base class has to be known before a class can be derived from it.
  EXPECT_THROW(GlobalUnit().AddClass(u"TCounter", u"TNoSuchBase"), EScriptDeclarationError);
  TScriptClass* C = GlobalUnit().AddClass(u"TCounter", u"TComponent");
  // Class names ignore case, and adding a known class again returns the existing one, so its
  // members are kept.
  EXPECT_EQ(GlobalUnit().AddClass(u"tcounter", u"TComponent"), C);
  // The callbacks get a plain TObject. The cast to TCounter holds only as long as objects of
  // another type are not registered under this script class.
  C->AddProperty(
      u"Count", [](TObject* O) { return TScriptValue::FromInteger(static_cast<TCounter*>(O)->Count); },
      [](TObject* O, const TScriptValue& V) { static_cast<TCounter*>(O)->Count = V.AsInteger(); });
  // A var parameter is read and written through Params: n comes in as 1, 41 is added, and the 42
  // stored in Params[0] is copied back to n after the call. A procedure has no result, so it
  // returns an empty value.
  C->AddMethod(u"procedure TakeAll(var Into: Integer)", [](TScriptCall& Call) {
    auto* Self = static_cast<TCounter*>(Call.Instance);
    Call.Params[0] = TScriptValue::FromInteger(Call.Params[0].IntValue() + Self->Count);
    Self->Count = 0;
    return TScriptValue();
  });
  TCounter Counter(nullptr);
  Counter.SetName(u"Tally");
  GlobalUnit().AddObject(u"Counter", &Counter);
  EXPECT_EQ(Run(u"var n: Integer; begin n := 1; Counter.Count := 41; Counter.TakeAll(n); Log(n); Log(Counter.Count); "
                u"Log(Counter.Name); Log(Counter.ClassName) end."),
            "42|0|Tally|TCounter|");
  EXPECT_EQ(Counter.Count, 0);
}

TEST_F(ScriptFixture, FormAndItsComponentsAreReachableByName) {
  TComponent Form(nullptr);
  Form.SetName(u"EditForm");
  auto* Field = Make<TComponent>(&Form);
  Field->SetName(u"NameEdit");
  Field->SetTag(7);
  // Registers the form under its own name and its components under theirs, so the script writes
  // NameEdit without naming the form.
  GlobalUnit().AddForm(&Form);
  EXPECT_EQ(Run(u"Log(EditForm.ComponentCount); Log(NameEdit.Tag); NameEdit.Tag := 8"), "1|7|");
  EXPECT_EQ(Field->Tag(), 8);
}

TEST_F(ScriptFixture, ObjectWithAnExplicitClassAndAnUnregisteredOne) {
  TCounter Counter(nullptr);
  GlobalUnit().AddClass(u"TOther", u"TComponent")->AddProperty(u"Kind", [](TObject*) {
    return TScriptValue::FromString(u"other");
  });
  // The explicit class name wins over the real class of the object. This works because the getter
  // of Kind ignores the instance it is handed.
  GlobalUnit().AddObject(u"AsOther", &Counter, u"TOther");
  GlobalUnit().AddObject(u"Plain", &Counter);  // TCounter is not registered: seen as a TComponent
  EXPECT_EQ(Run(u"Log(AsOther.Kind); Log(Plain.Tag)"), "other|0|");
  // The object is the same one, but through Plain the compiler sees only the members of
  // TComponent.
  EXPECT_EQ(Run(u"Log(Plain.Kind)"), "COMPILE: Unknown member 'Kind' of class 'TComponent'");
}

TEST_F(ScriptFixture, GlobalUnitIsSharedAndClearedForEveryEngine) {
  int32_t Calls = 0;
  GlobalUnit().AddMethod(u"function Confirm(const Msg: string): Boolean", [&](TScriptCall& C) {
    ++Calls;
    return TScriptValue::FromBoolean(C.Params[0].StringValue() == u"yes");
  });
  TScriptEngine Other;
  // The answer to 'yes' is true, so the second call runs as well. That makes two calls here and
  // two more in the next script, four in all.
  Other.SetSource(u"if Confirm('yes') then Confirm('no')");
  Other.Execute();
  EXPECT_EQ(Run(u"Log(Confirm('yes')); Log(Confirm('x'))"), "True|False|");
  EXPECT_EQ(Calls, 4);
  // After a clear the compiled script is bound again, and the routine is gone.
  GlobalUnit().Clear();
  try {
    // The source was not set again, so Execute itself has to notice that the bindings are out of
    // date and report the missing name.
    Other.Execute();
    FAIL() << "ran a routine that was cleared";
  } catch (const EScriptError& E) {
    EXPECT_NE(U8(E.Message()).find("Undeclared identifier: 'Confirm'"), std::string::npos) << U8(E.Message());
  }
  EXPECT_EQ(Calls, 4);
  // The standard library stays.
  EXPECT_EQ(Run(u"Log(UpperCase('kept'))"), "KEPT|");
}

TEST_F(ScriptFixture, EngineUnitComesBeforeItsParent) {
  GlobalUnit().AddVariable(u"Who", TScriptValue::FromString(u"global"));
  EXPECT_EQ(Run(u"Log(Who)"), "global|");
  Engine.Unit().AddVariable(u"Who", TScriptValue::FromString(u"own"));
  // The lookup finds the engine's own variable first, and the assignment goes to that one too. The
  // global variable of the same name keeps its value.
  EXPECT_EQ(Run(u"Log(Who); Who := 'set'"), "own|");
  EXPECT_EQ(U8(Engine.Unit().Variable(u"who").AsString()), "set");
  EXPECT_EQ(U8(GlobalUnit().Variable(u"Who").AsString()), "global");
  // Without the global unit as parent its names are out of reach.
  GlobalUnit().AddMethod(u"procedure OnlyGlobal", [](TScriptCall&) { return TScriptValue(); });
  TScriptUnit Lone(u"Lone");
  Engine.SetParent(&Lone);
  EXPECT_EQ(Run(u"OnlyGlobal"), "COMPILE: Undeclared identifier: 'OnlyGlobal'");
  // Lone is now the parent of the engine's unit, so the reverse link would close a circle and a
  // name lookup might never end.
  EXPECT_THROW(Lone.SetParent(&Engine.Unit()), EScriptDeclarationError);
  // Lone is a local of this test and goes before the fixture's engine does, so the engine must not
  // keep pointing to it.
  Engine.SetParent(&GlobalUnit());
}

TEST_F(ScriptFixture, ClearingTheGlobalUnitDuringARunKeepsTheRunningScriptSound) {
  GlobalUnit().AddMethod(u"procedure Reset", [](TScriptCall&) {
    GlobalUnit().Clear();
    return TScriptValue();
  });
  GlobalUnit().AddMethod(u"function Still: Integer", [](TScriptCall&) { return TScriptValue::FromInteger(5); });
  // Reset clears the unit halfway through the run, yet Still can be called afterwards: the running
  // script holds on to what it was bound to. Only the next run is compiled against the emptied
  // unit.
  EXPECT_EQ(Run(u"Reset; Log(Still)"), "5|");
  EXPECT_EQ(Run(u"Log(Still)"), "COMPILE: Undeclared identifier: 'Still'");
}

TEST_F(ScriptFixture, BadDeclarationsAreRefused) {
  // Among the refused texts are a missing name, a function without a result type, an unclosed
  // parameter list, a default that is not a constant and text after the end of the declaration.
  for (const char16_t* Text :
       {u"", u"procedure", u"function F", u"function F(): ", u"procedure P(A: Integer", u"procedure P(A = 1; B: Integer)",
        u"procedure P(A: Integer = x)", u"procedure P extra", u"begin"}) {
    EXPECT_THROW(GlobalUnit().AddMethod(Text, [](TScriptCall&) { return TScriptValue(); }), EScriptDeclarationError)
        << U8(Text);
  }
  // The declaration is well formed this time; the null callback alone is enough for a refusal.
  EXPECT_THROW(GlobalUnit().AddMethod(u"procedure P", nullptr), EScriptDeclarationError);
}

TEST_F(ScriptFixture, HostRoutinesGetConvertedArgumentsAndDefaults) {
  std::u16string Seen;
  GlobalUnit().AddMethod(u"function Show(const S: String; N: Integer = 3; F: Double = 0.5; B: Boolean = True): String",
                         [&](TScriptCall& C) {
                           Seen = C.Params[0].StringValue();
                           // The callback can rely on the declared kinds, whatever the script
                           // passed or left out.
                           EXPECT_EQ(C.Params[1].Kind(), svInteger);
                           EXPECT_EQ(C.Params[2].Kind(), svFloat);
                           EXPECT_EQ(C.Params[3].Kind(), svBoolean);
                           return TScriptValue::FromString(C.Params[0].StringValue() + u"/" + C.Params[1].AsString() +
                                                           u"/" + C.Params[2].AsString() + u"/" + C.Params[3].AsString());
                         });
  // The first call turns 12 into text and fills in three defaults. The second turns '4' into an
  // integer, 2 into a float and 0 into False.
  EXPECT_EQ(Run(u"Log(Show(12)); Log(Show('a', '4', 2, 0))"), "12/3/0.5/True|a/4/2/False|");
  EXPECT_EQ(U8(Seen), "a");
}

TEST_F(ScriptFixture, ShowMessageGoesToTheInstalledHandler) {
  // Without a handler the message is dropped and the script goes on without an error.
  EXPECT_EQ(Run(u"ShowMessage('nobody sees this')"), "");
  std::u16string Shown;
  TScriptMessageHandler Old = SetScriptMessageHandler([&](const std::u16string& M) { Shown += M + u";"; });
  EXPECT_EQ(Run(u"ShowMessage('hello ' + IntToStr(2))"), "");
  // The handler writes to the local Shown, so the previous one has to be back before this test
  // returns.
  SetScriptMessageHandler(std::move(Old));
  EXPECT_EQ(U8(Shown), "hello 2;");
}

TEST_F(ScriptFixture, DateAndNowFollowTheClock) {
  // Three quarters of a day after midnight is 18:00, which is also why Time logs 0.75.
  TTestClock Fixed(EncodeDate(2024, 2, 29) + 0.75);
  TClock* Previous = SetClock(&Fixed);
  const std::string Out = Run(u"Log(FormatDateTime('yyyy-mm-dd hh:nn', Now)); Log(Date = Trunc(Now)); Log(Time)");
  // The clock is a local object, so the previous one is put back before the check.
  SetClock(Previous);
  EXPECT_EQ(Out, "2024-02-29 18:00|True|0.75|");
}

}  // namespace
