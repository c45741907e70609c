# Debian packages of one architecture: kelvophaser, the VST 2.x plug-in in
# /usr/lib/vst, the LV2 bundle in /usr/lib/lv2, the VST3 bundle in
# /usr/lib/vst3, the CLAP plug-in in /usr/lib/clap, which need nothing newer
# than glibc 2.17 (cmake/glibc_floor.cmake); and vst2-render in /usr/bin, a
# program for this Debian release and its libsndfile. Build them with
#   cpack --config build/<preset>/CPackConfig.cmake -B build/<preset>
# or cmake --build --preset <preset> --target package.

# A sanitizer build needs its runtime in the host executable: never ship one.
if(MPC_SANITIZE OR MPC_TSAN)
  return()
endif()
include(${CMAKE_CURRENT_LIST_DIR}/product.cmake)

# Debian's names for our targets. CPack would otherwise ask dpkg on the build
# machine, which answers amd64 for the cross builds too.
set(_mpc_deb_arch_aarch64 arm64)
set(_mpc_deb_arch_armhf armhf)
set(_mpc_deb_arch_x86_64 amd64)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${_mpc_deb_arch_${MPC_ARCH}})

# Hosts scan /usr/lib/vst, not a multiarch directory; one architecture per machine.
# 0644: a loadable module is read and mapped, never executed.
install(TARGETS kelvophaser
  LIBRARY DESTINATION lib/vst
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  COMPONENT kelvophaser)
# LV2 hosts look in /usr/lib/lv2 on every architecture.
install(TARGETS kelvophaser_lv2
  LIBRARY DESTINATION lib/lv2/kelvophaser.lv2
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  COMPONENT kelvophaser)
install(FILES ${MPC_LV2_TTL} DESTINATION lib/lv2/kelvophaser.lv2 COMPONENT kelvophaser)
# The LV2 editor's UI library; the editor module itself: cmake/editor.cmake.
install(TARGETS kelvophaser_lv2_ui
  LIBRARY DESTINATION lib/lv2/kelvophaser.lv2
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  COMPONENT kelvophaser)
# VST3 hosts look in /usr/lib/vst3; the bundle holds this architecture's
# folder (on armhf two: see framework/vst3/CMakeLists.txt).
set(_mpc_vst3_dest lib/vst3/kelvophaser.vst3/Contents)
foreach(folder IN LISTS MPC_VST3_FOLDERS)
  install(TARGETS kelvophaser_vst3
    LIBRARY DESTINATION ${_mpc_vst3_dest}/${folder}
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    COMPONENT kelvophaser)
endforeach()
install(FILES ${MPC_VST3_MODULEINFO} DESTINATION ${_mpc_vst3_dest}/Resources COMPONENT kelvophaser)
# CLAP hosts look in /usr/lib/clap on every architecture.
install(TARGETS kelvophaser_clap
  LIBRARY DESTINATION lib/clap
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  COMPONENT kelvophaser)
if(TARGET vst2-render)
  install(TARGETS vst2-render RUNTIME DESTINATION bin COMPONENT render)
endif()

# What Debian asks of every package: the copyright and licence, in the
# machine-readable format, and the changelog, compressed without a timestamp
# so that the same sources give the same package.
set(_mpc_doc ${CMAKE_BINARY_DIR}/package-doc)
file(READ ${CMAKE_CURRENT_LIST_DIR}/packaging/${MPC_LICENSE}.txt _mpc_license_text)
string(STRIP "${_mpc_license_text}" _mpc_license_text)
string(REGEX REPLACE "\n\n" "\n.\n" _mpc_license_text "${_mpc_license_text}")
string(REGEX REPLACE "\n" "\n " _mpc_license_text "${_mpc_license_text}")
file(WRITE ${_mpc_doc}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: kelvophaser\n"
  "Upstream-Contact: ${MPC_PACKAGE_MAINTAINER}\n\n"
  "Files: *\n"
  "Copyright: ${MPC_COPYRIGHT}\n"
  "License: ${MPC_LICENSE}\n\n"
  "License: ${MPC_LICENSE}\n ${_mpc_license_text}\n")
execute_process(COMMAND gzip -9 -n -c ${CMAKE_CURRENT_LIST_DIR}/packaging/changelog
  OUTPUT_FILE ${_mpc_doc}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/packaging/changelog ${CMAKE_CURRENT_LIST_DIR}/packaging/${MPC_LICENSE}.txt)
