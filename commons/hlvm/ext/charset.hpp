#pragma once
// Text of a reply body: the character set a Content-Type names, by the labels of the web
// platform's encoding standard, and the body decoded to UTF-8 with it.

#include <optional>
#include <string>
#include <string_view>

namespace commons::hlvm::ext::charset {

// The canonical name of the encoding a label names ("latin1" -> "windows-1252", " UTF8 " ->
// "UTF-8"); none for a label that names no encoding. Case and surrounding white space do not
// count.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// The "charset" parameter of a Content-Type value, unquoted; none when it has none.
std::optional<std::string> charset_parameter(std::string_view content_type);

// The body as UTF-8 text: a byte-order mark at its start decides (and is dropped), else the
// encoding of the Content-Type's charset, else UTF-8. Malformed sequences become U+FFFD.
std::string decode(std::string_view body, std::optional<std::string_view> content_type);

}  // namespace commons::hlvm::ext::charset
