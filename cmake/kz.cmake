# Helpers shared by every folder's CMakeLists.txt.
#
# Product sources are collected from the src/ folders and compiled three ways:
#   dll    - everything, freestanding, into kz000k_32.dll
#   x86    - everything, into the static library `kz` linked by the 32-bit tests
#   native - the PORTABLE sources only (code not tied to 32-bit words), into `kz`
#            with sanitizers, for tests and fuzzers
#   release - the PORTABLE sources, optimised without sanitizers, for the tools
#            users run (kzverify) and the benchmarks

# kz_library(name [DEPENDS lower ...] [PORTABLE a.cpp ...] [X86 b.cpp ...] [DLL c.cpp ...])
#   One folder of product code as its own library `kz_<name>`, built with the
#   product flags and linked to the libraries of the folders below it.
#   PORTABLE: builds in every flavour
#   X86:      tied to 32-bit words (record layouts, x86 calling conventions)
#   DLL:      only in the freestanding DLL (C runtime shims)
#   In the dll flavour the library is an OBJECT library whose objects the DLL
#   takes; elsewhere a static library (an interface library when the flavour
#   leaves it no sources).
function(kz_library name)
  cmake_parse_arguments(A "" "" "DEPENDS;PORTABLE;X86;DLL" ${ARGN})
  set(sources ${A_PORTABLE})
  if(KZ_FLAVOR STREQUAL "x86" OR KZ_FLAVOR STREQUAL "dll")
    list(APPEND sources ${A_X86})
  endif()
  if(KZ_FLAVOR STREQUAL "dll")
    list(APPEND sources ${A_DLL})
  endif()
  set(target kz_${name})
  set(deps)
  foreach(d ${A_DEPENDS})
    list(APPEND deps kz_${d})
  endforeach()
  if(NOT sources)
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${deps})
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
  else()
    if(KZ_FLAVOR STREQUAL "dll")
      add_library(${target} OBJECT ${sources})
      target_compile_options(${target} PRIVATE ${KZ_PRODUCT_FLAGS} ${KZ_DLL_FLAGS})
      target_compile_definitions(${target} PUBLIC KZ_DLL=1)
    else()
      add_library(${target} STATIC ${sources})
      target_compile_options(${target} PRIVATE ${KZ_PRODUCT_FLAGS})
    endif()
    target_link_libraries(${target} PUBLIC ${deps})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_compile_definitions(${target} PUBLIC $<$<STREQUAL:${KZ_FLAVOR},x86>:KZ_X86=1>
                                                $<$<STREQUAL:${KZ_FLAVOR},native>:KZ_NATIVE=1>)
  endif()
  set_property(GLOBAL APPEND PROPERTY KZ_LIBRARIES ${target})
endfunction()

