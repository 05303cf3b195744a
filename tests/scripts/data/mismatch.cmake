# The driver run on a script whose expected output is wrong must fail with status 1 and print the
# differing line as a diff. Variables: DRIVER, FOLDER, SCRIPT.
execute_process(COMMAND ${DRIVER} --folder ${FOLDER} ${SCRIPT}
                RESULT_VARIABLE Status OUTPUT_VARIABLE Out ERROR_VARIABLE Err)
if(NOT Status EQUAL 1)
  message(FATAL_ERROR "exit status ${Status}, wanted 1\n${Out}${Err}")
endif()
string(FIND "${Out}" "@@ -1,6 +1,6 @@\n -- The expected output beside this script is wrong on purpose.\n > SELECT 1 AS One\n One\n-2\n+1\n (1 row)\n" Found)
if(Found EQUAL -1)
  message(FATAL_ERROR "the diff is missing or wrong:\n${Out}${Err}")
endif()
