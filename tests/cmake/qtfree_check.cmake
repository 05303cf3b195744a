# Configures tests/cmake/qtfree once for each case into one scratch folder (the compiler is detected
# once) and checks that the configure fails exactly for the cases whose Qt-free targets reach Qt, with
# the link chain in its message.
#   cmake -DKVR_SOURCE=<repo> -DSCRATCH=<folder> -DGENERATOR=<generator> -P qtfree_check.cmake
set(cases
    # case           expected: PASS or the chain the message must show
    "clean|PASS"
    "qt_layer|PASS"
    "direct|kvr_plain -> Qt6::Core"
    "indirect|kvr_plain -> kvr_bridge -> Qt6::Core"
    "link_only|kvr_plain -> Qt6::Core"
    "alias|kvr_plain -> kvr::bridge -> kvr_bridge -> Qt6::Core"
    "through_qt_layer|kvr_plain -> kvr_ui"
    "library_file|kvr_plain -> /usr/lib/x86_64-linux-gnu/libQt6Core.so.6"
    "program|kvr_program -> kvr_plain -> kvr_bridge -> Qt6::Core")
set(failures "")
foreach(entry ${cases})
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 case)
  list(GET fields 1 expected)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${KVR_SOURCE}/tests/cmake/qtfree -B ${SCRATCH} -G ${GENERATOR}
            -DKVR_SOURCE=${KVR_SOURCE} -DCASE=${case}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(REGEX REPLACE "[ \t\r\n]+" " " flat "${output}")
  if(expected STREQUAL "PASS")
    if(NOT result EQUAL 0)
      string(APPEND failures "\n${case}: the configure failed although no Qt-free target links Qt:\n${output}")
    endif()
  elseif(result EQUAL 0)
    string(APPEND failures "\n${case}: the configure passed although ${expected}")
  else()
    string(FIND "${flat}" "Qt-free targets link Qt:" header)
    string(FIND "${flat}" " ${expected} " at)
    if(header EQUAL -1 OR at LESS header)
      string(APPEND failures "\n${case}: the failure does not show the chain ${expected}:\n${output}")
    endif()
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "The Qt-free check passed every case.")
