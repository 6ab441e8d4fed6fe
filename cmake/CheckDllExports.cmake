# Usage: cmake -DOBJDUMP=... -DLIBRARY=... -DEXPORTS=Name,Name,... -P CheckDllExports.cmake
# Fails unless the DLL exports exactly the names given, undecorated, as the C calling
# convention exports them (a __stdcall function would show as Name@bytes on i686).
execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} cannot read ${LIBRARY}")
endif()
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)+" table "${dump}")
string(REGEX MATCHALL "\t\\[ *[0-9]+\\] [^\n]+" names "${table}")
list(TRANSFORM names REPLACE "\t\\[ *[0-9]+\\] " "")
string(REPLACE "," ";" EXPORTS "${EXPORTS}")
list(SORT names)
list(SORT EXPORTS)
if(NOT names STREQUAL EXPORTS)
    message(FATAL_ERROR "${LIBRARY} exports \"${names}\", expected \"${EXPORTS}\"")
endif()
