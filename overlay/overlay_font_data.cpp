/*
 * Places seven font files in the read-only data section at build time and hands them out as
 * pointer-and-length pairs. Each NX_EMBED line emits, through top-level assembly, a
 * 16-byte-aligned global start label, the file's raw bytes through .incbin from
 * NX_OVERLAY_FONT_DIR, and a global end label. The extern "C" declarations give C++ those labels,
 * and embedded_font subtracts start from end for the size, without copying the bytes.
 */
#include "overlay/overlay_font_data.h"

// The path is joined by literal concatenation, so NX_OVERLAY_FONT_DIR must expand to a string
// literal; .previous restores the section that was active before.
#define NX_EMBED(sym, file)                                         \
  asm(".section .rodata\n.balign 16\n.global " #sym "\n" #sym ":\n" \
      ".incbin \"" NX_OVERLAY_FONT_DIR "/" file "\"\n.global " #sym "_end\n" #sym "_end:\n.previous\n")

NX_EMBED(nx_overlay_body, "Nunito-SemiBold.ttf");
NX_EMBED(nx_overlay_title, "Nunito-ExtraBold.ttf");
NX_EMBED(nx_overlay_jp, "NotoSansJP-SemiBold.ttf");
NX_EMBED(nx_overlay_kr, "NotoSansKR-SemiBold.ttf");
NX_EMBED(nx_overlay_sc, "NotoSansSC-SemiBold.ttf");
NX_EMBED(nx_overlay_sans, "NotoSans-SemiBold.ttf");
NX_EMBED(nx_overlay_arabic, "NotoSansArabic-SemiBold.ttf");

// C linkage keeps the names unmangled so they match the assembly labels; each _end label sits one
// past the last byte.
extern "C" const unsigned char nx_overlay_body[], nx_overlay_body_end[], nx_overlay_title[], nx_overlay_title_end[],
    nx_overlay_jp[], nx_overlay_jp_end[], nx_overlay_kr[], nx_overlay_kr_end[], nx_overlay_sc[], nx_overlay_sc_end[],
    nx_overlay_sans[], nx_overlay_sans_end[], nx_overlay_arabic[], nx_overlay_arabic_end[];

namespace nx::overlay::ui {

FontBytes embedded_font(EmbeddedFont font) {
  auto bytes = [](const unsigned char* b, const unsigned char* e) { return FontBytes{b, std::size_t(e - b)}; };
  switch (font) {
    case EmbeddedFont::kBody: return bytes(nx_overlay_body, nx_overlay_body_end);
    case EmbeddedFont::kTitle: return bytes(nx_overlay_title, nx_overlay_title_end);
    case EmbeddedFont::kNotoJP: return bytes(nx_overlay_jp, nx_overlay_jp_end);
    case EmbeddedFont::kNotoKR: return bytes(nx_overlay_kr, nx_overlay_kr_end);
    case EmbeddedFont::kNotoSC: return bytes(nx_overlay_sc, nx_overlay_sc_end);
    case EmbeddedFont::kNotoSans: return bytes(nx_overlay_sans, nx_overlay_sans_end);
    case EmbeddedFont::kNotoArabic: return bytes(nx_overlay_arabic, nx_overlay_arabic_end);
  }
  // Reached only for a value outside the enumerators; add_embedded treats the null data as no
  // font.
  return {nullptr, 0};
}

}  // namespace nx::overlay::ui
