# How BLATTIX is installed as a desktop program: menu entry, icon and software-centre data beside
# the binary (which app/CMakeLists.txt installs), checks of those files, and the Debian package.

# One id names the AppStream component and the desktop entry, so that software centres and the
# window manager find the same file.
set(BLATTIX_APP_ID "org.example.blattix")
set(BLATTIX_DIST_DIR "${PROJECT_SOURCE_DIR}/dist")
set(BLATTIX_DESKTOP_FILE "${BLATTIX_DIST_DIR}/${BLATTIX_APP_ID}.desktop")
set(BLATTIX_METAINFO_FILE "${BLATTIX_DIST_DIR}/${BLATTIX_APP_ID}.metainfo.xml")

# The program can name its desktop entry from this (QGuiApplication::setDesktopFileName).
target_compile_definitions(blattix PRIVATE BLATTIX_DESKTOP_ID="${BLATTIX_APP_ID}")

install(FILES "${BLATTIX_DESKTOP_FILE}" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${PROJECT_SOURCE_DIR}/resources/blattix.svg"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
install(FILES "${BLATTIX_METAINFO_FILE}" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES "${BLATTIX_DIST_DIR}/copyright" DESTINATION "${CMAKE_INSTALL_DOCDIR}")

# The validators run with the other tests, found on PATH when the tests run (scripts/deps --test
# installs them). Any hint of desktop-file-validate fails the entry; appstreamcli runs strict (infos
# and warnings fail too) and offline.
add_test(NAME desktop_entry_valid COMMAND desktop-file-validate "${BLATTIX_DESKTOP_FILE}")
set_tests_properties(desktop_entry_valid PROPERTIES FAIL_REGULAR_EXPRESSION ": (error|warning|hint):")
add_test(NAME metainfo_valid COMMAND appstreamcli validate --no-net --strict --explain "${BLATTIX_METAINFO_FILE}")

include("${CMAKE_CURRENT_LIST_DIR}/BlattixSystemd.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/BlattixPackage.cmake")
