// The kinds, operators and parse options of the nodes of a compiled SQL token tree. The ordinals are
// part of the contract between the compiler, the evaluator and the statement executor: the evaluator's
// operator tables are indexed by them. Plain constants; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/rtl/rtlset.h"

namespace kvr {

// The kind of a node (61 values).
enum TKVRTokenType : uint8_t {
  ttNONE, ttARRAY, ttARRAYREF, ttARRAYELEMENTREF, ttAUTHORIZATION, ttBACKUP,
  ttBINARY, ttBLOCK, ttBLOCKCLAUSE, ttCLAUSE, ttCOLLATION, ttCOLLATIONREF,
  ttCOLUMN, ttCOLUMNREF, ttCONST, ttCONSTRAINT, ttCONTROL, ttCURSOR,
  ttCURSORREF, ttDATABASE, ttDATATYPE, ttDYNPARAM, ttDYNPARAMREF, ttDYNSTATEMENT,
  ttEXTBINARY, ttFILE, ttFUNCREF, ttFUNCTION, ttINDEX, ttJOB,
  ttJOIN, ttLINKEDCOLUMNREF, ttMIGRATOR, ttMODULE, ttPARAM, ttPARAMREF,
  ttPRIVILEGE, ttPROCEDURE, ttPROCREF, ttQUERY, ttROLE, ttROWCOLUMNREF,
  ttROWVALUE, ttROWVARIABLE, ttSCRIPT, ttSELECTCOLUMN, ttSELECTCOLUMNREF, ttSTATEMENT,
  ttSTATEMENTREF, ttSTORE, ttTABLE, ttTABLEREF, ttTEXTFILTER, ttTRIGGER,
  ttUNARY, ttUPDATES, ttUSER, ttVARIABLE, ttVARIABLEREF, ttVIEW,
  ttWORDGEN,
};
constexpr int32_t TokenTypeCount = 61;

// The operator, function, clause or statement kind of a node (246 values). Groups are contiguous:
// 1-16 binary and unary operators, 17-110 functions (alphabetical), 111-122 predicates, 123-144 query
// clauses, sources, joins and hints, 145-173 definition elements, 174-208 procedural statements,
// 209-245 statements.
enum TKVRTokenOperator : uint8_t {
  toNONE, toADD, toAND, toDIV, toEQ, toGE,
  toGT, toLE, toLT, toMOD, toMUL, toNE,
  toNEGATE, toNOT, toOR, toSUB, toSUBINTERVAL, toABORTED,
  toABS, toACOS, toASIN, toATAN, toATAN2, toAVG,
  toBOF, toCARDINALITY, toCASEOPTION, toCASERESULT, toCAST, toCEILING,
  toCOALESCE, toCOLCOUNT, toCOLNAME, toCONCAT, toCOS, toCOT,
  toCOUNT, toCURCOMPUTER, toCURDATABASE, toCURDATE, toCURGUID, toCURSESSIONID,
  toCURTIME, toCURTIMESTAMP, toCURUSER, toCURVERSION, toDEGREES, toEOF,
  toERRORCODE, toERRORMSG, toEXISTS, toEXP, toEXTRACT, toEXTRACTDAY,
  toEXTRACTDAYOFWEEK, toEXTRACTDAYOFYEAR, toEXTRACTHOUR, toEXTRACTMINUTE, toEXTRACTMONTH, toEXTRACTMSECOND,
  toEXTRACTSECOND, toEXTRACTWEEK, toEXTRACTYEAR, toFLOOR, toICASE, toIFNULL,
  toIIF, toINTRANS, toLASTIDENTITY, toLEFT, toLENGTH, toLIST,
  toLOADINGUPDATES, toLOG, toLOG10, toLOWER, toMAX, toMIN,
  toNULLIF, toOCCURS, toOPERATION, toPI, toPOS, toPOWER,
  toQUOTEDSTR, toRADIANS, toRAND, toREPEATSTR, toREPLACE, toRIGHT,
  toROUND, toROWCOUNT, toROWSAFFECTED, toRUNSUM, toSENSITIVE, toSIGN,
  toSIN, toSQRT, toSTDDEV, toSTMTRESULT, toSUBSTRING, toSUM,
  toSUMSQUARE, toTAN, toTRIM, toTRIMBOTH, toTRIMLEADING, toTRIMTRAILING,
  toTRUNCATE, toUDF, toUPPER, toBETWEEN, toCONTAINS, toCONTAINSANY,
  toIN, toISNOTNULL, toISNULL, toLIKE, toNOTBETWEEN, toNOTCONTAINS,
  toNOTCONTAINSANY, toNOTIN, toNOTLIKE, toALL, toASC, toCOLLATE,
  toCORRELATED, toCROSSJOIN, toDERIVED, toDESC, toDISTINCT, toEXCEPT,
  toEXCEPTALL, toINNERJOIN, toINTERSECT, toINTERSECTALL, toJOININDEXTHRESHHOLD, toJOINOPTIMIZECOSTS,
  toLEFTOUTERJOIN, toNOJOINOPTIMIZE, toRANGE, toRIGHTOUTERJOIN, toUNION, toUNIONALL,
  toUNCORRELATED, toAFTER, toBEFORE, toCASCADE, toCHECK, toCOMPUTED,
  toDEFAULT, toDEFAULTIDENTITY, toDROPDEFAULT, toERROR, toFOREIGNKEY, toGENERATED,
  toIDENTITY, toIFOPTION, toIFRESULT, toINPUT, toINPUTOUTPUT, toINSTEADOF,
  toMOVECOLUMN, toNAMED, toNOBACKUPFILES, toOUTPUT, toPRIMARYKEY, toRESTARTIDENTITY,
  toRESTRICT, toRESULT, toSETDESC, toSETDEFAULT, toSETNULL, toUNIQUE,
  toABORT, toCALL, toCASE, toCLOSE, toCOMMIT, toDECLARE,
  toDELETECURSOR, toEXECUTE, toEXECUTEIMMEDIATE, toFETCH, toFOR, toIF,
  toINSERTCURSOR, toITERATE, toLEAVE, toLOGEVENT, toLOOP, toOPEN,
  toPREPARE, toRAISE, toREFRESH, toREPEAT, toRETRY, toRETURN,
  toROLLBACK, toSET, toSETCACHE, toSETLOGMSG, toSETPROGRESS, toSETSTATUSMSG,
  toSTARTTRANS, toUNPREPARE, toUPDATECURSOR, toUSEDB, toWHILE, toALTER,
  toBACKUPDB, toCOMPAREDB, toCOPYFILE, toCREATE, toDELETE, toDELETEFILE,
  toDISABLE, toDISCONNECTSESSION, toDROP, toEMPTYTABLE, toENABLE, toEXPORTTABLE,
  toGRANT, toGRANTPRIVILEGES, toGRANTROLES, toIMPORTTABLE, toINSERT, toLOADDBUPDATES,
  toMIGRATEDB, toOPTIMIZETABLE, toPUBLISH, toREMOVESESSION, toRENAME, toRENAMEFILE,
  toREPAIRTABLE, toRESET, toRESTOREDB, toREVOKE, toREVOKEPRIVILEGES, toREVOKEROLES,
  toSAVEDBUPDATES, toSELECT, toSETDYN, toUNPUBLISH, toUPDATE, toVERIFYTABLE,
};
constexpr int32_t TokenOperatorCount = 246;

// The first and last operators of each contiguous group.
constexpr TKVRTokenOperator toFirstFunction = toABORTED;
constexpr TKVRTokenOperator toLastFunction = toUPPER;
constexpr TKVRTokenOperator toFirstPredicate = toBETWEEN;
constexpr TKVRTokenOperator toLastPredicate = toNOTLIKE;
constexpr TKVRTokenOperator toFirstControl = toABORT;
constexpr TKVRTokenOperator toLastControl = toWHILE;
constexpr TKVRTokenOperator toFirstStatement = toALTER;
constexpr TKVRTokenOperator toLastStatement = toVERIFYTABLE;

// The options of a parse call; a set of them travels as a 32-bit mask, bit n for the option of value n.
enum TKVRParseOption : uint8_t {
  poAllowAggregates, poAllowAllColumns, poAllowParameters, poAllowOutParameters,
  poNoParameters, poAllowQueryParameters, poAllowQueries, poAllowDatabaseUse,
  poAllowExceptionHandling, poAllowDatabaseQualifier, poAllowSchemaQualifier, poAllowTableQualifier,
  poAllowCursorReturn, poColumnsRequired, poColumnsNotAllowed, poAllowDirection,
  poAllowDeclarations, poRequireLineTerm, poRequireReturn, poNoUDFs,
  poNoOrderBy, poRequireNamedBlock, poNoCollationRef, poAllowContains,
  poCheckEndRoutine, poAllowRetry, poAllowInto, poCheckForNotNull,
  poNoRange, poAllowRowValues, poForceRowValues, poConvertDynamic,
};
using TKVRParseOptions = TSet<TKVRParseOption, 32>;

// The six comparison operators.
constexpr bool IsComparisonOperator(TKVRTokenOperator Operator) {
  return Operator == toEQ || Operator == toGE || Operator == toGT || Operator == toLE || Operator == toLT ||
         Operator == toNE;
}
// The aggregate functions.
constexpr bool IsAggregateOperator(TKVRTokenOperator Operator) {
  return Operator == toAVG || Operator == toCOUNT || Operator == toLIST || Operator == toMAX || Operator == toMIN ||
         Operator == toRUNSUM || Operator == toSTDDEV || Operator == toSUM || Operator == toSUMSQUARE;
}
// The text-search predicates.
constexpr bool IsTextSearchOperator(TKVRTokenOperator Operator) {
  return Operator == toCONTAINS || Operator == toCONTAINSANY || Operator == toNOTCONTAINS ||
         Operator == toNOTCONTAINSANY;
}

// The identifier of a kind or operator as the code names it ("ttCONST", "toADD"), for dumps, plans and
// diagnostics; "?" for an ordinal outside the enumeration.
std::string_view TokenTypeName(TKVRTokenType TokenType);
std::string_view TokenOperatorName(TKVRTokenOperator TokenOperator);

}  // namespace kvr
