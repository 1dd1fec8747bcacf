// Names travel as single-byte Windows-1251 text, the code page of the handset and of the data files.
#pragma once

#include <string>
#include <string_view>

std::string Cp1251ToUtf8(std::string_view text);
// Characters the code page lacks become '?'; returns false when that happened.
bool Utf8ToCp1251(std::string_view text, std::string& out);
