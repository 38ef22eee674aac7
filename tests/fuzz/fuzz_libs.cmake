# Instrumented copies of module libraries for the fuzz targets: the same
# sources compiled again with coverage and sanitizers, so the fuzzer sees
# inside them. Each copy is made once, by whichever fuzz folder asks first.
# Every folder under tests/fuzz includes this file.
set(TALMORA_FUZZ_LIB_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
set(TALMORA_FUZZ_EXE_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)

# talmora_fuzz_lib(<module> <link libraries...>): defines <module>_fuzzlib.
function(talmora_fuzz_lib module)
  if(TARGET ${module}_fuzzlib OR NOT TARGET ${module})
    return()
  endif()
  get_target_property(dir ${module} SOURCE_DIR)
  get_target_property(sources ${module} SOURCES)
  set(abs)
  foreach(s IN LISTS sources)
    if(IS_ABSOLUTE ${s})
      list(APPEND abs ${s})
    else()
      list(APPEND abs ${dir}/${s})
    endif()
  endforeach()
  add_library(${module}_fuzzlib STATIC ${abs})
  # The module's own include folders too (a build's folder such as
  # util's posix/include), as the module itself compiles with them.
  target_include_directories(${module}_fuzzlib PUBLIC ${dir}/include $<TARGET_PROPERTY:${module},INCLUDE_DIRECTORIES>
                             PRIVATE ${dir})
  target_compile_options(${module}_fuzzlib PRIVATE ${TALMORA_FUZZ_LIB_FLAGS})
  target_link_libraries(${module}_fuzzlib PUBLIC ${ARGN})
endfunction()

# The desk library's copy; its PNG library is found again here because the
# imported target of the module's folder is not visible from the fuzz folders.
function(talmora_fuzz_desk_lib)
  pkg_check_modules(DESK_FUZZ_SPNG REQUIRED IMPORTED_TARGET spng)
  talmora_fuzz_lib(desk util_fuzzlib OpenSSL::Crypto nlohmann_json::nlohmann_json Threads::Threads PkgConfig::DESK_FUZZ_SPNG)
endfunction()

function(talmora_fuzz_all_libs)
  talmora_fuzz_lib(util OpenSSL::Crypto PkgConfig::SODIUM nlohmann_json::nlohmann_json Threads::Threads)
  talmora_fuzz_lib(http util_fuzzlib Threads::Threads Boost::headers)
endfunction()

# talmora_fuzz_target(<name> <source> <libraries...>)
function(talmora_fuzz_target name source)
  add_executable(${name} ${source})
  target_compile_options(${name} PRIVATE ${TALMORA_FUZZ_EXE_FLAGS})
  target_link_options(${name} PRIVATE ${TALMORA_FUZZ_EXE_FLAGS})
  target_link_libraries(${name} PRIVATE ${ARGN})
endfunction()
