# Unity builds: a target's sources are compiled BATCH at a time as one translation unit, so the headers
# they share are parsed and their inline code generated once per batch instead of once per file. A
# file whose file-local names (anonymous namespace, static) clash with a file of its batch is listed
# in APART: the APART files form batches of their own. One that clashes there too is listed in SKIP
# and compiled on its own. Precompiled headers: PCH names the headers most of the target's files
# include (system ones as <name>, the project's from the repo root), parsed once per target instead of
# once per translation unit. scripts/build-nounity.sh builds without either, which shows a file that
# misses an include.
#   kvr_unity(target BATCH n [APART file...] [SKIP file...] [PCH header...])
function(kvr_unity target)
  cmake_parse_arguments(ARG "" "BATCH" "APART;SKIP;PCH" ${ARGN})
  if(KVR_UNITY)
    set(apart "")
    set(skip "")
    foreach(file ${ARG_APART})
      get_filename_component(file ${file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      list(APPEND apart ${file})
    endforeach()
    foreach(file ${ARG_SKIP})
      get_filename_component(file ${file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      list(APPEND skip ${file})
    endforeach()
    # Batches by hand (GROUP mode), so that the APART files batch among themselves; a file in no
    # group is compiled on its own.
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    get_target_property(sources ${target} SOURCES)
    set(count_main 0)
    set(count_apart 0)
    foreach(source ${sources})
      get_filename_component(file ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      if(NOT file MATCHES "\\.cpp$" OR file IN_LIST skip)
        continue()
      endif()
      set(series main)
      if(file IN_LIST apart)
        set(series apart)
      endif()
      math(EXPR batch "${count_${series}} / ${ARG_BATCH}")
      math(EXPR count_${series} "${count_${series}} + 1")
      set_source_files_properties(${source} PROPERTIES UNITY_GROUP ${series}${batch})
    endforeach()
  endif()
  if(KVR_PCH AND ARG_PCH)
    set(headers "")
    foreach(header ${ARG_PCH})
      if(header MATCHES "^<")
        list(APPEND headers "${header}")
      else()
        list(APPEND headers "${PROJECT_SOURCE_DIR}/${header}")
      endif()
    endforeach()
    target_precompile_headers(${target} PRIVATE ${headers})
  endif()
endfunction()

# The headers a test program that names PCH headers precompiles before those.
set(KVR_TEST_PCH <gtest/gtest.h> <gmock/gmock.h> <algorithm> <cstdint> <cstring> <filesystem> <fstream>
    <functional> <map> <memory> <set> <string> <utility> <vector>)

# One library per source folder: every .cpp of the folder, headers reached from the repo root.
#   kvr_add_library(name DEPS lib... [UNITY_BATCH n] [UNITY_APART file...] [UNITY_SKIP file...]
#                   [PCH header...])
function(kvr_add_library name)
  cmake_parse_arguments(ARG "" "UNITY_BATCH" "DEPS;UNITY_APART;UNITY_SKIP;PCH" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    if(NOT ARG_UNITY_BATCH)
      set(ARG_UNITY_BATCH 8)
    endif()
    kvr_unity(${name} BATCH ${ARG_UNITY_BATCH} APART ${ARG_UNITY_APART} SKIP ${ARG_UNITY_SKIP} PCH ${ARG_PCH})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# Registers the GoogleTest program target with CTest as SHARDS entries <target>.<i>of<n> (just <target>
# when there is one): each is one process running every n-th case (GTEST_TOTAL_SHARDS /
# GTEST_SHARD_INDEX), so a case costs no process start of its own. Each suite named in ALONE (a long
# run) is left out of the shards and gets its own entry <target>.<suite>. Entries run in the target's
# binary folder.
#   kvr_add_test_entries(target [SHARDS n] [ALONE suite...])
function(kvr_add_test_entries target)
  cmake_parse_arguments(ARG "" "SHARDS" "ALONE" ${ARGN})
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 1)
  endif()
  set(filter "")
  foreach(suite ${ARG_ALONE})
    add_test(NAME ${target}.${suite} COMMAND ${target} --gtest_filter=${suite}.*)
    # Started before the shards, so that a long run does not end the test phase alone.
    set_tests_properties(${target}.${suite} PROPERTIES TIMEOUT 300 COST 1000)
    string(APPEND filter ":${suite}.*")
  endforeach()
  set(args "")
  if(filter)
    string(SUBSTRING "${filter}" 1 -1 filter)
    set(args --gtest_filter=-${filter})
  endif()
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(index RANGE ${last})
    math(EXPR number "${index} + 1")
    set(entry ${target})
    if(ARG_SHARDS GREATER 1)
      set(entry ${target}.${number}of${ARG_SHARDS})
    endif()
    add_test(NAME ${entry} COMMAND ${target} ${args})
    set_tests_properties(${entry} PROPERTIES TIMEOUT 300
                         ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${index}")
  endforeach()
endfunction()

# One test program per source folder: every .cpp of the test folder, registered as kvr_add_test_entries
# does.
#   kvr_add_test(name LIBS lib... [SHARDS n] [ALONE suite...] [UNITY_BATCH n] [UNITY_APART file...]
#                [UNITY_SKIP file...] [PCH header...])
function(kvr_add_test name)
  cmake_parse_arguments(ARG "" "SHARDS;UNITY_BATCH" "LIBS;ALONE;UNITY_APART;UNITY_SKIP;PCH" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE KVR_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
  if(NOT ARG_UNITY_BATCH)
    set(ARG_UNITY_BATCH 16)
  endif()
  # The headers of the test framework and the standard library alone do not pay for a precompiled
  # header; the engine's headers do.
  if(ARG_PCH)
    list(PREPEND ARG_PCH ${KVR_TEST_PCH})
  endif()
  kvr_unity(${name} BATCH ${ARG_UNITY_BATCH} APART ${ARG_UNITY_APART} SKIP ${ARG_UNITY_SKIP} PCH ${ARG_PCH})
  kvr_add_test_entries(${name} SHARDS ${ARG_SHARDS} ALONE ${ARG_ALONE})
endfunction()
