#!/usr/bin/env python3
"""Renders tavik.svg to the PNG sizes beside it (tavik-48.png, tavik-128.png).

Run by hand after changing the drawing; the PNGs are committed so that a build needs
no SVG renderer. Uses librsvg and cairo through ctypes (librsvg2-2 on Debian), as the
ImageMagick of Debian 12 cannot read SVG without a delegate.
"""
import ctypes
import ctypes.util
import os
import sys

SIZES = (48, 128)
HERE = os.path.dirname(os.path.abspath(__file__))


def library(name, soname):
    path = ctypes.util.find_library(name) or soname
    try:
        return ctypes.CDLL(path)
    except OSError:
        sys.exit(f"render-icons: {soname} is missing (apt-get install librsvg2-2)")


class Rectangle(ctypes.Structure):
    _fields_ = [("x", ctypes.c_double), ("y", ctypes.c_double),
                ("width", ctypes.c_double), ("height", ctypes.c_double)]


def main():
    rsvg = library("rsvg-2", "librsvg-2.so.2")
    cairo = library("cairo", "libcairo.so.2")
    rsvg.rsvg_handle_new_from_file.restype = ctypes.c_void_p
    rsvg.rsvg_handle_new_from_file.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_void_p)]
    rsvg.rsvg_handle_render_document.argtypes = [ctypes.c_void_p, ctypes.c_void_p,
                                                 ctypes.POINTER(Rectangle), ctypes.POINTER(ctypes.c_void_p)]
    cairo.cairo_image_surface_create.restype = ctypes.c_void_p
    cairo.cairo_image_surface_create.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_int]
    cairo.cairo_create.restype = ctypes.c_void_p
    cairo.cairo_create.argtypes = [ctypes.c_void_p]
    cairo.cairo_surface_write_to_png.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    cairo.cairo_destroy.argtypes = [ctypes.c_void_p]
    cairo.cairo_surface_destroy.argtypes = [ctypes.c_void_p]

    error = ctypes.c_void_p()
    handle = rsvg.rsvg_handle_new_from_file(os.path.join(HERE, "tavik.svg").encode(), ctypes.byref(error))
    if not handle:
        sys.exit("render-icons: tavik.svg could not be read")
    for size in SIZES:
        surface = cairo.cairo_image_surface_create(0, size, size)  # CAIRO_FORMAT_ARGB32
        context = cairo.cairo_create(surface)
        viewport = Rectangle(0, 0, size, size)
        if not rsvg.rsvg_handle_render_document(handle, context, ctypes.byref(viewport), ctypes.byref(error)):
            sys.exit("render-icons: tavik.svg could not be drawn")
        out = os.path.join(HERE, f"tavik-{size}.png")
        if cairo.cairo_surface_write_to_png(surface, out.encode()) != 0:
            sys.exit(f"render-icons: {out} could not be written")
        cairo.cairo_destroy(context)
        cairo.cairo_surface_destroy(surface)
        print(out)


if __name__ == "__main__":
    main()
