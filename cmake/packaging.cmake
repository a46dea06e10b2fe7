# A Debian package of what `cmake --install` puts in place: `make package`.
# Its version is the project's; its summary the AppStream one.

# Debian wants man pages and changelogs compressed, reproducibly.
find_program(GZIP gzip REQUIRED)
set(PACKAGE_DOC_DIR ${CMAKE_CURRENT_BINARY_DIR}/package-docs)
file(MAKE_DIRECTORY ${PACKAGE_DOC_DIR})
string(TIMESTAMP PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/docs/changelog.in ${PACKAGE_DOC_DIR}/changelog @ONLY)
add_custom_command(
  OUTPUT ${PACKAGE_DOC_DIR}/tarnwell.1.gz ${PACKAGE_DOC_DIR}/changelog.gz
  COMMAND ${GZIP} -9nc ${CMAKE_CURRENT_BINARY_DIR}/tarnwell.1 > ${PACKAGE_DOC_DIR}/tarnwell.1.gz
  COMMAND ${GZIP} -9nc ${PACKAGE_DOC_DIR}/changelog > ${PACKAGE_DOC_DIR}/changelog.gz
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/tarnwell.1 ${PACKAGE_DOC_DIR}/changelog
  VERBATIM)
add_custom_target(package_docs ALL DEPENDS ${PACKAGE_DOC_DIR}/tarnwell.1.gz ${PACKAGE_DOC_DIR}/changelog.gz)

file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/res/linux/org.tarnwell.tarnwell.metainfo.xml.in SUMMARY_LINE
     REGEX "<summary>")
string(REGEX REPLACE ".*<summary>(.*)</summary>.*" "\\1" APPSTREAM_SUMMARY "${SUMMARY_LINE}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwell)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tarnwell developers <developers@tarnwell.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${APPSTREAM_SUMMARY}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Tarnwell measures how fast a graphics adapter issues compute-shader\ndispatches, and how fast the host processor runs the same 8-point FFT\narithmetic, and shows one score for each. It runs in a window, or on the\nconsole with --run, and can write its results as a JSON document.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tarnwell.org/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Vulkan loader is opened at run time, so the libraries' scan misses it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libvulkan1")
# Without a GPU driver, lavapipe is the adapter.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS mesa-vulkan-drivers)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
include(CPack)
