# Adds src/<name> for each named module, in the given order; a module that
# is not there stops the configuration.
function(talmora_add_modules)
  foreach(m IN LISTS ARGN)
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/src/${m}/CMakeLists.txt)
      message(FATAL_ERROR "module ${m}: src/${m}/CMakeLists.txt is missing")
    endif()
    add_subdirectory(src/${m})
  endforeach()
endfunction()

# talmora_library(<name> SOURCES <files...> [BUILT_SOMETIMES <files...>]):
# the static library of one folder under src/, each source named (relative
# to the folder, or a generated file by its absolute path), with the
# folder's include/ as its public headers. An empty list, a listed file that
# is not there, or a .cpp of the folder that no list names stops the
# configuration, so a source added on one branch cannot silently drop out of
# the build on another. BUILT_SOMETIMES names the folder's sources that it
# adds itself (target_sources) only where the system offers what they need.
function(talmora_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;BUILT_SOMETIMES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "library ${name}: unexpected arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "library ${name}: no sources listed")
  endif()
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  set(known)
  foreach(s IN LISTS arg_SOURCES arg_BUILT_SOMETIMES)
    if(IS_ABSOLUTE ${s})
      set(p ${s})
    else()
      set(p ${dir}/${s})
    endif()
    if(NOT EXISTS ${p})
      message(FATAL_ERROR "library ${name}: ${s} is listed but not there")
    endif()
    list(APPEND known ${p})
  endforeach()
  file(GLOB_RECURSE present ${dir}/*.cpp)
  foreach(p IN LISTS present)
    if(NOT p IN_LIST known)
      file(RELATIVE_PATH rel ${dir} ${p})
      message(FATAL_ERROR "library ${name}: ${rel} is in the folder but in no source list")
    endif()
  endforeach()
  add_library(${name} STATIC ${arg_SOURCES})
  target_include_directories(${name} PUBLIC ${dir}/include)
endfunction()

# Adds every direct sub-folder of <dir> that has a CMakeLists.txt.
function(talmora_add_subdirs dir)
  file(GLOB children RELATIVE ${CMAKE_SOURCE_DIR}/${dir} ${CMAKE_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(c IN LISTS children)
    if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/${c}/CMakeLists.txt)
      add_subdirectory(${dir}/${c})
    endif()
  endforeach()
endfunction()

# talmora_unit_test(<module> <sources...>): one gtest executable per module,
# named test_<module>, each test registered with CTest (on Linux).
function(talmora_unit_test module)
  if(NOT ARGN OR NOT TARGET ${module})
    return()
  endif()
  add_executable(test_${module} ${ARGN})
  target_link_libraries(test_${module} PRIVATE ${module} GTest::gtest_main GTest::gmock)
  # The Windows build's tests run under Wine from the Linux build's CTest.
  if(NOT WIN32)
    gtest_discover_tests(test_${module} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
  endif()
endfunction()
