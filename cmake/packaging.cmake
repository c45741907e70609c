# Debian package of one architecture: the VST 2.x plug-in in /usr/lib/vst, the
# LV2 bundle in /usr/lib/lv2, vst2-render in /usr/bin. Build it with
#   cpack --config build/<preset>/CPackConfig.cmake -B build/<preset>
# or cmake --build --preset <preset> --target package.

# A sanitizer build needs its runtime in the host executable: never ship one.
if(MPC_SANITIZE OR MPC_TSAN)
  return()
endif()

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
# CLAP hosts look in /usr/lib/clap on every architecture.
install(TARGETS kelvophaser_clap
  LIBRARY DESTINATION lib/clap
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  COMPONENT kelvophaser)
if(TARGET vst2-render)
  install(TARGETS vst2-render RUNTIME DESTINATION bin COMPONENT kelvophaser)
endif()

# Depends, stated rather than computed: CPack runs dpkg-shlibdeps for the build
# machine's architecture, so it cannot be trusted with the cross builds. These
# are what dpkg-shlibdeps finds for the target architecture (Debian 12, GCC 12;
# tests/packaging checks them against it on every build):
#  - libc6 (>= 2.36): the C++ runtime linked into the plug-in brings
#    std::random_device, which calls arc4random (glibc 2.36). The plug-in
#    needs no other package.
#  - libsndfile1 (>= 1.0.20): the floor Debian's symbols file gives every sf_* call.
#  - libstdc++6 (>= 11), libgcc-s1: vst2-render links the C++ runtime dynamically
#    (GLIBCXX_3.4.29 came with GCC 11). On armhf it also calls the EABI unwinder,
#    versioned GCC_3.5.
if(MPC_ARCH STREQUAL "armhf")
  set(_mpc_libgcc_version 3.5)
else()
  set(_mpc_libgcc_version 3.0)
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libc6 (>= 2.36), libgcc-s1 (>= ${_mpc_libgcc_version}), libsndfile1 (>= 1.0.20), libstdc++6 (>= 11)")

set(MPC_PACKAGE_MAINTAINER "Tandrel <kelvophaser@tandrel.example>" CACHE STRING
  "Maintainer field of the Debian package: Name <address>")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvophaser)
set(CPACK_PACKAGE_VENDOR Tandrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stereo phaser audio effect, VST 2.x, LV2 and CLAP plug-in")
# Wrapped by hand: dpkg shows the long description as it is written.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Kelvo Phaser runs each channel through four or eight swept all-pass stages"
  "with feedback and an equal-power dry/wet mix; its LFO runs free or follows"
  "the host's tempo. Eleven automatable parameters, ten factory programs, no"
  "editor window."
  ""
  "The VST 2.x plug-in goes to /usr/lib/vst, where Linux VST 2.x hosts look"
  "for plug-ins; the LV2 and CLAP plug-ins, which sound the same to the bit,"
  "to /usr/lib/lv2/kelvophaser.lv2 and /usr/lib/clap/kelvophaser.clap. The"
  "package also holds vst2-render, a command-line host that renders sound"
  "files through any VST 2.x plug-in.")
set(CPACK_PACKAGE_CONTACT ${MPC_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${MPC_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Only our component: nothing that a dependency installs can slip in.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};kelvophaser;/")
# Unstripped, so that the packaged plug-in is the very file that was tested.
set(CPACK_STRIP_FILES OFF)

set(CPACK_SOURCE_GENERATOR TXZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/" "/out/")

include(CPack)
