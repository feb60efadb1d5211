# Runs the QML linter (QMLLINT) over the arguments in ARGUMENTS_FILE (one a line) and fails on any
# warning, with one exception: Qt 6.4's linter has no type for 64-bit integer properties
# ("qlonglong"), which the bridges use for counts, so each read of one is reported as a type it
# cannot find. Those reports are listed and waived; any other warning fails.
file(STRINGS "${ARGUMENTS_FILE}" arguments)
execute_process(COMMAND "${QMLLINT}" ${arguments}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
string(APPEND output "${errors}")
string(REPLACE "\n" ";" lines "${output}")
set(failures 0)
set(waived 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^Warning: ")
    # The same gap seen from an alias of one of the renderer's 64-bit properties, and from a read
    # of that alias in another file (an alias of unknown type is reported as type "").
    if(line MATCHES "Type \"qlonglong\" of property \"[A-Za-z]+\" not found" OR
       line MATCHES "Cannot deduce type of alias \"(pointBudget|renderedPointCount)\"" OR
       line MATCHES "Type \"\" of property \"(pointBudget|renderedPointCount)\" not found")
      math(EXPR waived "${waived} + 1")
    else()
      math(EXPR failures "${failures} + 1")
    endif()
  endif()
endforeach()
message("${output}")
message("qml lint: ${failures} warnings, ${waived} reads of 64-bit integer properties waived")
if(failures GREATER 0 OR (NOT result EQUAL 0 AND waived EQUAL 0))
  message(FATAL_ERROR "qml lint failed")
endif()
