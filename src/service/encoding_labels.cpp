/*
 * Turns an encoding label, spelled as it arrives, into a fixed record that says which decoder
 * reads it. Two constant tables do the work: kLabels, sorted by text, gives an Id, and that Id is
 * the row number in kEncodings. encoding_for_label normalizes the label, searches the first table
 * and answers a pointer into the second, or null for an unknown name; utf8_encoding reaches its
 * row without a search. The tables are built at compile time and never change, so lookups need no
 * lock and the pointers stay valid for the whole run.
 */
#include "service/encoding_labels.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

namespace orvix_lib::service {

namespace {

// Each value is the index of its row in kEncodings, so both lists must keep the same order:
// WINDOWS_1252 is 21, and row 21 is "windows-1252". A swapped pair still compiles and sends labels
// to the wrong decoder; a row left out shifts those after it and leaves an empty one at the end.
// kCount must stay last: counting from zero, it equals the number of encodings, 40, and sizes the
// table. The enum is unscoped so that an Id serves as an index without a cast.
enum Id : std::uint8_t {
    UTF_8, IBM866, ISO_8859_2, ISO_8859_3, ISO_8859_4, ISO_8859_5, ISO_8859_6, ISO_8859_7, ISO_8859_8,
    ISO_8859_8_I, ISO_8859_10, ISO_8859_13, ISO_8859_14, ISO_8859_15, ISO_8859_16, KOI8_R, KOI8_U, MACINTOSH,
    WINDOWS_874, WINDOWS_1250, WINDOWS_1251, WINDOWS_1252, WINDOWS_1253, WINDOWS_1254, WINDOWS_1255,
    WINDOWS_1256, WINDOWS_1257, WINDOWS_1258, X_MAC_CYRILLIC, GBK, GB18030, BIG5, EUC_JP, ISO_2022_JP,
    SHIFT_JIS, EUC_KR, REPLACEMENT, UTF_16BE, UTF_16LE, X_USER_DEFINED, kCount
};

// Where glibc's table differs from the standard's, the closest glibc superset stands in: the
// standard's GBK decoder is its gb18030 decoder, its Shift_JIS is Microsoft's code page 932, its
// EUC-KR is code page 949, its Big5 carries the HKSCS additions, its KOI8-U the Belarusian letters.
constexpr std::array<Encoding, kCount> kEncodings{{
    {"UTF-8", Decoder::utf8, nullptr},
    {"IBM866", Decoder::iconv, "IBM866"},
    {"ISO-8859-2", Decoder::iconv, "ISO-8859-2"},
    {"ISO-8859-3", Decoder::iconv, "ISO-8859-3"},
    {"ISO-8859-4", Decoder::iconv, "ISO-8859-4"},
    {"ISO-8859-5", Decoder::iconv, "ISO-8859-5"},
    {"ISO-8859-6", Decoder::iconv, "ISO-8859-6"},
    {"ISO-8859-7", Decoder::iconv, "ISO-8859-7"},
    {"ISO-8859-8", Decoder::iconv, "ISO-8859-8"},
    {"ISO-8859-8-I", Decoder::iconv, "ISO-8859-8"},
    {"ISO-8859-10", Decoder::iconv, "ISO-8859-10"},
    {"ISO-8859-13", Decoder::iconv, "ISO-8859-13"},
    {"ISO-8859-14", Decoder::iconv, "ISO-8859-14"},
    {"ISO-8859-15", Decoder::iconv, "ISO-8859-15"},
    {"ISO-8859-16", Decoder::iconv, "ISO-8859-16"},
    {"KOI8-R", Decoder::iconv, "KOI8-R"},
    {"KOI8-U", Decoder::iconv, "KOI8-RU"},
    {"macintosh", Decoder::iconv, "MACINTOSH"},
    {"windows-874", Decoder::iconv, "CP874"},
    {"windows-1250", Decoder::iconv, "CP1250"},
    {"windows-1251", Decoder::iconv, "CP1251"},
    {"windows-1252", Decoder::windows1252, nullptr},
    {"windows-1253", Decoder::iconv, "CP1253"},
    {"windows-1254", Decoder::iconv, "CP1254"},
    {"windows-1255", Decoder::iconv, "CP1255"},
    {"windows-1256", Decoder::iconv, "CP1256"},
    {"windows-1257", Decoder::iconv, "CP1257"},
    {"windows-1258", Decoder::iconv, "CP1258"},
    {"x-mac-cyrillic", Decoder::iconv, "MAC-CYRILLIC"},
    {"GBK", Decoder::iconv, "GB18030"},
    {"gb18030", Decoder::iconv, "GB18030"},
    {"Big5", Decoder::iconv, "BIG5-HKSCS"},
    {"EUC-JP", Decoder::iconv, "EUC-JP"},
    {"ISO-2022-JP", Decoder::iconv, "ISO-2022-JP"},
    {"Shift_JIS", Decoder::iconv, "CP932"},
    {"EUC-KR", Decoder::iconv, "CP949"},
    {"replacement", Decoder::replacement, nullptr},
    {"UTF-16BE", Decoder::utf16be, nullptr},
    {"UTF-16LE", Decoder::utf16le, nullptr},
    {"x-user-defined", Decoder::x_user_defined, nullptr},
}};

// One spelling and the encoding it selects. Several spellings may share an Id, and the Id need not
// resemble the text: "ascii", "latin1" and "iso-8859-1" all lead to WINDOWS_1252, and "iso-8859-9"
// to WINDOWS_1254. The text must be lower case without outer whitespace, since a lookup compares
// it with a key already brought to that form.
struct Label {
    std::string_view text;
    Id id;
};

// Every label of the standard, in byte order for the binary search below.
constexpr std::array kLabels{std::to_array<Label>({
    {"866", IBM866}, {"ansi_x3.4-1968", WINDOWS_1252}, {"arabic", ISO_8859_6}, {"ascii", WINDOWS_1252},
    {"asmo-708", ISO_8859_6}, {"big5", BIG5}, {"big5-hkscs", BIG5}, {"chinese", GBK}, {"cn-big5", BIG5},
    {"cp1250", WINDOWS_1250}, {"cp1251", WINDOWS_1251}, {"cp1252", WINDOWS_1252}, {"cp1253", WINDOWS_1253},
    {"cp1254", WINDOWS_1254}, {"cp1255", WINDOWS_1255}, {"cp1256", WINDOWS_1256}, {"cp1257", WINDOWS_1257},
    {"cp1258", WINDOWS_1258}, {"cp819", WINDOWS_1252}, {"cp866", IBM866}, {"csbig5", BIG5},
    {"cseuckr", EUC_KR}, {"cseucpkdfmtjapanese", EUC_JP}, {"csgb2312", GBK}, {"csibm866", IBM866},
    {"csiso2022jp", ISO_2022_JP}, {"csiso2022kr", REPLACEMENT}, {"csiso58gb231280", GBK},
    {"csiso88596e", ISO_8859_6}, {"csiso88596i", ISO_8859_6}, {"csiso88598e", ISO_8859_8},
    {"csiso88598i", ISO_8859_8_I}, {"csisolatin1", WINDOWS_1252}, {"csisolatin2", ISO_8859_2},
    {"csisolatin3", ISO_8859_3}, {"csisolatin4", ISO_8859_4}, {"csisolatin5", WINDOWS_1254},
    {"csisolatin6", ISO_8859_10}, {"csisolatin9", ISO_8859_15}, {"csisolatinarabic", ISO_8859_6},
    {"csisolatincyrillic", ISO_8859_5}, {"csisolatingreek", ISO_8859_7}, {"csisolatinhebrew", ISO_8859_8},
    {"cskoi8r", KOI8_R}, {"csksc56011987", EUC_KR}, {"csmacintosh", MACINTOSH}, {"csshiftjis", SHIFT_JIS},
    {"csunicode", UTF_16LE}, {"cyrillic", ISO_8859_5}, {"dos-874", WINDOWS_874}, {"ecma-114", ISO_8859_6},
    {"ecma-118", ISO_8859_7}, {"elot_928", ISO_8859_7}, {"euc-jp", EUC_JP}, {"euc-kr", EUC_KR},
    {"gb18030", GB18030}, {"gb2312", GBK}, {"gb_2312", GBK}, {"gb_2312-80", GBK}, {"gbk", GBK},
    {"greek", ISO_8859_7}, {"greek8", ISO_8859_7}, {"hebrew", ISO_8859_8}, {"hz-gb-2312", REPLACEMENT},
    {"ibm819", WINDOWS_1252}, {"ibm866", IBM866}, {"iso-10646-ucs-2", UTF_16LE}, {"iso-2022-cn", REPLACEMENT},
    {"iso-2022-cn-ext", REPLACEMENT}, {"iso-2022-jp", ISO_2022_JP}, {"iso-2022-kr", REPLACEMENT},
    {"iso-8859-1", WINDOWS_1252}, {"iso-8859-10", ISO_8859_10}, {"iso-8859-11", WINDOWS_874},
    {"iso-8859-13", ISO_8859_13}, {"iso-8859-14", ISO_8859_14}, {"iso-8859-15", ISO_8859_15},
    {"iso-8859-16", ISO_8859_16}, {"iso-8859-2", ISO_8859_2}, {"iso-8859-3", ISO_8859_3},
    {"iso-8859-4", ISO_8859_4}, {"iso-8859-5", ISO_8859_5}, {"iso-8859-6", ISO_8859_6},
    {"iso-8859-6-e", ISO_8859_6}, {"iso-8859-6-i", ISO_8859_6}, {"iso-8859-7", ISO_8859_7},
    {"iso-8859-8", ISO_8859_8}, {"iso-8859-8-e", ISO_8859_8}, {"iso-8859-8-i", ISO_8859_8_I},
    {"iso-8859-9", WINDOWS_1254}, {"iso-ir-100", WINDOWS_1252}, {"iso-ir-101", ISO_8859_2},
    {"iso-ir-109", ISO_8859_3}, {"iso-ir-110", ISO_8859_4}, {"iso-ir-126", ISO_8859_7},
    {"iso-ir-127", ISO_8859_6}, {"iso-ir-138", ISO_8859_8}, {"iso-ir-144", ISO_8859_5},
    {"iso-ir-148", WINDOWS_1254}, {"iso-ir-149", EUC_KR}, {"iso-ir-157", ISO_8859_10}, {"iso-ir-58", GBK},
    {"iso8859-1", WINDOWS_1252}, {"iso8859-10", ISO_8859_10}, {"iso8859-11", WINDOWS_874},
    {"iso8859-13", ISO_8859_13}, {"iso8859-14", ISO_8859_14}, {"iso8859-15", ISO_8859_15},
    {"iso8859-2", ISO_8859_2}, {"iso8859-3", ISO_8859_3}, {"iso8859-4", ISO_8859_4}, {"iso8859-5", ISO_8859_5},
    {"iso8859-6", ISO_8859_6}, {"iso8859-7", ISO_8859_7}, {"iso8859-8", ISO_8859_8},
    {"iso8859-9", WINDOWS_1254}, {"iso88591", WINDOWS_1252}, {"iso885910", ISO_8859_10},
    {"iso885911", WINDOWS_874}, {"iso885913", ISO_8859_13}, {"iso885914", ISO_8859_14},
    {"iso885915", ISO_8859_15}, {"iso88592", ISO_8859_2}, {"iso88593", ISO_8859_3}, {"iso88594", ISO_8859_4},
    {"iso88595", ISO_8859_5}, {"iso88596", ISO_8859_6}, {"iso88597", ISO_8859_7}, {"iso88598", ISO_8859_8},
    {"iso88599", WINDOWS_1254}, {"iso_8859-1", WINDOWS_1252}, {"iso_8859-15", ISO_8859_15},
    {"iso_8859-1:1987", WINDOWS_1252}, {"iso_8859-2", ISO_8859_2}, {"iso_8859-2:1987", ISO_8859_2},
    {"iso_8859-3", ISO_8859_3}, {"iso_8859-3:1988", ISO_8859_3}, {"iso_8859-4", ISO_8859_4},
    {"iso_8859-4:1988", ISO_8859_4}, {"iso_8859-5", ISO_8859_5}, {"iso_8859-5:1988", ISO_8859_5},
    {"iso_8859-6", ISO_8859_6}, {"iso_8859-6:1987", ISO_8859_6}, {"iso_8859-7", ISO_8859_7},
    {"iso_8859-7:1987", ISO_8859_7}, {"iso_8859-8", ISO_8859_8}, {"iso_8859-8:1988", ISO_8859_8},
    {"iso_8859-9", WINDOWS_1254}, {"iso_8859-9:1989", WINDOWS_1254}, {"koi", KOI8_R}, {"koi8", KOI8_R},
    {"koi8-r", KOI8_R}, {"koi8-ru", KOI8_U}, {"koi8-u", KOI8_U}, {"koi8_r", KOI8_R}, {"korean", EUC_KR},
    {"ks_c_5601-1987", EUC_KR}, {"ks_c_5601-1989", EUC_KR}, {"ksc5601", EUC_KR}, {"ksc_5601", EUC_KR},
    {"l1", WINDOWS_1252}, {"l2", ISO_8859_2}, {"l3", ISO_8859_3}, {"l4", ISO_8859_4}, {"l5", WINDOWS_1254},
    {"l6", ISO_8859_10}, {"l9", ISO_8859_15}, {"latin1", WINDOWS_1252}, {"latin2", ISO_8859_2},
    {"latin3", ISO_8859_3}, {"latin4", ISO_8859_4}, {"latin5", WINDOWS_1254}, {"latin6", ISO_8859_10},
    {"logical", ISO_8859_8_I}, {"mac", MACINTOSH}, {"macintosh", MACINTOSH}, {"ms932", SHIFT_JIS},
    {"ms_kanji", SHIFT_JIS}, {"replacement", REPLACEMENT}, {"shift-jis", SHIFT_JIS}, {"shift_jis", SHIFT_JIS},
    {"sjis", SHIFT_JIS}, {"sun_eu_greek", ISO_8859_7}, {"tis-620", WINDOWS_874}, {"ucs-2", UTF_16LE},
    {"unicode", UTF_16LE}, {"unicode-1-1-utf-8", UTF_8}, {"unicode11utf8", UTF_8}, {"unicode20utf8", UTF_8},
    {"unicodefeff", UTF_16LE}, {"unicodefffe", UTF_16BE}, {"us-ascii", WINDOWS_1252}, {"utf-16", UTF_16LE},
    {"utf-16be", UTF_16BE}, {"utf-16le", UTF_16LE}, {"utf-8", UTF_8}, {"utf8", UTF_8}, {"visual", ISO_8859_8},
    {"windows-1250", WINDOWS_1250}, {"windows-1251", WINDOWS_1251}, {"windows-1252", WINDOWS_1252},
    {"windows-1253", WINDOWS_1253}, {"windows-1254", WINDOWS_1254}, {"windows-1255", WINDOWS_1255},
    {"windows-1256", WINDOWS_1256}, {"windows-1257", WINDOWS_1257}, {"windows-1258", WINDOWS_1258},
    {"windows-31j", SHIFT_JIS}, {"windows-874", WINDOWS_874}, {"windows-949", EUC_KR},
    {"x-cp1250", WINDOWS_1250}, {"x-cp1251", WINDOWS_1251}, {"x-cp1252", WINDOWS_1252},
    {"x-cp1253", WINDOWS_1253}, {"x-cp1254", WINDOWS_1254}, {"x-cp1255", WINDOWS_1255},
    {"x-cp1256", WINDOWS_1256}, {"x-cp1257", WINDOWS_1257}, {"x-cp1258", WINDOWS_1258},
    {"x-euc-jp", EUC_JP}, {"x-gbk", GBK}, {"x-mac-cyrillic", X_MAC_CYRILLIC}, {"x-mac-roman", MACINTOSH},
    {"x-mac-ukrainian", X_MAC_CYRILLIC}, {"x-sjis", SHIFT_JIS}, {"x-unicode20utf8", UTF_8},
    {"x-user-defined", X_USER_DEFINED}, {"x-x-big5", BIG5},
})};

// The binary search relies on this order; with a label out of place it could miss names that are
// in the table, so the build stops instead. Byte order can surprise: "iso_8859-15" comes before
// "iso_8859-1:1987" because '5' (0x35) is below ':' (0x3A).
static_assert(std::ranges::is_sorted(kLabels, {}, &Label::text), "labels must stay in byte order");

// Exactly these five characters count, whatever the locale. The vertical tab, which std::isspace
// accepts, is not among them, so a label wrapped in it stays unknown.
bool is_ascii_whitespace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

}  // namespace

// The caller does not own the result and must check it for null. For "  Latin1\r\n", trimming
// leaves "Latin1", folding gives "latin1", the search finds WINDOWS_1252 and row 21 is returned.
// Only the ends are trimmed: "utf 8" keeps its space and is unknown. A label that is empty or all
// whitespace becomes an empty key, which lands on the first entry, "866", and fails the
// comparison.
const Encoding* encoding_for_label(std::string_view label) {
    while (!label.empty() && is_ascii_whitespace(label.front())) label.remove_prefix(1);
    while (!label.empty() && is_ascii_whitespace(label.back())) label.remove_suffix(1);
    // The view gives read-only access to the caller's bytes, so the folding works on a copy.
    std::string key(label);
    // Folds A to Z alone, independent of locale: 'G' becomes 71 - 65 + 97 = 103, which is 'g'.
    // Other bytes stay as they are, so a letter outside ASCII cannot turn into a match.
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const auto it = std::ranges::lower_bound(kLabels, std::string_view(key), {}, &Label::text);
    // lower_bound gives a position, not a match: "utf-9" lands on "utf8", and "zzz" on the end.
    // The end test must come first, because the end iterator may not be read.
    if (it == kLabels.end() || it->text != key) return nullptr;
    return &kEncodings[it->id];
}

// Returns a reference because this row always exists; it is the same object that
// encoding_for_label("utf-8") points to.
const Encoding& utf8_encoding() { return kEncodings[UTF_8]; }

}  // namespace orvix_lib::service
