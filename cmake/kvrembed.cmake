# Compiles files into a program as a name-to-bytes table: kvr_embed_files(target NAMESPACE_FN Function
# OUTPUT file.cpp FILES a.png ...) writes a source that defines
#   std::span<const uint8_t> <Function>(std::u16string_view Name)
# answering the bytes of the file whose base name (without extension) is Name, an empty span for none.
# The source is written at configure time; the files are configure dependencies, so a changed picture
# writes it again.
function(kvr_embed_files target)
  cmake_parse_arguments(ARG "" "FUNCTION;OUTPUT;HEADER" "FILES" ${ARGN})
  set(body "")
  set(entries "")
  set(index 0)
  foreach(file ${ARG_FILES})
    get_filename_component(name ${file} NAME_WE)
    file(READ ${file} hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
    string(APPEND body "const uint8_t Data${index}[] = {${hex}};\n")
    string(APPEND entries "    {u\"${name}\", std::span<const uint8_t>(Data${index}, sizeof(Data${index}))},\n")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    math(EXPR index "${index} + 1")
  endforeach()
  # An array of no entries is not C++: an empty table still has its end marker.
  string(APPEND entries "    {u\"\", std::span<const uint8_t>()},\n")
  file(WRITE ${ARG_OUTPUT}.new
"// Written by kvr_embed_files (cmake/kvrembed.cmake); do not edit.\n"
"#include \"${ARG_HEADER}\"\n\n#include <cstdint>\n#include <span>\n#include <string_view>\n#include <utility>\n\n"
"namespace kvr {\nnamespace {\n${body}\n"
"const std::pair<std::u16string_view, std::span<const uint8_t>> Entries[] = {\n${entries}};\n}  // namespace\n\n"
"std::span<const uint8_t> ${ARG_FUNCTION}(std::u16string_view Name) {\n"
"  for (const auto& E : Entries) {\n    if (!E.first.empty() && E.first == Name) return E.second;\n  }\n  return {};\n}\n\n}  // namespace kvr\n")
  file(COPY_FILE ${ARG_OUTPUT}.new ${ARG_OUTPUT} ONLY_IF_DIFFERENT)
  file(REMOVE ${ARG_OUTPUT}.new)
  target_sources(${target} PRIVATE ${ARG_OUTPUT})
endfunction()
