# The VST3 bundle of this architecture, beside the other formats:
#   build/<preset>/kelvophaser.vst3/Contents/<arch>-linux/kelvophaser.so
#                                  Contents/Resources/moduleinfo.json
# The architecture folder is the name VST3 hosts look for: x86_64-linux,
# aarch64-linux, armv7l-linux (32-bit ARM hard-float). moduleinfo.json is
# written by vst3-moduleinfo from the module's own factory, run for the target
# through CMAKE_CROSSCOMPILING_EMULATOR as lv2-ttlgen is.
set(MPC_VST3_ARCH_DIR_x86_64 x86_64-linux)
set(MPC_VST3_ARCH_DIR_aarch64 aarch64-linux)
set(MPC_VST3_ARCH_DIR_armhf armv7l-linux)
set(MPC_VST3_ARCH_DIR ${MPC_VST3_ARCH_DIR_${MPC_ARCH}})
set(MPC_VST3_BUNDLE ${CMAKE_BINARY_DIR}/kelvophaser.vst3)
set(MPC_VST3_MODULEINFO ${MPC_VST3_BUNDLE}/Contents/Resources/moduleinfo.json)

add_library(mpc_vst3 STATIC framework/vst3/adapter.cpp)
target_link_libraries(mpc_vst3 PUBLIC mpc_framework)

add_executable(vst3-moduleinfo framework/vst3/moduleinfo.cpp)
target_link_libraries(vst3-moduleinfo PRIVATE mpc_vst3 kelvophaser_effect)
add_custom_command(OUTPUT ${MPC_VST3_MODULEINFO}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${MPC_VST3_BUNDLE}/Contents/Resources
  COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:vst3-moduleinfo> ${MPC_VST3_MODULEINFO}
  DEPENDS vst3-moduleinfo
  COMMENT "Writing the VST3 bundle's moduleinfo.json"
  VERBATIM)
add_custom_target(kelvophaser_vst3_moduleinfo ALL DEPENDS ${MPC_VST3_MODULEINFO})

# The library, linked like the other two: three exports, the C++ runtime inside.
add_library(kelvophaser_vst3 MODULE framework/vst3/main.cpp)
target_link_libraries(kelvophaser_vst3 PRIVATE mpc_vst3 kelvophaser_effect)
set_target_properties(kelvophaser_vst3 PROPERTIES
  PREFIX ""
  OUTPUT_NAME kelvophaser
  LIBRARY_OUTPUT_DIRECTORY ${MPC_VST3_BUNDLE}/Contents/${MPC_VST3_ARCH_DIR}
  LINK_DEPENDS ${CMAKE_SOURCE_DIR}/framework/vst3/exports.version)
target_link_options(kelvophaser_vst3 PRIVATE
  -Wl,--version-script=${CMAKE_SOURCE_DIR}/framework/vst3/exports.version
  -Wl,--as-needed)
if(NOT MPC_SANITIZE AND NOT MPC_TSAN)
  target_link_options(kelvophaser_vst3 PRIVATE -Wl,-z,defs -static-libstdc++ -static-libgcc)
  target_compile_definitions(kelvophaser_vst3 PRIVATE MPC_STATIC_RUNTIME)
endif()
add_dependencies(kelvophaser_vst3 kelvophaser_vst3_moduleinfo)
