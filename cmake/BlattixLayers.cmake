# The layers test: each library includes only from the libraries it links itself, links none whose
# headers it never includes, and no two folders include from each other, directly or round about.
# A program or test may include from everything its libraries bring along.
# Call after every add_subdirectory, when all targets are known.

function(_blattix_targets_below dir out)
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        _blattix_targets_below("${sub}" below)
        list(APPEND targets ${below})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The plain target names of a link list; generator expressions (PRIVATE links of a static library show
# as $<LINK_ONLY:...>, which bring no headers) and libraries that are no targets are left out.
function(_blattix_linked_targets links out)
    set(names "")
    foreach(link IN LISTS links)
        if(NOT link MATCHES "^\\$<" AND TARGET "${link}")
            list(APPEND names "${link}")
        endif()
    endforeach()
    set(${out} ${names} PARENT_SCOPE)
endfunction()

# What a target reaches: what it links and, through each, what that one links on to its users.
function(_blattix_reached direct out)
    set(reached "")
    set(todo ${direct})
    while(todo)
        list(POP_FRONT todo target)
        if(target IN_LIST reached)
            continue()
        endif()
        list(APPEND reached "${target}")
        get_target_property(onward "${target}" INTERFACE_LINK_LIBRARIES)
        if(onward)
            _blattix_linked_targets("${onward}" onward)
            list(APPEND todo ${onward})
        endif()
    endwhile()
    set(${out} ${reached} PARENT_SCOPE)
endfunction()

function(blattix_add_layers_test)
    _blattix_targets_below("${PROJECT_SOURCE_DIR}" targets)
    set(lines "")
    foreach(target IN LISTS targets)
        get_target_property(type "${target}" TYPE)
        if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|INTERFACE_LIBRARY|EXECUTABLE)$")
            continue()
        endif()
        get_target_property(dir "${target}" SOURCE_DIR)
        file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${dir}")
        get_target_property(sources "${target}" SOURCES)
        set(files "")
        foreach(source IN LISTS sources)
            if(source MATCHES "\\.(h|cpp)$" AND NOT source MATCHES "^\\$<")
                cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${dir}" NORMALIZE)
                file(RELATIVE_PATH source "${PROJECT_SOURCE_DIR}" "${source}")
                list(APPEND files "${source}")
            endif()
        endforeach()
        if(type STREQUAL "INTERFACE_LIBRARY")
            get_target_property(links "${target}" INTERFACE_LINK_LIBRARIES)
        else()
            get_target_property(links "${target}" LINK_LIBRARIES)
        endif()
        if(NOT links)
            set(links "")
        endif()
        _blattix_linked_targets("${links}" direct)
        if(type STREQUAL "EXECUTABLE")
            _blattix_reached("${direct}" allowed)
            set(kind program)
        else()
            set(allowed ${direct})
            set(kind library)
        endif()
        list(JOIN files "," files)
        list(JOIN allowed "," allowed)
        list(JOIN direct "," direct)
        string(APPEND lines "${target}|${kind}|${folder}|${files}|${allowed}|${direct}\n")
    endforeach()
    set(data "${PROJECT_BINARY_DIR}/layers.txt")
    file(WRITE "${data}" "${lines}")
    add_test(NAME test_layers
        COMMAND "${CMAKE_COMMAND}" -DLAYERS=${data} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -P "${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake")

    # The check itself, on a small tree of three folders (tests/fixtures/layers): low/ below mid/ below
    # top/, and low/back.h, which includes from mid/, for the circle. case|what its output must say.
    set(cases
        "agree|Includes and links agree"
        "unlinked|mid/mid.h includes low/low.h, but lib_mid does not link lib_low"
        "unused|lib_top links lib_low, but includes none of its headers"
        "unreached|top/top.cpp includes mid/mid.h, but nothing prog links brings lib_mid along"
        "circle|circle: low/ includes from mid/ \\(low/back.h includes mid/mid.h\\)")
    set(fixtures "${PROJECT_SOURCE_DIR}/tests/fixtures/layers")
    foreach(case IN LISTS cases)
        string(REPLACE "|" ";" case "${case}")
        list(GET case 0 name)
        list(GET case 1 says)
        add_test(NAME test_layers_${name}
            COMMAND "${CMAKE_COMMAND}" -DLAYERS=${fixtures}/${name}.txt -DSOURCE_DIR=${fixtures}
                -P "${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake")
        # A folder that only leads into a circle (top/) is not on it.
        set_tests_properties(test_layers_${name} PROPERTIES
            PASS_REGULAR_EXPRESSION "${says}" FAIL_REGULAR_EXPRESSION "circle: top/")
    endforeach()
endfunction()
