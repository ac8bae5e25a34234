# libFuzzer target of vosk's input scripts: parse, record, parse again, with
# the launcher's units instrumented for coverage and the sanitizers.
get_target_property(vosk_host_sources vosk_host SOURCES)
get_target_property(vosk_host_dir vosk_host SOURCE_DIR)
list(TRANSFORM vosk_host_sources PREPEND ${vosk_host_dir}/)
add_executable(vosk_script_fuzz ${CMAKE_CURRENT_LIST_DIR}/vosk_script_fuzz.cpp
               ${PROJECT_SOURCE_DIR}/tests/host/script_round_trip.cpp ${vosk_host_sources})
target_include_directories(vosk_script_fuzz PRIVATE ${vosk_host_dir} ${PROJECT_SOURCE_DIR}
                           ${PROJECT_SOURCE_DIR}/tests/host)
target_compile_definitions(vosk_script_fuzz PRIVATE VOSK_VERSION="${PROJECT_VERSION}")
find_package(SDL2 REQUIRED)
find_package(PNG REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
target_link_libraries(vosk_script_fuzz PRIVATE machine SDL2::SDL2 PNG::PNG nlohmann_json::nlohmann_json)
target_compile_options(vosk_script_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_options(vosk_script_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
