// Option rows: a list of large rows (label left, value right) made for a controller as
// much as a mouse, with a description panel beside the list.
#pragma once
#include <imgui.h>

namespace nx::overlay::rows {

void begin(const char* page_id, float frame_height);
void end();
void section(const char* title);
bool toggle(const char* label, bool* value, bool default_value, const char* description);
bool choice(const char* label, int* index, const char* const* options, int count, int default_index,
            const char* description, bool wrap);
bool integer(const char* label, int* value, int min, int max, int step, int default_value, const char* format,
             const char* description);
bool action(const char* label, const char* value, const char* description, bool upper_label, bool highlight);
void focus_first();
void disable_next();
// The next row's identity, kept while its label changes (a label is shown whole: "##" in
// it is text, as in any name).
void id_next(const char* id);
void indent(int steps);
void page_note(const char* text);

// The Off/On texts per menu language.
namespace toggle_texts {
extern const char* const values[13][2];
}

// The focused row's place in the page drawn last (0 its first row), -1 when none is.
int focused_index();

// The description the panel shows (for tests and callers that mirror it).
const char* shown_description();

}  // namespace nx::overlay::rows
