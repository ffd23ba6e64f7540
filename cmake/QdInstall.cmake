# Installing like a desktop program: `cmake --install build --prefix P` lays out a tree that can
# be moved anywhere, and CPack turns the same layout into a Debian package (tools/package-deb).
#
#   P/bin/quillmere-dedad                       finds the runtime through $ORIGIN
#   P/lib/quillmere-dedad/<WebGPU runtime>      private: no other program should load it
#   P/share/applications/, icons/, metainfo/    the menu entry, its icon, the software-centre entry
#   P/share/quillmere-dedad/autostart/          the login entry users copy to enable it
#   P/share/man/man1/quillmere-dedad.1
#   P/share/doc/quillmere-dedad/                copyright and changelog

set(QD_PACKAGE_NAME quillmere-dedad)
set(QD_APP_ID sh.quillmere.dezaz)
set(QD_PACKAGE_MAINTAINER "Quillmere Dedad maintainers <maintainers@users.noreply.c-seed-6ee9d9bf.example>"
    CACHE STRING "Maintainer field of the Debian package and its changelog")

set(qd_packaging "${PROJECT_SOURCE_DIR}/packaging")
set(qd_private_libdir "lib/${QD_PACKAGE_NAME}")

# --help and --version, answered before the program starts anything.
add_library(qd_usage STATIC "${PROJECT_SOURCE_DIR}/native/src/lib/usage.cpp")
qd_target_defaults(qd_usage)
target_link_libraries(quillmere-dedad PRIVATE qd_usage)

# The executable and the runtime it loads by file name.
get_filename_component(qd_runtime_dir "${QD_WEBGPU_LIBRARY}" DIRECTORY)
set_target_properties(quillmere-dedad PROPERTIES
  BUILD_RPATH "${qd_runtime_dir}"
  INSTALL_RPATH "$ORIGIN/../${qd_private_libdir}")
install(TARGETS quillmere-dedad RUNTIME DESTINATION bin)
# qd_gpu also hands the linker the build folder's run path as a plain option that CMake's own
# rewrite does not know about and would leave in; replace the whole run path instead, so the
# installed program never looks into a build tree.
install(CODE "
  file(RPATH_SET FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/$<TARGET_FILE_NAME:quillmere-dedad>\"
       NEW_RPATH \"$<TARGET_PROPERTY:quillmere-dedad,INSTALL_RPATH>\")")
# The program opens the runtime by the configured file name; a packager's copy may be a symbolic
# link, so install the file it names under that name.
get_filename_component(qd_runtime_name "${QD_WEBGPU_LIBRARY}" NAME)
file(REAL_PATH "${QD_WEBGPU_LIBRARY}" qd_runtime_file)
install(FILES "${qd_runtime_file}" DESTINATION "${qd_private_libdir}" RENAME "${qd_runtime_name}"
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# Desktop integration.
install(FILES "${qd_packaging}/${QD_APP_ID}.desktop" DESTINATION share/applications)
install(FILES "${qd_packaging}/${QD_APP_ID}.svg" DESTINATION share/icons/hicolor/scalable/apps)
install(FILES "${qd_packaging}/${QD_APP_ID}-symbolic.svg"
        DESTINATION share/icons/hicolor/symbolic/apps)
install(FILES "${qd_packaging}/${QD_APP_ID}.metainfo.xml" DESTINATION share/metainfo)
install(FILES "${qd_packaging}/autostart/${QD_APP_ID}.desktop"
        DESTINATION "share/${QD_PACKAGE_NAME}/autostart")
install(FILES "${qd_packaging}/${QD_PACKAGE_NAME}.1" DESTINATION share/man/man1)

# Debian wants the changelog compressed reproducibly (no name or time stamp in the gzip header).
configure_file("${qd_packaging}/debian/changelog.in" "${CMAKE_BINARY_DIR}/packaging/changelog" @ONLY)
find_program(QD_GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT "${CMAKE_BINARY_DIR}/packaging/changelog.gz"
  COMMAND "${QD_GZIP}" -9nf -k "${CMAKE_BINARY_DIR}/packaging/changelog"
  DEPENDS "${CMAKE_BINARY_DIR}/packaging/changelog"
  COMMENT "Compressing the package changelog")
add_custom_target(qd_package_docs ALL DEPENDS "${CMAKE_BINARY_DIR}/packaging/changelog.gz")
install(FILES "${qd_packaging}/debian/copyright" "${CMAKE_BINARY_DIR}/packaging/changelog.gz"
        DESTINATION "share/doc/${QD_PACKAGE_NAME}")

# The Debian package: cpack -G DEB --config build/CPackConfig.cmake (tools/package-deb).
set(CPACK_PACKAGE_NAME "${QD_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Quillmere Dedad developers")
set(CPACK_PACKAGE_CONTACT "${QD_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live desktop wallpaper: a glass prism splitting white light")
# Debian shows the long description as written: keep its lines under 80 columns.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "On every display a window just above the desktop picture shows a glass\n"
  "prism on a dark wall splitting a white beam into a spectral fan, rendered\n"
  "in real time through WebGPU (Vulkan), with bloom and lit dust. The beam\n"
  "follows the pointer and, when allowed, the music the computer plays\n"
  "(PulseAudio or PipeWire). A status icon holds its menu.\n"
  "Needs an X11 session.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QD_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The runtime opens the Vulkan loader and a driver at run time, so dpkg-shlibdeps cannot see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libvulkan1, mesa-vulkan-drivers | vulkan-icd")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/QdDebFinish.cmake")
set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