install(FILES ${_mpc_doc}/copyright ${_mpc_doc}/changelog.gz
  DESTINATION share/doc/kelvophaser COMPONENT kelvophaser)
install(FILES ${_mpc_doc}/copyright ${_mpc_doc}/changelog.gz
  DESTINATION share/doc/vst2-render COMPONENT render)

# Depends, stated rather than computed: CPack runs dpkg-shlibdeps for the build
# machine's architecture, so it cannot be trusted with the cross builds. These
# are what dpkg-shlibdeps finds for the target architecture (Debian 12, GCC 12;
# tests/packaging checks them against it on every build):
#  - kelvophaser: libc6 at the newest symbol version the plug-ins bind
#    (memcpy's 2.14 on x86_64, the first aarch64 glibc 2.17, armhf's 2.4), so
#    that it installs on Debian 8 and later. It needs no other package.
#  - vst2-render: libc6 (>= 2.34) (glibc's threads in libc), libsndfile1 (>=
#    1.0.20: the floor Debian's symbols file gives every sf_* call), libstdc++6
#    (>= 11) and libgcc-s1: it links the C++ runtime dynamically
#    (GLIBCXX_3.4.29 came with GCC 11). On armhf it also calls the EABI
#    unwinder, versioned GCC_3.5.
set(_mpc_libc_floor_aarch64 2.17)
set(_mpc_libc_floor_armhf 2.4)
set(_mpc_libc_floor_x86_64 2.14)
if(MPC_ARCH STREQUAL "armhf")
  set(_mpc_libgcc_version 3.5)
else()
  set(_mpc_libgcc_version 3.0)
endif()
set(CPACK_DEBIAN_KELVOPHASER_PACKAGE_DEPENDS "libc6 (>= ${_mpc_libc_floor_${MPC_ARCH}})")
set(CPACK_DEBIAN_RENDER_PACKAGE_DEPENDS
  "libc6 (>= 2.34), libgcc-s1 (>= ${_mpc_libgcc_version}), libsndfile1 (>= 1.0.20), libstdc++6 (>= 11)")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvophaser)
set(CPACK_PACKAGE_VENDOR Tandrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Wrapped by hand: dpkg shows the long description as it is written. The first
# line is each package's synopsis: CPack adds none of its own when the summary
# is its default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
string(JOIN "\n" CPACK_DEBIAN_KELVOPHASER_DESCRIPTION
  "${MPC_SUMMARY}"
  "Kelvo Phaser runs each channel through four or eight swept all-pass stages"
  "with feedback and an equal-power dry/wet mix; its LFO runs free or follows"
  "the host's tempo. Eleven automatable parameters, ten factory programs, no"
  "editor window."
  ""
  "The VST 2.x plug-in goes to /usr/lib/vst, where Linux VST 2.x hosts look"
  "for plug-ins; the LV2, VST3 and CLAP plug-ins, which sound the same to the"
  "bit, to /usr/lib/lv2/kelvophaser.lv2, /usr/lib/vst3/kelvophaser.vst3 and"
  "/usr/lib/clap/kelvophaser.clap. They load on any system with glibc 2.17"
  "or later. The command-line renderer is in the package vst2-render.")
string(JOIN "\n" CPACK_DEBIAN_RENDER_DESCRIPTION
  "command-line host that renders sound files through VST 2.x plug-ins"
  "vst2-render loads a VST 2.x plug-in, lists its parameters and programs,"
  "and renders sound files through it with a chosen program, parameter"
  "settings, tempo and block size, as a host would play them.")
set(CPACK_PACKAGE_CONTACT ${MPC_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${MPC_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# One package per component; the component "render" is called vst2-render.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL kelvophaser render)
set(CPACK_DEBIAN_KELVOPHASER_PACKAGE_NAME kelvophaser)
set(CPACK_DEBIAN_RENDER_PACKAGE_NAME vst2-render)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Only our components: nothing that a dependency installs can slip in.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/")
# Stripped, as Debian wants binaries (with the target's strip, CMAKE_STRIP):
# the packaging test checks that each packaged binary is the tested file
# stripped, nothing else.
set(CPACK_STRIP_FILES ON)

set(CPACK_SOURCE_GENERATOR TXZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/" "/out/")

include(CPack)
