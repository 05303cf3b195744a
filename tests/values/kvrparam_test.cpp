/*
 * Exercises parameter values and parameter lists, mostly through their stream forms. AddParam
 * builds a parameter, Save writes it to a memory stream, and the stream is either compared byte
 * for byte or rewound and loaded into another parameter. The typed form carries kind, name and
 * type fields before the value; the untyped form is the value alone, so its reader must already
 * have the right type. The refusal tests give Load damaged or shortened bytes and then look at the
 * target, which must keep what it held. The list tests cover lookup, error texts and ownership.
 */
#include "engine/values/kvrparam.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/base/kvrerror.h"
#include "engine/values/kvrtype.h"

namespace kvr {
namespace {

// Writes two digits for each byte with single blanks between them, so an expected stream can be
// spelled out in a test; an empty stream gives an empty text.
std::string Hex(const TKVRMemoryStream& Stream) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string Result;
  for (int32_t I = 0; I < Stream.Size(); ++I) {
    if (I > 0) Result += ' ';
    Result += Digits[Stream.Memory()[I] >> 4];
    Result += Digits[Stream.Memory()[I] & 15];
  }
  return Result;
}

// A result of 0 means that nothing was thrown. Only EKVRException is caught, so an exception of
// another class escapes and fails the calling test. Message keeps its old text when no error
// occurs.
int32_t ErrorCodeOf(const std::function<void()>& Action, std::u16string* Message = nullptr) {
  try {
    Action();
  } catch (const EKVRException& E) {
    if (Message) *Message = E.ErrorMsg();
    return E.ErrorCode();
  }
  return 0;
}

// Creates the parameter inside the list, which owns it; the returned pointer is borrowed and is
// good only as long as the list keeps the parameter.
TKVRParamValue* AddParam(TKVRParamValues& Params, std::u16string_view Name, int32_t ParamType,
                         int32_t DataType, int32_t SubType = 0, int32_t Length = 0, int32_t Scale = 0,
                         int32_t Collation = 0) {
  TKVRParamValue* Param = Params.CreateNew();
  Param->SetName(Name);
  Param->SetParamType(ParamType);
  Param->SetDataType(DataType);
  Param->SetSubType(SubType);
  Param->SetLength(Length);
  Param->SetScale(Scale);
  Param->SetCollation(Collation);
  return Param;
}

TEST(ParamStream, OneParameterWithTypeInformationByteForByte) {
  struct TCase {
    int32_t CharacterSet;
    std::string Expected;
  };
  // Kind 1, name "P1", Integer (6), sub-type, length, scale and collation 0, then not NULL and 5.
  const std::string TypeInfo = "06 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
  // The name count is 2 in both character sets because it counts characters, while the characters
  // themselves take 2 bytes in ANSI and 4 in Unicode. The value part is a NULL flag followed by a
  // little-endian Integer.
  const TCase Cases[] = {
      {csAnsi, "01 00 00 00 02 00 00 00 50 31 " + TypeInfo + " 00 05 00 00 00"},
      {csUnicode, "01 00 00 00 02 00 00 00 50 00 31 00 " + TypeInfo + " 00 05 00 00 00"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.CharacterSet);
    TKVRParamValues Params(Case.CharacterSet);
    AddParam(Params, u"P1", ptInput, dtInteger)->SetAsInteger(5);
    TKVRMemoryStream Stream(Case.CharacterSet);
    Params.Items(0)->Save(Stream);
    EXPECT_EQ(Hex(Stream), Case.Expected);
    // Without type information the same parameter shrinks to its five value bytes: kind and name
    // are left out along with the type fields.
    TKVRMemoryStream Bare(Case.CharacterSet);
    Params.Items(0)->Save(Bare, false);
    EXPECT_EQ(Hex(Bare), "00 05 00 00 00");
  }
}

TEST(ParamStream, SavedWithTypeInformationLoadsBackFieldForField) {
  struct TCase {
    const char* What;
    int32_t ParamType;
    int32_t DataType;
    int32_t SubType;
    int32_t Length;
    int32_t Scale;
    int32_t Collation;
    std::function<void(TKVRValue&)> Set;
  };
  // The cases mix every parameter kind used here with values of different storage, so a field that
  // is written in one order and read in another shows up as a mismatch.
  const TCase Cases[] = {
      {"text with a collation", ptInput, dtCharacter, subVarLength, 20, 0, 1033 | (1 << 20),
       [](TKVRValue& V) { V.SetAsString(u"na\u00EFve"); }},
      {"fixed text", ptInputOutput, dtCharacter, subFixedLength, 4, 0, 0,
       [](TKVRValue& V) { V.SetAsString(u"ab"); }},
      {"decimal", ptOutput, dtDecimal, 0, 0, 2, 0,
       [](TKVRValue& V) { V.SetAsCurrency(Currency::FromRaw(12300)); }},
      {"bytes", ptResult, dtByte, subVarLength, 8, 0, 0,
       [](TKVRValue& V) {
         V.SetAsBytes({1, 2, 3});
       }},
      {"large object", ptInput, dtLargeObject, subBLOB, 0, 0, 0,
       [](TKVRValue& V) {
         V.SetAsBytes({9, 9});
       }},
      {"time stamp", ptUnknown, dtTimeStamp, 0, 0, 0, 0,
       [](TKVRValue& V) { V.SetAsTimeStamp(63000000000000); }},
      {"NULL integer", ptOutput, dtInteger, 0, 0, 0, 0, [](TKVRValue& V) { V.SetNull(true); }},
  };
  for (int32_t CharacterSet : {csAnsi, csUnicode}) {
    for (const TCase& Case : Cases) {
      SCOPED_TRACE(std::string(Case.What) + (CharacterSet == csAnsi ? " (ANSI)" : " (Unicode)"));
      TKVRParamValues Params(CharacterSet);
      TKVRParamValue* Source = AddParam(Params, u"Param", Case.ParamType, Case.DataType, Case.SubType,
                                        Case.Length, Case.Scale, Case.Collation);
      // Runs after AddParam has set the type, because the setters convert into that type and apply
      // the declared length.
      Case.Set(*Source);
      TKVRMemoryStream Stream(CharacterSet);
      Source->Save(Stream, true);
      Stream.WriteInteger(0x5A5A5A5A);  // what follows must stay unread

      TKVRParamValue Loaded(CharacterSet);
      Stream.SetPosition(0);
      Loaded.Load(Stream, true);
      // A loader that took one byte too many or too few would not find the marker value here.
      EXPECT_EQ(Stream.ReadInteger(), 0x5A5A5A5A);
      EXPECT_EQ(Loaded.ParamType(), Case.ParamType);
      EXPECT_EQ(Loaded.Name(), u"Param");
      EXPECT_EQ(Loaded.DataType(), Case.DataType);
      EXPECT_EQ(Loaded.SubType(), Case.SubType);
      // Length and collation are compared with what the source reports and not with the table, so
      // an adjustment made by a setter would not count as a loss in the stream.
      EXPECT_EQ(Loaded.DefinedLength(), Source->DefinedLength());
      EXPECT_EQ(Loaded.Scale(), Case.Scale);
      EXPECT_EQ(Loaded.Collation(), Source->Collation());
      EXPECT_EQ(Loaded.Null(), Source->Null());
      EXPECT_EQ(Loaded.Compare(*Source, 0, false, 0), 0);
      EXPECT_EQ(Loaded.AsString(), Source->AsString());
    }
  }
}

TEST(ParamStream, WithoutTypeInformationOnlyTheValueTravels) {
  TKVRParamValues Params(csUnicode);
  TKVRParamValue* Source = AddParam(Params, u"A", ptOutput, dtCharacter, subVarLength, 10);
  Source->SetAsString(u"hello");
  TKVRMemoryStream Stream(csUnicode);
  Source->Save(Stream, false);
  // One NULL flag byte, a four-byte count and five characters of two bytes each: 1 + 4 + 10 = 15.
  EXPECT_EQ(Stream.Size(), 1 + 4 + 10);

  TKVRParamValues Target(csUnicode);
  TKVRParamValue* Typed = AddParam(Target, u"B", ptInput, dtCharacter, subVarLength, 10);
  Stream.SetPosition(0);
  Typed->Load(Stream, false);
  EXPECT_EQ(Typed->AsString(), u"hello");
  // Name and kind stay those of the target, although the source was called A and was an output
  // parameter: the untyped form holds nothing to replace them with.
  EXPECT_EQ(Typed->Name(), u"B");
  EXPECT_EQ(Typed->ParamType(), ptInput);
}

TEST(ParamStream, CorruptTypeInformationIsRefused) {
  struct TCase {
    const char* What;
    std::function<void(TKVRMemoryStream&)> Write;
  };
  const TCase Cases[] = {
      {"name longer than the stream",
       [](TKVRMemoryStream& S) {
         // The count announces 1000 characters but only four bytes follow, so the count has to be
         // compared with what remains before the name is read.
         S.WriteInteger(ptInput);
         S.WriteInteger(1000);
         S.WriteInteger(0);
       }},
      {"negative name length",
       [](TKVRMemoryStream& S) {
         S.WriteInteger(ptInput);
         S.WriteInteger(-1);
       }},
      {"declared length beyond any storage",
       [](TKVRMemoryStream& S) {
         S.WriteInteger(ptInput);
         S.WriteString(u"X");
         S.WriteInteger(dtCharacter);
         S.WriteInteger(subVarLength);
         // Every field of this form is readable and the value is NULL; the declared length alone
         // makes it corrupt.
         S.WriteInteger(0x7FFFFFF0);
         S.WriteInteger(0);
         S.WriteInteger(0);
         S.WriteBoolean(true);
       }},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    TKVRMemoryStream Stream(csUnicode);
    Case.Write(Stream);
    // Writing left the position at the end, and Load reads from wherever the position stands.
    Stream.SetPosition(0);
    TKVRParamValue Param(csUnicode);
    // A name set beforehand shows whether a refused Load had already stored part of the form.
    Param.SetName(u"Before");
    EXPECT_EQ(ErrorCodeOf([&] { Param.Load(Stream, true); }), KVR_ERROR_CORRUPT);
    EXPECT_EQ(Param.Name(), u"Before");
  }
}

// A declared length is what the value sizes itself for, so a short form must not be able to declare
// gigabytes; a long declaration that the stream backs with its bytes still loads.
TEST(ParamStream, DeclaredLengthsMustBePlausibleBeforeAnythingIsSized) {
  struct TCase {
    const char* What;
    int32_t SubType;
    int32_t Length;
    int32_t ValueChars;  // -1: a NULL value
    bool Loads;
  };
  // The declared length is judged together with the bytes that follow. 100000 declared with 3
  // characters is refused, while 70000 declared with 70000 characters loads, although both are
  // past KVRMaxDefinedLength.
  const TCase Cases[] = {
      {"fixed length of two gigabytes, NULL", subFixedLength, 2147483632, -1, false},
      {"variable length past the limit, NULL", subVarLength, KVRMaxDefinedLength + 1, -1, false},
      {"variable length past the limit, short value", subVarLength, 100000, 3, false},
      {"variable length at the limit, NULL", subVarLength, KVRMaxDefinedLength, -1, true},
      {"fixed length past the limit with its characters", subFixedLength, 70000, 70000, true},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    TKVRMemoryStream Stream(csUnicode);
    Stream.WriteInteger(ptInput);
    Stream.WriteString(u"P1");
    Stream.WriteInteger(dtCharacter);
    Stream.WriteInteger(Case.SubType);
    Stream.WriteInteger(Case.Length);
    Stream.WriteInteger(0);
    Stream.WriteInteger(0);
    // The NULL flag: true ends the form here, false is followed by the count and the characters.
    Stream.WriteBoolean(Case.ValueChars < 0);
    if (Case.ValueChars >= 0) {
      Stream.WriteAnsiString(std::string(static_cast<size_t>(Case.ValueChars), 'v'));
    } else {
      // Kind 4, name 4 + 2 x 2, five type fields 20 and the NULL flag 1 make 33 bytes, a tiny form
      // that can still declare two gigabytes.
      EXPECT_EQ(Stream.Size(), 33);
    }
    Stream.SetPosition(0);
    TKVRParamValue Param(csUnicode);
    Param.SetName(u"Before");
    const int32_t Code = ErrorCodeOf([&] { Param.Load(Stream, true); });
    if (!Case.Loads) {
      EXPECT_EQ(Code, KVR_ERROR_CORRUPT);
      EXPECT_EQ(Param.Name(), u"Before");
      // After a refusal the parameter is still untyped, its memory stays under 4096 bytes, which
      // rules out a buffer sized for the declared length, and the stream is back where Load began.
      EXPECT_EQ(Param.DataType(), dtNone);
      EXPECT_LT(Param.MemorySize(), 4096);
      EXPECT_EQ(Stream.Position(), 0);
      continue;
    }
    EXPECT_EQ(Code, 0);
    EXPECT_EQ(Param.DefinedLength(), Case.Length);
    EXPECT_EQ(Param.Null(), Case.ValueChars < 0);
    EXPECT_EQ(Stream.Position(), Stream.Size());
  }
}

// A form that ends early is corrupt: it neither loads as zeros nor changes the parameter.
TEST(ParamStream, FormsThatEndEarlyAreCorruptAndChangeNothing) {
  TKVRParamValues Source(csUnicode);
  AddParam(Source, u"Count", ptOutput, dtInteger)->SetAsInteger(7);
  AddParam(Source, u"Name", ptResult, dtCharacter, subVarLength, 10)->SetAsString(u"abc");
  TKVRMemoryStream Typed(csUnicode);
  Source.Items(0)->Save(Typed, true);
  TKVRMemoryStream Output(csUnicode);
  Source.SaveOutputParams(Output);
  // Every cut of the typed form and of the output form short of its end.
  for (int32_t Cut = 0; Cut < Typed.Size(); ++Cut) {
    SCOPED_TRACE("typed form cut to " + std::to_string(Cut));
    TKVRMemoryStream Short(csUnicode);
    // Copies the first Cut bytes. At 0 the stream is empty, and that must be refused like every
    // other cut.
    Short.Write(Typed.Memory(), Cut);
    Short.SetPosition(0);
    TKVRParamValue Param(csUnicode);
    Param.SetName(u"Before");
    EXPECT_EQ(ErrorCodeOf([&] { Param.Load(Short, true); }), KVR_ERROR_CORRUPT);
    EXPECT_EQ(Param.Name(), u"Before");
    EXPECT_TRUE(Param.Null());
  }
  for (int32_t Cut = 0; Cut < Output.Size(); ++Cut) {
    SCOPED_TRACE("output form cut to " + std::to_string(Cut));
    TKVRMemoryStream Short(csUnicode);
    Short.Write(Output.Memory(), Cut);
    Short.SetPosition(0);
    TKVRParamValues Target(csUnicode);
    AddParam(Target, u"Count", ptOutput, dtInteger)->SetAsInteger(1);
    AddParam(Target, u"Name", ptResult, dtCharacter, subVarLength, 10)->SetAsString(u"old");
    EXPECT_EQ(ErrorCodeOf([&] { Target.LoadOutputParams(Short); }), KVR_ERROR_CORRUPT);
    // The first value form takes five bytes, so from a cut of 5 on Count could already be read as
    // 7. It must still be 1: the list takes either all the output values or none.
    EXPECT_EQ(Target.Items(0)->AsInteger(), 1);
    EXPECT_EQ(Target.Items(1)->AsString(), u"old");
  }
}

TEST(ParamList, OutputParametersMatchByPosition) {
  for (int32_t CharacterSet : {csAnsi, csUnicode}) {
    SCOPED_TRACE(CharacterSet);
    // Both lists get the same kinds in the same order, because the output form carries neither
    // names nor types to match the values by.
    auto Shape = [&](TKVRParamValues& Params) {
      AddParam(Params, u"In", ptInput, dtInteger);
      AddParam(Params, u"Out", ptOutput, dtCharacter, subVarLength, 10);
      AddParam(Params, u"Result", ptResult, dtInteger);
    };
    TKVRParamValues Executed(CharacterSet);
    Shape(Executed);
    Executed.Items(0)->SetAsInteger(1);
    Executed.Items(1)->SetAsString(u"done");
    Executed.Items(2)->SetAsInteger(42);
    TKVRMemoryStream Stream(CharacterSet);
    Executed.SaveOutputParams(Stream);
    // Two value forms, output first: 00, count, "done"; then 00, 42.
    const int32_t Width = CharacterWidth(CharacterSet);
    // ANSI gives 1 + 4 + 4 + 1 + 4 = 14 bytes and Unicode 18; the input parameter adds nothing.
    EXPECT_EQ(Stream.Size(), 1 + 4 + 4 * Width + 1 + 4);

    TKVRParamValues Requesting(CharacterSet);
    Shape(Requesting);
    Requesting.Items(0)->SetAsInteger(7);
    // Names do not matter: the values go to the output kinds in list order.
    Requesting.Items(1)->SetName(u"Other");
    Stream.SetPosition(0);
    Requesting.LoadOutputParams(Stream);
    EXPECT_EQ(Stream.Position(), Stream.Size());
    // The input value set before the load survives, since its kind is not one that the output form
    // fills.
    EXPECT_EQ(Requesting.Items(0)->AsInteger(), 7);
    EXPECT_EQ(Requesting.Items(1)->AsString(), u"done");
    EXPECT_EQ(Requesting.Items(2)->AsInteger(), 42);
  }
}

TEST(ParamList, FindByNameIgnoresCaseAndTrailingBlanks) {
  TKVRParamValues Params(csAnsi);
  AddParam(Params, u"CustomerID", ptInput, dtInteger);
  TKVRParamValue* Second = AddParam(Params, u"Name", ptInput, dtCharacter, subVarLength, 5);
  AddParam(Params, u"name", ptInput, dtInteger);
  // Name and name differ only in case, so both match; the lookup returns the earlier one.
  EXPECT_EQ(Params.FindByName(u"NAME  "), Second);
  EXPECT_EQ(Params.FindByName(u"customerid"), Params.Items(0));
  std::u16string Message;
  EXPECT_EQ(ErrorCodeOf([&] { Params.FindByName(u"Missing"); }, &Message), KVR_ERROR_DOES_NOT_EXIST);
  EXPECT_EQ(Message, u"The parameter Missing does not exist");
}

TEST(ParamList, ValueErrorsNameTheParameter) {
  TKVRParamValues Params(csAnsi);
  TKVRParamValue* Text = AddParam(Params, u"Code", ptInput, dtCharacter, subVarLength, 3);
  TKVRParamValue* Small = AddParam(Params, u"Small", ptInput, dtSmallInt);
  struct TCase {
    std::function<void()> Action;
    std::u16string Message;
  };
  // Each action fails while converting into the parameter's type, and the value's own message
  // arrives inside one that names the parameter. The lambdas refer to Text and Small, which Params
  // owns until the test ends.
  const TCase Cases[] = {
      {[&] { Text->SetAsString(u"abcd"); },
       u"An error occurred with the parameter Code (The value abcd would result in truncation)"},
      {[&] { Small->SetAsString(u"x1"); },
       u"An error occurred with the parameter Small (A conversion error occurred with the value x1)"},
      {[&] { Small->SetAsInteger(70000); },
       u"An error occurred with the parameter Small (The value 70000 is out of the range of permissible "
       u"values "
       u"for the SmallInt type)"},
  };
  for (const TCase& Case : Cases) {
    std::u16string Message;
    EXPECT_EQ(ErrorCodeOf(Case.Action, &Message), KVR_ERROR_VALUE);
    EXPECT_EQ(Message, Case.Message);
  }
  Text->SetAsString(u"abc   ");  // blanks beyond the declared length go silently
  EXPECT_EQ(Text->AsString(), u"abc");
}

TEST(ParamList, RemoveAllFreesOnlyOwnedParameters) {
  TKVRParamValues Owned(csAnsi);
  AddParam(Owned, u"A", ptInput, dtInteger);
  AddParam(Owned, u"B", ptOutput, dtInteger);
  TKVRReferencedParamValues Referenced(csAnsi);
  // The referencing list gets its room and its count first; Assign then fills the entries with
  // pointers to the owned parameters instead of copies.
  Referenced.SetCapacity(Owned.Count());
  Referenced.SetCount(Owned.Count());
  Referenced.Assign(Owned);
  EXPECT_EQ(Referenced.Items(1), Owned.Items(1));
  EXPECT_FALSE(Referenced.OwnsValues());

  Referenced.RemoveAll();
  // RemoveAll on a list that does not own its values leaves both entries in place. After the
  // owning list frees its parameters below, those entries must not be followed any more.
  EXPECT_EQ(Referenced.Count(), 2);
  Owned.Items(0)->SetAsInteger(3);  // still alive after the referencing list was emptied of nothing
  Owned.RemoveAll();
  EXPECT_EQ(Owned.Count(), 0);
}

TEST(ParamList, HoldsOnlyParameterValues) {
  TKVRParamValues Params(csAnsi);
  auto Plain = std::make_unique<TKVRContainedValue>(csAnsi);
  // The refusal must come before the list takes ownership. Plain still frees the value, so a list
  // that had kept it would delete it a second time.
  EXPECT_THROW(Params.Add(Plain.get()), Exception);
  EXPECT_THROW(Params.Insert(0, Plain.get()), Exception);
  EXPECT_EQ(Params.Count(), 0);

  TKVRValues Mixed(csAnsi);
  // release hands the plain value to Mixed, a list that accepts values which are not parameters.
  Mixed.Add(Plain.release());
  TKVRReferencedParamValues Referenced(csAnsi);
  EXPECT_THROW(Referenced.Assign(Mixed), Exception);
  EXPECT_EQ(Referenced.Count(), 0);

  // A parameter made by the list has the list's character set, no name, an unknown kind and its
  // declared length already in force.
  TKVRParamValue* Made = Params.CreateNew();
  EXPECT_EQ(Made->ParamType(), ptUnknown);
  EXPECT_EQ(Made->Name(), u"");
  EXPECT_EQ(Made->CharacterSet(), csAnsi);
  EXPECT_TRUE(Made->UseDefinedLength());
}

}  // namespace
}  // namespace kvr
