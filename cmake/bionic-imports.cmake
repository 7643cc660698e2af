# On the 32-bit ARM glibc build: the command's objects may import only C library
# functions that Bionic provides for arm at API 19, and the check itself must
# catch one that Bionic lacks.
add_test(NAME bionic_imports
  COMMAND ${CMAKE_SOURCE_DIR}/tools/check-bionic-imports.sh $<TARGET_OBJECTS:readonly_probe>
  COMMAND_EXPAND_LISTS)
add_test(NAME bionic_imports_checker
  COMMAND ${CMAKE_SOURCE_DIR}/tests/tools/check_bionic_imports_test.sh)
set_tests_properties(bionic_imports bionic_imports_checker PROPERTIES
  ENVIRONMENT "NM=${CMAKE_NM};CXX=${CMAKE_CXX_COMPILER}")
