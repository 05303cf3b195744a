# Configures the whole project with KVR_GUI off and every lookup of Qt 6 forbidden: the configure must
# pass and generate no target of the widget layer.
#   cmake -DKVR_SOURCE=<repo> -DSCRATCH=<folder> -DGENERATOR=<generator> -P guioff_check.cmake
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${KVR_SOURCE} -B ${SCRATCH} -G ${GENERATOR} -DKVR_GUI=OFF -DKVR_TESTS=OFF
          -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "The configure with KVR_GUI=OFF failed:\n${output}")
endif()
file(READ ${SCRATCH}/build.ninja ninja)
foreach(target kvr_ui kvr_ui_testing Qt6)
  string(FIND "${ninja}" "${target}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "The build with KVR_GUI=OFF names ${target}")
  endif()
endforeach()
