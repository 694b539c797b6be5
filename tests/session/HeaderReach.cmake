# Fails when a header reaches, directly or through other headers, a project
# header of a forbidden folder. Runs the preprocessor alone (-M) on a unit
# that includes only the header.
#   cmake -DCOMPILER=<c++> -DHEADER=<include as written> -DINCLUDES=<dir|dir|...>
#         -DFORBIDDEN=<regex over the reached paths> -DWORK=<scratch folder> -P HeaderReach.cmake
foreach(_var COMPILER HEADER INCLUDES FORBIDDEN WORK)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "HeaderReach: ${_var} is not set")
  endif()
endforeach()

string(REPLACE "|" ";" _dirs "${INCLUDES}")
set(_flags)
foreach(_dir IN LISTS _dirs)
  list(APPEND _flags "-I${_dir}")
endforeach()

file(MAKE_DIRECTORY "${WORK}")
string(MAKE_C_IDENTIFIER "${HEADER}" _name)
set(_unit "${WORK}/${_name}.cpp")
file(WRITE "${_unit}" "#include \"${HEADER}\"\n")
execute_process(COMMAND "${COMPILER}" -std=c++20 -M ${_flags} "${_unit}"
  RESULT_VARIABLE _result OUTPUT_VARIABLE _deps ERROR_VARIABLE _errors)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "HeaderReach: ${HEADER} does not preprocess:\n${_errors}")
endif()

string(REGEX REPLACE "[ \t\r\n\\\\]+" ";" _deps "${_deps}")
set(_reached)
foreach(_dep IN LISTS _deps)
  if(_dep MATCHES "${FORBIDDEN}")
    list(APPEND _reached "${_dep}")
  endif()
endforeach()
if(_reached)
  list(JOIN _reached "\n  " _text)
  message(FATAL_ERROR "${HEADER} reaches headers it must not:\n  ${_text}")
endif()
message(STATUS "${HEADER} reaches no header matching ${FORBIDDEN}")
