// The desktop's X11 and cairo libraries, bound at run time by their stable
// names (libX11.so.6, libcairo.so.2) so that the editor module needs no
// development packages to build for ARM and refuses cleanly, rather than
// failing to load, where a system has no display libraries.
//
// Include it after every other header of the framework and the effect: Xlib
// defines Bool and Status as macros (mpc::ParamType::Bool). No header of the
// editor includes it.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <cairo/cairo-xlib.h>
#include <cairo/cairo.h>

namespace mpc::editor {

#define MPC_X11_FUNCTIONS(F)                                                                      \
    F(XOpenDisplay)                                                                               \
    F(XCloseDisplay)                                                                              \
    F(XDefaultScreen)                                                                             \
    F(XDefaultVisual)                                                                             \
    F(XDefaultDepth)                                                                              \
    F(XDefaultColormap)                                                                           \
    F(XCreateWindow)                                                                              \
    F(XDestroyWindow)                                                                             \
    F(XMapWindow) F(XResizeWindow) F(XSelectInput) F(XPending) F(XEventsQueued) F(XNextEvent)     \
        F(XFlush) F(XSync) F(XConnectionNumber) F(XLookupString) F(XSetInputFocus)                \
            F(XGetWindowAttributes) F(XSetErrorHandler) F(XCreateImage) F(XPutImage) F(XCreateGC) \
                F(XFreeGC) F(XImageByteOrder)

#define MPC_CAIRO_FUNCTIONS(F)                                                                     \
    F(cairo_xlib_surface_create)                                                                   \
    F(cairo_xlib_surface_set_size)                                                                 \
    F(cairo_image_surface_create)                                                                  \
    F(cairo_image_surface_create_for_data)                                                         \
    F(cairo_format_stride_for_width)                                                               \
    F(cairo_surface_destroy)                                                                       \
    F(cairo_surface_flush) F(cairo_surface_status) F(cairo_create) F(cairo_destroy) F(cairo_save)  \
        F(cairo_identity_matrix) F(cairo_get_target) F(cairo_image_surface_get_data)               \
            F(cairo_image_surface_get_stride) F(cairo_image_surface_get_width)                     \
                F(cairo_image_surface_get_height) F(cairo_surface_mark_dirty_rectangle)            \
                    F(cairo_restore) F(cairo_scale) F(cairo_translate) F(cairo_set_source_rgba)    \
                        F(cairo_set_source_surface) F(cairo_set_source) F(cairo_set_operator)      \
                            F(cairo_paint) F(cairo_rectangle) F(cairo_fill) F(cairo_fill_preserve) \
                                F(cairo_stroke) F(cairo_stroke_preserve) F(cairo_clip)             \
                                    F(cairo_reset_clip) F(cairo_new_path) F(cairo_new_sub_path) F( \
                                        cairo_close_path) F(cairo_move_to) F(cairo_line_to)        \
                                        F(cairo_arc) F(cairo_set_line_width) F(cairo_set_line_cap) \
                                            F(cairo_set_line_join) F(cairo_select_font_face)       \
                                                F(cairo_set_font_size) F(cairo_text_extents)       \
                                                    F(cairo_show_text) F(cairo_set_dash)           \
                                                        F(cairo_pattern_create_linear)             \
                                                            F(cairo_pattern_add_color_stop_rgba)   \
                                                                F(cairo_pattern_destroy)

// Shared-memory images (libXext.so.6): the picture reaches a local server
// without being copied through its socket. Optional: without them, images
// go the ordinary way.
#define MPC_XSHM_FUNCTIONS(F) \
    F(XShmQueryExtension)     \
    F(XShmCreateImage) F(XShmAttach) F(XShmDetach) F(XShmPutImage)

#define MPC_DECLARE_FUNCTION(name) decltype(&::name) name = nullptr;

struct DisplayLibraries {
    MPC_X11_FUNCTIONS(MPC_DECLARE_FUNCTION)
    MPC_CAIRO_FUNCTIONS(MPC_DECLARE_FUNCTION)
    MPC_XSHM_FUNCTIONS(MPC_DECLARE_FUNCTION)
    bool sharedMemory = false;  // every XShm function above is bound
};

#undef MPC_DECLARE_FUNCTION

// [main-thread] Both libraries with every function bound, or null when
// either library or any function is missing. Bound once per process and
// never unbound: cairo and fontconfig keep process-wide caches that must
// outlive every surface, so the libraries stay loaded as long as the process.
const DisplayLibraries* displayLibraries();

}  // namespace mpc::editor
