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
// The same, but a Latin letter with an accent, which the code page lacks, becomes the letter without
// it ("Café" gives "Cafe"; plain tells that it happened); '?' only for what has no such letter.
// False when a '?' was put in.
bool Utf8ToCp1251Plain(std::string_view text, std::string& out, bool& plain);
