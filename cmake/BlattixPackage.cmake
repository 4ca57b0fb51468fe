# The Debian package: `cpack --config build/CPackConfig.cmake -G DEB`, run from any folder, gives
# build/blattix_<version>_<arch>.deb.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME blattix)
set(CPACK_PACKAGE_VENDOR "BLATTIX-Team")
set(CPACK_PACKAGE_CONTACT "BLATTIX-Team <team@blattix.example>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://blattix.example/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "PDF-Dateien in TIFF umwandeln / convert PDF files into TIFF")
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)
# Without this, cpack writes the package and its staging folder _CPack_Packages/ into the folder it is
# started from, which is the clone when it is run as the README shows.
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}")
# Every file of ours belongs to the one component "Unspecified". Naming it makes cpack keep its list of
# files in install_manifest_Unspecified.txt: a plain install of the whole project would write the
# package's /usr paths over the build's install_manifest.txt, which lists what `cmake --install` put
# under /usr/local and which the README's uninstall reads.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};Unspecified;/")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# CPack puts the summary first and indents this below it, turning empty lines into " .".
set(CPACK_PACKAGE_DESCRIPTION [[BLATTIX wandelt jede PDF-Datei eines Eingabeordners in eine gleichnamige
TIFF-Datei im Ausgabeordner um, in 24-Bit-Farbe oder in Schwarzweiß mit
G4-Faxkompression. Die Seiten berechnet Ghostscript. Der Eingabeordner kann
auch einmal pro Stunde selbsttätig konvertiert werden.

BLATTIX turns every PDF file in an input folder into a TIFF file of the same
name in an output folder, in 24-bit colour or in black and white with G4 fax
compression. Ghostscript renders the pages. The input folder can also be
converted on its own once an hour. The user interface is in German.]])

# dpkg-shlibdeps finds the libraries the binary links (Qt, libtiff, qpdf, ...). What it cannot see:
# Ghostscript, which is started as a program, and the Qt SVG plugins that load the program's
# SVG pictures and icon at run time.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ghostscript, libqt6svg6")

set(CPACK_SOURCE_GENERATOR TXZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git(/|$)" "/\\.cache/" "/build[^/]*/")

include(CPack)

# Builds the package from the built tree into a scratch folder and inspects what it holds.
add_test(NAME debian_package
         COMMAND "${PROJECT_SOURCE_DIR}/tests/check_debian_package.sh"
                 "${PROJECT_BINARY_DIR}" "${PROJECT_BINARY_DIR}/debian_package-scratch"
                 "${PROJECT_VERSION}" "${BLATTIX_APP_ID}" "${PROJECT_SOURCE_DIR}")
# The install check writes the same list of files.
set_tests_properties(debian_package PROPERTIES TIMEOUT 600 RESOURCE_LOCK install_manifest_Unspecified)
