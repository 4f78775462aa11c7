// The key decoder as one table: the bytes a terminal sends, and the DOS codes
// they give.
#include "platform/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tramo {
namespace {

// Checks decodeKeys, which turns the bytes of a terminal into DOS key codes and reports how many
// bytes it used. The rows of wholeInputs must decode completely while more input may still come.
// The rows of unfinishedInputs are decoded twice, first with the last argument false and then with
// it true, so that both the waiting and the decision after it are checked. The last two tests
// change the KeyDecoder itself: known holds sequences particular to a terminal, utf8 and upperHalf
// select a single-byte character set. Each test makes its own decoder, so these settings do not
// reach the others.
struct BytesCase {
  const char* label;
  // A string built from a literal ends at the first zero byte, so the Ctrl-@ row has to give a
  // length: std::string(1, '\0'). A hex escape takes every hex digit after it, so Esc followed by
  // 1, 0 or a is written as two adjacent literals; "\x1b1" would be read as a single character
  // that is out of range.
  std::string bytes;
  // The codes of all keys in one flat list: a plain key is one number, an extended key is 0 and
  // then its scan code. So a, Ctrl+Left, b is three keys but four numbers: 'a', 0, 115, 'b'. An
  // empty list means the bytes give no key.
  std::vector<int> expected;
};

// Stands after the 0 for a key that was recognized but has no DOS code, such as F13 or Alt with an
// accented letter. It differs from an empty list, which reports no key at all.
constexpr int other = otherKeyScanCode;

// Bytes that arrive together, complete: decoded whole, nothing left over.
const BytesCase wholeInputs[] = {
    // Plain characters and controls.
    {"letter", "y", {'y'}},
    {"digits", "19", {'1', '9'}},
    {"Enter as carriage return", "\r", {13}},
    {"Enter as line feed", "\n", {13}},
    {"Backspace as DEL", "\x7f", {8}},
    {"Backspace as Ctrl-H", "\b", {8}},
    {"Tab", "\t", {9}},
    {"Ctrl-A", "\x01", {1}},
    {"Ctrl-S is a key", "\x13", {19}},
    {"Ctrl-@", std::string(1, '\0'), {0, 3}},
    {"e acute in UTF-8", "\xC3\xA9", {130}},
    {"double-line corner in UTF-8", "\xE2\x95\x94", {201}},
    {"character without a code page 437 byte", "\xE2\x82\xAC", {}},
    {"invalid UTF-8 is dropped", "\xFFx", {'x'}},
    {"overlong UTF-8 is dropped", "\xE0\x80\xAFx", {'x'}},
    // Cursor keys, normal and application mode.
    {"up CSI", "\x1b[A", {0, 72}},
    {"down SS3", "\x1bOB", {0, 80}},
    {"right", "\x1b[C", {0, 77}},
    {"left", "\x1b[D", {0, 75}},
    {"Home CSI H", "\x1b[H", {0, 71}},
    {"End SS3 F", "\x1bOF", {0, 79}},
    {"Home vt220 1~ (tmux, screen)", "\x1b[1~", {0, 71}},
    {"End vt220 4~ (tmux, screen)", "\x1b[4~", {0, 79}},
    {"Home rxvt 7~", "\x1b[7~", {0, 71}},
    {"End rxvt 8~", "\x1b[8~", {0, 79}},
    {"Ins", "\x1b[2~", {0, 82}},
    {"Del", "\x1b[3~", {0, 83}},
    {"PgUp", "\x1b[5~", {0, 73}},
    {"PgDn", "\x1b[6~", {0, 81}},
    {"keypad 5", "\x1b[E", {0, 76}},
    {"Shift-Tab", "\x1b[Z", {0, 15}},
    // xterm modifier parameters.
    {"Shift+Up is Up", "\x1b[1;2A", {0, 72}},
    {"Ctrl+Left", "\x1b[1;5D", {0, 115}},
    {"Ctrl+Right", "\x1b[1;5C", {0, 116}},
    {"Ctrl+Up", "\x1b[1;5A", {0, 141}},
    {"Ctrl+Down", "\x1b[1;5B", {0, 145}},
    {"Alt+Left", "\x1b[1;3D", {0, 155}},
    {"Ctrl+Home", "\x1b[1;5H", {0, 119}},
    {"Ctrl+End", "\x1b[1;5F", {0, 117}},
    {"Ctrl+PgUp", "\x1b[5;5~", {0, 132}},
    {"Ctrl+PgDn", "\x1b[6;5~", {0, 118}},
    {"Ctrl+Del", "\x1b[3;5~", {0, 147}},
    {"Alt+Ins", "\x1b[2;3~", {0, 162}},
    {"Meta counts as Alt", "\x1b[1;9A", {0, 152}},
    {"Ctrl+Alt+Up gives Alt+Up", "\x1b[1;7A", {0, 152}},
    // Function keys.
    {"F1 SS3", "\x1bOP", {0, 59}},
    {"F4 SS3", "\x1bOS", {0, 62}},
    {"F1 vt220", "\x1b[11~", {0, 59}},
    {"F5", "\x1b[15~", {0, 63}},
    {"F6", "\x1b[17~", {0, 64}},
    {"F10", "\x1b[21~", {0, 68}},
    {"F11", "\x1b[23~", {0, 133}},
    {"F12", "\x1b[24~", {0, 134}},
    {"Shift+F1", "\x1b[1;2P", {0, 84}},
    {"Shift+F10", "\x1b[21;2~", {0, 93}},
    {"Ctrl+F1", "\x1b[1;5P", {0, 94}},
    {"Alt+F10", "\x1b[21;3~", {0, 113}},
    {"Shift+F12", "\x1b[24;2~", {0, 136}},
    {"Ctrl+F11", "\x1b[23;5~", {0, 137}},
    {"Alt+F12", "\x1b[24;3~", {0, 140}},
    {"Ctrl+Shift+F1 gives Ctrl+F1", "\x1b[1;6P", {0, 94}},
    {"modifiers in SS3 form", "\x1bO5P", {0, 94}},
    {"F13 has no DOS code", "\x1b[25~", {0, other}},
    // rxvt's forms.
    {"rxvt Shift+Up", "\x1b[a", {0, 72}},
    {"rxvt Ctrl+Left", "\x1bOd", {0, 115}},
    {"rxvt Ctrl+Del", "\x1b[3^", {0, 147}},
    {"rxvt Ctrl+Shift+Home", "\x1b[7@", {0, 119}},
    // Keypad in application mode.
    {"keypad 0", "\x1bOp", {'0'}},
    {"keypad 9", "\x1bOy", {'9'}},
    {"keypad Enter", "\x1bOM", {13}},
    {"keypad *", "\x1bOj", {'*'}},
    {"keypad +", "\x1bOk", {'+'}},
    {"keypad -", "\x1bOm", {'-'}},
    {"keypad .", "\x1bOn", {'.'}},
    {"keypad /", "\x1bOo", {'/'}},
    // Alt+key: Esc followed by the key.
    {"Alt+1",
     "\x1b"
     "1",
     {0, 120}},
    {"Alt+0",
     "\x1b"
     "0",
     {0, 129}},
    {"Alt+-", "\x1b-", {0, 130}},
    {"Alt+=", "\x1b=", {0, 131}},
    {"Alt+N", "\x1bn", {0, 49}},
    {"Alt+Shift+N", "\x1bN", {0, 49}},
    {"Alt+Q", "\x1bq", {0, 16}},
    {"Alt+A",
     "\x1b"
     "a",
     {0, 30}},
    {"Alt+Z", "\x1bz", {0, 44}},
    {"Alt+M", "\x1bm", {0, 50}},
    {"Alt+Y", "\x1by", {0, 21}},
    {"Alt+Enter", "\x1b\r", {0, 28}},
    {"Alt+Backspace", "\x1b\x7f", {0, 14}},
    {"Alt+Tab", "\x1b\t", {0, 165}},
    {"Alt+e acute", "\x1b\xC3\xA9", {0, other}},
    // rxvt's Alt: Esc before the key's own sequence.
    {"Esc before Up is Alt+Up", "\x1b\x1b[A", {0, 152}},
    {"Esc before Ctrl+Left is Alt+Left", "\x1b\x1bOd", {0, 155}},
    {"Esc before Del is Alt+Del", "\x1b\x1b[3~", {0, 163}},
    {"Esc before F1 is Alt+F1", "\x1b\x1b[11~", {0, 104}},
    {"Esc before F10 is Alt+F10", "\x1b\x1b[21~", {0, 113}},
    {"Esc before F12 is Alt+F12", "\x1b\x1b[24~", {0, 140}},
    {"Esc before keypad 1 is keypad 1", "\x1b\x1bOq", {'1'}},
    {"Esc before focus in is nothing", "\x1b\x1b[I", {}},
    // Keys as code point and modifiers (CSI u).
    {"CSI u Ctrl+A", "\x1b[97;5u", {1}},
    {"CSI u Alt+X", "\x1b[120;3u", {0, 45}},
    {"CSI u Enter", "\x1b[13u", {13}},
    // Sequences that are no keys are consumed whole.
    {"focus in", "\x1b[I", {}},
    {"focus out", "\x1b[O", {}},
    {"bracketed paste", "\x1b[200~ab\x1b[201~", {'a', 'b'}},
    {"SGR mouse report", "\x1b[<0;12;5M\x1b[<0;12;5m", {}},
    {"X10 mouse report", "\x1b[M !!x", {'x'}},
    {"cursor position report form is F3 with Ctrl", "\x1b[1;5R", {0, 96}},
    {"device attributes reply", "\x1b[?62;22c", {}},
    {"OSC ended by BEL", "\x1b]11;rgb:0000/0000/0000\ay", {'y'}},
    {"OSC ended by ST", "\x1b]11;rgb:ffff/ffff/ffff\x1b\\y", {'y'}},
    {"DCS", "\x1bP1$r0m\x1b\\y", {'y'}},
    {"unknown CSI", "\x1b[12;34;56z", {}},
    {"malformed CSI stops at the stray byte", "\x1b[1\x01", {1}},
    {"a sequence among keys", "a\x1b[1;5Db", {'a', 0, 115, 'b'}},
};

// Nothing is put into known here, so the rows show what decodeKeys does without any help from a
// terminal database.
TEST(KeyDecoder, DecodesEveryInputOfTheTable) {
  KeyDecoder decoder;
  for (const BytesCase& c : wholeInputs) {
    // With false, more bytes may follow. A complete sequence must still be decoded at once,
    // without waiting for the Esc delay.
    DecodedKeys decoded = decodeKeys(decoder, c.bytes, false);
    EXPECT_EQ(decoded.codes, c.expected) << c.label;
    // For rows that expect no codes this is the check that counts. Focus in gives an empty list
    // both when its three bytes are dropped and when they are held back for more; only consumed, 3
    // or 0, tells the two apart.
    EXPECT_EQ(decoded.consumed, c.bytes.size()) << c.label;
  }
}

// Bytes that end inside a sequence: kept for the rest while more may come;
// when the Esc delay has passed with nothing more, decoded as what they are.
struct UnfinishedCase {
  const char* label;
  std::string bytes;
  std::size_t consumedWaiting;  // bytes used while more may come
  // Keys in front of the unfinished sequence are not held back with it: "x" and Esc give 'x' at
  // once with one byte consumed, and the Esc stays for the next call.
  std::vector<int> codesWaiting;
  std::vector<int> codesFinal;  // once nothing more comes; all bytes used
};

// Once nothing more comes, Esc and one further character is an Alt key, so Esc [ gives 0, 26. With
// parameters already begun, as in Esc [ 1 ; 5, the bytes cannot be a key and are dropped. An X10
// mouse report has three bytes after its M; the row here has two, so it still waits.
const UnfinishedCase unfinishedInputs[] = {
    {"lone Esc", "\x1b", 0, {}, {27}},
    {"key, then a lone Esc", "x\x1b", 1, {'x'}, {'x', 27}},
    {"Esc [ alone is Alt+[", "\x1b[", 0, {}, {0, 26}},
    {"Esc O alone is Alt+O", "\x1bO", 0, {}, {0, 24}},
    {"Esc P alone is Alt+P", "\x1bP", 0, {}, {0, 25}},
    {"two Escs", "\x1b\x1b", 0, {}, {0, 1}},
    {"Esc before an unfinished sequence", "\x1b\x1b[1;3", 0, {}, {}},
    {"CSI cut short is dropped", "\x1b[1;5", 0, {}, {}},
    {"OSC cut short is dropped", "\x1b]0;title", 0, {}, {}},
    {"UTF-8 cut short is dropped", "a\xC3", 1, {'a'}, {'a'}},
    {"X10 mouse report cut short", "\x1b[M !", 0, {}, {}},
};

TEST(KeyDecoder, WaitsForTheRestOfASequenceThenDecidesAtTheEscDelay) {
  KeyDecoder decoder;
  for (const UnfinishedCase& c : unfinishedInputs) {
    DecodedKeys waiting = decodeKeys(decoder, c.bytes, false);
    EXPECT_EQ(waiting.consumed, c.consumedWaiting) << c.label;
    EXPECT_EQ(waiting.codes, c.codesWaiting) << c.label;
    // The same bytes are passed again from the start, not just the unused rest. That is why
    // codesFinal repeats the keys already found in the first call, such as the 'x' before a lone
    // Esc.
    DecodedKeys final = decodeKeys(decoder, c.bytes, true);
    EXPECT_EQ(final.consumed, c.bytes.size()) << c.label;
    EXPECT_EQ(final.codes, c.codesFinal) << c.label;
  }
}

// Known sequences may begin alike, so the order of the list must not decide. Taking the shorter
// "\x1b[[" first for the console's F1 would give 0, other and leave a stray 'A'.
TEST(KeyDecoder, SequencesOfTheTerminalComeFirstLongestMatch) {
  KeyDecoder decoder;
  // The Linux console's F1 looks like a CSI that ends in '['.
  decoder.known = {{"\x1b[[A", {0, 59}}, {"\x1b[[", {0, other}}, {"\x1b[3$", {0, 83}}};
  EXPECT_EQ(decodeKeys(decoder, "\x1b[[A", false).codes, (std::vector<int>{0, 59}));
  // A prefix of a longer known one waits for more.
  EXPECT_EQ(decodeKeys(decoder, "\x1b[[", false).consumed, 0u);
  // With no more bytes to come, the shorter known sequence is accepted as it stands.
  EXPECT_EQ(decodeKeys(decoder, "\x1b[[", true).codes, (std::vector<int>{0, other}));
  // In the standard CSI form '$' does not end a sequence, so the 'x' would be taken as its final
  // byte. The known entry ends the key at '$' and leaves 'x' as a key of its own.
  EXPECT_EQ(decodeKeys(decoder, "\x1b[3$x", false).codes, (std::vector<int>{0, 83, 'x'}));
  // rxvt's Alt+Del: Esc before its own Del.
  EXPECT_EQ(decodeKeys(decoder, "\x1b\x1b[3$", false).codes, (std::vector<int>{0, 163}));
}

TEST(KeyDecoder, SingleByteLocaleDecodesItsOwnCharacters) {
  KeyDecoder decoder;
  // Bytes from 0x80 up now stand for one character each, found in upperHalf at the byte minus
  // 0x80: 0xE9 is entry 0x69. In UTF-8 the same 0xE9 would open a three-byte character.
  decoder.utf8 = false;
  decoder.upperHalf[0xE9 - 0x80] = U'é';  // Latin-1
  decoder.upperHalf[0xA4 - 0x80] = U'¤';  // not in code page 437
  EXPECT_EQ(decodeKeys(decoder, "\xE9y", false).codes, (std::vector<int>{130, 'y'}));
  // Neither byte gives a key: the first maps to a character that code page 437 lacks, and the test
  // assigns no character to 0x9D.
  EXPECT_EQ(decodeKeys(decoder, "\xA4\x9D", false).codes, (std::vector<int>{}));
  EXPECT_EQ(decodeKeys(decoder, "\x1b\xE9", false).codes, (std::vector<int>{0, other}));
}

}  // namespace
}  // namespace tramo
