// Drawing: device contexts, bitmaps, pens, brushes, fonts, text, raster operations.
//
// A GDI-style layer over Qt images. Every device context draws on a QImage with exact
// pixel rules (no antialiasing anywhere, text included): memory DCs with their bitmaps,
// DCs over a window's backing image, and DCs over a caller's image. Handles, constants
// and the meaning of every argument follow the Win32 calls the suite was written
// against, so drawing code reads the same; functions are snake_case.
//
// Colours are COLORREF values 0x00BBGGRR. Text is CP932 bytes (text_out, ext_text_out,
// get_text_extent_point) or UTF-16 (the *_w variants).
//
// All calls are made from one thread at a time (the window thread). Text calls need a
// QGuiApplication (or QApplication); without one they fail instead of drawing.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plat/win/win.h"

namespace plat::gdi {

using HWND = plat::win::HWND;
using RECT = plat::win::RECT;
using POINT = plat::win::POINT;
struct SIZE {
    int32_t cx = 0, cy = 0;
};

// ---- colours ----------------------------------------------------------------------------
using COLORREF = uint32_t;
constexpr COLORREF RGB(unsigned r, unsigned g, unsigned b) {
    return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16);
}
constexpr unsigned get_r_value(COLORREF c) { return c & 0xFF; }
constexpr unsigned get_g_value(COLORREF c) { return (c >> 8) & 0xFF; }
constexpr unsigned get_b_value(COLORREF c) { return (c >> 16) & 0xFF; }
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

// ---- handles ------------------------------------------------------------------------------
// Opaque handles. HGDIOBJ takes any object handle, as on Windows; select_object has typed
// overloads that give back the previous object of the same kind.
struct HDC__;
struct HBITMAP__;
struct HPEN__;
struct HBRUSH__;
struct HFONT__;
using HDC = HDC__*;
using HBITMAP = HBITMAP__*;
using HPEN = HPEN__*;
using HBRUSH = HBRUSH__*;
using HFONT = HFONT__*;
using HGDIOBJ = void*;

// ---- constants (Win32 names and values) ---------------------------------------------------
// Pen styles.
constexpr int PS_SOLID = 0, PS_DASH = 1, PS_DOT = 2, PS_DASHDOT = 3, PS_DASHDOTDOT = 4,
              PS_NULL = 5, PS_INSIDEFRAME = 6;
// Hatch styles.
constexpr int HS_HORIZONTAL = 0, HS_VERTICAL = 1, HS_FDIAGONAL = 2, HS_BDIAGONAL = 3,
              HS_CROSS = 4, HS_DIAGCROSS = 5;
// Mix modes of pens and brush interiors (SetROP2).
constexpr int R2_BLACK = 1, R2_NOTMERGEPEN = 2, R2_MASKNOTPEN = 3, R2_NOTCOPYPEN = 4,
              R2_MASKPENNOT = 5, R2_NOT = 6, R2_XORPEN = 7, R2_NOTMASKPEN = 8, R2_MASKPEN = 9,
              R2_NOTXORPEN = 10, R2_NOP = 11, R2_MERGENOTPEN = 12, R2_COPYPEN = 13,
              R2_MERGEPENNOT = 14, R2_MERGEPEN = 15, R2_WHITE = 16;
// Raster operations of the blits (any of the 256 ternary operations works; these are the
// named ones).
using DWORD = uint32_t;
constexpr DWORD SRCCOPY = 0x00CC0020, SRCPAINT = 0x00EE0086, SRCAND = 0x008800C6,
                SRCINVERT = 0x00660046, SRCERASE = 0x00440328, NOTSRCCOPY = 0x00330008,
                NOTSRCERASE = 0x001100A6, MERGECOPY = 0x00C000CA, MERGEPAINT = 0x00BB0226,
                PATCOPY = 0x00F00021, PATPAINT = 0x00FB0A09, PATINVERT = 0x005A0049,
                DSTINVERT = 0x00550009, BLACKNESS = 0x00000042, WHITENESS = 0x00FF0062;
