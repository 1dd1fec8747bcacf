// Names travel as single-byte Windows-1251 text, the code page of the handset and of the data files.
#pragma once

#include <string>
#include <string_view>

std::string Cp1251ToUtf8(std::string_view text);
// A fixed-size text field of a record (a name, a version): its bytes up to the first NUL or the
// field's end, whichever comes first.
std::string Cp1251FieldToUtf8(const char* field, size_t size);
// Characters the code page lacks become '?'; returns false when that happened.
bool Utf8ToCp1251(std::string_view text, std::string& out);
