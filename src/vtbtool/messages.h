// What vtbtool prints: data on standard output with its write errors kept,
// messages on standard error, and names and texts made safe to print.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "vtbtool/vtbtool.h"

namespace tramo {

// Standard output (or another data stream), with the first failure kept.
struct Output {
  std::FILE* file = nullptr;
  int error = 0;  // errno of the first failed write or flush, 0 when none
};
void put(Output& output, std::string_view text);
[[gnu::format(printf, 2, 3)]] void putf(Output& output, const char* format, ...);
// Flushes; false when anything written to the stream failed.
[[nodiscard]] bool flushOutput(Output& output);

// One command's run: data, messages, and the exit status so far.
struct Tool {
  Output out;
  std::FILE* err = nullptr;
  bool quiet = false;
  int status = exitSuccess;
  std::string usage;  // the usage line of the command run; empty: of every command
};
// "vtbtool: NAME: reason" on standard error; the run then ends with status 1.
// NAME is printed as shownName shows it.
void fail(Tool& tool, std::string_view name, std::string_view reason);
// The same form, for what is not a failure.
void notice(Tool& tool, std::string_view name, std::string_view text);
// "vtbtool: message" and the usage of the command run (of every command
// before one is known); returns exitUsage.
int usage(Tool& tool, std::string_view message);

// A host name, variable name, comment or value as it may reach a terminal
// (or a log read on one): printable characters and valid UTF-8 as they
// are; a backslash as \\; control characters (C0, DEL, C1) and bytes that
// are not UTF-8 as C escapes (\n, \t, ...) or \ooo in octal; the bidi
// controls (U+061C, U+200E-U+200F, U+202A-U+202E, U+2066-U+2069) as
// \u{202E}. Every text in a message goes through it.
std::string shownName(std::string_view name);
// A whole message by the same rule, backslashes left single: what fail,
// notice and usage print, so that a text built into a message unescaped
// still cannot drive the terminal. Idempotent on text made by shownName.
std::string shownMessage(std::string_view text);
// The longest start of `text` (UTF-8) that fits `width` terminal columns,
// cut at a character boundary.
std::string cutToWidth(std::string_view text, std::size_t width);

// A JSON string of `text`; bytes that are not UTF-8 become U+FFFD each.
// `valid` (when given) says whether the text was UTF-8 throughout.
std::string jsonString(std::string_view text, bool* valid = nullptr);
// The JSON member `"key": "NAME"` for a host name, followed, when the name
// is not UTF-8, by `"keyBytes": "HEX"` with its bytes in hex.
std::string jsonNameMember(std::string_view key, std::string_view name);

// Text bytes of a system file as UTF-8: printable ASCII as it is, bytes
// above 127 as their code page 437 characters, control bytes unchanged or,
// `controlsAsGlyphs`, as their code page 437 glyphs too, as the program's
// own screen shows them. Text bound for a terminal needs the glyphs.
std::string textOf(const std::uint8_t* bytes, std::size_t count, bool trimBlanks, bool controlsAsGlyphs = false);

// The columns `text` (UTF-8) takes on a terminal: two for a wide
// character, none for a combining one.
std::size_t displayWidth(std::string_view text);
// `text` with blanks after it up to `width` columns.
std::string paddedToWidth(std::string_view text, std::size_t width);

// The host's words for an errno value.
std::string hostWords(int error);
// The host's words for what a DOS result code stands for.
std::string hostWordsForDos(int dosCode);

}  // namespace tramo
