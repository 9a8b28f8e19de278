// The window fonts, taken into the object file whole (platform/os/panels/fonts/README.md).
#include "platform/os/panels/window_fonts.h"

// The macro emits assembly that switches to .rodata, aligns to 16 bytes, and defines a global
// symbol at the start. It then copies the font file's bytes verbatim with .incbin, places sym_end
// just past the last byte, and returns to the previous section. NX_WINDOW_FONT_DIR must be a
// string literal, since it is pasted between adjacent literals. No terminator is added, so the
// length comes only from the end symbol.
#define NX_EMBED(sym, file)                                         \
  asm(".section .rodata\n.balign 16\n.global " #sym "\n" #sym ":\n" \
      ".incbin \"" NX_WINDOW_FONT_DIR "/" file "\"\n.global " #sym "_end\n" #sym "_end:\n.previous\n")

NX_EMBED(nx_font_regular, "NotoSans-Regular.ttf");
NX_EMBED(nx_font_semibold, "NotoSans-SemiBold.ttf");
NX_EMBED(nx_font_jp, "NotoSansJP-Regular.ttf");
NX_EMBED(nx_font_kr, "NotoSansKR-Regular.ttf");
NX_EMBED(nx_font_sc, "NotoSansSC-Regular.ttf");
NX_EMBED(nx_font_tc, "NotoSansTC-Regular.ttf");
NX_EMBED(nx_font_arabic, "NotoSansArabic-Regular.ttf");

// These are declared extern "C" so that the names match the unmangled labels the assembly defines.
// They are arrays of unknown bound because each size comes from its end label.
extern "C" const unsigned char nx_font_regular[], nx_font_regular_end[], nx_font_semibold[], nx_font_semibold_end[],
    nx_font_jp[], nx_font_jp_end[], nx_font_kr[], nx_font_kr_end[], nx_font_sc[], nx_font_sc_end[], nx_font_tc[],
    nx_font_tc_end[], nx_font_arabic[], nx_font_arabic_end[];

namespace nx::plat {

FontData window_font(WindowFont font) {
  switch (font) {
    // The size is the distance between the end label and the start label, which is exactly the
    // file's length in bytes.
    case WindowFont::Regular: return {nx_font_regular, std::size_t(nx_font_regular_end - nx_font_regular)};
    case WindowFont::SemiBold: return {nx_font_semibold, std::size_t(nx_font_semibold_end - nx_font_semibold)};
    case WindowFont::Japanese: return {nx_font_jp, std::size_t(nx_font_jp_end - nx_font_jp)};
    case WindowFont::Korean: return {nx_font_kr, std::size_t(nx_font_kr_end - nx_font_kr)};
    case WindowFont::SimplifiedChinese: return {nx_font_sc, std::size_t(nx_font_sc_end - nx_font_sc)};
    case WindowFont::TraditionalChinese: return {nx_font_tc, std::size_t(nx_font_tc_end - nx_font_tc)};
    case WindowFont::Arabic: return {nx_font_arabic, std::size_t(nx_font_arabic_end - nx_font_arabic)};
    // Count, or any value outside the enum, yields a null pointer with size 0, so a caller must
    // check the result before using it.
    default: return {nullptr, 0};
  }
}

}  // namespace nx::plat