// Background modes.
constexpr int TRANSPARENT = 1, OPAQUE = 2;
// Stretch modes (accepted; every mode copies nearest-neighbour).
constexpr int BLACKONWHITE = 1, WHITEONBLACK = 2, COLORONCOLOR = 3, HALFTONE = 4;
// Text alignment.
constexpr unsigned TA_NOUPDATECP = 0, TA_UPDATECP = 1, TA_LEFT = 0, TA_RIGHT = 2,
                   TA_CENTER = 6, TA_TOP = 0, TA_BOTTOM = 8, TA_BASELINE = 24;
constexpr unsigned GDI_ERROR = 0xFFFFFFFF;
// ext_text_out options.
constexpr unsigned ETO_OPAQUE = 0x0002, ETO_CLIPPED = 0x0004;
// Stock objects.
constexpr int WHITE_BRUSH = 0, LTGRAY_BRUSH = 1, GRAY_BRUSH = 2, DKGRAY_BRUSH = 3,
              BLACK_BRUSH = 4, NULL_BRUSH = 5, HOLLOW_BRUSH = 5, WHITE_PEN = 6, BLACK_PEN = 7,
              NULL_PEN = 8, OEM_FIXED_FONT = 10, ANSI_FIXED_FONT = 11, ANSI_VAR_FONT = 12,
              SYSTEM_FONT = 13, DEVICE_DEFAULT_FONT = 14, SYSTEM_FIXED_FONT = 16,
              DEFAULT_GUI_FONT = 17;
// Fonts.
constexpr int FW_DONTCARE = 0, FW_THIN = 100, FW_LIGHT = 300, FW_NORMAL = 400,
              FW_MEDIUM = 500, FW_SEMIBOLD = 600, FW_BOLD = 700, FW_HEAVY = 900;
constexpr int ANSI_CHARSET = 0, DEFAULT_CHARSET = 1, SYMBOL_CHARSET = 2,
              SHIFTJIS_CHARSET = 128, OEM_CHARSET = 255;
constexpr int DEFAULT_PITCH = 0, FIXED_PITCH = 1, VARIABLE_PITCH = 2;
constexpr int FF_DONTCARE = 0x00, FF_ROMAN = 0x10, FF_SWISS = 0x20, FF_MODERN = 0x30,
              FF_SCRIPT = 0x40, FF_DECORATIVE = 0x50;
constexpr int OUT_DEFAULT_PRECIS = 0, CLIP_DEFAULT_PRECIS = 0, DEFAULT_QUALITY = 0,
              NONANTIALIASED_QUALITY = 3;
// get_device_caps indexes.
constexpr int TECHNOLOGY = 2, HORZSIZE = 4, VERTSIZE = 6, HORZRES = 8, VERTRES = 10,
              BITSPIXEL = 12, PLANES = 14, LOGPIXELSX = 88, LOGPIXELSY = 90,
              PHYSICALWIDTH = 110, PHYSICALHEIGHT = 111, PHYSICALOFFSETX = 112,
              PHYSICALOFFSETY = 113;
// TECHNOLOGY values.
constexpr int DT_RASDISPLAY = 1, DT_RASPRINTER = 2;

// ---- records --------------------------------------------------------------------------------
struct LOGFONT {
    int32_t lfHeight = 0;  // < 0: character height; > 0: cell height; 0: default (16)
    int32_t lfWidth = 0;   // average width; not 0 switches text to fixed cells
    int32_t lfEscapement = 0, lfOrientation = 0;  // kept, not drawn (always 0 here)
    int32_t lfWeight = FW_DONTCARE;
    uint8_t lfItalic = 0, lfUnderline = 0, lfStrikeOut = 0;
    uint8_t lfCharSet = DEFAULT_CHARSET;
    uint8_t lfOutPrecision = 0, lfClipPrecision = 0, lfQuality = 0;
    uint8_t lfPitchAndFamily = 0;
    std::string lfFaceName;  // CP932, as the callers store it (at most 31 bytes are used)
};

