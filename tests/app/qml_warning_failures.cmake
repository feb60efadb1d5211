# Runs the Qt Quick test runner on the planted files of qml_planted/ and checks that a QML warning
# that a module is not installed fails the run, in a case and while a file's items are made, that a
# TypeError of a binding fails its case, in the case and as its items are torn down, that a
# binding loop fails its case, that a picture asked of no image provider fails its case, and that a
# file without such a warning passes.
# -DRUNNER=<zavrin_qml_tests> -DPLANTED=<folder of the planted files>
# run_planted(<file> <expect failure> <line the output holds> [<words that name the warning>])
function(run_planted file expect_failure expected_line)
  set(named_by "is not installed")
  if(ARGC GREATER 3)
    set(named_by "${ARGV3}")
  endif()
  execute_process(COMMAND "${RUNNER}" -input "${PLANTED}/${file}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(expect_failure AND result EQUAL 0)
    message(FATAL_ERROR "${file}: the run passed despite the planted warning\n${output}${errors}")
  endif()
  if(NOT expect_failure AND NOT result EQUAL 0)
    message(FATAL_ERROR "${file}: the run failed (${result})\n${output}${errors}")
  endif()
  if(expected_line)
    string(FIND "${output}" "${expected_line}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${file}: no line \"${expected_line}\"\n${output}${errors}")
    endif()
  endif()
  string(FIND "${output}" "${named_by}" named)
  if(expect_failure AND named EQUAL -1)
    message(FATAL_ERROR "${file}: the failure does not say \"${named_by}\"\n${output}${errors}")
  endif()
endfunction()

run_planted(tst_warning_inside_a_case.qml TRUE
  "FAIL!  : zavrin_qml::PlantedWarningInsideACase::test_loads_a_file_whose_module_is_missing() QML warning:")
run_planted(tst_warning_while_made.qml TRUE "FAIL!  : QML warning outside a test function:")
run_planted(tst_no_warning.qml FALSE "")
run_planted(tst_type_error_inside_a_case.qml TRUE
  "FAIL!  : zavrin_qml::PlantedTypeErrorInsideACase::test_binds_a_property_of_null() QML warning:"
  "TypeError: Cannot read property 'width' of null")
run_planted(tst_type_error_at_teardown.qml TRUE
  "FAIL!  : zavrin_qml::PlantedTypeErrorAtTeardown::test_the_watched_item_goes_first() QML warning:"
  "TypeError: Cannot read property 'width' of null")
run_planted(tst_binding_loop_inside_a_case.qml TRUE
  "FAIL!  : zavrin_qml::PlantedBindingLoopInsideACase::test_binds_two_properties_to_each_other() QML warning:"
  "Binding loop detected")
run_planted(tst_image_of_no_provider.qml TRUE
  "FAIL!  : zavrin_qml::PlantedImageOfNoProvider::test_shows_a_picture_nobody_serves() QML warning:"
  "Invalid image provider")
