/* The contract between the engine and a module library: the plain C functions a library exports under
 * these exact names, and the callback the engine hands it. Every entry answers true for success; on
 * false the engine asks GetKVRModuleErrorMsg for the reason. A library is built for one character set:
 * texts are null-terminated 8-bit characters (KVRChar = char) in an ANSI configuration and UTF-16
 * (KVRChar = char16_t, or uint16_t in C) in a Unicode one; lengths count characters of that form.
 * Texts a library returns are fetched in two calls: first with a null buffer (the library sets the
 * length), then with a buffer of exactly that many characters. Data blocks are the engine's stored form
 * of a parameter list. The engine calls one module object from one thread at a time; the callback may be
 * called from inside any entry point.
 *
 *   entry                          kinds   arguments after the module handle
 *   ValidateKVRModule              all     (no handle) TypeOfModule: 100 routines, 200 text filter,
 *                                          300 word generator, 400 migrator
 *   ValidateKVRModuleCharacterSet  all     (no handle) CharacterSet: 0 ANSI, 1 Unicode
 *   SetKVRModuleCallbackFunction   all     (Instance, Callback instead of a handle)
 *   OpenKVRModule                  all     (the handle to set; never left 0 on success)
 *   CloseKVRModule                 all
 *   GetKVRModuleErrorMsg           all     text buffer, length
 *   CallKVRRoutine                 100     routine name, parameter block, its size
 *   GetKVROutputParams             100     block buffer, size: the values of the output parameters
 *   CallKVRTextFilter              200     type name, text, length
 *   GetKVROutputText               200     text buffer, length
 *   CallKVRWordGenerator           300     collation, text, length, word buffer, its length, result
 *                                          length, 1-based position to advance, search words
 *   GetKVRParams / SetKVRParams    400     parameter block
 *   GetKVR...Names                 400     comma text of names (objects as name=TYPE)
 *   GetKVRCreate...Statement       400     the CREATE text of one object
 *   GetKVRRowsToInsert             400     table name, row count
 *   GetKVRInsertStatement          400     table name, one INSERT text per call
 *   GetKVRInsertParameterStatement 400     table name, an INSERT text with parameters
 *   GetKVRInsertParameters         400     table name, the parameter block of the next row
 *
 * Callback IDs: 1 configuration folder, 2 temporary tables folder (Data 0 asks the size in bytes, else
 * Data is a buffer of DataSize bytes that receives the path without terminator), 3 progress (Data is the
 * percentage; DataSize comes back 1 to go on, 0 when cancelled), 4 status text, 5 log text (Data is the
 * address of the text: DataSize bytes, ending early at a terminator, or a null-terminated text when
 * DataSize is 0). Other IDs are ignored. */
#ifndef KVR_MODULE_LIBRARY_H
#define KVR_MODULE_LIBRARY_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef bool (*TKVRModuleCallback)(uint64_t Instance, int32_t CallbackID, uint64_t Data, int32_t* DataSize);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
namespace kvr {

// The entry points' signatures; C is char in the ANSI form and char16_t in the Unicode form.
using TKVRValidateModuleFunction = bool (*)(int32_t TypeOfModule);
using TKVRValidateCharSetFunction = bool (*)(int32_t CharacterSet);
using TKVRSetCallbackFunction = bool (*)(uint64_t Instance, TKVRModuleCallback ModuleCallback);
using TKVROpenFunction = bool (*)(uint64_t* ModuleHandle);
using TKVRCloseFunction = bool (*)(uint64_t ModuleHandle);
template <class C>
using TKVRCallRoutineFunction = bool (*)(uint64_t ModuleHandle, const C* RoutineName, const void* ParamData,
                                         int32_t ParamDataSize);
using TKVRDataOutFunction = bool (*)(uint64_t ModuleHandle, void* ParamData, int32_t* ParamDataSize);
using TKVRDataInFunction = bool (*)(uint64_t ModuleHandle, const void* ParamData, int32_t ParamDataSize);
template <class C>
using TKVRCallTextFilterFunction = bool (*)(uint64_t ModuleHandle, const C* TypeName, const C* TextData,
                                            int32_t TextLength);
// Output text, error message and the names lists without a table.
template <class C>
using TKVRTextOutFunction = bool (*)(uint64_t ModuleHandle, C* TextData, int32_t* TextLength);
template <class C>
using TKVRCallWordGeneratorFunction = bool (*)(uint64_t ModuleHandle, int32_t Collation, const C* TextData,
                                               int32_t TextLength, C* WordData, int32_t WordLength,
                                               int32_t* ResultWordLength, int32_t* Position, bool SearchWords);
// One name in, a text out: CREATE texts of tables, views, functions, procedures; INSERT texts; index
// and trigger names of a table.
template <class C>
using TKVRNameTextFunction = bool (*)(uint64_t ModuleHandle, const C* Name, C* TextData, int32_t* TextLength);
// Two names in (table and index or trigger), a text out.
template <class C>
using TKVRNamesTextFunction = bool (*)(uint64_t ModuleHandle, const C* TableName, const C* Name, C* TextData,
                                       int32_t* TextLength);
template <class C>
using TKVRCreateObjectFunction = bool (*)(uint64_t ModuleHandle, const C* ObjectName, const C* ObjectType,
                                          bool PostCreate, C* TextData, int32_t* TextLength);
template <class C>
using TKVRRowsToInsertFunction = bool (*)(uint64_t ModuleHandle, const C* TableName, int32_t* RowsToInsert);
template <class C>
using TKVRInsertParamsFunction = bool (*)(uint64_t ModuleHandle, const C* TableName, void* ParamData,
                                          int32_t* ParamDataSize);

}  // namespace kvr
#endif

#endif
