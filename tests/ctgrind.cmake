# Constant-time check (ctgrind.cpp) under valgrind memcheck; registered with
# CTest only where valgrind and its client-request headers exist, and never in a
# sanitizer build (valgrind and ASan do not mix).
find_program(VALGRIND_EXECUTABLE valgrind)
find_path(VALGRIND_INCLUDE_DIR valgrind/memcheck.h)
if(VALGRIND_EXECUTABLE AND VALGRIND_INCLUDE_DIR AND NOT FLATCRYPT_SANITIZE)
  add_executable(ctgrind ${CMAKE_CURRENT_SOURCE_DIR}/ctgrind.cpp)
  set_target_properties(ctgrind PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(ctgrind PRIVATE ${VALGRIND_INCLUDE_DIR})
  target_link_libraries(ctgrind PRIVATE flatcrypt_host)
  target_compile_options(ctgrind PRIVATE -O1 -g)
  add_test(NAME ctgrind COMMAND ${VALGRIND_EXECUTABLE} --quiet --error-limit=no --num-callers=8
           --suppressions=${CMAKE_CURRENT_SOURCE_DIR}/ctgrind.supp
           $<TARGET_FILE:ctgrind>)
  set_tests_properties(ctgrind PROPERTIES ENVIRONMENT "FLATCRYPT_LIB_DIR=${CMAKE_BINARY_DIR}/lib")
endif()
