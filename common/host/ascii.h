// Text rules every layer shares, whatever the locale: upper-casing changes
// the letters a to z only, and the characters a DOS name may hold.
#pragma once
#include <string>
#include <string_view>

namespace dos {

// Bytes a to z become A to Z (and back); every other byte stays.
inline char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
inline char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
void upcase(std::string& s);
std::string upcased(std::string_view s);
bool iequal(std::string_view a, std::string_view b);

// A character that may stand in a DOS name.
bool valid_name_char(unsigned char c);

// 1 to 8 valid characters, optionally a dot and 1 to 3 more; case is not looked at.
bool is_83(std::string_view name);

}  // namespace dos