# kz_trust_data(variant ROOTS_DIR dir [TABLE roots.tsv] PUBLISHER name COUNTRY cc
#               [PUBLISHER_KEYS file] [DENY_LIST file])
#   The trust anchors and the publisher policy one build of the loader embeds,
#   as the object library kz_trust_<variant>. With TABLE the anchors are the
#   table's files present in ROOTS_DIR, checked by length and SHA-1; without it
#   every *.der of ROOTS_DIR in name order. PUBLISHER_KEYS and DENY_LIST (empty:
#   none) are the key pins and the deny list, checked line by line. Generated
#   at configure time; a changed, added or removed file re-runs the generator
#   on the next build.
function(kz_trust_data variant)
  cmake_parse_arguments(A "" "ROOTS_DIR;TABLE;PUBLISHER;COUNTRY;PUBLISHER_KEYS;DENY_LIST" "" ${ARGN})
  set(out ${CMAKE_BINARY_DIR}/trust/${variant})
  file(MAKE_DIRECTORY ${out})
  set(roots_script ${PROJECT_SOURCE_DIR}/tools/embed-roots.cmake)
  set(policy_script ${PROJECT_SOURCE_DIR}/tools/embed-policy)
  set(table_arg)
  if(A_TABLE)
    set(table_arg -DTABLE=${A_TABLE})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${A_TABLE})
  endif()
  file(GLOB roots_files CONFIGURE_DEPENDS ${A_ROOTS_DIR}/*.der)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${roots_script} ${policy_script})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DOUT=${out}/builtin_roots_data.cpp -DROOTS_DIR=${A_ROOTS_DIR}
            ${table_arg} -P ${roots_script}
    RESULT_VARIABLE roots_result)
  if(NOT roots_result EQUAL 0)
    message(FATAL_ERROR "kz: the trust anchors of ${variant} could not be embedded (see above)")
  endif()
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${policy_script} ${out}/builtin_policy_data.cpp
            ${A_PUBLISHER} ${A_COUNTRY}
    RESULT_VARIABLE policy_result)
  if(NOT policy_result EQUAL 0)
    message(FATAL_ERROR "kz: the publisher policy of ${variant} could not be embedded (see above)")
  endif()
  message(STATUS "kz: ${variant} loader: anchors from ${A_ROOTS_DIR}; publisher policy "
                 "CN=O=\"${A_PUBLISHER}\", C=${A_COUNTRY}")
  set(lists_script ${PROJECT_SOURCE_DIR}/tools/embed-trust-lists)
  set(lists_args)
  if(A_PUBLISHER_KEYS)
    list(APPEND lists_args --keys ${A_PUBLISHER_KEYS})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${A_PUBLISHER_KEYS})
  endif()
  if(A_DENY_LIST)
    list(APPEND lists_args --deny ${A_DENY_LIST})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${A_DENY_LIST})
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${lists_script})
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${lists_script} ${out}/builtin_trust_lists_data.cpp ${lists_args}
    RESULT_VARIABLE lists_result OUTPUT_VARIABLE lists_said)
  if(NOT lists_result EQUAL 0)
    message(FATAL_ERROR "kz: the key pins or deny list of ${variant} could not be embedded (see above)")
  endif()
  string(REPLACE "\n" ";" lists_said "${lists_said}")
  foreach(line IN LISTS lists_said)
    if(line)
      message(STATUS "kz: ${variant} loader: ${line}")
    endif()
  endforeach()
  set(target kz_trust_${variant})
  add_library(${target} OBJECT ${out}/builtin_roots_data.cpp ${out}/builtin_policy_data.cpp
                               ${out}/builtin_trust_lists_data.cpp)
  target_link_libraries(${target} PRIVATE kz_verify)
  target_compile_options(${target} PRIVATE ${KZ_PRODUCT_FLAGS})
  if(KZ_FLAVOR STREQUAL "dll")
    target_compile_options(${target} PRIVATE ${KZ_DLL_FLAGS})
  endif()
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

# kz_test(name SOURCES a.cpp ... [X86_ONLY] [NATIVE_ONLY] [NEEDS_DLL] [LABELS ...]
#         [REQUIRES fixture ...])
#   A GoogleTest executable linked with the product library and the host
#   simulator. X86_ONLY tests are skipped in the native build, NATIVE_ONLY ones
#   (long runs of portable code, which qemu-i386 would make slow) in the x86
#   build. NEEDS_DLL tests
#   receive the path of the built kz000k_32.dll in KZ_DLL_PATH, and of the
#   test-PKI builds beside it in KZ_TESTPKI_DLL_PATH and KZ_TESTPOLICY_DLL_PATH. REQUIRES names CTest
#   fixtures (tests that make what these need) that run first.
function(kz_test name)
  cmake_parse_arguments(A "X86_ONLY;NATIVE_ONLY;NEEDS_DLL" "" "SOURCES;LABELS;REQUIRES" ${ARGN})
  if(NOT (KZ_FLAVOR STREQUAL "x86" OR KZ_FLAVOR STREQUAL "native"))
    return()
  endif()
  if(A_X86_ONLY AND NOT KZ_FLAVOR STREQUAL "x86")
    return()
  endif()
  if(A_NATIVE_ONLY AND NOT KZ_FLAVOR STREQUAL "native")
    return()
  endif()
  if(A_NEEDS_DLL AND NOT KZ_DLL_PATH)
    message(STATUS "kz: ${name} skipped: no kz000k_32.dll (set KZ_DLL_PATH)")
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE kz_test_support kz_host kz GTest::gtest_main)
  set(testpki_dll)
  set(testpolicy_dll)
  if(KZ_DLL_PATH)
    get_filename_component(dll_dir ${KZ_DLL_PATH} DIRECTORY)
    set(testpki_dll ${dll_dir}/kz000k_32_testpki.dll)
    set(testpolicy_dll ${dll_dir}/kz000k_32_testpolicy.dll)
  endif()
  target_compile_definitions(${name} PRIVATE KZ_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                              KZ_DLL_PATH="${KZ_DLL_PATH}"
                                              KZ_TESTPKI_DLL_PATH="${testpki_dll}"
                                              KZ_TESTPOLICY_DLL_PATH="${testpolicy_dll}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST
                       PROPERTIES LABELS "${A_LABELS};${KZ_FLAVOR}"
                                  FIXTURES_REQUIRED "${A_REQUIRES}")
endfunction()

# kz_fuzz(name SOURCES ... [RUNS n] [MAX_LEN n] [SEEDS dir ...]): a libFuzzer target
# (native flavour, clang), plus a short smoke run registered as a test. A
# folder corpus/<name> beside the CMakeLists.txt, when present, seeds it, as
# do the SEEDS folders (read only).
function(kz_fuzz name)
  cmake_parse_arguments(A "" "RUNS;MAX_LEN" "SOURCES;SEEDS" ${ARGN})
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
  set(seed ${A_SEEDS})
  if(EXISTS ${corpus})
    list(APPEND seed ${corpus})
  endif()
  # libFuzzer writes new inputs into the first folder: keep that in the build
  # tree so the committed seed corpus stays as it is.
  set(scratch ${CMAKE_CURRENT_BINARY_DIR}/${name}-scratch)
  file(MAKE_DIRECTORY ${scratch})
  add_test(NAME ${name}_smoke
           COMMAND ${name} -runs=${A_RUNS} -seed=1 -max_len=${A_MAX_LEN} ${scratch} ${seed})
  set_tests_properties(${name}_smoke PROPERTIES LABELS "fuzz;native" TIMEOUT 300)
endfunction()
