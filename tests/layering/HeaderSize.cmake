# Fails when a header, with everything it includes, preprocesses to more than
# its budget: a unit that includes only the header, run through the
# preprocessor alone (-E -P, no line markers) with the flags of a target that
# uses it. Prints the size either way.
#   cmake -DCOMPILER=<c++> -DHEADER=<include as written> -DINCLUDES=<dir|dir|...>
#         -DDEFINES=<NAME|NAME=value|...> -DBUDGET=<bytes> -DWORK=<scratch folder> -P HeaderSize.cmake
cmake_minimum_required(VERSION 3.25)

foreach(_var COMPILER HEADER INCLUDES BUDGET WORK)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "HeaderSize: ${_var} is not set")
  endif()
endforeach()

string(REPLACE "|" ";" _dirs "${INCLUDES}")
list(FILTER _dirs EXCLUDE REGEX "^$")
list(TRANSFORM _dirs PREPEND "-I")
string(REPLACE "|" ";" _defines "${DEFINES}")
list(FILTER _defines EXCLUDE REGEX "^$")
list(TRANSFORM _defines PREPEND "-D")

file(MAKE_DIRECTORY "${WORK}")
string(MAKE_C_IDENTIFIER "${HEADER}" _name)
set(_unit "${WORK}/${_name}.cpp")
set(_output "${WORK}/${_name}.ii")
file(WRITE "${_unit}" "#include \"${HEADER}\"\n")
execute_process(COMMAND "${COMPILER}" -std=c++20 -fPIC -E -P ${_dirs} ${_defines} "${_unit}" -o "${_output}"
  RESULT_VARIABLE _result ERROR_VARIABLE _errors)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "HeaderSize: ${HEADER} does not preprocess:\n${_errors}")
endif()

file(SIZE "${_output}" _bytes)
if(_bytes GREATER BUDGET)
  message(FATAL_ERROR "${HEADER} preprocesses to ${_bytes} bytes, over its budget of "
    "${BUDGET} bytes: it now includes more than it did; include the heavy header in the sources that need it "
    "and name its classes in the header (see ui/charts/ChartKit.h)")
endif()
message(STATUS "${HEADER} preprocesses to ${_bytes} bytes, within ${BUDGET} bytes")
