# Runs TOOL and fails unless what it writes is the file PAGE, byte for byte.
execute_process(COMMAND ${TOOL} OUTPUT_VARIABLE made RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TOOL} failed (${status})")
endif()
file(READ ${PAGE} kept)
if(NOT made STREQUAL kept)
  message(FATAL_ERROR "${PAGE} differs from the tables: run ${TOOL} > ${PAGE}")
endif()
