# How BLATTIX is installed as a desktop program: the binary, menu entry, icons, manual page and
# software-centre data, the uninstall, checks of those files, and the Debian package.

# One id names the AppStream component, the desktop entry and the icons, so that software centres,
# menus and the window manager find the same files.
set(BLATTIX_APP_ID "org.example.blattix")
set(BLATTIX_DIST_DIR "${PROJECT_SOURCE_DIR}/dist")
set(BLATTIX_DESKTOP_FILE "${BLATTIX_DIST_DIR}/${BLATTIX_APP_ID}.desktop")
set(BLATTIX_METAINFO_FILE "${BLATTIX_DIST_DIR}/${BLATTIX_APP_ID}.metainfo.xml")
set(BLATTIX_ICON_SVG "${PROJECT_SOURCE_DIR}/resources/blattix.svg")
set(BLATTIX_ICON_SIZES 48 64 128 256)

include("${CMAKE_CURRENT_LIST_DIR}/BlattixUninstall.cmake")
install(TARGETS blattix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The program can name its desktop entry from this (QGuiApplication::setDesktopFileName).
target_compile_definitions(blattix PRIVATE BLATTIX_DESKTOP_ID="${BLATTIX_APP_ID}")
# A desktop notice shows the icon installed below, found by its name; its test compares the name with
# the desktop entry's.
target_compile_definitions(blattix_notify PRIVATE BLATTIX_ICON_NAME="${BLATTIX_APP_ID}")
if(TARGET test_desktop_notice)
    target_compile_definitions(test_desktop_notice PRIVATE BLATTIX_DESKTOP_FILE="${BLATTIX_DESKTOP_FILE}")
endif()
# Relocations read-only before the program starts (Debian's hardening default).
target_link_options(blattix PRIVATE LINKER:-z,relro LINKER:-z,now)

# The icon as PNG pictures for menus that take no SVG, painted from the SVG at build time by a small Qt
# program of our own (off screen, no display needed).
add_executable(blattix_render_icon "${BLATTIX_DIST_DIR}/render_icon.cpp")
target_link_libraries(blattix_render_icon PRIVATE Qt6::Gui Qt6::Svg)
set(BLATTIX_ICON_DIR "${PROJECT_BINARY_DIR}/icons/hicolor")
set(icon_arguments)
set(icon_files)
foreach(size IN LISTS BLATTIX_ICON_SIZES)
    set(png "${BLATTIX_ICON_DIR}/${size}x${size}/apps/${BLATTIX_APP_ID}.png")
    list(APPEND icon_arguments ${size} "${png}")
    list(APPEND icon_files "${png}")
endforeach()
set(icon_folders ${icon_files})
list(TRANSFORM icon_folders REPLACE "/[^/]+$" "")
list(JOIN BLATTIX_ICON_SIZES ", " icon_sizes_text)
add_custom_command(OUTPUT ${icon_files}
                   COMMAND "${CMAKE_COMMAND}" -E make_directory ${icon_folders}
                   COMMAND blattix_render_icon "${BLATTIX_ICON_SVG}" ${icon_arguments}
                   DEPENDS blattix_render_icon "${BLATTIX_ICON_SVG}"
                   COMMENT "Painting the icon at ${icon_sizes_text} pixels"
                   VERBATIM)

# Debian keeps manual pages and changelogs compressed, without a time stamp in the gzip header.
set(BLATTIX_MAN_PAGE "${PROJECT_BINARY_DIR}/man/blattix.1.gz")
set(BLATTIX_CHANGELOG "${PROJECT_BINARY_DIR}/doc/changelog.gz")
foreach(pair "blattix.1|${BLATTIX_MAN_PAGE}" "changelog|${BLATTIX_CHANGELOG}")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 source)
    list(GET pair 1 packed)
    string(REGEX REPLACE "\\.gz$" "" plain "${packed}")
    add_custom_command(OUTPUT "${packed}"
                       COMMAND "${CMAKE_COMMAND}" -E copy "${BLATTIX_DIST_DIR}/${source}" "${plain}"
                       COMMAND gzip -9 -n -f "${plain}"
                       DEPENDS "${BLATTIX_DIST_DIR}/${source}"
                       VERBATIM)
endforeach()
add_custom_target(blattix_install_files ALL DEPENDS ${icon_files} "${BLATTIX_MAN_PAGE}" "${BLATTIX_CHANGELOG}")
# `cmake --install` after a build of the program alone (scripts/run) finds every file it installs.
add_dependencies(blattix blattix_install_files)

install(FILES "${BLATTIX_DESKTOP_FILE}" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${BLATTIX_ICON_SVG}" RENAME "${BLATTIX_APP_ID}.svg"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
foreach(size IN LISTS BLATTIX_ICON_SIZES)
    install(FILES "${BLATTIX_ICON_DIR}/${size}x${size}/apps/${BLATTIX_APP_ID}.png"
            DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps")
endforeach()
install(FILES "${BLATTIX_METAINFO_FILE}" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES "${BLATTIX_MAN_PAGE}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${BLATTIX_DIST_DIR}/copyright" "${BLATTIX_CHANGELOG}" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
# The program is installed without its debugging symbols, as a distribution installs it; the build
# keeps them. (`cmake --install --strip` strips as well; a second strip changes nothing.)
if(CMAKE_STRIP)
    install(CODE "
        execute_process(COMMAND \"${CMAKE_STRIP}\"
                        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/blattix\"
                        COMMAND_ERROR_IS_FATAL ANY)
    ")
endif()
# The hourly user units go to lib/systemd/user under the prefix, where systemd looks for those of
# packages: BlattixSystemd.cmake, which also names the program where this build installs it.

# The validators run with the other tests, found on PATH when the tests run (scripts/deps --test
# installs them). Any hint of desktop-file-validate fails the entry; appstreamcli runs strict (infos
# and warnings fail too) and offline.
add_test(NAME desktop_entry_valid COMMAND desktop-file-validate "${BLATTIX_DESKTOP_FILE}")
set_tests_properties(desktop_entry_valid PROPERTIES FAIL_REGULAR_EXPRESSION ": (error|warning|hint):")
add_test(NAME metainfo_valid COMMAND appstreamcli validate --no-net --strict --explain "${BLATTIX_METAINFO_FILE}")

# `cmake --install` into a scratch root: a stripped program, and every file in the install manifest.
add_test(NAME install_tree
         COMMAND "${PROJECT_SOURCE_DIR}/tests/check_install.sh" "${PROJECT_BINARY_DIR}"
                 "${PROJECT_BINARY_DIR}/install_tree-scratch")
set_tests_properties(install_tree PROPERTIES RESOURCE_LOCK install_manifest_Unspecified)

include("${CMAKE_CURRENT_LIST_DIR}/BlattixSystemd.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/BlattixPackage.cmake")
