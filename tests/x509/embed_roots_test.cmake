# Checks tools/embed-roots.cmake: the real table embeds, a changed anchor stops
# the build, a missing one is left out with a note, and a folder replaces the
# table in name order.
#   cmake -DSOURCE=<repo> -DWORK=<scratch folder> -P embed_roots_test.cmake

set(script ${SOURCE}/tools/embed-roots.cmake)
set(table ${SOURCE}/src/x509/roots/roots.tsv)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/roots)
file(GLOB anchors ${SOURCE}/src/x509/roots/*.der)
file(COPY ${anchors} DESTINATION ${WORK}/roots)

function(embed expect_ok dir)
  execute_process(COMMAND ${CMAKE_COMMAND} -DOUT=${WORK}/out.cpp -DROOTS_DIR=${dir} ${ARGN}
                          -P ${script}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expect_ok AND NOT rc EQUAL 0)
    message(FATAL_ERROR "embedding ${dir} failed: ${err}")
  elseif(NOT expect_ok AND rc EQUAL 0)
    message(FATAL_ERROR "embedding ${dir} should have failed")
  endif()
  set(embed_output "${out}${err}" PARENT_SCOPE)
endfunction()

function(expect_count n)
  file(STRINGS ${WORK}/out.cpp line REGEX "kBuiltinRootCount = ")
  if(NOT line MATCHES "= ${n}[^0-9]")
    message(FATAL_ERROR "expected ${n} anchors, generated: ${line}")
  endif()
endfunction()

list(LENGTH anchors present)
embed(TRUE ${WORK}/roots -DTABLE=${table})
expect_count(${present})

# One anchor fewer: still builds, and says which one is missing.
file(GLOB fourth ${WORK}/roots/04-*.der)
file(RENAME ${fourth} ${WORK}/fourth.der)
embed(TRUE ${WORK}/roots -DTABLE=${table})
math(EXPR fewer "${present} - 1")
expect_count(${fewer})
if(NOT embed_output MATCHES "root 4 .* missing")
  message(FATAL_ERROR "no note about the missing anchor: ${embed_output}")
endif()

# The same anchor one byte longer: refused.
file(READ ${WORK}/fourth.der bytes HEX)
string(APPEND bytes "00")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${bytes}")
execute_process(COMMAND printf "${escaped}" OUTPUT_FILE ${fourth})
embed(FALSE ${WORK}/roots -DTABLE=${table})
if(NOT embed_output MATCHES "expected 856 bytes")
  message(FATAL_ERROR "no reason given for the refusal: ${embed_output}")
endif()

# A folder without table: every file, in name order.
file(REMOVE ${fourth})
embed(TRUE ${WORK}/roots)
expect_count(${fewer})
file(REMOVE_RECURSE ${WORK})
