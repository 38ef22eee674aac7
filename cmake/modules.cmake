# Adds src/<name> for each named module that exists, in the given order.
function(talmora_add_modules)
  foreach(m IN LISTS ARGN)
    if(EXISTS ${CMAKE_SOURCE_DIR}/src/${m}/CMakeLists.txt)
      add_subdirectory(src/${m})
    endif()
  endforeach()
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
# named test_<module>, each test registered with CTest.
function(talmora_unit_test module)
  if(NOT ARGN OR NOT TARGET ${module})
    return()
  endif()
  add_executable(test_${module} ${ARGN})
  target_link_libraries(test_${module} PRIVATE ${module} GTest::gtest_main GTest::gmock)
  gtest_discover_tests(test_${module} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
endfunction()
