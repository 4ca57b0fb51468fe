# blattix_add_test(NAME SOURCES src... [LIBS lib...])
# A Qt Test executable registered with CTest, run on the offscreen platform with its own
# settings, config and state (pass log) folders so that no test sees the user's files or a display.
function(blattix_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBS})
    target_compile_definitions(${name} PRIVATE
        BLATTIX_CORPUS_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures/pdf-edge"
        BLATTIX_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
    add_test(NAME ${name} COMMAND ${name})
    # Qt wants a private runtime folder; the test gets its own.
    set(runtime "${CMAKE_CURRENT_BINARY_DIR}/${name}-runtime")
    file(MAKE_DIRECTORY "${runtime}")
    file(CHMOD "${runtime}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_RUNTIME_DIR=${runtime};XDG_CONFIG_HOME=${CMAKE_CURRENT_BINARY_DIR}/${name}-config;XDG_STATE_HOME=${CMAKE_CURRENT_BINARY_DIR}/${name}-state;LC_ALL=C.UTF-8"
        TIMEOUT 600)
endfunction()
