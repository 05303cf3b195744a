// The script classes of the platform's data sets and fields: what scripts such as
// "Q.FieldByName('Name').AsString" and "while not Q.Eof do ... Q.Next" use.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/data/dbdataset.h"
#include "platform/data/dbfields.h"
#include "platform/script/scrtree.h"

namespace kvr::scriptimpl {

namespace {

// The cast is unchecked: the callbacks get a bare TObject* and rely on the class they were
// registered under. An object published to scripts as a TDataSet or TField must therefore really
// be one, and a null instance must not get this far.
TDataSet& DataOf(TObject* O) { return *static_cast<TDataSet*>(O); }
TField& FieldOf(TObject* O) { return *static_cast<TField*>(O); }
TScriptValue DataBool(bool B) { return TScriptValue::FromBoolean(B); }
// A procedure's callback still has to return a TScriptValue; the engine ignores it.
TScriptValue DataNone() { return TScriptValue(); }

// Script integers have 64 bits, the calls fed from here take 32. A value that does not fit raises
// instead of being cut: 4294967297 would otherwise turn into 1 and pick the wrong row or field.
int32_t DataInt32(const TScriptValue& V) {
  const int64_t I = V.AsInteger();
  if (I < INT32_MIN || I > INT32_MAX) throw EScriptError(u"Integer out of range");
  return static_cast<int32_t>(I);
}

}  // namespace

// TField comes first because the TDataSet methods below need its class as the type of their
// results. TComponent must already be findable from U, or AddClass raises.
void RegisterDataClasses(TScriptUnit& U) {
  TScriptClass* F = U.AddClass(u"TField", u"TComponent");
  F->AddProperty(u"FieldName", [](TObject* O) { return TScriptValue::FromString(FieldOf(O).FieldName()); });
  F->AddProperty(u"DisplayLabel", [](TObject* O) { return TScriptValue::FromString(FieldOf(O).DisplayLabel()); });
  F->AddProperty(u"IsNull", [](TObject* O) { return DataBool(FieldOf(O).IsNull()); });
  F->AddProperty(
      u"AsString", [](TObject* O) { return TScriptValue::FromString(FieldOf(O).AsString()); },
      [](TObject* O, const TScriptValue& V) { FieldOf(O).SetAsString(V.AsString()); });
  F->AddProperty(
      u"Text", [](TObject* O) { return TScriptValue::FromString(FieldOf(O).Text()); },
      [](TObject* O, const TScriptValue& V) { FieldOf(O).SetText(V.AsString()); });
  // Reads through AsLargeInt, so a 64-bit field value reaches the script whole.
  F->AddProperty(
      u"AsInteger", [](TObject* O) { return TScriptValue::FromInteger(FieldOf(O).AsLargeInt()); },
      [](TObject* O, const TScriptValue& V) {
        const int64_t I = V.AsInteger();
        // The value, not the field's type, picks the setter, and both bounds are inclusive:
        // 2147483647 goes to SetAsInteger, 2147483648 to SetAsLargeInt.
        if (I >= INT32_MIN && I <= INT32_MAX)
          FieldOf(O).SetAsInteger(static_cast<int32_t>(I));
        else
          FieldOf(O).SetAsLargeInt(I);
      });
  F->AddProperty(
      u"AsFloat", [](TObject* O) { return TScriptValue::FromFloat(FieldOf(O).AsFloat()); },
      [](TObject* O, const TScriptValue& V) { FieldOf(O).SetAsFloat(V.AsFloat()); });
  // Uses the same Double calls as AsFloat, so scripts calculate currency in binary floating point.
  F->AddProperty(
      u"AsCurrency", [](TObject* O) { return TScriptValue::FromFloat(FieldOf(O).AsFloat()); },
      [](TObject* O, const TScriptValue& V) { FieldOf(O).SetAsFloat(V.AsFloat()); });
  F->AddProperty(
      u"AsDateTime", [](TObject* O) { return TScriptValue::FromFloat(FieldOf(O).AsDateTime()); },
      [](TObject* O, const TScriptValue& V) { FieldOf(O).SetAsDateTime(V.AsFloat()); });
  F->AddProperty(
      u"AsBoolean", [](TObject* O) { return DataBool(FieldOf(O).AsBoolean()); },
      [](TObject* O, const TScriptValue& V) { FieldOf(O).SetAsBoolean(V.AsBoolean()); });
  F->AddProperty(
      u"Value",
      [](TObject* O) {
        TField& Fd = FieldOf(O);
        // Null is tested before the variant is read, so a script gets Null whatever AsVariant
        // would make of a null field.
        if (Fd.IsNull()) return TScriptValue::Null();
        return TScriptValue::FromVariant(Fd.AsVariant());
      },
      [](TObject* O, const TScriptValue& V) {
        // An empty value counts as Null here: either one clears the field and does not reach
        // SetAsVariant.
        if (V.IsEmptyOrNull())
          FieldOf(O).Clear();
        else
          FieldOf(O).SetAsVariant(V.ToVariant());
      });
  F->AddMethod(u"procedure Clear", [](TScriptCall& C) {
    FieldOf(C.Instance).Clear();
    return DataNone();
  });

  TScriptClass* D = U.AddClass(u"TDataSet", u"TComponent");
  // The callbacks below copy this pointer. U owns both classes and drops them together, so the
  // copies do not outlive the class they name.
  const TScriptClass* FieldClass = F;
  D->AddProperty(
      u"Active", [](TObject* O) { return DataBool(DataOf(O).Active()); },
      [](TObject* O, const TScriptValue& V) { DataOf(O).SetActive(V.AsBoolean()); });
  // From here to Modified no setter is given, which makes these properties read-only. A script
  // changes its position through the methods below, not by assigning RecNo.
  D->AddProperty(u"RecordCount", [](TObject* O) { return TScriptValue::FromInteger(DataOf(O).RecordCount()); });
  D->AddProperty(u"RecNo", [](TObject* O) { return TScriptValue::FromInteger(DataOf(O).RecNo()); });
  D->AddProperty(u"FieldCount", [](TObject* O) { return TScriptValue::FromInteger(DataOf(O).FieldCount()); });
  D->AddProperty(u"Eof", [](TObject* O) { return DataBool(DataOf(O).Eof()); });
  D->AddProperty(u"Bof", [](TObject* O) { return DataBool(DataOf(O).Bof()); });
  D->AddProperty(u"IsEmpty", [](TObject* O) { return DataBool(DataOf(O).IsEmpty()); });
  D->AddProperty(u"Modified", [](TObject* O) { return DataBool(DataOf(O).Modified()); });
  // One row for each procedure without parameters. Lambdas that capture nothing convert to plain
  // function pointers, which is what lets the table be constexpr.
  struct TDataStep {
    const char16_t* Decl;
    void (*Run)(TDataSet&);
  };
  static constexpr TDataStep Steps[] = {
      {u"procedure Open", [](TDataSet& S) { S.Open(); }},     {u"procedure Close", [](TDataSet& S) { S.Close(); }},
      {u"procedure First", [](TDataSet& S) { S.First(); }},   {u"procedure Last", [](TDataSet& S) { S.Last(); }},
      {u"procedure Next", [](TDataSet& S) { S.Next(); }},     {u"procedure Prior", [](TDataSet& S) { S.Prior(); }},
      {u"procedure Edit", [](TDataSet& S) { S.Edit(); }},     {u"procedure Insert", [](TDataSet& S) { S.Insert(); }},
      {u"procedure Append", [](TDataSet& S) { S.Append(); }}, {u"procedure Post", [](TDataSet& S) { S.Post(); }},
      {u"procedure Cancel", [](TDataSet& S) { S.Cancel(); }}, {u"procedure Delete", [](TDataSet& S) { S.Delete(); }},
      {u"procedure Refresh", [](TDataSet& S) { S.Refresh(); }},
  };
  for (const TDataStep& S : Steps) {
    // The class keeps the callback after this loop has ended, so it holds its own copy of the
    // function pointer. The data set comes from C.Instance at each call, so one registration
    // serves every instance.
    auto Run = S.Run;
    D->AddMethod(S.Decl, [Run](TScriptCall& C) {
      Run(DataOf(C.Instance));
      return DataNone();
    });
  }
  // Params[0] can be read without a count check because the declaration fixes one Integer
  // parameter and the engine converts arguments before the call.
  D->AddMethod(u"function MoveBy(Distance: Integer): Integer", [](TScriptCall& C) {
    return TScriptValue::FromInteger(DataOf(C.Instance).MoveBy(DataInt32(C.Params[0])));
  });
  // FieldClass travels with the returned object and tells the script which members it has.
  D->AddMethod(u"function FieldByName(const FieldName: String): TField", [FieldClass](TScriptCall& C) {
    return TScriptValue::FromObject(DataOf(C.Instance).FieldByName(C.Params[0].StringValue()), FieldClass);
  });
  D->AddMethod(u"function FindField(const FieldName: String): TField", [FieldClass](TScriptCall& C) {
    return TScriptValue::FromObject(DataOf(C.Instance).FindField(C.Params[0].StringValue()), FieldClass);
  });
  // Only the 32-bit range is checked here: 3000000000 raises before the data set is asked, while
  // an index past FieldCount is left to the data set.
  D->AddMethod(u"function Fields(Index: Integer): TField", [FieldClass](TScriptCall& C) {
    return TScriptValue::FromObject(DataOf(C.Instance).Fields(DataInt32(C.Params[0])), FieldClass);
  });
  D->AddMethod(u"function Locate(const KeyFields: String; const KeyValue: Variant): Boolean", [](TScriptCall& C) {
    // The script passes a single key value, so the list holds exactly one element whatever
    // KeyFields names, and the search runs with default options.
    std::vector<Variant> Values{C.Params[1].ToVariant()};
    return DataBool(DataOf(C.Instance).Locate(C.Params[0].StringValue(), Values, TLocateOptions()));
  });
}

}  // namespace kvr::scriptimpl
