# Included from tests/: every fuzz target also builds with a plain main that
# runs its seed corpus, so the seeds are regression tests of the normal suite.
file(GLOB VELK_FUZZERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/*_fuzzer.cpp)
foreach(source IN LISTS VELK_FUZZERS)
  get_filename_component(name ${source} NAME_WE)
  string(REGEX REPLACE "_fuzzer$" "" corpus ${name})
  add_executable(${name}_replay ${source} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_include_directories(${name}_replay PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/fuzz)
  target_link_libraries(${name}_replay PRIVATE velk_static)
  add_test(NAME fuzz_seeds_${corpus}
    COMMAND ${name}_replay ${PROJECT_SOURCE_DIR}/fuzz/corpus/${corpus})
endforeach()
