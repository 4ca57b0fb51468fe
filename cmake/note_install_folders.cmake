# Run by `cmake --install` before it installs anything: notes each folder of BLATTIX_INSTALL_FOLDERS,
# and each of their parents, that is not there yet (as install_manifest.txt names files, without
# DESTDIR), so that the uninstall removes what the install made and nothing that was there before.
# Earlier installs' notes are kept: a folder they made is there now, but still theirs.
if(CMAKE_INSTALL_COMPONENT)
    set(notes "${BLATTIX_BUILD_DIR}/install_folders_${CMAKE_INSTALL_COMPONENT}.txt")
else()
    set(notes "${BLATTIX_BUILD_DIR}/install_folders.txt")
endif()
set(made)
if(EXISTS "${notes}")
    file(STRINGS "${notes}" made)
endif()
foreach(folder IN LISTS BLATTIX_INSTALL_FOLDERS)
    if(NOT IS_ABSOLUTE "${folder}")
        set(folder "${CMAKE_INSTALL_PREFIX}/${folder}")
    endif()
    cmake_path(NORMAL_PATH folder)
    string(REGEX REPLACE "(.)/$" "\\1" folder "${folder}") # no trailing separator
    while(NOT folder STREQUAL "/" AND NOT folder STREQUAL "" AND NOT EXISTS "$ENV{DESTDIR}${folder}")
        list(APPEND made "${folder}")
        cmake_path(GET folder PARENT_PATH folder)
    endwhile()
endforeach()
list(REMOVE_DUPLICATES made)
list(JOIN made "\n" text)
file(WRITE "${notes}" "${text}\n")
