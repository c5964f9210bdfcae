/*
 * Checks content-type sniffing with one table of inputs and expected types, run as one
 * parameterized test per row. Inputs built with the "s" suffix keep their embedded zero bytes; a
 * plain literal would end at the first one. The rows cover markup and text prefixes, image, audio,
 * video, font and archive signatures, the rules for telling text from binary, and the limit of 512
 * examined bytes. Each row's name becomes its test name, so a failure names the input that broke.
 */
#include "http/sniff.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

// `type` views string literals, so the table may hold it without owning the text.
struct SniffCase {
  const char* name;
  std::string data;
  std::string_view type;
};

// The 512-byte cases fix the edge. A zero byte at index 511 makes the data binary, but at index
// 512 it is ignored. 512 leading spaces push "<html>" out of view, leaving plain text. The mp4
// cases require the box size to fit within the data and be a multiple of 4, and they exclude the
// minor-version field from the brand search.
const SniffCase kCases[] = {
    // Markup: white space skipped, case ignored, the tag must end in a blank or ">".
    {"html_doctype", "<!DOCTYPE html><html>", "text/html; charset=utf-8"},
    {"html_leading_ws", " \t\r\n\x0C<HtMl>", "text/html; charset=utf-8"},
    {"html_tag_then_blank", "<p class=x>", "text/html; charset=utf-8"},
    {"html_comment", "<!-- x -->", "text/html; charset=utf-8"},
    {"html_tag_needs_terminator", "<pre>", "text/plain; charset=utf-8"},
    {"html_tag_at_end_of_data", "<html", "text/plain; charset=utf-8"},
    {"html_vertical_tab_is_not_ws", "\x0B<html>", "application/octet-stream"},
    {"xml_declaration", "\n<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
    {"xml_is_case_sensitive", "<?XML", "text/plain; charset=utf-8"},
    {"pdf", "%PDF-1.4", "application/pdf"},
    {"pdf_no_ws_skip", " %PDF-1.4", "text/plain; charset=utf-8"},
    {"postscript", "%!PS-Adobe-3.0", "application/postscript"},
    {"bom_utf16be", "\xFE\xFF\x00\x41"s, "text/plain; charset=utf-16be"},
    {"bom_utf16le", "\xFF\xFE\x41\x00"s, "text/plain; charset=utf-16le"},
    {"bom_utf8", "\xEF\xBB\xBF\x01"s, "text/plain; charset=utf-8"},
    // Images.
    {"ico", "\x00\x00\x01\x00\x01"s, "image/x-icon"},
    {"cursor", "\x00\x00\x02\x00\x01"s, "image/x-icon"},
    {"bmp", "BM\x00\x01"s, "image/bmp"},
    {"gif87", "GIF87a", "image/gif"},
    {"gif89", "GIF89a\x01"s, "image/gif"},
    {"webp", "RIFF\x10\x20\x30\x40WEBPVP8 "s, "image/webp"},
    {"png", "\x89PNG\r\n\x1A\n\x00"s, "image/png"},
    {"jpeg", "\xFF\xD8\xFF\xE0"s, "image/jpeg"},
    // Audio and video.
    {"aiff",
     "FORM\x01\x02\x03\x04"
     "AIFF"s,
     "audio/aiff"},
    {"mp3", "ID3\x03"s, "audio/mpeg"},
    {"ogg", "OggS\x00\x02"s, "application/ogg"},
    {"midi", "MThd\x00\x00\x00\x06\x00"s, "audio/midi"},
    {"avi",
     "RIFF\x01\x02\x03\x04"
     "AVI LIST"s,
     "video/avi"},
    {"wave", "RIFF\x01\x02\x03\x04WAVEfmt "s, "audio/wave"},
    {"mp4_major_brand",
     "\x00\x00\x00\x18"
     "ftypmp42\x00\x00\x00\x00isomavc1"s,
     "video/mp4"},
    {"mp4_compatible_brand",
     "\x00\x00\x00\x18"
     "ftypisom\x00\x00\x00\x00"
     "abcdmp41"s,
     "video/mp4"},
    {"mp4_minor_version_is_no_brand",
     "\x00\x00\x00\x10"
     "ftypisommp41"s +
         "\x00\x00\x00\x00"s,
     "application/octet-stream"},
    {"mp4_box_longer_than_data",
     "\x00\x00\x01\x04"
     "ftypmp42\x00\x00\x00\x00"s,
     "application/octet-stream"},
    {"mp4_box_size_not_multiple_of_4",
     "\x00\x00\x00\x11"
     "ftypmp42\x00\x00\x00\x00isomX"s,
     "application/octet-stream"},
    {"webm", "\x1A\x45\xDF\xA3\x01"s, "video/webm"},
    // Fonts.
    {"eot", std::string(34, '\x01') + "LP" + "\x00"s, "application/vnd.ms-fontobject"},
    {"ttf", "\x00\x01\x00\x00\x00"s, "font/ttf"},
    {"otf", "OTTO\x00"s, "font/otf"},
    {"ttc", "ttcf\x00"s, "font/collection"},
    {"woff", "wOFF\x00"s, "font/woff"},
    {"woff2", "wOF2\x00"s, "font/woff2"},
    // Archives.
    {"gzip", "\x1F\x8B\x08\x00"s, "application/x-gzip"},
    {"zip", "PK\x03\x04\x14"s, "application/zip"},
    {"rar4", "Rar!\x1A\x07\x00\x01"s, "application/x-rar-compressed"},
    {"rar5", "Rar!\x1A\x07\x01\x00"s, "application/x-rar-compressed"},
    {"wasm",
     "\x00"
     "asm\x01"s,
     "application/wasm"},
    // Text versus binary.
    {"json_is_text", R"({"swagger":"2.0"})", "text/plain; charset=utf-8"},
    {"allowed_controls_and_high_bytes", "a\t\n\x0C\r\x1B\xC3\xA9\x7F\xFF"s, "text/plain; charset=utf-8"},
    {"nul_is_binary", "abc\x00"s, "application/octet-stream"},
    {"vertical_tab_is_binary", "abc\x0B"s, "application/octet-stream"},
    {"x1C_is_binary", "abc\x1C"s, "application/octet-stream"},
    {"x1F_is_binary", "abc\x1F"s, "application/octet-stream"},
    {"x1A_is_binary", "abc\x1A"s, "application/octet-stream"},
    {"empty_is_text", "", "text/plain; charset=utf-8"},
    // Only the first 512 bytes count.
    {"binary_after_512_bytes_ignored", std::string(512, 'a') + "\x00"s, "text/plain; charset=utf-8"},
    {"binary_at_byte_512_counts", std::string(511, 'a') + "\x00"s, "application/octet-stream"},
    {"markup_after_512_bytes_of_ws", std::string(512, ' ') + "<html>", "text/plain; charset=utf-8"},
};

class Sniff : public testing::TestWithParam<SniffCase> {};

// Compares the whole type string, charset included, so "text/plain; charset=utf-8" and
// "text/plain" count as different.
TEST_P(Sniff, DetectsType) {
  EXPECT_EQ(http::detectContentType(GetParam().data), GetParam().type);
}

// The name generator uses each row's name, which must hold only letters, digits and underscores to
// be a valid test name.
INSTANTIATE_TEST_SUITE_P(Table, Sniff, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
