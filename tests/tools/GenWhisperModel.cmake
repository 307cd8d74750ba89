# Runs gen-whisper-model with each command line of the table below in an empty folder and fails
# when its exit code, where its usage goes, or the files it leaves differ from the table.
#   cmake -DTOOL=<gen-whisper-model> -DWORK_DIR=<scratch folder> -P GenWhisperModel.cmake
# Each case: name | arguments (","-separated) | exit code ("nonzero" for any failure) |
#            where the usage goes (stdout, stderr, none) | the files left in the folder
set(cases
  "help|--help|0|stdout|"
  "short help|-h|0|stdout|"
  "help after a file name|out.bin,--help|0|stdout|"
  "no argument||nonzero|stderr|"
  "unknown option|--out,x.bin|nonzero|stderr|"
  "unknown argument after the file name|out.bin,--seed=3|nonzero|none|"
  "a file name|out.bin|0|none|out.bin")

set(problems "")
foreach(case IN LISTS cases)
  string(REGEX MATCH "^([^|]*)\\|([^|]*)\\|([^|]*)\\|([^|]*)\\|([^|]*)$" fields "${case}")
  set(name "${CMAKE_MATCH_1}")
  string(REPLACE "," ";" arguments "${CMAKE_MATCH_2}")
  set(expected_exit "${CMAKE_MATCH_3}")
  set(usage_on "${CMAKE_MATCH_4}")
  set(expected_files "${CMAKE_MATCH_5}")

  file(REMOVE_RECURSE "${WORK_DIR}")
  file(MAKE_DIRECTORY "${WORK_DIR}")
  execute_process(COMMAND "${TOOL}" ${arguments} WORKING_DIRECTORY "${WORK_DIR}"
    RESULT_VARIABLE exit OUTPUT_VARIABLE out ERROR_VARIABLE err)
  file(GLOB left RELATIVE "${WORK_DIR}" "${WORK_DIR}/*" "${WORK_DIR}/.*")
  string(JOIN "," left "${left}")

  if(expected_exit STREQUAL "nonzero" AND (exit EQUAL 0 OR NOT exit MATCHES "^[0-9]+$"))
    string(APPEND problems "${name}: exit ${exit}, expected a failure\n")
  elseif(NOT expected_exit STREQUAL "nonzero" AND NOT exit STREQUAL expected_exit)
    string(APPEND problems "${name}: exit ${exit}, expected ${expected_exit}\n")
  endif()
  foreach(stream stdout stderr)
    set(text "${out}")
    if(stream STREQUAL "stderr")
      set(text "${err}")
    endif()
    string(FIND "${text}" "usage: gen-whisper-model OUT.bin" at)
    if(stream STREQUAL usage_on AND at EQUAL -1)
      string(APPEND problems "${name}: no usage on ${stream}\n")
    elseif(NOT stream STREQUAL usage_on AND NOT at EQUAL -1)
      string(APPEND problems "${name}: usage on ${stream}\n")
    endif()
  endforeach()
  if(NOT left STREQUAL expected_files)
    string(APPEND problems "${name}: left '${left}', expected '${expected_files}'\n")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")

if(problems)
  message(FATAL_ERROR "${problems}")
endif()
