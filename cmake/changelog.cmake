# cmake -DIN=... -DOUT=... -DVERSION=... -DGZIP=... -P changelog.cmake
#
# Writes changelog.gz for the package from packaging/changelog. A build at
# another version than the changelog's newest entry (a test release, or a
# release whose entry is not written yet) gets an entry saying so on top,
# so that the package never claims another version's notes as its own.
file(READ "${IN}" text)
if(NOT text MATCHES "^talmora-transfer \\(([^)]+)\\) [^;]+; urgency=[a-z]+\n")
  message(FATAL_ERROR "${IN}: the first line is no Debian changelog entry")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  string(REGEX MATCH "\n -- ([^\n]*[^ ])  " _ "${text}")
  set(who "${CMAKE_MATCH_1}")
  string(TIMESTAMP when "%a, %d %b %Y %H:%M:%S +0000" UTC)
  set(text "talmora-transfer (${VERSION}) UNRELEASED; urgency=medium

  * A build at version ${VERSION}, whose notes are not written yet.

 -- ${who}  ${when}

${text}")
endif()
get_filename_component(dir "${OUT}" DIRECTORY)
file(WRITE "${dir}/changelog" "${text}")
execute_process(COMMAND "${GZIP}" -9n -c "${dir}/changelog" OUTPUT_FILE "${OUT}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${dir}/changelog")
endif()
