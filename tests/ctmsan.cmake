# Native constant-time check under MemorySanitizer (ctmsan.cpp), for the paths
# valgrind cannot run. Built only in a MemorySanitizer build of the
# deliverables (FLATCRYPT_MSAN, clang), where it is the only test.
add_executable(ctmsan ${CMAKE_CURRENT_LIST_DIR}/ctmsan.cpp)
set_target_properties(ctmsan PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
target_include_directories(ctmsan PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/host ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(ctmsan PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(ctmsan deliverables)
find_program(FLATCRYPT_LLVM_SYMBOLIZER NAMES llvm-symbolizer-${CMAKE_CXX_COMPILER_VERSION_MAJOR} llvm-symbolizer
             HINTS /usr/lib/llvm-14/bin)
add_test(NAME ctmsan COMMAND ctmsan)
set_tests_properties(ctmsan PROPERTIES ENVIRONMENT
  "FLATCRYPT_LIB_DIR=${CMAKE_BINARY_DIR}/lib;MSAN_SYMBOLIZER_PATH=${FLATCRYPT_LLVM_SYMBOLIZER}")