struct TEXTMETRIC {
    int32_t tmHeight = 0, tmAscent = 0, tmDescent = 0, tmInternalLeading = 0,
            tmExternalLeading = 0, tmAveCharWidth = 0, tmMaxCharWidth = 0, tmWeight = 0,
            tmOverhang = 0;
    uint8_t tmItalic = 0, tmUnderlined = 0, tmStruckOut = 0, tmPitchAndFamily = 0,
            tmCharSet = 0;
};

struct BITMAP {
    int32_t bmWidth = 0, bmHeight = 0, bmWidthBytes = 0;
    uint16_t bmPlanes = 1, bmBitsPixel = 0;
};

struct PAINTSTRUCT {
    HDC hdc = nullptr;
    bool fErase = false;
    RECT rcPaint;
};

// ---- objects ----------------------------------------------------------------------------------
// Pens: width 0 and 1 are one pixel. Styled pens (dash, dot, ...) wider than one pixel draw
// solid. A null pen draws nothing.
HPEN create_pen(int style, int width, COLORREF color);
HBRUSH create_solid_brush(COLORREF color);
HBRUSH create_hatch_brush(int hatch_style, COLORREF color);
// The brush copies the bitmap's pixels (usually 8 x 8) when it is made. A 1-bit bitmap
// gives a two-colour brush: its black pixels take the DC's text colour and its white pixels
// the background colour at the time of drawing.
HBRUSH create_pattern_brush(HBITMAP bitmap);
// width x height; bits_per_pixel 1 (monochrome) or 24/32 (colour). bits, when given, are
// rows top to bottom, each padded to an even number of bytes (as CreateBitmap reads them);
// 1-bit rows have their leftmost pixel in the most significant bit, 1 = white. 32-bit
// pixels are 0xXXRRGGBB little-endian words, 24-bit pixels B, G, R bytes. A 0 width or
// height gives the 1 x 1 monochrome stock bitmap. Sizes beyond 32768 per side fail.
HBITMAP create_bitmap(int width, int height, unsigned planes, unsigned bits_per_pixel,
                      const void* bits);
// A bitmap like the one selected in hdc: monochrome when that is monochrome (a new memory
// DC holds a 1 x 1 monochrome bitmap), otherwise colour. hdc may be nullptr (colour).
HBITMAP create_compatible_bitmap(HDC hdc, int width, int height);
HFONT create_font(int height, int width, int escapement, int orientation, int weight,
                  unsigned italic, unsigned underline, unsigned strike_out, unsigned charset,
                  unsigned out_precision, unsigned clip_precision, unsigned quality,
                  unsigned pitch_and_family, std::string_view face_cp932);
HFONT create_font_indirect(const LOGFONT& lf);
HGDIOBJ get_stock_object(int which);
// Deletes an object. Stock objects are never deleted (true). A bitmap that is selected
// into a DC is refused (false); a pen, brush or font that is still selected is deleted
// when the last DC lets go of it, and can no longer be selected.
bool delete_object(HGDIOBJ object);
// Copies a bitmap's or a font's record; returns the bytes written (0 on failure).
int get_object(HBITMAP bitmap, BITMAP* out);
int get_object(HFONT font, LOGFONT* out);
// All pixels of a bitmap at once, rows top to bottom without padding, each 0xFFRRGGBB (the
// value get_pixel gives as COLORREF, red and blue swapped, alpha set; a monochrome bitmap
// gives 0xFF000000 and 0xFFFFFFFF). out is resized to width x height; w and h (either may be
// nullptr) receive the size. Works while the bitmap is selected into a DC. False for a bad
// handle (out is then left empty).
bool get_bitmap_bits(HBITMAP bitmap, std::vector<uint32_t>& out, int* w, int* h);

