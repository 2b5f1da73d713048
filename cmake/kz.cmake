# Helpers shared by every folder's CMakeLists.txt.
#
# Product sources are collected from the src/ folders and compiled three ways:
#   dll    - everything, freestanding, into kz000k_32.dll
#   x86    - everything, into the static library `kz` linked by the 32-bit tests
#   native - the PORTABLE sources only (code not tied to 32-bit words), into `kz`
#            with sanitizers, for tests, fuzzers and benchmarks

# kz_sources(PORTABLE a.cpp ... X86 b.cpp ... DLL c.cpp ...)
#   PORTABLE: builds in every flavour
#   X86:      tied to 32-bit words (record layouts, x86 calling conventions)
#   DLL:      only in the freestanding DLL (C runtime shims)
function(kz_sources)
  cmake_parse_arguments(A "" "" "PORTABLE;X86;DLL" ${ARGN})
  foreach(kind PORTABLE X86 DLL)
    foreach(f ${A_${kind}})
      get_filename_component(abs ${f} ABSOLUTE)
      set_property(GLOBAL APPEND PROPERTY KZ_${kind}_SOURCES ${abs})
    endforeach()
  endforeach()
endfunction()

# kz_host_sources(PORTABLE ... X86 ...): the host simulator library (hosted C++).
function(kz_host_sources)
  cmake_parse_arguments(A "" "" "PORTABLE;X86" ${ARGN})
  foreach(kind PORTABLE X86)
    foreach(f ${A_${kind}})
      get_filename_component(abs ${f} ABSOLUTE)
      set_property(GLOBAL APPEND PROPERTY KZ_HOST_${kind}_SOURCES ${abs})
    endforeach()
  endforeach()
endfunction()

# kz_test(name SOURCES a.cpp ... [X86_ONLY] [NEEDS_DLL] [LABELS ...])
#   A GoogleTest executable linked with the product library and the host
#   simulator. X86_ONLY tests are skipped in the native build. NEEDS_DLL tests
#   receive the path of the built kz000k_32.dll in KZ_DLL_PATH.
function(kz_test name)
  cmake_parse_arguments(A "X86_ONLY;NEEDS_DLL" "" "SOURCES;LABELS" ${ARGN})
  if(NOT (KZ_FLAVOR STREQUAL "x86" OR KZ_FLAVOR STREQUAL "native"))
    return()
  endif()
  if(A_X86_ONLY AND NOT KZ_FLAVOR STREQUAL "x86")
    return()
  endif()
  if(A_NEEDS_DLL AND NOT KZ_DLL_PATH)
    message(STATUS "kz: ${name} skipped: no kz000k_32.dll (set KZ_DLL_PATH)")
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE kz_test_support kz_host kz GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE KZ_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                              KZ_DLL_PATH="${KZ_DLL_PATH}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST
                       PROPERTIES LABELS "${A_LABELS};${KZ_FLAVOR}")
endfunction()

# kz_fuzz(name SOURCES ... [RUNS n] [MAX_LEN n]): a libFuzzer target (native flavour, clang),
# plus a short smoke run registered as a test. A folder corpus/<name> beside
# the CMakeLists.txt, when present, seeds it.
function(kz_fuzz name)
  cmake_parse_arguments(A "" "RUNS;MAX_LEN" "SOURCES" ${ARGN})
  if(NOT KZ_FLAVOR STREQUAL "native" OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  if(NOT A_RUNS)
    set(A_RUNS 20000)
  endif()
  if(NOT A_MAX_LEN)
    set(A_MAX_LEN 4096)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE kz_host kz)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  set(seed)
  if(EXISTS ${corpus})
    set(seed ${corpus})
  endif()
  # libFuzzer writes new inputs into the first folder: keep that in the build
  # tree so the committed seed corpus stays as it is.
  set(scratch ${CMAKE_CURRENT_BINARY_DIR}/${name}-scratch)
  file(MAKE_DIRECTORY ${scratch})
  add_test(NAME ${name}_smoke
           COMMAND ${name} -runs=${A_RUNS} -seed=1 -max_len=${A_MAX_LEN} ${scratch} ${seed})
  set_tests_properties(${name}_smoke PROPERTIES LABELS "fuzz;native" TIMEOUT 300)
endfunction()
