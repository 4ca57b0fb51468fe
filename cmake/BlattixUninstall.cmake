# The uninstall of `cmake --install`: `cmake -P build/uninstall.cmake` (as root for /usr/local, or with
# the same DESTDIR as the install) removes every file that install_manifest.txt lists and then, once
# empty, the folders the install made. Folders that were there before it stay. Included before any
# other install rule, since the folders are noted before the first file goes in.

# Every folder that an install rule of ours writes into, relative to the prefix.
set(BLATTIX_INSTALL_FOLDERS
    "${CMAKE_INSTALL_BINDIR}"
    "${CMAKE_INSTALL_DATADIR}/applications"
    "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps"
    "${CMAKE_INSTALL_DATADIR}/metainfo"
    "${CMAKE_INSTALL_MANDIR}/man1"
    "${CMAKE_INSTALL_DOCDIR}"
    "lib/systemd/user")
foreach(size IN LISTS BLATTIX_ICON_SIZES)
    list(APPEND BLATTIX_INSTALL_FOLDERS "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps")
endforeach()

install(CODE "set(BLATTIX_INSTALL_FOLDERS \"${BLATTIX_INSTALL_FOLDERS}\")
              set(BLATTIX_BUILD_DIR \"${PROJECT_BINARY_DIR}\")")
install(SCRIPT "${CMAKE_CURRENT_LIST_DIR}/note_install_folders.cmake")
configure_file("${CMAKE_CURRENT_LIST_DIR}/uninstall.cmake.in" "${PROJECT_BINARY_DIR}/uninstall.cmake" @ONLY)
