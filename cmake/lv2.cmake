# The LV2 bundle of this architecture, beside the VST 2.x library:
#   build/<preset>/kelvophaser.lv2/  manifest.ttl, kelvophaser.ttl, presets.ttl,
#                                    kelvophaser.so (exports lv2_descriptor only)
# The Turtle files are written by lv2-ttlgen from the effect's own tables. It
# is built for the target and run through CMAKE_CROSSCOMPILING_EMULATOR in the
# cross builds (qemu-user, which the tests need anyway): so the files always
# come from the very build of the tables whose library sits beside them, with
# no second, native build of the effect inside a cross build tree.
set(MPC_LV2_BUNDLE ${CMAKE_BINARY_DIR}/kelvophaser.lv2)
set(MPC_LV2_TTL ${MPC_LV2_BUNDLE}/manifest.ttl ${MPC_LV2_BUNDLE}/kelvophaser.ttl
  ${MPC_LV2_BUNDLE}/presets.ttl)

include(${CMAKE_CURRENT_LIST_DIR}/product.cmake)
string(REGEX REPLACE ".*<(.*)>.*" "\\1" _mpc_maintainer_mail "${MPC_PACKAGE_MAINTAINER}")

add_executable(lv2-ttlgen tools/lv2_ttlgen.cpp)
target_link_libraries(lv2-ttlgen PRIVATE mpc_lv2 kelvophaser_effect)
add_custom_command(OUTPUT ${MPC_LV2_TTL}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${MPC_LV2_BUNDLE}
  COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:lv2-ttlgen> ${MPC_LV2_BUNDLE} kelvophaser
    --license ${MPC_LICENSE_URI} --comment ${MPC_DESCRIPTION_SENTENCE}
    --maintainer-mail ${_mpc_maintainer_mail}
  DEPENDS lv2-ttlgen ${CMAKE_CURRENT_LIST_DIR}/product.cmake
  COMMENT "Writing the LV2 bundle's Turtle files"
  VERBATIM)
add_custom_target(kelvophaser_lv2_ttl ALL DEPENDS ${MPC_LV2_TTL})

# The library, linked like the VST 2.x one: one export, the C++ runtime inside.
add_library(kelvophaser_lv2 MODULE framework/lv2_main.cpp)
target_link_libraries(kelvophaser_lv2 PRIVATE mpc_lv2 kelvophaser_effect)
set_target_properties(kelvophaser_lv2 PROPERTIES
  PREFIX ""
  OUTPUT_NAME kelvophaser
  LIBRARY_OUTPUT_DIRECTORY ${MPC_LV2_BUNDLE}
  LINK_DEPENDS ${CMAKE_SOURCE_DIR}/framework/lv2_exports.version)
target_link_options(kelvophaser_lv2 PRIVATE
  -Wl,--version-script=${CMAKE_SOURCE_DIR}/framework/lv2_exports.version
  -Wl,--as-needed)
if(NOT MPC_SANITIZE AND NOT MPC_TSAN)
  target_link_options(kelvophaser_lv2 PRIVATE -Wl,-z,defs -static-libstdc++ -static-libgcc)
  target_compile_definitions(kelvophaser_lv2 PRIVATE MPC_STATIC_RUNTIME)
endif()
add_dependencies(kelvophaser_lv2 kelvophaser_lv2_ttl)
