// What the parts of the terminal (terminal*.cpp) share among themselves; no
// other code includes this.
#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

// Functions only: ncurses' macros would clash with ordinary names.
#define NCURSES_NOMACROS
#define NCURSES_WIDECHAR 1
#include <curses.h>

#include "platform/host/cp437.h"

namespace tramo::terminal_internal {

// The terminal database (terminal_database.cpp).
// True when a terminfo string capability is present and not empty.
bool usableString(const char* text);
// A string capability of the current terminal, empty when it has none.
std::string terminfoString(const char* name);
// The line-drawing characters of the terminal's own set; null for none.
const cchar_t* lineDrawing(LineShape shape);

// The terminal's surroundings (terminal_environment.cpp).
// The terminal's size as the kernel knows it; 0x0 when it reports none.
struct Size {
  int rows = 0, columns = 0;
};
Size kernelSize();
// True when LINES and COLUMNS both give a size.
bool sizeFromEnvironment();
std::string typeName();
// Why a terminal cannot be drawn on, in words that name TERM.
std::runtime_error unusableTerminal(const std::string& reason);

// Text in the user's locale (terminal_text.cpp).
// Takes the user's locale. Only its character set matters here, so a
// category the machine lacks (LC_TIME naming a locale that is not
// installed, which makes the whole setting fail) does not cost the
// characters. One that is named but not installed (LANG set to en_US.UTF-8
// on a machine without it) still says what the terminal speaks: when it
// names UTF-8, C.UTF-8 reads and writes the same bytes.
void useUsersLocale();
// True when the current locale can write the character.
bool localeHas(char32_t character);
// The character of the current locale that each byte from 128 stands for.
std::array<char32_t, 128> localeUpperHalf();
// The words of `text` in rows of at most `width` columns.
std::vector<std::string> wrapWords(const std::string& text, int width);

}  // namespace tramo::terminal_internal
