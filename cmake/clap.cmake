# The CLAP plug-in of this architecture, beside the VST 2.x library:
#   build/<preset>/kelvophaser.clap   (exports clap_entry only)
# Linked like the other formats: one export, the C++ runtime inside.
add_library(kelvophaser_clap MODULE framework/clap/clap_main.cpp)
target_link_libraries(kelvophaser_clap PRIVATE mpc_clap kelvophaser_effect)
set_target_properties(kelvophaser_clap PROPERTIES
  PREFIX ""
  SUFFIX ".clap"
  OUTPUT_NAME kelvophaser
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  LINK_DEPENDS ${CMAKE_SOURCE_DIR}/framework/clap/clap_exports.version)
target_link_options(kelvophaser_clap PRIVATE
  -Wl,--version-script=${CMAKE_SOURCE_DIR}/framework/clap/clap_exports.version
  -Wl,--as-needed)
if(NOT MPC_SANITIZE AND NOT MPC_TSAN)
  target_link_options(kelvophaser_clap PRIVATE -Wl,-z,defs -static-libstdc++ -static-libgcc)
  target_compile_definitions(kelvophaser_clap PRIVATE MPC_STATIC_RUNTIME)
endif()