// ---- device contexts ----------------------------------------------------------------------
// A memory DC holding the 1 x 1 monochrome stock bitmap; hdc (may be nullptr) is ignored
// beyond that, as memory DCs only take their format from the bitmap selected into them.
HDC create_compatible_dc(HDC hdc);
bool delete_dc(HDC hdc);
// What a device DC reports through get_device_caps (printer pages): pixels of the
// printable area, the resolution, the whole paper in pixels and the unprintable margin at
// the left and top in pixels.
struct DEVICE_CAPS {
    int technology = DT_RASPRINTER;
    int horz_res = 0, vert_res = 0;
    int dpi_x = 0, dpi_y = 0;
    int physical_width = 0, physical_height = 0;
    int offset_x = 0, offset_y = 0;
};
// A DC over a device (a printer page) that answers get_device_caps from caps and draws on
// the image set with set_dc_image (gdi_qt.h; none at first: drawing fails until a page is
// set).
HDC create_device_dc(const DEVICE_CAPS& caps);
// The text layer of a device page: every text drawn on a device DC (text_out,
// ext_text_out and their _w forms) is also recorded into the log set here, one run per call,
// with the characters as they were drawn (Unicode; user-defined CP932 characters as their
// private-use codes U+E000-U+E757; control characters are not drawn and not recorded) and
// their cells in device pixels. Characters whose cells lie wholly outside the page (or the
// ETO_CLIPPED rectangle) are left out; a call that leaves nothing records nothing. The
// print layer turns the runs into the hidden, searchable text of its PDF pages.
struct TEXT_CHAR {
    char32_t ch = 0;
    int x = 0;      // left edge of the character's cell
    int width = 0;  // width of its cell (cells x lfWidth, or the natural advance)
};
struct TEXT_RUN {
    int top = 0;     // top of the cells
    int height = 0;  // cell height (tmHeight)
    int ascent = 0;  // baseline below top (tmAscent)
    std::vector<TEXT_CHAR> chars;  // in drawing order
    std::string family;            // the font family the run is drawn in (UTF-8)
};
// Sets the log a device DC (create_device_dc) records its texts into (nullptr: none, the
// default); the log must outlive its use. False for other DCs: texts on memory bitmaps,
// windows and caller images are never recorded.
bool set_dc_text_log(HDC hdc, std::vector<TEXT_RUN>* log);
// Window DCs, on the window's backing image (plat::win::window_surface). release_dc and
// end_paint hand the drawn area to the window for display.
HDC get_dc(HWND hwnd);
int release_dc(HWND hwnd, HDC hdc);
HDC begin_paint(HWND hwnd, PAINTSTRUCT* ps);
bool end_paint(HWND hwnd, const PAINTSTRUCT* ps);

// Selects a pen, brush, font or bitmap (memory DCs only) and returns the one it replaces;
// nullptr on failure (a bitmap selected elsewhere, a deleted handle, ...).
HGDIOBJ select_object(HDC hdc, HGDIOBJ object);
HPEN select_object(HDC hdc, HPEN pen);
HBRUSH select_object(HDC hdc, HBRUSH brush);
HFONT select_object(HDC hdc, HFONT font);
HBITMAP select_object(HDC hdc, HBITMAP bitmap);

COLORREF set_text_color(HDC hdc, COLORREF color);  // previous, CLR_INVALID on failure
COLORREF get_text_color(HDC hdc);
COLORREF set_bk_color(HDC hdc, COLORREF color);
COLORREF get_bk_color(HDC hdc);
int set_bk_mode(HDC hdc, int mode);  // previous, 0 on failure
int get_bk_mode(HDC hdc);
int set_rop2(HDC hdc, int mode);  // previous, 0 on failure
int get_rop2(HDC hdc);
unsigned set_text_align(HDC hdc, unsigned align);  // previous, GDI_ERROR on failure
unsigned get_text_align(HDC hdc);
int set_stretch_blt_mode(HDC hdc, int mode);  // previous, 0 on failure
bool set_brush_org_ex(HDC hdc, int x, int y, POINT* previous);
int get_device_caps(HDC hdc, int index);
// The part of the device that drawing on the DC can reach, in device pixels: its whole
// surface (no clipping region is kept). False, with out left alone, when the DC has no
// surface to draw on.
bool get_clip_box(HDC hdc, RECT* out);

