# The hourly pass without a desktop: a systemd user service and timer, installed for every user
# (`systemctl --user enable --now blattix-stuendlich.timer`). The service names the program where
# this build installs it; the file in dist/ names the Debian package's /usr/bin/blattix.
set(BLATTIX_UNIT_NAME "blattix-stuendlich")
set(BLATTIX_UNIT_SOURCE "${BLATTIX_DIST_DIR}/${BLATTIX_UNIT_NAME}")
# The watch of the input folder, a service of its own (`systemctl --user enable --now
# blattix-ueberwachen.service`), the other way to run BLATTIX unattended.
set(BLATTIX_WATCH_UNIT_NAME "blattix-ueberwachen")
set(BLATTIX_WATCH_UNIT_SOURCE "${BLATTIX_DIST_DIR}/${BLATTIX_WATCH_UNIT_NAME}")
# Both once more as templates, one instance per profile of the settings file
# (`systemctl --user enable --now blattix-ueberwachen@Fax.service`, `blattix-stuendlich@Fax.timer`).
set(BLATTIX_SERVICES ${BLATTIX_UNIT_NAME} ${BLATTIX_WATCH_UNIT_NAME} ${BLATTIX_UNIT_NAME}@ ${BLATTIX_WATCH_UNIT_NAME}@)
set(BLATTIX_TIMERS ${BLATTIX_UNIT_NAME} ${BLATTIX_UNIT_NAME}@)

# The service gets its program's path when the prefix is known, at install time: cpack installs into
# /usr, `cmake --install` into /usr/local unless told otherwise. It is written into the build folder
# first (a folder per destination: cpack and an install may run at once) and installed from there like
# any file, so that install_manifest.txt lists it.
foreach(unit IN LISTS BLATTIX_SERVICES)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${BLATTIX_DIST_DIR}/${unit}.service")
    install(CODE "
        string(MD5 destination \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
        set(staged \"${PROJECT_BINARY_DIR}/systemd-install/\${destination}/${unit}.service\")
        file(READ \"${BLATTIX_DIST_DIR}/${unit}.service\" service)
        string(REPLACE \"ExecStart=/usr/bin/blattix \"
                       \"ExecStart=\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/blattix \" service \"\${service}\")
        file(WRITE \"\${staged}\" \"\${service}\")
        file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/user\" TYPE FILE FILES \"\${staged}\"
             PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    ")
endforeach()
foreach(unit IN LISTS BLATTIX_TIMERS)
    install(FILES "${BLATTIX_DIST_DIR}/${unit}.timer" DESTINATION "lib/systemd/user")
endforeach()

# systemd-analyze checks that the program exists: the test's copy starts the one just built. The man
# page is not installed while testing. A template is checked as an instance, with its specifiers.
find_program(BLATTIX_SYSTEMD_ANALYZE systemd-analyze)
if(BLATTIX_SYSTEMD_ANALYZE)
    set(units "${PROJECT_BINARY_DIR}/systemd-test")
    set(checked)
    foreach(unit IN LISTS BLATTIX_SERVICES)
        file(READ "${BLATTIX_DIST_DIR}/${unit}.service" service)
        string(REPLACE "ExecStart=/usr/bin/blattix " "ExecStart=$<TARGET_FILE:blattix> " service "${service}")
        file(GENERATE OUTPUT "${units}/${unit}.service" CONTENT "${service}")
        string(REGEX REPLACE "@$" "@Fax" instance "${unit}")
        list(APPEND checked "${units}/${instance}.service")
    endforeach()
    foreach(unit IN LISTS BLATTIX_TIMERS)
        file(GENERATE OUTPUT "${units}/${unit}.timer" INPUT "${BLATTIX_DIST_DIR}/${unit}.timer")
        string(REGEX REPLACE "@$" "@Fax" instance "${unit}")
        list(APPEND checked "${units}/${instance}.timer")
    endforeach()
    set(runtime "${units}/runtime")
    file(MAKE_DIRECTORY "${runtime}")
    file(CHMOD "${runtime}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    add_test(NAME systemd_units_valid
             COMMAND "${BLATTIX_SYSTEMD_ANALYZE}" --user --man=no verify ${checked})
    # Any complaint fails, not only those that change the exit status.
    set_tests_properties(systemd_units_valid PROPERTIES
        ENVIRONMENT "XDG_RUNTIME_DIR=${runtime}" FAIL_REGULAR_EXPRESSION "${BLATTIX_UNIT_NAME}|${BLATTIX_WATCH_UNIT_NAME}|[Ww]arning|rror")
endif()
