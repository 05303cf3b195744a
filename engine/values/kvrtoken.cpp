/*
 * Turns the ordinal of a token kind or operator into its identifier as text. Two constant tables
 * hold the names in the order of the enumerations, so a lookup is a bounds check followed by
 * direct indexing, with no search. Compile-time checks tie the table sizes to the counts in the
 * header. There is no mutable state, and the views returned refer to string literals, so they stay
 * valid for the whole run and the caller frees nothing.
 */
#include "engine/values/kvrtoken.h"

#include <iterator>

namespace kvr {

namespace {

// Indexed by the TKVRTokenType ordinal, so the order must follow the enumeration exactly: ttCONST
// is ordinal 14 and its name is the fifteenth entry. A new kind needs its name at the same
// position here.
constexpr std::string_view TokenTypeNames[] = {
    "ttNONE", "ttARRAY", "ttARRAYREF", "ttARRAYELEMENTREF", "ttAUTHORIZATION", "ttBACKUP", "ttBINARY",
    "ttBLOCK", "ttBLOCKCLAUSE", "ttCLAUSE", "ttCOLLATION", "ttCOLLATIONREF", "ttCOLUMN", "ttCOLUMNREF",
    "ttCONST", "ttCONSTRAINT", "ttCONTROL", "ttCURSOR", "ttCURSORREF", "ttDATABASE", "ttDATATYPE",
    "ttDYNPARAM", "ttDYNPARAMREF", "ttDYNSTATEMENT", "ttEXTBINARY", "ttFILE", "ttFUNCREF", "ttFUNCTION",
    "ttINDEX", "ttJOB", "ttJOIN", "ttLINKEDCOLUMNREF", "ttMIGRATOR", "ttMODULE", "ttPARAM", "ttPARAMREF",
    "ttPRIVILEGE", "ttPROCEDURE", "ttPROCREF", "ttQUERY", "ttROLE", "ttROWCOLUMNREF", "ttROWVALUE",
    "ttROWVARIABLE", "ttSCRIPT", "ttSELECTCOLUMN", "ttSELECTCOLUMNREF", "ttSTATEMENT", "ttSTATEMENTREF",
    "ttSTORE", "ttTABLE", "ttTABLEREF", "ttTEXTFILTER", "ttTRIGGER", "ttUNARY", "ttUPDATES", "ttUSER",
    "ttVARIABLE", "ttVARIABLEREF", "ttVIEW", "ttWORDGEN",
};

// Indexed by the TKVRTokenOperator ordinal, 0 for toNONE up to 245 for toVERIFYTABLE. An operator
// inserted in the middle of the enumeration shifts all later ordinals, so its name has to go in at
// the same place, not at the end.
constexpr std::string_view TokenOperatorNames[] = {
    "toNONE", "toADD", "toAND", "toDIV", "toEQ", "toGE", "toGT", "toLE", "toLT", "toMOD", "toMUL", "toNE",
    "toNEGATE", "toNOT", "toOR", "toSUB", "toSUBINTERVAL", "toABORTED", "toABS", "toACOS", "toASIN", "toATAN",
    "toATAN2", "toAVG", "toBOF", "toCARDINALITY", "toCASEOPTION", "toCASERESULT", "toCAST", "toCEILING",
    "toCOALESCE", "toCOLCOUNT", "toCOLNAME", "toCONCAT", "toCOS", "toCOT", "toCOUNT", "toCURCOMPUTER",
    "toCURDATABASE", "toCURDATE", "toCURGUID", "toCURSESSIONID", "toCURTIME", "toCURTIMESTAMP", "toCURUSER",
    "toCURVERSION", "toDEGREES", "toEOF", "toERRORCODE", "toERRORMSG", "toEXISTS", "toEXP", "toEXTRACT",
    "toEXTRACTDAY", "toEXTRACTDAYOFWEEK", "toEXTRACTDAYOFYEAR", "toEXTRACTHOUR", "toEXTRACTMINUTE",
    "toEXTRACTMONTH", "toEXTRACTMSECOND", "toEXTRACTSECOND", "toEXTRACTWEEK", "toEXTRACTYEAR", "toFLOOR",
    "toICASE", "toIFNULL", "toIIF", "toINTRANS", "toLASTIDENTITY", "toLEFT", "toLENGTH", "toLIST",
    "toLOADINGUPDATES", "toLOG", "toLOG10", "toLOWER", "toMAX", "toMIN", "toNULLIF", "toOCCURS",
    "toOPERATION", "toPI", "toPOS", "toPOWER", "toQUOTEDSTR", "toRADIANS", "toRAND", "toREPEATSTR",
    "toREPLACE", "toRIGHT", "toROUND", "toROWCOUNT", "toROWSAFFECTED", "toRUNSUM", "toSENSITIVE", "toSIGN",
    "toSIN", "toSQRT", "toSTDDEV", "toSTMTRESULT", "toSUBSTRING", "toSUM", "toSUMSQUARE", "toTAN", "toTRIM",
    "toTRIMBOTH", "toTRIMLEADING", "toTRIMTRAILING", "toTRUNCATE", "toUDF", "toUPPER", "toBETWEEN",
    "toCONTAINS", "toCONTAINSANY", "toIN", "toISNOTNULL", "toISNULL", "toLIKE", "toNOTBETWEEN",
    "toNOTCONTAINS", "toNOTCONTAINSANY", "toNOTIN", "toNOTLIKE", "toALL", "toASC", "toCOLLATE",
    "toCORRELATED", "toCROSSJOIN", "toDERIVED", "toDESC", "toDISTINCT", "toEXCEPT", "toEXCEPTALL",
    "toINNERJOIN", "toINTERSECT", "toINTERSECTALL", "toJOININDEXTHRESHHOLD", "toJOINOPTIMIZECOSTS",
    "toLEFTOUTERJOIN", "toNOJOINOPTIMIZE", "toRANGE", "toRIGHTOUTERJOIN", "toUNION", "toUNIONALL",
    "toUNCORRELATED", "toAFTER", "toBEFORE", "toCASCADE", "toCHECK", "toCOMPUTED", "toDEFAULT",
    "toDEFAULTIDENTITY", "toDROPDEFAULT", "toERROR", "toFOREIGNKEY", "toGENERATED", "toIDENTITY",
    "toIFOPTION", "toIFRESULT", "toINPUT", "toINPUTOUTPUT", "toINSTEADOF", "toMOVECOLUMN", "toNAMED",
    "toNOBACKUPFILES", "toOUTPUT", "toPRIMARYKEY", "toRESTARTIDENTITY", "toRESTRICT", "toRESULT", "toSETDESC",
    "toSETDEFAULT", "toSETNULL", "toUNIQUE", "toABORT", "toCALL", "toCASE", "toCLOSE", "toCOMMIT",
    "toDECLARE", "toDELETECURSOR", "toEXECUTE", "toEXECUTEIMMEDIATE", "toFETCH", "toFOR", "toIF",
    "toINSERTCURSOR", "toITERATE", "toLEAVE", "toLOGEVENT", "toLOOP", "toOPEN", "toPREPARE", "toRAISE",
    "toREFRESH", "toREPEAT", "toRETRY", "toRETURN", "toROLLBACK", "toSET", "toSETCACHE", "toSETLOGMSG",
    "toSETPROGRESS", "toSETSTATUSMSG", "toSTARTTRANS", "toUNPREPARE", "toUPDATECURSOR", "toUSEDB", "toWHILE",
    "toALTER", "toBACKUPDB", "toCOMPAREDB", "toCOPYFILE", "toCREATE", "toDELETE", "toDELETEFILE", "toDISABLE",
    "toDISCONNECTSESSION", "toDROP", "toEMPTYTABLE", "toENABLE", "toEXPORTTABLE", "toGRANT",
    "toGRANTPRIVILEGES", "toGRANTROLES", "toIMPORTTABLE", "toINSERT", "toLOADDBUPDATES", "toMIGRATEDB",
    "toOPTIMIZETABLE", "toPUBLISH", "toREMOVESESSION", "toRENAME", "toRENAMEFILE", "toREPAIRTABLE", "toRESET",
    "toRESTOREDB", "toREVOKE", "toREVOKEPRIVILEGES", "toREVOKEROLES", "toSAVEDBUPDATES", "toSELECT",
    "toSETDYN", "toUNPUBLISH", "toUPDATE", "toVERIFYTABLE",
};
// The arrays are declared without a size, so their length is the number of names written and a
// forgotten or extra name stops the build. With a declared size, missing names would silently
// become empty views. Only the number is checked: two names in swapped positions still compile.
static_assert(std::size(TokenTypeNames) == TokenTypeCount);
static_assert(std::size(TokenOperatorNames) == TokenOperatorCount);

}  // namespace

// The ordinal is unsigned, so the upper bound is the only one to test. Kinds 0 to 60 index the
// table; a value cast from 61 or above yields "?" instead of reading past the end.
std::string_view TokenTypeName(TKVRTokenType TokenType) {
  return TokenType < TokenTypeCount ? TokenTypeNames[TokenType] : std::string_view("?");
}

// Same scheme as TokenTypeName. The underlying byte can hold up to 255 while the last operator is
// 245, so 246 to 255 are the values that end in "?".
std::string_view TokenOperatorName(TKVRTokenOperator TokenOperator) {
  return TokenOperator < TokenOperatorCount ? TokenOperatorNames[TokenOperator] : std::string_view("?");
}

}  // namespace kvr
