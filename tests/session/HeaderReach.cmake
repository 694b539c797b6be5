# What a header reaches, directly or through other headers, on a unit that
# includes only the header:
# - with FORBIDDEN, fails when it reaches a project header of a forbidden
#   folder (the preprocessor alone, -M);
# - with BUDGET, fails when the header with all it includes preprocesses to
#   more bytes than that (-E -P, no line markers), and prints the size.
#   cmake -DCOMPILER=<c++> -DHEADER=<include as written> -DINCLUDES=<dir|dir|...>
#         [-DDEFINES=<NAME|NAME=value|...>] [-DFORBIDDEN=<regex over the reached paths>]
#         [-DBUDGET=<bytes>] -DWORK=<scratch folder> -P HeaderReach.cmake
cmake_minimum_required(VERSION 3.25)

foreach(_var COMPILER HEADER INCLUDES WORK)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "HeaderReach: ${_var} is not set")
  endif()
endforeach()

string(REPLACE "|" ";" _flags "${INCLUDES}")
list(FILTER _flags EXCLUDE REGEX "^$")
list(TRANSFORM _flags PREPEND "-I")
string(REPLACE "|" ";" _defines "${DEFINES}")
list(FILTER _defines EXCLUDE REGEX "^$")
list(TRANSFORM _defines PREPEND "-D")
list(APPEND _flags ${_defines})

file(MAKE_DIRECTORY "${WORK}")
string(MAKE_C_IDENTIFIER "${HEADER}" _name)
set(_unit "${WORK}/${_name}.cpp")
file(WRITE "${_unit}" "#include \"${HEADER}\"\n")

if(DEFINED FORBIDDEN)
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
endif()

if(DEFINED BUDGET)
  set(_output "${WORK}/${_name}.ii")
  execute_process(COMMAND "${COMPILER}" -std=c++20 -fPIC -E -P ${_flags} "${_unit}" -o "${_output}"
    RESULT_VARIABLE _result ERROR_VARIABLE _errors)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "HeaderReach: ${HEADER} does not preprocess:\n${_errors}")
  endif()
  file(SIZE "${_output}" _bytes)
  if(_bytes GREATER BUDGET)
    message(FATAL_ERROR "${HEADER} preprocesses to ${_bytes} bytes, over its budget of ${BUDGET} bytes: it now "
      "includes more than it did; include the heavy header in the sources that need it and name its classes "
      "in the header (see ui/charts/ChartKit.h)")
  endif()
  message(STATUS "${HEADER} preprocesses to ${_bytes} bytes, within ${BUDGET} bytes")
endif()
