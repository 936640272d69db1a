# Checks of the tree itself, run by ctest beside the tests: the layering of src/ and the include circles of
# src/shell (label layering), and the formatting of every C++ file (label style). Each has a self-test that
# shows it fails on a fixture that breaks its rule.
set(_brelta_checks "${PROJECT_SOURCE_DIR}/scripts/checks")

brelta_layering_rules(_brelta_layering_rules)
add_test(NAME check_layering COMMAND "${_brelta_checks}/layering" "${PROJECT_SOURCE_DIR}/src" ${_brelta_layering_rules})
add_test(NAME check_layering_selftest COMMAND "${_brelta_checks}/selftest" layering)
# The tree check reads every include under src/; beside a full parallel test run it has taken two minutes.
set_tests_properties(check_layering check_layering_selftest PROPERTIES LABELS layering TIMEOUT 300)
# No circle of includes among the shell's files: the parts the delegate joins reach it through AppShell.
add_test(NAME check_include_cycles COMMAND "${_brelta_checks}/include-cycles" "${PROJECT_SOURCE_DIR}/src" shell)
add_test(NAME check_include_cycles_selftest COMMAND "${_brelta_checks}/selftest" include-cycles)
set_tests_properties(check_include_cycles check_include_cycles_selftest PROPERTIES LABELS layering TIMEOUT 60)

find_program(BRELTA_CLANG_FORMAT clang-format)
if(NOT BRELTA_CLANG_FORMAT)
    message(WARNING "clang-format is missing (scripts/setup-deps installs it): the style check will fail.")
endif()
add_test(NAME check_format COMMAND "${_brelta_checks}/format" "${PROJECT_SOURCE_DIR}")
add_test(NAME check_format_selftest COMMAND "${_brelta_checks}/selftest" format)
set_tests_properties(check_format check_format_selftest PROPERTIES LABELS style TIMEOUT 120)

# What `cmake --install` gives a user's desktop (label install): needs desktop-file-utils and appstream.
add_test(NAME check_install COMMAND "${_brelta_checks}/install" "${PROJECT_BINARY_DIR}")
set_tests_properties(check_install PROPERTIES LABELS install TIMEOUT 120)

# Everything scripts/run and scripts/test call is installed by scripts/setup-deps (label install).
add_test(NAME check_commands COMMAND "${_brelta_checks}/commands" "${PROJECT_SOURCE_DIR}")
add_test(NAME check_commands_selftest COMMAND "${_brelta_checks}/selftest" commands)
set_tests_properties(check_commands check_commands_selftest PROPERTIES LABELS install TIMEOUT 60)