// ---- lines and shapes -----------------------------------------------------------------------
bool move_to_ex(HDC hdc, int x, int y, POINT* previous);
bool get_current_position_ex(HDC hdc, POINT* out);
// A line from the current position to (x, y), which becomes the current position. A
// one-pixel line does not paint its end point.
bool line_to(HDC hdc, int x, int y);
bool polyline(HDC hdc, const POINT* points, int count);
// Filled with the brush (alternate rule), outlined with the pen.
bool polygon(HDC hdc, const POINT* points, int count);
// Right and bottom edges excluded: a one-pixel pen outlines x = left..right-1,
// y = top..bottom-1 and the brush fills inside it. With the null pen the filled area is
// left..right-2, top..bottom-2, as on Windows.
bool rectangle(HDC hdc, int left, int top, int right, int bottom);
bool ellipse(HDC hdc, int left, int top, int right, int bottom);
// The outline of the ellipse in the box, counter-clockwise from the radial through
// (x_start, y_start) to the radial through (x_end, y_end); equal radials give the whole
// ellipse.
bool arc(HDC hdc, int left, int top, int right, int bottom, int x_start, int y_start,
         int x_end, int y_end);
// Fills with the brush (ROP2 not applied, as on Windows); right and bottom excluded.
int fill_rect(HDC hdc, const RECT* rect, HBRUSH brush);
// Inverts every pixel of the rectangle (right and bottom excluded).
bool invert_rect(HDC hdc, const RECT* rect);

// ---- pixels and blits -------------------------------------------------------------------------
// Returns the colour set (black or white on a monochrome bitmap), CLR_INVALID outside.
COLORREF set_pixel(HDC hdc, int x, int y, COLORREF color);
COLORREF get_pixel(HDC hdc, int x, int y);
bool pat_blt(HDC hdc, int x, int y, int width, int height, DWORD rop);
// Monochrome source onto colour: black -> destination text colour, white -> destination
// background colour. Colour source onto monochrome: pixels equal to the source DC's
// background colour become white, all others black.
bool bit_blt(HDC dest, int x, int y, int width, int height, HDC src, int src_x, int src_y,
             DWORD rop);
// Nearest-neighbour scaling; a negative width or height mirrors.
bool stretch_blt(HDC dest, int x, int y, int width, int height, HDC src, int src_x,
                 int src_y, int src_width, int src_height, DWORD rop);

// ---- text -----------------------------------------------------------------------------------
// Text of CP932 bytes at (x, y) by the text alignment, in the text colour, over the
// background colour in OPAQUE mode. With a font whose average width (lfWidth) is set, each
// character fills its own cells: single-byte characters one cell of lfWidth pixels,
// double-byte characters two, whatever the face's natural advance, and no glyph paints
// outside its cells. User-defined characters (CP932 0xF040-0xF9FC, U+E000-U+E757) draw
// from the registered external-character patterns.
bool text_out(HDC hdc, int x, int y, std::string_view text_cp932);
bool text_out_w(HDC hdc, int x, int y, std::u16string_view text);
// options: ETO_OPAQUE fills rect with the background colour first; ETO_CLIPPED clips the
// text to rect. dx, when given, holds one advance per byte of text (the second byte of a
// double-byte character has its own entry, as ExtTextOutA reads it).
bool ext_text_out(HDC hdc, int x, int y, unsigned options, const RECT* rect,
                  std::string_view text_cp932, const int* dx = nullptr);
bool ext_text_out_w(HDC hdc, int x, int y, unsigned options, const RECT* rect,
                    std::u16string_view text, const int* dx = nullptr);
