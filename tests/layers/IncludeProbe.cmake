# Preprocesses a file holding one include with the include directories in DIRS (separated by
# "|"); EXPECT says whether the header must be found or refused as missing.
#   cmake -DCXX=... -DNAME=... -DINCLUDE=... -DEXPECT=found|refused -DDIRS=... -P IncludeProbe.cmake
string(REPLACE "|" ";" dirs "${DIRS}")
set(flags)
foreach(dir IN LISTS dirs)
    list(APPEND flags "-I${dir}")
endforeach()
set(probe "${CMAKE_CURRENT_BINARY_DIR}/include-probe-${NAME}.cpp")
file(WRITE "${probe}" "#include \"${INCLUDE}\"\n")
execute_process(COMMAND "${CXX}" -std=c++20 -E ${flags} "${probe}" -o /dev/null
    RESULT_VARIABLE result ERROR_VARIABLE errors)
file(REMOVE "${probe}")
string(REGEX MATCH "[^\n]*(${INCLUDE}: No such file or directory|'${INCLUDE}' file not found)"
    missing "${errors}")
if(EXPECT STREQUAL "refused" AND missing)
    message(STATUS "refused as it should be: ${missing}")
elseif(EXPECT STREQUAL "found" AND result EQUAL 0)
    message(STATUS "found: ${INCLUDE}")
else()
    message(FATAL_ERROR "${INCLUDE} should be ${EXPECT} (exit ${result}):\n${errors}")
endif()
