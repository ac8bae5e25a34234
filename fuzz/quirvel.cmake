# libFuzzer target of quirvel: recognition, walks and the embedded scan,
# with quirvel's sources instrumented for coverage and the sanitizers.
get_target_property(quirvel_sources quirvel_core SOURCES)
get_target_property(quirvel_dir quirvel_core SOURCE_DIR)
list(TRANSFORM quirvel_sources PREPEND ${quirvel_dir}/)
add_executable(quirvel_fuzz ${CMAKE_CURRENT_LIST_DIR}/quirvel_fuzz.cpp ${quirvel_sources})
target_include_directories(quirvel_fuzz PRIVATE ${quirvel_dir})
target_compile_options(quirvel_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_options(quirvel_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
# The wide search is built with its instructions here too.
set_source_files_properties(${quirvel_dir}/simd_avx2.cpp PROPERTIES COMPILE_OPTIONS -mavx2)