bool get_text_metrics(HDC hdc, TEXTMETRIC* out);
bool get_text_extent_point(HDC hdc, std::string_view text_cp932, SIZE* out);
bool get_text_extent_point_w(HDC hdc, std::u16string_view text, SIZE* out);

// The Qt family a face name stands for: the Windows Japanese faces map onto IPA Mincho and
// IPA Gothic, the OCR-B faces onto "OCR B" (IPA Gothic when that font is missing); other
// installed families are used as named; anything else falls back by the pitch and family
// byte (FF_ROMAN: IPA Mincho, else IPA Gothic).
std::string resolve_face(std::string_view face_cp932, unsigned pitch_and_family = 0);
// Whether a face name stands for a font that is really there: a name of the face table whose
// font is installed (the OCR-B names only with the OCR-B font itself, not its Gothic
// stand-in), or an installed family of that name (fontconfig through Qt's font database).
// False for an empty or unknown name, and without a QGuiApplication.
bool face_installed(std::string_view face_cp932);
// The installed font families in the font database's order (CP932): the fonts a printer
// offers, as every printer prints with the installed fonts. Each is a name face_installed
// takes (fontconfig's generic aliases such as "Sans Serif" are no font of their own and
// are left out). Empty without a QGuiApplication.
std::vector<std::string> installed_faces();

// ---- external characters ----------------------------------------------------------------------
// The private-use code of a CP932 user-defined character (lead 0xF0-0xF9), or 0.
char32_t pua_from_cp932(uint16_t code);
// Registers the dot pattern of a user-defined character, given as its private-use code
// U+E000-U+E757. size is the side in dots (16, 24, 36, 64, any 1..256); bits hold size
// columns left to right, each of (size + 7) / 8 bytes top to bottom, bit 0 of a byte the
// top dot of its eight (the layout of the pattern files). A character may have one pattern
// per size; text draws the one nearest to the cell height, scaled nearest-neighbour.
// False for a code outside the range, a bad size or too few bytes.
bool set_external_char_pattern(char32_t code, int size, std::span<const uint8_t> bits);
void clear_external_char_patterns();

// The external-character pattern files (gaiji.pat, gaiji2.pat): records one after the other,
// each a 16-byte head "JJJJJ:CCCC:SSSS:" (JIS code in 5 hexadecimal digits, pattern byte
// count and size in dots in 4 decimal digits each) and then CCCC bytes of pattern in the
// layout set_external_char_pattern takes. Sizes are 16, 24, 36 or 64 dots and the count must
// be size x ((size + 7) / 8). A head starting "FFFF:" ends the file; so does the first head
// that is malformed, has another size or count, or whose pattern runs past the end of the
// data (the records before it are kept).
struct EXTERNAL_CHAR_RECORD {
    int jis = 0;   // JIS code as written (0x7621-0x767E, 0x7721-0x777E, 0x2D21-0x2D7C)
    int size = 0;  // 16, 24, 36 or 64
    std::vector<uint8_t> bits;
};
constexpr size_t EXTERNAL_CHAR_HEAD = 16;
std::vector<EXTERNAL_CHAR_RECORD> read_external_char_records(std::string_view file);
// The CP932 user-defined code a record's JIS code stands for (0xF79F-0xF7FC, 0xF840-0xF89E,
// 0xF9A1-0xF9FC), or 0 for other codes.
uint16_t external_char_sjis_from_jis(int jis);
// Registers every record of a pattern file's bytes whose JIS code maps to a user-defined
// character; returns how many patterns were registered.
int register_external_char_file(std::string_view file);
// The most a pattern file (gaiji.pat, gaiji2.pat) may hold: every user-defined character
// at the largest size takes about 150 KB, so 1 MiB leaves room for repeats; a longer file
// is left out whole, as a FIFO or a device in its place is.
constexpr uint64_t kExternalCharFileMax = 1u << 20;

}  // namespace plat::gdi
