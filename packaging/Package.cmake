# The Debian package: `make package` (cpack -G DEB in the build folder) turns the install
# rules of this Release build into orvan_<version>-1_amd64.deb. Its files are the build's
# own artefacts, installed under /usr; the run-time dependencies are read from the
# binaries by dpkg-shlibdeps.

include (GNUInstallDirs)
set (orvan_packaging_dir "${CMAKE_CURRENT_LIST_DIR}")
# Debian names the documents' folder after the package, in lower case.
set (orvan_doc_dir "${CMAKE_INSTALL_DATADIR}/doc/orvan")

# What ships is linked stripped in a Release build, as Debian ships binaries; the package
# then carries the build's own files, unchanged. Tests and benchmarks keep their symbols.
# Their relocations are resolved at load and then made read-only, as Debian's hardening
# flags link them (linking only: the compiled code, and so the audio, is unchanged).
set (orvan_shipped_binaries Orvan_VST3 Orvan_Standalone Orvan_LV2 orvan-render)
foreach (shipped IN LISTS orvan_shipped_binaries)
    if (TARGET ${shipped})
        target_link_options (${shipped} PRIVATE $<$<CONFIG:Release>:-s> -Wl,-z,relro -Wl,-z,now)
    endif ()
endforeach ()

# What Debian expects beside the programs: a menu entry for the standalone application with
# its icon in the hicolor theme, the AppStream description software centres read, manual pages
# and the package's documents, compressed where Debian compresses them. All of it is named
# after the application's AppStream id. The documents belong to the package only, not to a
# user's own install.
set (orvan_app_id "com.zandl_audio.Orvan")
install (FILES "${orvan_packaging_dir}/${orvan_app_id}.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install (FILES "${orvan_packaging_dir}/${orvan_app_id}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install (FILES "${orvan_packaging_dir}/icons/${orvan_app_id}.svg"
         DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
foreach (size IN ITEMS 16 32 48 64 128 256)
    install (FILES "${orvan_packaging_dir}/icons/${size}x${size}/${orvan_app_id}.png"
             DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps")
endforeach ()
install (FILES "${orvan_packaging_dir}/copyright" "${PROJECT_SOURCE_DIR}/README.md"
         DESTINATION "${orvan_doc_dir}" COMPONENT docs)
# The changelog and the AppStream description keep the release history, naming each release
# themselves: their newest entry has to be this version.
file (STRINGS "${orvan_packaging_dir}/changelog" orvan_newest_change LIMIT_COUNT 1)
file (READ "${orvan_packaging_dir}/${orvan_app_id}.metainfo.xml" orvan_metainfo)
set_property (DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${orvan_packaging_dir}/${orvan_app_id}.metainfo.xml")
string (REGEX MATCH "<release version=\"[^\"]*\"" orvan_newest_release "${orvan_metainfo}")
if (NOT orvan_newest_change MATCHES "^orvan \\(${PROJECT_VERSION}-"
    OR NOT orvan_newest_release STREQUAL "<release version=\"${PROJECT_VERSION}\"")
    message (FATAL_ERROR "packaging/changelog and packaging/${orvan_app_id}.metainfo.xml need an entry "
                         "for version ${PROJECT_VERSION} at the top")
endif ()
# The manual page names the project's version, filled in here from project ().
configure_file ("${orvan_packaging_dir}/Orvan.1" "${CMAKE_BINARY_DIR}/packaging/Orvan.1" @ONLY)
configure_file ("${orvan_packaging_dir}/changelog" "${CMAKE_BINARY_DIR}/packaging/changelog" COPYONLY)
foreach (page IN ITEMS "Orvan.1" "changelog")
    set (compressed "${CMAKE_BINARY_DIR}/packaging/${page}.gz")
    add_custom_command (OUTPUT "${compressed}"
        COMMAND gzip -9 -n -c "${CMAKE_BINARY_DIR}/packaging/${page}" > "${compressed}"
        DEPENDS "${CMAKE_BINARY_DIR}/packaging/${page}"
        VERBATIM)
    list (APPEND orvan_packaging_files "${compressed}")
endforeach ()
add_custom_target (orvan-packaging-files ALL DEPENDS ${orvan_packaging_files})
# Everything the install rules read, without the tests and benchmarks: what make install-user
# builds.
add_custom_target (orvan-installable)
add_dependencies (orvan-installable ${orvan_shipped_binaries} orvan-packaging-files)
install (FILES "${CMAKE_BINARY_DIR}/packaging/Orvan.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install (FILES "${CMAKE_BINARY_DIR}/packaging/changelog.gz" DESTINATION "${orvan_doc_dir}"
         RENAME "changelog.Debian.gz" COMPONENT docs)

set (CPACK_GENERATOR "DEB")
set (CPACK_PACKAGE_NAME "orvan")
set (CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set (CPACK_PACKAGE_VENDOR "ZANDL-AUDIO")
set (CPACK_PACKAGE_CONTACT "ZANDL-AUDIO <support@zandl-audio.com>")
set (CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set (CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set (CPACK_DEBIAN_PACKAGE_RELEASE "1")
set (CPACK_DEBIAN_PACKAGE_SECTION "sound")
set (CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set (CPACK_DEBIAN_PACKAGE_MAINTAINER "ZANDL-AUDIO <support@zandl-audio.com>")
set (CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://zandl-audio.com")
set (CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set (CPACK_PACKAGE_DESCRIPTION_SUMMARY "stereo lookahead peak limiter (VST3, LV2, standalone)")
set (CPACK_PACKAGE_DESCRIPTION "Orvan is a peak limiter with one control, the ceiling from -6.0 to 0.0 dB,
and a switch. It delays the audio by 30 ms, cuts each channel into half-waves
between zero crossings and lowers each whole half-wave's gain before it leaves
the delay line, so peaks stay under the ceiling without the distortion of a
per-sample clipper.

This package holds the VST3 and LV2 plug-ins, the standalone application (on
ALSA or as a JACK client) and orvan-render, which limits WAV, AIFF and FLAC
files from the command line and reports their loudness and true peak.")
# The files are the build's own: nothing is stripped or rebuilt on the way in.
set (CPACK_STRIP_FILES OFF)
set (CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
include (CPack)
