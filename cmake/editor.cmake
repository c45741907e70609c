# The effect's editor module (a library of its own, loaded by the plug-ins
# only when a host opens the editor) goes beside each plug-in binary that
# looks for it: in the VST3 bundle's architecture folders, in the LV2 bundle
# (beside the UI library that loads it) and beside the .clap file. The VST
# 2.x build has no editor.
include_guard(GLOBAL)

# mpc_link_editor_loader(<plug-in module target>)
# For a plug-in module that loads the editor module (framework/editor/loader.h):
# the dlopen family at the glibc floor, dladdr among it.
function(mpc_link_editor_loader target)
  if(MPC_SANITIZE OR MPC_TSAN)
    return()
  endif()
  mpc_link_libdl_for_old_glibc(${target})
  target_link_options(${target} PRIVATE LINKER:--wrap=dladdr)
endfunction()

# mpc_place_editor_module(<module target>)
# After the product's bundles are defined (MPC_VST3_BUNDLE, MPC_VST3_FOLDERS,
# MPC_LV2_BUNDLE): copies the module there in the build tree, and installs it
# to the same places in the package.
function(mpc_place_editor_module module)
  set(places ${MPC_LV2_BUNDLE} $<TARGET_FILE_DIR:kelvophaser_clap>)
  foreach(folder IN LISTS MPC_VST3_FOLDERS)
    list(APPEND places ${MPC_VST3_BUNDLE}/Contents/${folder})
  endforeach()
  # A target of its own: the module may be defined in another directory.
  set(copies)
  foreach(place IN LISTS places)
    list(APPEND copies COMMAND ${CMAKE_COMMAND} -E make_directory ${place}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${module}> ${place})
  endforeach()
  add_custom_target(${module}_placed ALL ${copies} DEPENDS ${module} VERBATIM)
  if(MPC_SANITIZE OR MPC_TSAN)
    return()
  endif()
  set(destinations lib/lv2/kelvophaser.lv2 lib/clap)
  foreach(folder IN LISTS MPC_VST3_FOLDERS)
    list(APPEND destinations lib/vst3/kelvophaser.vst3/Contents/${folder})
  endforeach()
  foreach(destination IN LISTS destinations)
    install(TARGETS ${module}
      LIBRARY DESTINATION ${destination}
      PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
      COMPONENT kelvophaser)
  endforeach()
endfunction()
